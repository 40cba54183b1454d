// SPDX-License-Identifier: MIT
// The UTF-8 pairing's bulk converter: converts at once a prefix of the
// input that the loop's body would convert in exactly one way, and leaves
// the rest to the body.  It takes plain ASCII, characters that the table
// maps, the user-defined window and, when the state replaces such
// characters by "?" without a choice of its own, characters without
// counterpart.  It stops before the first character it is not sure of (an
// ill-formed or cut sequence, a byte-order mark, a NUL of a one-shot
// conversion, a character the state's choices decide) and before any
// character that does not fit; the body then takes that character exactly
// as it always does.
//
// How: ASCII runs are tested and copied sixteen bytes at a time.  Other
// text is staged in spans of up to SPAN_MAX characters: ASCII bytes go in
// directly, every two- or three-byte character below U+D800 leaves a
// two-byte hole and its value is queued.  The queued values are searched in
// the plain table eight at a time, with the interleaved searches of the
// UCS-4LE pairing's bulk converter, syllables in their proved window.  A
// value without a record becomes "?" or ends the prefix; only the bytes
// before the first character left to the body are copied out.  The rest
// (U+D800 and above, four-byte characters) is taken one character at a
// time between spans.  The scratch lives on the stack for the call.
#pragma once

#include <string.h>

#include "UCS-4LE_EUC-KR_bulk.h"
#include "euckr.h"
#include "generic_loop.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace utf8_euckr_bulk {

using ucs4le_euckr_bulk::LANES;
using ucs4le_euckr_bulk::span_area;
using ucs4le_euckr_bulk::SPAN_FIRST;
using ucs4le_euckr_bulk::SPAN_MAX;

// The plain ASCII prefix of the n bytes at in, copied to out (room for n
// bytes); its length.  A NUL counts only when nul_plain.
ICV_INLINE size_t ascii_prefix(const unsigned char *in, size_t n, unsigned char *out,
                               bool nul_plain) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
    unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (!nul_plain)
      stop |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    if (stop != 0) {
      const size_t m = static_cast<size_t>(__builtin_ctz(stop));
      memcpy(out + i, in + i, m);
      return i + m;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), v);
    i += 16;
  }
#endif
  while (i < n && in[i] < 0x80 && (in[i] != 0 || nul_plain)) {
    out[i] = in[i];
    i++;
  }
  return i;
}

ICV_INLINE bool continuation(unsigned b) { return (b & 0xC0u) == 0x80u; }

// The length of a character below U+10000 by the high half of its lead
// byte; 0 for a continuation byte and a four-byte lead, which the span
// leaves to the step between spans.
constexpr unsigned char LENGTH_OF_LEAD[16] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 2, 2, 3, 0};

