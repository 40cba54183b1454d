// SPDX-License-Identifier: MIT
// UCS-4 little-endian: one Unicode value in 4 bytes, least significant byte
// first.  The byte order is fixed; a byte-order mark anywhere in the input
// is skipped and none is ever written.
#include <errno.h>
#include <stdlib.h>

#include "icv_assert.h"
#include "ucs_common.h"

namespace ucs4_enc {

// The descriptor below gives the lengths of these arrays with sizeof, so they are in bytes, not
// characters: 4 for the single '?', 16 for each four-character prefix.
const uint32_t GENERIC_UCS4_NON_ID_CHARS[] = {'?'};
const uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[] = {'N', 'I', '-', '-'};
const uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[] = {'I', 'L', '-', '-'};

// The input's bytes never decide the order of this encoding.
void detect_endianness(uint32_t *, const unsigned char *) {}

} // namespace ucs4_enc

// Gives 0 to 15 for a hex digit of either case, so 'b' gives 1 + 10 = 11, and -1 for anything
// else, since 0 is a valid digit.
int ascii_hex_to_int(uint32_t c) {
  if (c >= '0' && c <= '9')
    return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F')
    return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f')
    return static_cast<int>(c - 'a' + 10);
  return -1;
}

// Allocates the state word only when *udata is NULL. A later call keeps the same word and clears
// just the UCS4_FIELDS bits, so the byte order counts as unsettled again while other bits survive.
int init_unicode_udata(void **udata) {
  if (*udata == NULL) {
    auto *word = static_cast<uint32_t *>(malloc(sizeof(uint32_t)));
    if (word == NULL) {
      errno = ENOMEM;
      return -1;
    }
    *word = 0;
    *udata = word;
  }
  *static_cast<uint32_t *>(*udata) &= ~UCS4_FIELDS;
  return 1;
}

// The old fields are cleared first, because OR alone would leave stale bits mixed into the new
// setting.
void assign_endianness(uint32_t *word) { *word = (*word & ~UCS4_FIELDS) | UCS4_SETTLED_LE_WORD; }

void set_endianness(uint32_t *word, const unsigned char *inbuf) {
  assign_endianness(word);
  ucs4_enc::detect_endianness(word, inbuf);
}

// A return of 0 with EINVAL consumes nothing and asks for more input; a return of 4 with EILSEQ
// marks the whole unit as illegal.
int read_ucs4_char(generic_iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                   uint32_t *inc) {
  ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0, "read_ucs4_char");
  if (inbytesleft < 4) {
    st->err = EINVAL;
    return 0;
  }
  auto *word = static_cast<uint32_t *>(st->from_enc_udata);
  if (word != NULL && (*word & UCS4_ORDER_SETTLED) == 0)
    set_endianness(word, inbuf);
  // Each byte is widened before the shift: as a promoted int, a last byte of 80 or more would be
  // shifted into the sign bit.
  uint32_t u = static_cast<uint32_t>(inbuf[0]) | static_cast<uint32_t>(inbuf[1]) << 8 |
               static_cast<uint32_t>(inbuf[2]) << 16 | static_cast<uint32_t>(inbuf[3]) << 24;
  // Most text is well below the values that need a closer look.
  if (u < 0xD800u) {
    *inc = u;
    return 4;
  }
  // The mark's four bytes are consumed, but the inc is one that dummy_inc_to_ucs4 answers with -1
  // instead of a character.
  if (u == 0xFEFFu) {
    *inc = GENERIC_NO_CHAR_INC;
    return 4;
  }
  // Above FFFF only the top bit is tested, so values up to 7FFFFFFF are accepted.
  if (u == 0xFFFEu || u == 0xFFFFu || (u >= 0xD800u && u <= 0xDFFFu) || (u & 0x80000000u) != 0) {
    st->err = EILSEQ;
    return 4;
  }
  *inc = u;
  return 4;
}

int output_ucs4_char(generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                     size_t outbytesleft) {
  // The order is settled before the room check, so a call that ends in E2BIG has already updated
  // the word.
  auto *word = static_cast<uint32_t *>(st->to_enc_udata);
  if (word != NULL && (*word & UCS4_ORDER_SETTLED) == 0)
    assign_endianness(word);
  if (outbytesleft < 4) {
    st->err = E2BIG;
    return 0;
  }
  // U+AC00 goes out as 00 AC 00 00.
  outbuf[0] = static_cast<unsigned char>(inc);
  outbuf[1] = static_cast<unsigned char>(inc >> 8);
  outbuf[2] = static_cast<unsigned char>(inc >> 16);
  outbuf[3] = static_cast<unsigned char>(inc >> 24);
  return 4;
}

int dummy_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
  if (inc == GENERIC_NO_CHAR_INC)
    return -1;
  ucs4[0] = inc;
  *ucs4_len = sizeof(uint32_t);
  return 4;
}

// The inc is the Unicode value itself, so both directions just copy; ucs4_len counts bytes and
// must cover exactly one value.
int dummy_ucs4_to_inc(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len) {
  ICV_ASSERT(ucs4_len == sizeof(unsigned), "dummy_ucs4_to_inc");
  *inc = ucs4[0];
  return 4;
}

extern "C" ICV_EXPORT const encoding_desc ucs4le_desc = {
    .non_id_chars = ucs4_enc::GENERIC_UCS4_NON_ID_CHARS,
    .non_id_chars_len = sizeof(ucs4_enc::GENERIC_UCS4_NON_ID_CHARS),
    .non_id_prefix = ucs4_enc::GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    .non_id_prefix_len = sizeof(ucs4_enc::GENERIC_NON_ID_UCS4_REPLACE_PREFIX),
    .illegal_prefix = ucs4_enc::GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    .illegal_prefix_len = sizeof(ucs4_enc::GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX),
    .hex_to_int = ascii_hex_to_int,
    .init_udata = init_unicode_udata,
    .save_udata = NULL,
    .restore_udata = NULL,
    .read_char = read_ucs4_char,
    .read_wchar = NULL,
    .output_char = output_ucs4_char,
    .output_wchar = NULL,
    .output_reset = NULL,
    .inc_to_ucs4 = dummy_inc_to_ucs4,
    .ucs4_to_inc = dummy_ucs4_to_inc,
};
