// SPDX-License-Identifier: MIT
// The pairing's bulk converter: converts at once a prefix of the input that
// the loop's body would convert in exactly one way, and leaves the rest to
// the body.  It takes plain ASCII, characters that the table maps, the
// user-defined window and, when the state replaces such characters by "?"
// without a choice of its own, characters without counterpart.  It stops
// before the first character it is not sure of (an illegal value, a mark,
// a NUL of a one-shot conversion, a character the state's choices decide)
// and before any character that does not fit; the body then takes that
// character exactly as it always does.
//
// How: ASCII runs go straight to the output eight units at a time.  Other
// text is staged in spans of up to SPAN_MAX characters: ASCII bytes go in
// directly, every other character below U+D800 leaves a two-byte hole and
// its key is queued.  The queued keys are then searched in the plain table
// eight at a time, their searches interleaved: syllables in the window
// proved around a linear guess of their position (7 probes), the rare
// others, set aside group by group, over the whole table (14 probes).  A
// key without a record becomes "?" or ends the prefix.  Only the bytes before
// the first character left to the body are copied out, so nothing is
// written past the converted output.  The scratch lives on the stack for
// the call; nothing is allocated, kept or built.
#pragma once

#include <string.h>

#include "ascii_runs.h"
#include "euckr.h"
#include "generic_loop.h"
#include "ucs_common.h"

namespace ucs4le_euckr_bulk {

constexpr size_t SPAN_FIRST = 16; // the first span of a call: a cut soon wastes little
constexpr size_t SPAN_MAX = 128;  // hole offsets fit in a byte
constexpr size_t LANES = 8;       // searches advancing together
static_assert(LANES == 8, "search_queue splits the last group for eight lanes");

// Every value of the table is a two-byte code, both bytes in A1..FE, so
// that a hole's width never depends on the search.
constexpr bool two_byte_values() {
  for (const code_pair &p : uni2euc_tbl)
    if (!in_ksx1001_byte_range(p.value >> 8) || !in_ksx1001_byte_range(p.value & 0xFF) ||
        p.value > 0xFFFF)
      return false;
  return true;
}
static_assert(two_byte_values(), "the table maps to two-byte codes only");

// Where a syllable's search starts.  The syllables' records spread evenly
// over their block, so a record's position is close to a linear function of
// its key: the guess ((u - U+AC00) * mul) >> 16 is never more than a few
// dozen records off, in a range [lo, lo + len) that the table itself proves
// at compile time.  The slope is the one with the narrowest window; a
// window may reach past the syllables' run into the records beside it,
// which keeps the search exact (the table is sorted throughout) and needs
// no clamping.
struct syllable_fit {
  uint32_t mul;
  long lo;    // offset of the window from the guess, in records
  size_t len; // records in the window
};

constexpr uint32_t syllable_guess(uint32_t u, uint32_t mul) {
  return static_cast<uint32_t>((static_cast<uint64_t>(u - HANGUL_FIRST) * mul) >> 16);
}

constexpr syllable_fit fit_with(uint32_t mul) {
  long lo = 0, hi = 0;
  for (size_t i = HANGUL_RUN.begin; i < HANGUL_RUN.end; i++) {
    const long off = static_cast<long>(i - HANGUL_RUN.begin) -
                     static_cast<long>(syllable_guess(uni2euc_tbl[i].key, mul));
    if (i == HANGUL_RUN.begin || off < lo)
      lo = off;
    if (i == HANGUL_RUN.begin || off > hi)
      hi = off;
  }
  return {mul, lo, static_cast<size_t>(hi - lo + 1)};
}

// The slope, in 1/65536 of a record per value: of all slopes within 3000 of
// the even one (13814), this one gives the narrowest window.  The window
// itself is proved here from the table.
constexpr uint32_t SYLLABLE_SLOPE = 13718;
constexpr syllable_fit SYLLABLE_FIT = fit_with(SYLLABLE_SLOPE);
// The window of every value of the block lies within the table.
constexpr long window_start(uint32_t u) {
  return static_cast<long>(HANGUL_RUN.begin) +
         static_cast<long>(syllable_guess(u, SYLLABLE_FIT.mul)) + SYLLABLE_FIT.lo;
}
static_assert(window_start(HANGUL_FIRST) >= 0 &&
                  window_start(HANGUL_LAST) + static_cast<long>(SYLLABLE_FIT.len) <=
                      static_cast<long>(uni2euc_tbl_len),
              "every syllable's window lies within the table");
static_assert(SYLLABLE_FIT.len <= 128, "a syllable's search takes 7 probes");

ICV_INLINE const code_pair *syllable_window(uint32_t u) { return uni2euc_tbl + window_start(u); }

// A queued key with where it goes: the value (below D800, 16 bits) and the
// offset of its hole in the staged bytes.
ICV_INLINE uint32_t entry_key(uint32_t e) { return e & 0xFFFFu; }
ICV_INLINE size_t entry_hole(uint32_t e) { return e >> 16; }

struct span_area {
  unsigned char bytes[2 * SPAN_MAX];
  uint32_t queue[SPAN_MAX + LANES]; // every key, in the order of the text
  uint32_t other[SPAN_MAX + LANES]; // the keys that are not syllables
  size_t nother;
  unsigned char misses[SPAN_MAX]; // holes of keys without a record
};

// Stages one character known to be below D800 and not a NUL left to the
// body, without a branch on its class.
struct stager {
  span_area &a;
  size_t bytes = 0;
  size_t n = 0;

