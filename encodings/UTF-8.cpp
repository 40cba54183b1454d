// SPDX-License-Identifier: MIT
// UTF-8: a Unicode scalar value in 1 to 4 bytes.  The reader takes
// well-formed UTF-8 only (no overlong form, no surrogate, nothing above
// U+10FFFF); an ill-formed sequence is illegal over its longest prefix that
// could still begin a well-formed one, or its first byte, so that the next
// character starts where it should.  A byte-order mark is skipped wherever
// it stands, as UCS-4's reader does, and none is ever written.  The
// encoding has no private data and no shift state.
#include <errno.h>

#include "icv_assert.h"
#include "ucs_common.h"
#include "utf8.h"

namespace utf8_enc {

const uint32_t GENERIC_UCS4_NON_ID_CHARS[] = {'?'};
const uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[] = {'N', 'I', '-', '-'};
const uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[] = {'I', 'L', '-', '-'};

constexpr uint32_t BYTE_ORDER_MARK = 0xFEFF;
constexpr uint32_t LAST_SCALAR = 0x10FFFF;

// The range of the second byte after a lead byte; later bytes lie in
// 80..BF.  The narrow ranges after E0, ED, F0 and F4 keep out overlong
// forms, surrogates and values above U+10FFFF.
struct lead_rule {
  unsigned char length; // 0: the byte begins no character
  unsigned char low;
  unsigned char high;
};

constexpr lead_rule rule_of(unsigned b) {
  if (b >= 0xC2 && b <= 0xDF)
    return {2, 0x80, 0xBF};
  if (b == 0xE0)
    return {3, 0xA0, 0xBF};
  if (b == 0xED)
    return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF)
    return {3, 0x80, 0xBF};
  if (b == 0xF0)
    return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3)
    return {4, 0x80, 0xBF};
  if (b == 0xF4)
    return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

} // namespace utf8_enc

int read_utf8_char(generic_iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                   uint32_t *inc) {
  ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0, "read_utf8_char");
  const unsigned b0 = inbuf[0];
  if (b0 < 0x80) {
    *inc = b0;
    return 1;
  }
  const utf8_enc::lead_rule rule = utf8_enc::rule_of(b0);
  if (rule.length == 0) {
    st->err = EILSEQ;
    return 1;
  }
  uint32_t u = b0 & (0x7Fu >> rule.length);
  for (size_t i = 1; i < rule.length; i++) {
    if (i == inbytesleft) {
      // Every byte so far may still begin a character.
      st->err = EINVAL;
      return 0;
    }
    const unsigned b = inbuf[i];
    const unsigned low = i == 1 ? rule.low : 0x80;
    const unsigned high = i == 1 ? rule.high : 0xBF;
    if (b < low || b > high) {
      st->err = EILSEQ;
      return static_cast<int>(i);
    }
    u = (u << 6) | (b & 0x3F);
  }
  *inc = u == utf8_enc::BYTE_ORDER_MARK ? GENERIC_NO_CHAR_INC : u;
  return rule.length;
}

int output_utf8_char(generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                     size_t outbytesleft) {
  const size_t n = inc < 0x80 ? 1 : inc < 0x800 ? 2 : inc < 0x10000 ? 3 : 4;
  if (outbytesleft < n) {
    st->err = E2BIG;
    return 0;
  }
  if (n == 1) {
    outbuf[0] = static_cast<unsigned char>(inc);
    return 1;
  }
  static constexpr unsigned char LEAD[5] = {0, 0, 0xC0, 0xE0, 0xF0};
  for (size_t i = n - 1; i > 0; i--) {
    outbuf[i] = static_cast<unsigned char>(0x80 | (inc & 0x3F));
    inc >>= 6;
  }
  outbuf[0] = static_cast<unsigned char>(LEAD[n] | inc);
  return static_cast<int>(n);
}

// Every scalar value has a counterpart; surrogates and values above
// U+10FFFF have none.
int ucs4_to_utf8_inc(uint32_t *inc, const uint32_t *ucs4, size_t) {
  const uint32_t u = ucs4[0];
  if (u > utf8_enc::LAST_SCALAR || (u >= 0xD800 && u <= 0xDFFF))
    return 0;
  *inc = u;
  return 4;
}

extern "C" ICV_EXPORT const encoding_desc utf8_desc = {
    utf8_enc::GENERIC_UCS4_NON_ID_CHARS,
    sizeof(utf8_enc::GENERIC_UCS4_NON_ID_CHARS),
    utf8_enc::GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    sizeof(utf8_enc::GENERIC_NON_ID_UCS4_REPLACE_PREFIX),
    utf8_enc::GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    sizeof(utf8_enc::GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX),
    ascii_hex_to_int,
    NULL,
    NULL,
    NULL,
    read_utf8_char,
    NULL,
    output_utf8_char,
    NULL,
    NULL,
    dummy_inc_to_ucs4,
    ucs4_to_utf8_inc,
};
