// SPDX-License-Identifier: MIT
// EUC-KR: ASCII in one byte, a KS X 1001 character in two bytes A1..FE.
// Rows C9 and FE are the user-defined rows, mapped to the private-use window
// U+F700..U+F7BB.  The encoding has no private data and no shift state; the
// eight-byte composed form of hangul is read through the engine's item
// table (euckr_compose.h), whose codes inc_to_ucs4 knows.
#include <errno.h>
#include <string.h>

#include "encoding_common.h"
#include "euckr.h"
#include "euckr_tables.h"
#include "icv_assert.h"
#include "ucs_common.h"

namespace euckr_enc {

const uint32_t GENERIC_UCS4_NON_ID_CHARS[] = {'?'};
const uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[] = {'N', 'I', '-', '-'};
const uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[] = {'I', 'L', '-', '-'};

constexpr uint32_t CELLS_PER_ROW = 94; // trail bytes A1..FE
constexpr uint32_t FIRST_CELL = 0xA1u;
constexpr uint32_t UDA_ROW_1 = 0xC9u; // the user-defined rows, as lead bytes
constexpr uint32_t UDA_ROW_2 = 0xFEu;
constexpr uint32_t UDA_FIRST = 0xF700u; // start of the user-defined window
constexpr uint32_t UDA_LAST = UDA_FIRST + 2 * CELLS_PER_ROW - 1;
static_assert(UDA_LAST == 0xF7BBu);
constexpr uint32_t PRIVATE_USE_LAST = 0xF8FFu;
// The five syllables that KS X 1001 lacks, added at the end of row C9:
// they decode through the table, not into the window.
constexpr uint32_t ADDED_SYLLABLES_FIRST = UDA_ROW_1 << 8 | 0xFAu;
constexpr uint32_t ADDED_SYLLABLES_LAST = UDA_ROW_1 << 8 | 0xFEu;
} // namespace euckr_enc

// A byte that cannot begin a character is illegal alone, and so is a lead
// byte whose follower cannot end one, so that the follower is read afresh.
int read_euckr_char(generic_iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                    uint32_t *inc) {
  ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0, "read_euckr_char");
  unsigned b0 = inbuf[0];
  if (b0 < 0x80) {
    *inc = b0;
    return 1;
  }
  if (!in_ksx1001_byte_range(b0)) {
    st->err = EILSEQ;
    return 1;
  }
  if (inbytesleft < 2) {
    st->err = EINVAL;
    return 0;
  }
  unsigned b1 = inbuf[1];
  if (!in_ksx1001_byte_range(b1)) {
    st->err = EILSEQ;
    return 1;
  }
  *inc = mb_to_inc(inbuf, 2);
  return 2;
}

int output_euckr_char(generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                      size_t outbytesleft) {
  // ASCII and KS X 1001 codes, the only ones the conversion produces, are
  // written without unpacking byte by byte.
  if (inc <= 0xFF) {
    if (outbytesleft < 1) {
      st->err = E2BIG;
      return 0;
    }
    outbuf[0] = static_cast<unsigned char>(inc);
    return 1;
  }
  if (inc <= 0xFFFF) {
    if (outbytesleft < 2) {
      st->err = E2BIG;
      return 0;
    }
    outbuf[0] = static_cast<unsigned char>(inc >> 8);
    outbuf[1] = static_cast<unsigned char>(inc);
    return 2;
  }
  unsigned char mb[4];
  size_t n = inc_to_mb(mb, inc);
  if (outbytesleft < n) {
    st->err = E2BIG;
    return 0;
  }
  memcpy(outbuf, mb, n);
  return static_cast<int>(n);
}

int ucs4_to_euckr_inc(uint32_t *inc, const uint32_t *ucs4, size_t) {
  uint32_t u = ucs4[0];
  if (u < 0x80) {
    *inc = u;
    return 4;
  }
  if (u > 0xFFFF)
    return 0;
  if (u >= euckr_enc::UDA_FIRST && u <= euckr_enc::PRIVATE_USE_LAST) {
    if (u > euckr_enc::UDA_LAST)
      return 0;
    using namespace euckr_enc;
    const uint32_t k = u - UDA_FIRST;
    *inc = k < CELLS_PER_ROW ? UDA_ROW_1 << 8 | (FIRST_CELL + k)
                             : UDA_ROW_2 << 8 | (FIRST_CELL + k - CELLS_PER_ROW);
    return 4;
  }
  return uni_to_ksx1001(u, inc) ? 4 : 0;
}

int euckr_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
  using namespace euckr_enc;
  uint32_t u;
  unsigned lead = (inc >> 8) & 0xFF;
  unsigned trail = inc & 0xFF;
  if (inc < 0x80) {
    u = inc;
  } else if (inc >= HANGUL_CODE_FIRST && inc <= HANGUL_CODE_LAST) {
    if (!ksx1001_lookup_run<HANGUL_CODE_RUN>(euc2uni_tbl, inc, &u))
      return 0;
  } else if (inc >= ADDED_SYLLABLES_FIRST && inc <= ADDED_SYLLABLES_LAST) {
    if (!ksx1001_lookup(euc2uni_tbl, inc, &u))
      return 0;
  } else if (inc <= 0xFFFF && lead == UDA_ROW_1 && in_ksx1001_byte_range(trail)) {
    u = UDA_FIRST + (trail - FIRST_CELL);
  } else if (inc <= 0xFFFF && lead == UDA_ROW_2 && in_ksx1001_byte_range(trail)) {
    u = UDA_FIRST + CELLS_PER_ROW + (trail - FIRST_CELL);
  } else if (inc > 0xFFFF) {
    // A syllable composed from the eight-byte form.
    if ((inc & ~0xFFFFu) != EUCKR_COMPOSED_INC || (inc & 0xFFFFu) < HANGUL_FIRST ||
        (inc & 0xFFFFu) > HANGUL_LAST)
      return 0;
    u = inc & 0xFFFFu;
  } else if (!ksx1001_lookup(euc2uni_tbl, inc, &u)) {
    return 0;
  }
  ucs4[0] = u;
  *ucs4_len = sizeof(uint32_t);
  return 4;
}

extern "C" ICV_EXPORT const encoding_desc euckr_desc = {
    .non_id_chars = euckr_enc::GENERIC_UCS4_NON_ID_CHARS,
    .non_id_chars_len = sizeof(euckr_enc::GENERIC_UCS4_NON_ID_CHARS),
    .non_id_prefix = euckr_enc::GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    .non_id_prefix_len = sizeof(euckr_enc::GENERIC_NON_ID_UCS4_REPLACE_PREFIX),
    .illegal_prefix = euckr_enc::GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    .illegal_prefix_len = sizeof(euckr_enc::GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX),
    .hex_to_int = ascii_hex_to_int,
    .init_udata = NULL,
    .save_udata = NULL,
    .restore_udata = NULL,
    .read_char = read_euckr_char,
    .read_wchar = read_euckr_wchar,
    .output_char = output_euckr_char,
    .output_wchar = output_euckr_wchar,
    .output_reset = NULL,
    .inc_to_ucs4 = euckr_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_euckr_inc,
};