  ICV_INLINE void stage(uint32_t u) {
    a.bytes[bytes] = static_cast<unsigned char>(u);
    a.queue[n] = u | static_cast<uint32_t>(bytes) << 16;
    const size_t wide = u > 0x7F;
    n += wide;
    bytes += 1 + wide;
  }
};

ICV_INLINE bool is_syllable(uint32_t u) { return u - HANGUL_FIRST <= HANGUL_LAST - HANGUL_FIRST; }

// Whether the keys of the W entries at q are all syllables.
template <size_t W> ICV_INLINE bool all_syllables(const uint32_t *q) {
#if defined(__SSE2__)
  if constexpr (W == 8) {
    const __m128i keys = _mm_set1_epi32(0xFFFF);
    const __m128i first = _mm_set1_epi32(static_cast<int>(HANGUL_FIRST));
    const __m128i count = _mm_set1_epi32(static_cast<int>(HANGUL_LAST - HANGUL_FIRST + 1));
    // Keys are 16 bits, so key - first is signed and the test is one compare.
    const __m128i x = _mm_sub_epi32(
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q)), keys), first);
    const __m128i y = _mm_sub_epi32(
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 4)), keys), first);
    const __m128i zero = _mm_setzero_si128();
    const __m128i in =
        _mm_and_si128(_mm_andnot_si128(_mm_cmpgt_epi32(zero, x), _mm_cmpgt_epi32(count, x)),
                      _mm_andnot_si128(_mm_cmpgt_epi32(zero, y), _mm_cmpgt_epi32(count, y)));
    return _mm_movemask_epi8(in) == 0xFFFF;
  }
#endif
  bool all = true;
  for (size_t k = 0; k < W; k++)
    all &= is_syllable(entry_key(q[k]));
  return all;
}

// Searches the W queued keys at q, writes the codes found into their holes
// and notes the holes of the keys that have no record; returns the new
// count of misses.  Only the first m keys are real: the others, copies of
// the last real one, are searched and ignored.
template <bool Syllables, size_t W>
ICV_INLINE size_t search_group(span_area &a, uint32_t *q, size_t m, size_t nmiss) {
  if constexpr (Syllables) {
    // Keys that are not syllables are set aside for a search of the whole
    // table; in their place the group searches U+AC00, whose code goes
    // into their holes until the search of the others overwrites it.
    if (__builtin_expect(!all_syllables<W>(q), 0)) {
      size_t syllables = 0;
      for (size_t k = 0; k < W; k++) {
        if (!is_syllable(entry_key(q[k]))) {
          if (k < m)
            a.other[a.nother++] = q[k];
          q[k] = (q[k] & 0xFFFF0000u) | HANGUL_FIRST;
        } else {
          syllables += k < m;
        }
      }
      // A group without syllables has nothing left to search.
      if (syllables == 0)
        return nmiss;
    }
  }
  const code_pair *base[W];
  uint32_t key[W];
  for (size_t k = 0; k < W; k++) {
    key[k] = entry_key(q[k]);
    if constexpr (Syllables)
      base[k] = syllable_window(key[k]);
    else
      base[k] = uni2euc_tbl;
  }
  if constexpr (Syllables)
    ksx1001_narrow_lanes<SYLLABLE_FIT.len, W>(base, key);
  else
    ksx1001_narrow_lanes<uni2euc_tbl_len, W>(base, key);
  uint32_t differ = 0;
  for (size_t k = 0; k < m; k++) {
    // The code, lead byte first.
    const uint16_t code = __builtin_bswap16(static_cast<uint16_t>(base[k]->value));
    memcpy(a.bytes + entry_hole(q[k]), &code, 2);
    differ |= base[k]->key ^ key[k];
  }
  // Keys without a record are rare: only then are they picked out.
  if (__builtin_expect(differ != 0, 0))
    for (size_t k = 0; k < m; k++)
      if (base[k]->key != key[k])
        a.misses[nmiss++] = static_cast<unsigned char>(entry_hole(q[k]));
  return nmiss;
}