// The well-formed character at in (left bytes, at least 1) that is not a
// byte-order mark: its length, with its value in *u; 0 when the body must
// decide (ill-formed, cut short, the mark).
inline size_t decode_one(const unsigned char *in, size_t left, uint32_t *u) {
  const unsigned b0 = in[0];
  size_t len;
  unsigned low = 0x80, high = 0xBF;
  if (b0 < 0x80) {
    *u = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    low = b0 == 0xE0 ? 0xA0 : 0x80;
    high = b0 == 0xED ? 0x9F : 0xBF;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    low = b0 == 0xF0 ? 0x90 : 0x80;
    high = b0 == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (left < len || in[1] < low || in[1] > high)
    return 0;
  uint32_t v = b0 & (0x7Fu >> len);
  for (size_t i = 1; i < len; i++) {
    if (!continuation(in[i]))
      return 0;
    v = v << 6 | (in[i] & 0x3Fu);
  }
  if (v == 0xFEFFu)
    return 0;
  *u = v;
  return len;
}

// The UTF-8 length of the staged character at in: 1 for ASCII, otherwise
// 2 or 3 (staged characters lie below U+D800).
ICV_INLINE size_t staged_len(unsigned b0) { return b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : 3; }

// The input bytes of the staged characters whose staged bytes end at hole.
inline size_t input_before(const unsigned char *in, size_t hole) {
  size_t p = 0;
  for (size_t at = 0; at < hole;) {
    const size_t len = staged_len(in[p]);
    p += len;
    at += len == 1 ? 1 : 2;
  }
  return p;
}

// The input bytes of the staged characters whose holes are the n sorted
// holes at misses: what the body counts for them.
inline size_t missed_bytes(const unsigned char *in, const unsigned char *misses, size_t n) {
  size_t p = 0, total = 0;
  for (size_t at = 0, k = 0; k < n;) {
    const size_t len = staged_len(in[p]);
    if (at == misses[k]) {
      total += len;
      k++;
    }
    p += len;
    at += len == 1 ? 1 : 2;
  }
  return total;
}

// Converts from cur what it can; returns whether it converted anything.
// The caller has checked that no restoration bit is set.
[[gnu::noinline]] inline bool convert(generic_iconv_state *st, generic_engine::cursor &cur) {
  const bool nul_plain = !st->via_iconvstr;
  const uint32_t flags = st->flags;
  // A character without counterpart becomes "?" unless the state chose to
  // drop it, spell it or offer it to the plug-in.
  const bool answer = (flags & (CONV_DISCARD_NON_ID | CONV_HEX_NON_ID)) == 0 &&
                      !((flags & CONV_TRANSLIT) && st->translit_fn != NULL);
  const unsigned char *in = cur.in;
  const unsigned char *const in_end = cur.in + cur.inleft;
  unsigned char *out = cur.out;
  size_t room = cur.outleft;
  // Every copy out of the staging area is checked against the end of the
  // caller's room, not only sized by the span's own count.
  unsigned char *const out_end = cur.out + cur.outleft;
  const auto copy_out = [out_end](unsigned char *to, const unsigned char *from, size_t len) {
    __builtin___memcpy_chk(to, from, len, static_cast<size_t>(out_end - to));
  };
  size_t non_id = 0;
  size_t span_len = SPAN_FIRST;
  span_area a;

  for (;;) {
    size_t left = static_cast<size_t>(in_end - in);
    const size_t run = ascii_prefix(in, left < room ? left : room, out, nul_plain);
    in += run;
    left -= run;
    out += run;
    room -= run;
    if (left == 0 || room == 0)
      break;

    // Stage characters while two bytes of room remain for each.
    const size_t cap = room < 2 * SPAN_MAX ? room : 2 * SPAN_MAX;
    ucs4le_euckr_bulk::stager s{a};
    size_t p = 0, count = 0;
    bool stopped = false;
    while (count < span_len && p < left && s.bytes + 2 <= cap) {
      if (left - p >= 3) {
        // Three bytes readable: the character is classed and decoded
        // without a branch on its length, which in mixed text would be
        // mispredicted at every change of script.
        const unsigned b0 = in[p], b1 = in[p + 1], b2 = in[p + 2];
        const unsigned len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 0;
        const uint32_t u2 = (b0 & 0x1Fu) << 6 | (b1 & 0x3Fu);
        const uint32_t u3 = (b0 & 0x0Fu) << 12 | (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu);
        const unsigned c1 = continuation(b1), c2 = continuation(b2);
        const unsigned ok1 = (len == 1) & ((b0 != 0) | nul_plain);
        const unsigned ok2 = (len == 2) & c1 & (b0 >= 0xC2);
        const unsigned ok3 = (len == 3) & c1 & c2 & (u3 >= 0x800u) & (u3 < 0xD800u);
        if ((ok1 | ok2 | ok3) == 0) {
          stopped = true;
          break;
        }
        uint32_t u = len == 2 ? u2 : u3;
        u = len == 1 ? b0 : u;
        s.stage(u);
        p += len;
        count++;
        continue;
      }
      const unsigned b0 = in[p];
      uint32_t u;
      size_t len;
      if (b0 < 0x80) {
        if (b0 == 0 && !nul_plain) {
          stopped = true;
          break;
        }
        u = b0;
        len = 1;
      } else if (b0 - 0xC2u <= 0xDFu - 0xC2u && p + 1 < left && continuation(in[p + 1])) {
        u = (b0 & 0x1Fu) << 6 | (in[p + 1] & 0x3Fu);
        len = 2;
      } else if ((b0 & 0xF0u) == 0xE0u && p + 2 < left && continuation(in[p + 1]) &&
                 continuation(in[p + 2])) {
        u = (b0 & 0x0Fu) << 12 | (in[p + 1] & 0x3Fu) << 6 | (in[p + 2] & 0x3Fu);
        // Overlong forms and everything from the surrogates up are left
        // to the step between spans.
        if (u < 0x800u || u >= 0xD800u) {
          stopped = true;
          break;
        }
        len = 3;
      } else {
        stopped = true;
        break;
      }
      s.stage(u);
      p += len;
      count++;
    }
    span_len = span_len * 2 < SPAN_MAX ? span_len * 2 : SPAN_MAX;

    if (count != 0) {
      a.nother = 0;
      size_t nmiss = ucs4le_euckr_bulk::search_queue<true>(a, a.queue, s.n, 0);
      nmiss = ucs4le_euckr_bulk::search_queue<false>(a, a.other, a.nother, nmiss);

      if (nmiss != 0 && !answer) {
        // Cut before the first value without a record; the body takes it.
        size_t hole = a.misses[0];
        for (size_t k = 1; k < nmiss; k++)
          hole = a.misses[k] < hole ? a.misses[k] : hole;
        copy_out(out, a.bytes, hole);
        out += hole;
        room -= hole;
        in += input_before(in, hole);
        break;
      }
      if (nmiss == 0) {
        copy_out(out, a.bytes, s.bytes);
        out += s.bytes;
        room -= s.bytes;
      } else {
        // Each value without a record is answered by "?" in place of its
        // hole.
        ucs4le_euckr_bulk::sort_small(a.misses, nmiss);
        non_id += missed_bytes(in, a.misses, nmiss);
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
      }
      in += p;
      left -= p;
    }

    if (stopped) {
      // The character that ended the span: taken here when it is
      // well-formed, converts in one way and fits; otherwise left to the
      // body.
      uint32_t u = 0;
      const size_t len = decode_one(in, left, &u);
      if (len == 0)
        break;
      // A character below the surrogates that the span did not take is a
      // NUL of a one-shot conversion: the body's.
      if (u < 0xD800u)
        break;
      const uint32_t code = ucs4le_euckr_bulk::convert_high(u, answer);
      const size_t width = code > 0xFF ? 2 : 1;
      if (code == 0 || room < width)
        break;
      if (width == 2)
        out[0] = static_cast<unsigned char>(code >> 8);
      out[width - 1] = static_cast<unsigned char>(code);
      out += width;
      room -= width;
      if (code == '?')
        non_id += len;
      in += len;
    } else if (count == 0) {
      break;
    }
  }

  if (in == cur.in)
    return false;
  st->non_id_count += non_id;
  st->char_bytes_len = 0;
  cur.inleft -= static_cast<size_t>(in - cur.in);
  cur.in = in;
  cur.outleft = room;
  cur.out = out;
  return true;
}

// Whether the state lets the bulk converter run at this point of the call:
// no hex sequence can start a restoration.
ICV_INLINE bool applies(const generic_iconv_state *st) {
  return (st->flags & generic_engine::UNHEX_BITS) == 0;
}

} // namespace utf8_euckr_bulk
