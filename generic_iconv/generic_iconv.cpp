// SPDX-License-Identifier: MIT
// The generic conversion engine.  It knows no encoding: every character is
// read, carried over through UCS-4 and written through the two descriptors
// of the state.  A character's life in the loop is checkpoint, read,
// convert, output (all or nothing), commit; the caller's input moves by
// whole characters only.  The engine allocates nothing while converting and
// keeps no data of its own outside the state.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "generic_iconv.h"
#include "generic_loop.h"
#include "icv_assert.h"

namespace generic_engine {

namespace {

const uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[HEX_PREFIX_LEN] = {'I', 'L', '-', '-'};
const uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[HEX_PREFIX_LEN] = {'N', 'I', '-', '-'};
const char HEX_DIGITS[] = "0123456789ABCDEF";

constexpr size_t TRANSLIT_AREA = 8; // plug-in output, 32 bytes
// Room behind the plug-in's area: the plug-in is not told the area's size,
// so one that writes past it must land in this room, not in the frame.
constexpr size_t TRANSLIT_SLACK = 1016; // with the area, 4 KiB
// The bytes whose hex spelling fits the replacement area.
constexpr size_t HEX_BYTES_MAX = REPLACEMENT_INCS / HEX_SEQ_LEN;
constexpr size_t HELD_INCS_MAX = 256; // converted form of a holding buffer
constexpr size_t COMP_SEQ_MAX = sizeof(comp_entry::seq) / sizeof(uint32_t);
constexpr size_t COMP_BUF_MAX = sizeof(generic_iconv_state::comp_buf) / sizeof(uint32_t);

// The loop of the module's pairing, once its open has handed it over; null
// in a program that links the engine without a pairing.  Every open stores
// the same constant record, so the order of stores and loads is of no
// consequence.  The compiler's atomic built-ins, not std::atomic, so that
// no build type brings C++ library code into the module.
const pairing_loop *registered_loop = nullptr;

} // namespace

// Writes one character's target incs, all or nothing.  Expansion codes are
// replaced by their sequence when the state carries an item table of kind 1.
// On a failed write the output is put back; the caller looks at err.
void output_incs(generic_iconv_state *st, const uint32_t *incs, size_t n, unsigned char **out,
                 size_t *outleft) {
  const encoding_desc *to = st->to_enc;
  if (to->save_udata)
    to->save_udata(st->to_enc_udata);
  unsigned char *const out0 = *out;
  const size_t outleft0 = *outleft;
  auto write = st->to_wchar ? to->output_wchar : to->output_char;
  const bool expand = st->comp_table != NULL && st->comp_kind == GENERIC_EXPAND_ON_OUTPUT;
  for (size_t i = 0; i < n; i++) {
    const uint32_t *seq = &incs[i];
    size_t seq_len = 1;
    if (expand && incs[i] >= GENERIC_EXPAND_INC_BASE) {
      seq_len = 0;
      for (size_t e = 0; e < st->comp_len; e++) {
        if (st->comp_table[e].code == incs[i]) {
          seq = st->comp_table[e].seq;
          seq_len =
              st->comp_table[e].seq_len > COMP_SEQ_MAX ? COMP_SEQ_MAX : st->comp_table[e].seq_len;
          break;
        }
      }
    }
    for (size_t k = 0; k < seq_len; k++) {
      int r = write(st, seq[k], *out, *outleft);
      if (r <= 0) {
        *out = out0;
        *outleft = outleft0;
        if (to->restore_udata)
          to->restore_udata(st->to_enc_udata);
        return;
      }
      *out += r;
      *outleft -= static_cast<size_t>(r);
    }
  }
}

namespace {

// Converts n held source incs into target incs, with no behaviour handling:
// callers pass only values that convert.  Returns the number of target incs.
size_t incs_to_incs(generic_iconv_state *st, const uint32_t *src, size_t n, uint32_t *dst,
                    size_t dst_cap) {
  size_t count = 0;
  for (size_t i = 0; i < n; i++) {
    ICV_ASSERT(count < dst_cap, "incs_to_incs");
    if (st->inc_to_inc) {
      int ret_len = st->inc_to_inc(&dst[count], src[i]);
      ICV_ASSERT(ret_len > 0, "incs_to_incs");
      count++;
      continue;
    }
    uint32_t ucs4[UCS4_AREA];
    size_t ucs4_len = 0;
    int ret_len = st->from_enc->inc_to_ucs4(ucs4, &ucs4_len, src[i]);
    ICV_ASSERT(ret_len > 0, "incs_to_incs");
    ret_len = st->to_enc->ucs4_to_inc(&dst[count], ucs4, ucs4_len);
    ICV_ASSERT(ret_len > 0, "incs_to_incs");
    count += static_cast<size_t>(ret_len) / sizeof(uint32_t);
  }
  return count;
}

// Writes a holding buffer as plain text, all or nothing.
void write_held(generic_iconv_state *st, const uint32_t *held, size_t n, unsigned char **out,
                size_t *outleft) {
  uint32_t work[HELD_INCS_MAX];
  if (st->from_enc != st->to_enc) {
    size_t m = incs_to_incs(st, held, n, work, HELD_INCS_MAX);
    output_incs(st, work, m, out, outleft);
  } else {
    output_incs(st, held, n, out, outleft);
  }
}

// Writes a holding buffer at a flush, all or nothing, moves the caller's
// output past it and empties it; false after E2BIG, with the buffer kept
// for the retry.
bool flush_held(generic_iconv_state *st, const uint32_t *held, size_t *n, char **outbuf,
                size_t *outbytesleft) {
  auto *out = reinterpret_cast<unsigned char *>(*outbuf);
  size_t outleft = *outbytesleft;
  write_held(st, held, *n, &out, &outleft);
  *outbuf = reinterpret_cast<char *>(out);
  *outbytesleft = outleft;
  if (st->err == E2BIG)
    return false;
  *n = 0;
  return true;
}

size_t generic_iconv_reset(generic_iconv_state *st, char **outbuf, size_t *outbytesleft) {
  const encoding_desc *from = st->from_enc;
  const encoding_desc *to = st->to_enc;
  if (outbuf != NULL && *outbuf != NULL) {
    st->err = 0;
    if (from->restore_udata)
      from->restore_udata(st->from_enc_udata);
    if (st->hex_seq_count != 0 &&
        !flush_held(st, st->hex_seq_buf, &st->hex_seq_count, outbuf, outbytesleft)) {
      errno = E2BIG;
      return static_cast<size_t>(-1);
    }
    if (st->comp_buf_len != 0) {
      ICV_ASSERT(st->from_enc != st->to_enc, "generic_iconv_reset");
      if (!flush_held(st, st->comp_buf, &st->comp_buf_len, outbuf, outbytesleft)) {
        errno = E2BIG;
        return static_cast<size_t>(-1);
      }
    }
    if (to->output_reset) {
      int n = to->output_reset(st, reinterpret_cast<unsigned char *>(*outbuf), *outbytesleft);
      if (st->err == E2BIG) {
        errno = E2BIG;
        return static_cast<size_t>(-1);
      }
      if (n > 0) {
        *outbuf += n;
        *outbytesleft -= static_cast<size_t>(n);
      }
    }
  }
  st->err = 0;
  if (from->init_udata)
    from->init_udata(&st->from_enc_udata);
  if (to->init_udata)
    to->init_udata(&st->to_enc_udata);
  return 0;
}

// Spells out bytes as hex sequences (prefix and two upper-case digits per
// byte) in target incs; returns the length in bytes, 24 per source byte.
size_t replace_with_hex_string(generic_iconv_state *st, const uint32_t *prefix,
                               const unsigned char *bytes, size_t nbytes, uint32_t *rep) {
  auto ucs4_to_inc = st->to_enc->ucs4_to_inc;
  uint32_t pfx[HEX_PREFIX_LEN];
  for (size_t i = 0; i < HEX_PREFIX_LEN; i++) {
    int len = ucs4_to_inc(&pfx[i], &prefix[i], sizeof(uint32_t));
    ICV_ASSERT(len == sizeof(unsigned), "replace_with_hex_string");
  }
  // The area holds the hex string of 21 bytes; no character of this
  // module's sources is longer than 4.
  if (nbytes > HEX_BYTES_MAX)
    nbytes = HEX_BYTES_MAX;
  size_t k = 0;
  for (size_t i = 0; i < nbytes; i++) {
    for (size_t j = 0; j < HEX_PREFIX_LEN; j++)
      rep[k++] = pfx[j];
    const uint32_t digits[HEX_DIGITS_LEN] = {static_cast<uint32_t>(HEX_DIGITS[bytes[i] >> 4]),
                                             static_cast<uint32_t>(HEX_DIGITS[bytes[i] & 0x0F])};
    for (uint32_t d : digits) {
      int len = ucs4_to_inc(&rep[k++], &d, sizeof(uint32_t));
      ICV_ASSERT(len == sizeof(unsigned), "replace_with_hex_string");
    }
  }
  return k * sizeof(uint32_t);
}

// The byte that two hex-digit characters of the source encoding spell.
int toDecml(generic_iconv_state *st, uint32_t c4, uint32_t c5) {
  int i0 = st->from_enc->hex_to_int(c4);
  int i1 = st->from_enc->hex_to_int(c5);
  ICV_ASSERT(i0 != -1 && i1 != -1, "toDecml");
  return i0 * 16 + i1;
}

// The bytes a hex replacement spells: those the state supplies, or the
// character's own bytes in the input.
size_t hex_replacement(generic_iconv_state *st, const uint32_t *prefix, const unsigned char *chr,
                       size_t consumed, uint32_t *rep) {
  if (st->char_bytes_len != 0) {
    size_t n =
        st->char_bytes_len > sizeof(st->char_bytes) ? sizeof(st->char_bytes) : st->char_bytes_len;
    return replace_with_hex_string(st, prefix, st->char_bytes, n, rep);
  }
  return replace_with_hex_string(st, prefix, chr, consumed, rep);
}

} // namespace

// An illegal character: dropped, replaced by "?" or by its hex spelling, or
// the call stops.  Returns false for a stop, with err holding the status.
bool handle_illegal_into(generic_iconv_state *st, const unsigned char *chr, size_t consumed,
                         uint32_t *rep, size_t *rep_len) {
  const uint32_t flags = st->flags;
  if (flags & CONV_DISCARD_ILLEGAL) {
    st->err = 0;
    *rep_len = 0;
    return true;
  }
  if (flags & CONV_REPLACE_ILLEGAL) {
    st->err = 0;
    const encoding_desc *to = st->to_enc;
    size_t n = to->non_id_chars_len / sizeof(uint32_t);
    if (n > REPLACEMENT_INCS)
      n = REPLACEMENT_INCS;
    size_t k = 0;
    for (size_t i = 0; i < n; i++)
      if (to->ucs4_to_inc(&rep[k], &to->non_id_chars[i], sizeof(uint32_t)) > 0)
        k++;
    *rep_len = k * sizeof(uint32_t);
    return true;
  }
  if (flags & CONV_HEX_ILLEGAL) {
    st->err = 0;
    *rep_len = hex_replacement(st, GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX, chr, consumed, rep);
    return true;
  }
  if (st->err == 0)
    st->err = EILSEQ;
  return false;
}

namespace {

// The target's own replacement, taken as it stands.
size_t default_replacement(generic_iconv_state *st, uint32_t *rep) {
  const encoding_desc *to = st->to_enc;
  size_t n = to->non_id_chars_len / sizeof(uint32_t);
  if (n > REPLACEMENT_INCS)
    n = REPLACEMENT_INCS;
  memcpy(rep, to->non_id_chars, n * sizeof(uint32_t));
  return n * sizeof(uint32_t);
}

// Offers the character to the plug-in; returns false when it offers nothing
// usable.  The plug-in is not told the size of its area, so an answer longer
// than the area or not made of whole values is refused rather than read.
// Kept out of line: its large area then stays off the loop's frame.
[[gnu::noinline]] bool transliterate(generic_iconv_state *st, const uint32_t *ucs4, size_t ucs4_len,
                                     uint32_t *rep, size_t *rep_len) {
  uint32_t area[TRANSLIT_AREA + TRANSLIT_SLACK];
  // A plug-in that answers without setting the length leaves this value,
  // which the size check below refuses.
  size_t out_len = SIZE_MAX;
  if (st->translit_fn(area, &out_len, ucs4, ucs4_len) == 0)
    return false;
  if (out_len > TRANSLIT_AREA * sizeof(uint32_t) || out_len % sizeof(uint32_t) != 0)
    return false;
  const uint32_t *pos = area;
  size_t remaining = out_len;
  size_t slot = 0;
  while (remaining > 0) {
    int r = st->to_enc->ucs4_to_inc(&rep[slot], pos, remaining);
    if (r <= 0)
      return false;
    pos += static_cast<size_t>(r) / sizeof(uint32_t);
    remaining = static_cast<size_t>(r) >= remaining ? 0 : remaining - static_cast<size_t>(r);
    slot++;
  }
  *rep_len = slot * sizeof(uint32_t);
  return true;
}

} // namespace

// A character without an identical counterpart: counted, then dropped,
// spelled in hex, transliterated or replaced.  Never stops the call.
size_t handle_non_id(generic_iconv_state *st, const unsigned char *chr, size_t consumed,
                     const uint32_t *ucs4, size_t ucs4_len, uint32_t *rep) {
  st->non_id_count += consumed;
  const uint32_t flags = st->flags;
  if (flags & CONV_DISCARD_NON_ID)
    return 0;
  if (flags & CONV_HEX_NON_ID)
    return hex_replacement(st, GENERIC_NON_ID_UCS4_REPLACE_PREFIX, chr, consumed, rep);
  size_t rep_len = 0;
  if ((flags & CONV_TRANSLIT) && st->translit_fn != NULL && ucs4_len != 0 &&
      transliterate(st, ucs4, ucs4_len, rep, &rep_len))
    return rep_len;
  return default_replacement(st, rep);
}

namespace {

int read_one(generic_iconv_state *st, const unsigned char *in, size_t inleft, uint32_t *inc) {
  return st->from_wchar ? st->from_enc->read_wchar(st, in, inleft, inc)
                        : st->from_enc->read_char(st, in, inleft, inc);
}

// Orders an entry's seq against the buffer, value by value, a seq before
// the longer ones it begins: <0, 0 or >0.
int compare_seq(const comp_entry &entry, const uint32_t *inc, size_t buf_len) {
  const size_t len = entry.seq_len > COMP_SEQ_MAX ? COMP_SEQ_MAX : entry.seq_len;
  for (size_t i = 0; i < len && i < buf_len; i++)
    if (entry.seq[i] != inc[i])
      return entry.seq[i] < inc[i] ? -1 : 1;
  return len < buf_len ? -1 : len > buf_len ? 1 : 0;
}

// Whether an entry's seq begins with the buffer: -1 not, 1 it is the
// buffer (its code in *code), 0 it is longer.
inline int entry_match(const comp_entry &entry, const uint32_t *inc, size_t buf_len,
                       uint32_t *code) {
  if (entry.seq_len < buf_len || entry.seq_len > COMP_SEQ_MAX ||
      memcmp(entry.seq, inc, buf_len * sizeof(uint32_t)) != 0)
    return -1;
  if (entry.seq_len == buf_len) {
    *code = entry.code;
    return 1;
  }
  return 0;
}

// The first entry whose seq begins with the buffer decides: -1 none,
// 1 complete (its code in *code), 0 a longer entry may still match.  A
// sorted table is searched by bisection: the entries that begin with the
// buffer follow one another there, and the first of them is the first
// entry not ordered before the buffer.
int compose_match(const uint32_t *inc, size_t buf_len, const comp_entry *table, size_t comp_len,
                  uint32_t *code, bool sorted) {
  ICV_ASSERT(buf_len && comp_len && inc, "compose_match");
  if (sorted) {
    // Most characters begin no entry: the first and last entries bound them.
    if (inc[0] < table[0].seq[0] || inc[0] > table[comp_len - 1].seq[0])
      return -1;
    size_t lo = 0, hi = comp_len;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (compare_seq(table[mid], inc, buf_len) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo == comp_len ? -1 : entry_match(table[lo], inc, buf_len, code);
  }
  for (size_t e = 0; e < comp_len; e++) {
    const int m = entry_match(table[e], inc, buf_len, code);
    if (m >= 0)
      return m;
  }
  return -1;
}

} // namespace

// Reads one source character, composing several into one when the item
// table of kind 0 says so.  Returns the bytes consumed; err and *inc as a
// reader leaves them.
//
// Values held in comp_buf by an earlier call stand before the input, as if
// they were read again: a composition may complete through them, and when
// none can, the first of them goes on alone (consuming no input) and the
// rest are looked at again.  *held_used tells the caller how many of them
// the character uses; they leave comp_buf only when it is committed, so
// that a character that does not fit is tried again whole.
int compose_read(generic_iconv_state *st, const unsigned char *in, size_t inleft, uint32_t *inc,
                 size_t *held_used) {
  const bool sorted = (st->comp_kind & GENERIC_COMP_SORTED) != 0;
  const size_t held = st->comp_buf_len;
  uint32_t code = 0;
  *held_used = 0;
  // What the held values decide alone: after the first of them went on,
  // the others may no longer begin an entry, or may form one.
  for (size_t n = 1; n <= held; n++) {
    int m = compose_match(st->comp_buf, n, st->comp_table, st->comp_len, &code, sorted);
    if (m == 0)
      continue;
    st->err = 0;
    *inc = m == 1 ? code : st->comp_buf[0];
    *held_used = m == 1 ? n : 1;
    return 0;
  }
  auto first_held_alone = [&] {
    st->comp_buf_len = held;
    st->err = 0;
    *inc = st->comp_buf[0];
    *held_used = 1;
    return 0;
  };
  const unsigned char *p = in;
  size_t left = inleft;
  uint32_t first_inc = 0;
  int first_err = 0;
  int first_bytes = 0;
  for (bool first = true;; first = false) {
    uint32_t c = 0;
    int r = read_one(st, p, left, &c);
    if (first) {
      first_inc = c;
      first_err = st->err;
      first_bytes = r;
    }
    if (st->err != 0 || c == GENERIC_NO_CHAR_INC || r <= 0) {
      if (st->err == EINVAL && !st->via_iconvstr) {
        // The input ends inside a character that may still continue the
        // composition: the whole characters before it are held, and the
        // cut one is left to the next call.
        if (p == in) {
          st->comp_buf_len = held;
          return 0;
        }
        if (st->from_enc->save_udata)
          st->from_enc->save_udata(st->from_enc_udata);
        st->err = 0;
        *inc = GENERIC_NO_CHAR_INC;
        return static_cast<int>(p - in);
      }
      // Otherwise the attempt ends: the first value goes on alone and
      // the characters after it are read again by the following rounds.
      if (held != 0)
        return first_held_alone();
      st->comp_buf_len = held;
      st->err = first_err;
      *inc = first_inc;
      return first_bytes;
    }
    p += r;
    left -= static_cast<size_t>(r);
    int m = -1;
    if (st->comp_buf_len < COMP_BUF_MAX) {
      st->comp_buf[st->comp_buf_len++] = c;
      m = compose_match(st->comp_buf, st->comp_buf_len, st->comp_table, st->comp_len, &code,
                        sorted);
    }
    if (m == 0 && left > 0)
      continue;
    if (m == 1) {
      st->comp_buf_len = held;
      *held_used = held;
      st->err = 0;
      *inc = code;
      return static_cast<int>(p - in);
    }
    if (m == -1) {
      if (held != 0)
        return first_held_alone();
      st->comp_buf_len = held;
      st->err = first_err;
      *inc = first_inc;
      return first_bytes;
    }
    // The input ends inside a possible composition: everything left is
    // consumed and held in comp_buf for the next call or the flush.
    if (st->from_enc->save_udata)
      st->from_enc->save_udata(st->from_enc_udata);
    st->err = 0;
    *inc = GENERIC_NO_CHAR_INC;
    return static_cast<int>(inleft);
  }
}

// Drops the first n held values, used by a committed character.
void drop_held(generic_iconv_state *st, size_t n) {
  ICV_ASSERT(n <= st->comp_buf_len, "drop_held");
  for (size_t i = n; i < st->comp_buf_len; i++)
    st->comp_buf[i - n] = st->comp_buf[i];
  st->comp_buf_len -= n;
}

// Whether the character at index n of hex_seq_buf continues a sequence
// begun by the characters before it.
bool continues_sequence(const generic_iconv_state *st, size_t n) {
  const encoding_desc *from = st->from_enc;
  const uint32_t c0 = st->hex_seq_buf[0];
  const uint32_t *prefix = NULL;
  if ((st->flags & CONV_UNHEX_NON_ID) && c0 == from->non_id_prefix[0])
    prefix = from->non_id_prefix;
  if ((st->flags & CONV_UNHEX_ILLEGAL) && c0 == from->illegal_prefix[0])
    prefix = from->illegal_prefix;
  const uint32_t c = st->hex_seq_buf[n];
  return prefix != NULL && (n < HEX_PREFIX_LEN ? c == prefix[n] : from->hex_to_int(c) != -1);
}

// Whether characters held from an earlier call that the input breaks are
// looked at again as the start of a sequence, from the second on, so that
// the split of the input changes nothing.  The pairing chooses.
bool rescans_held(const generic_iconv_state *st) {
  const pairing_loop *p = __atomic_load_n(&registered_loop, __ATOMIC_RELAXED);
  return p != NULL && p->rescan_held_hex && st->from_enc == p->from_enc && st->to_enc == p->to_enc;
}

// Looks for a hex sequence at the input position and restores the byte it
// spells, gathering its characters across calls in hex_seq_buf.
unhex_outcome unhex(generic_iconv_state *st, cursor &cur) {
  const encoding_desc *from = st->from_enc;
  const bool rescan = st->hex_seq_count != 0 && rescans_held(st);
  for (bool first = true;; first = false) {
    // After a held character went out as text, the rest need room too.
    if (!first && cur.outleft == 0)
      return unhex_outcome::failed;
    const size_t h = st->hex_seq_count;
    // The held characters were tested when they were read; once the
    // first of them has gone out, the rest are tested again.  With a
    // rescan, a call that ran out of room after that holds characters that
    // may begin no sequence, so the next call tests them again too.
    size_t n = first && !rescan ? h : 0;
    while (n < h && continues_sequence(st, n))
      n++;
    bool sequence = n == h;
    const unsigned char *pos = cur.in;
    size_t src_len = cur.inleft;
    while (sequence && n < HEX_SEQ_LEN && src_len != 0) {
      int r = read_one(st, pos, src_len, &st->hex_seq_buf[n]);
      if (st->err != 0 || r <= 0 || !continues_sequence(st, n)) {
        sequence = false;
        break;
      }
      pos += r;
      src_len -= static_cast<size_t>(r);
      n++;
      st->hex_seq_count++;
    }
    if (sequence && n == HEX_SEQ_LEN) {
      *cur.out++ = static_cast<unsigned char>(
          toDecml(st, st->hex_seq_buf[HEX_PREFIX_LEN], st->hex_seq_buf[HEX_PREFIX_LEN + 1]));
      cur.outleft--;
      cur.in = pos;
      cur.inleft = src_len;
      st->hex_seq_count = 0;
      return unhex_outcome::restored;
    }
    if (sequence) {
      ICV_ASSERT(src_len == 0, "_generic_iconv");
      cur.in = pos;
      cur.inleft = 0;
      return unhex_outcome::held;
    }
    st->hex_seq_count = h;
    if (h > 0) {
      // Without a rescan all the held characters go out as text at once.
      write_held(st, st->hex_seq_buf, rescan ? 1 : h, &cur.out, &cur.outleft);
      if (st->err == E2BIG)
        return unhex_outcome::failed;
    }
    if (from->restore_udata)
      from->restore_udata(st->from_enc_udata);
    st->err = 0;
    if (rescan && h > 0) {
      // At most five are held; moved by values, so that no library call
      // moves the buffer.
      uint32_t *b = st->hex_seq_buf;
      const uint32_t c1 = b[1], c2 = b[2], c3 = b[3], c4 = b[4];
      b[0] = c1;
      b[1] = c2;
      b[2] = c3;
      b[3] = c4;
      st->hex_seq_count = h - 1;
      continue;
    }
    st->hex_seq_count = 0;
    return unhex_outcome::none;
  }
}

void *open_pairing(const pairing_loop &loop) {
  auto *st = static_cast<generic_iconv_state *>(calloc(1, sizeof(generic_iconv_state)));
  if (st == NULL) {
    errno = ENOMEM;
    return ICV_OPEN_FAILED;
  }
  st->from_enc = loop.from_enc;
  st->to_enc = loop.to_enc;
  st->comp_table = loop.comp_table;
  st->comp_len = loop.comp_len;
  st->comp_kind = loop.comp_kind;
  __atomic_store_n(&registered_loop, &loop, __ATOMIC_RELAXED);
  if (_generic_iconv_open(st) == 0) {
    int saved_errno = errno;
    _generic_iconv_close(st);
    free(st);
    errno = saved_errno;
    return ICV_OPEN_FAILED;
  }
  return st;
}

} // namespace generic_engine

extern "C" ICV_EXPORT size_t _generic_iconv(generic_iconv_state *st, const char **inbuf,
                                            size_t *inbytesleft, char **outbuf,
                                            size_t *outbytesleft) {
  if (st == NULL) {
    errno = EBADF;
    return static_cast<size_t>(-1);
  }
  if (inbuf == NULL || *inbuf == NULL)
    return generic_engine::generic_iconv_reset(st, outbuf, outbytesleft);

  using namespace generic_engine;
  const call_args args{inbuf, inbytesleft, outbuf, outbytesleft};
  const pairing_loop *pairing = __atomic_load_n(&registered_loop, __ATOMIC_RELAXED);
  if (pairing != NULL && st->from_enc == pairing->from_enc && st->to_enc == pairing->to_enc &&
      !has_hooks(st, pairing->comp_table))
    return pairing->convert(st, args);
  return convert_loop<state_descs>(st, args);
}

extern "C" ICV_EXPORT int _generic_iconv_open(generic_iconv_state *st) {
  ICV_ASSERT(st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL,
             "_generic_iconv_open");
  ICV_ASSERT(!st->from_wchar || !st->to_wchar, "_generic_iconv_open");
  // The condition texts are reported as written; keep their spelling.
  // clang-format off
  ICV_ASSERT(st->from_wchar? (NULL != st->from_enc->read_wchar): 1,
             "_generic_iconv_open");
  ICV_ASSERT(st->to_wchar? (NULL != st->to_enc->output_wchar): 1,
             "_generic_iconv_open");
  // clang-format on
  int ok = 1;
  if (st->from_enc->init_udata)
    ok = st->from_enc->init_udata(&st->from_enc_udata) > 0 ? 1 : 0;
  if (st->to_enc->init_udata && ok)
    ok = st->to_enc->init_udata(&st->to_enc_udata) > 0 ? 1 : 0;
  // The plug-in is optional: a conversion opens without it.  A failed load
  // must not change the errno that the caller sees.  Its symbols are bound
  // now, so that one it cannot resolve refuses the load here instead of
  // ending the process in the middle of a conversion.
  int saved_errno = errno;
  st->translit_lib = dlopen(ICV_TRANSLIT_PLUGIN_PATH, RTLD_NOW);
  if (st->translit_lib != NULL)
    st->translit_fn =
        reinterpret_cast<generic_translit_fn>(dlsym(st->translit_lib, "transliterate"));
  errno = saved_errno;
  return ok;
}

extern "C" ICV_EXPORT void _generic_iconv_close(generic_iconv_state *st) {
  if (st->from_enc_udata != NULL) {
    free(st->from_enc_udata);
    st->from_enc_udata = NULL;
  }
  if (st->to_enc_udata != NULL) {
    free(st->to_enc_udata);
    st->to_enc_udata = NULL;
  }
  if (st->translit_lib != NULL)
    dlclose(st->translit_lib);
}