// Searches the n queued keys of q, LANES at a time; the last few go in a
// narrower group, so that a queue of one or two keys costs one or two
// searches.
template <bool Syllables>
ICV_INLINE size_t search_queue(span_area &a, uint32_t *q, size_t n, size_t nmiss) {
  if (n == 0)
    return nmiss;
  for (size_t k = n; k % LANES != 0; k++)
    q[k] = q[n - 1];
  size_t g = 0;
  for (; g + LANES <= n; g += LANES)
    nmiss = search_group<Syllables, LANES>(a, q + g, LANES, nmiss);
  const size_t r = n - g;
  if (r > 4)
    nmiss = search_group<Syllables, LANES>(a, q + g, r, nmiss);
  else if (r > 2)
    nmiss = search_group<Syllables, 4>(a, q + g, r, nmiss);
  else if (r == 2)
    nmiss = search_group<Syllables, 2>(a, q + g, r, nmiss);
  else if (r == 1)
    nmiss = search_group<Syllables, 1>(a, q + g, r, nmiss);
  return nmiss;
}

// The number of characters at in whose staged bytes end at `hole`.
inline size_t chars_before(const unsigned char *in, size_t hole) {
  size_t i = 0;
  for (size_t at = 0; at < hole; i++)
    at += ascii_runs::load_ucs4le(in + 4 * i) > 0x7F ? 2 : 1;
  return i;
}

inline void sort_small(unsigned char *v, size_t n) {
  for (size_t i = 1; i < n; i++)
    for (size_t j = i; j > 0 && v[j - 1] > v[j]; j--) {
      const unsigned char t = v[j];
      v[j] = v[j - 1];
      v[j - 1] = t;
    }
}

// The code of a character of U+D800 and above that the body would convert
// in exactly one way: 0 when it is left to the body, '?' when it has no
// counterpart and the state answers "?".
inline uint32_t convert_high(uint32_t u, bool answer) {
  if (u == 0xFEFFu || u == 0xFFFEu || u == 0xFFFFu || (u >= 0xD800u && u <= 0xDFFFu) ||
      (u & 0x80000000u) != 0)
    return 0;
  uint32_t inc = 0;
  if (ucs4_to_euckr_inc(&inc, &u, sizeof u) > 0)
    return inc;
  return answer ? '?' : 0;
}

// Converts from cur what it can; returns whether it converted anything.
// The caller has checked that no restoration bit is set and that the byte
// order is settled.
[[gnu::noinline]] inline bool convert(generic_iconv_state *st, generic_engine::cursor &cur) {
  using namespace ascii_runs;
  const bool nul_plain = !st->via_iconvstr;
  const uint32_t flags = st->flags;
  // A character without counterpart becomes "?" unless the state chose to
  // drop it, spell it or offer it to the plug-in.
  const bool answer = (flags & (CONV_DISCARD_NON_ID | CONV_HEX_NON_ID)) == 0 &&
                      !((flags & CONV_TRANSLIT) && st->translit_fn != NULL);
  const unsigned char *in = cur.in;
  size_t chars_left = cur.inleft / 4;
  unsigned char *out = cur.out;
  size_t room = cur.outleft;
  // Every copy out of the staging area is checked against the end of the
  // caller's room, not only sized by the span's own count.
  unsigned char *const out_end = cur.out + cur.outleft;
  const auto copy_out = [out_end](unsigned char *to, const unsigned char *from, size_t len) {
    __builtin___memcpy_chk(to, from, len, static_cast<size_t>(out_end - to));
  };
  size_t answered = 0;
  size_t span_len = SPAN_FIRST;
  span_area a;

  for (;;) {
    const size_t run =
        ascii_prefix_ucs4le(in, chars_left < room ? chars_left : room, out, nul_plain);
    in += 4 * run;
    chars_left -= run;
    out += run;
    room -= run;

    // Two bytes of room for every character of the span.
    size_t n = chars_left < room / 2 ? chars_left : room / 2;
    n = n < span_len ? n : span_len;
    if (n == 0)
      break;
    span_len = span_len * 2 < SPAN_MAX ? span_len * 2 : SPAN_MAX;

    stager s{a};
    size_t i = 0;
    bool stopped = false;
    while (i < n) {
      if (n - i >= 8) {
        const block8 c = classify8(in + 4 * i, nul_plain);
        if (c.stop == 0) {
          if (c.ascii == 0xFFu) {
            pack8(in + 4 * i, a.bytes + s.bytes);
            s.bytes += 8;
          } else {
            for (size_t k = 0; k < 8; k++)
              s.stage(load_ucs4le(in + 4 * (i + k)));
          }
          i += 8;
          continue;
        }
        const size_t m = static_cast<size_t>(__builtin_ctz(c.stop));
        for (size_t k = 0; k < m; k++)
          s.stage(load_ucs4le(in + 4 * (i + k)));
        i += m;
        stopped = true;
        break;
      }
      const uint32_t u = load_ucs4le(in + 4 * i);
      if (u >= 0xD800u || (u == 0 && !nul_plain)) {
        stopped = true;
        break;
      }
      s.stage(u);
      i++;
    }

    a.nother = 0;
    size_t nmiss = search_queue<true>(a, a.queue, s.n, 0);
    nmiss = search_queue<false>(a, a.other, a.nother, nmiss);

    if (nmiss != 0 && !answer) {
      // Cut before the first key without a record; the body takes it.
      size_t cut = a.misses[0];
      for (size_t k = 1; k < nmiss; k++)
        cut = a.misses[k] < cut ? a.misses[k] : cut;
      const size_t index = chars_before(in, cut);
      copy_out(out, a.bytes, cut);
      out += cut;
      room -= cut;
      in += 4 * index;
      chars_left -= index;
      break;
    }
    if (nmiss == 0) {
      copy_out(out, a.bytes, s.bytes);
      out += s.bytes;
      room -= s.bytes;
    } else {
      // Each key without a record is answered by "?" in place of its hole.
      sort_small(a.misses, nmiss);
      size_t from = 0;
      for (size_t k = 0; k < nmiss; k++) {
        const size_t hole = a.misses[k];
        copy_out(out, a.bytes + from, hole - from);
        out += hole - from;
        *out++ = '?';
        from = hole + 2;
      }
      copy_out(out, a.bytes + from, s.bytes - from);
      out += s.bytes - from;
      room -= s.bytes - nmiss;
      answered += nmiss;
    }
    in += 4 * i;
    chars_left -= i;

    if (stopped) {
      // The character that ended the span: taken here when it converts in
      // one way and fits, otherwise left to the body.
      const uint32_t inc = convert_high(load_ucs4le(in), answer);
      const size_t width = inc > 0xFF ? 2 : 1;
      if (inc == 0 || room < width)
        break;
      if (width == 2)
        out[0] = static_cast<unsigned char>(inc >> 8);
      out[width - 1] = static_cast<unsigned char>(inc);
      out += width;
      room -= width;
      answered += inc == '?';
      in += 4;
      chars_left--;
    }
  }

  if (in == cur.in)
    return false;
  st->non_id_count += 4 * answered;
  st->char_bytes_len = 0;
  cur.inleft -= static_cast<size_t>(in - cur.in);
  cur.in = in;
  cur.outleft = room;
  cur.out = out;
  return true;
}

// Whether the state lets the bulk converter run at this point of the call:
// no hex sequence can start a restoration, and the byte order of the input
// is settled (the first character after open or reset settles it).
ICV_INLINE bool applies(const generic_iconv_state *st) {
  if (st->flags & generic_engine::UNHEX_BITS)
    return false;
  const auto *word = static_cast<const uint32_t *>(st->from_enc_udata);
  return word != NULL && (*word & UCS4_ORDER_SETTLED) != 0;
}

} // namespace ucs4le_euckr_bulk
