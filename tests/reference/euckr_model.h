// SPDX-License-Identifier: MIT
// The expected mapping from UCS-4 to EUC-KR, written once for the tests
// that check the module's output character by character.  It is built from
// the generated table data (uni2euc_tbl, reproduced from the system charmap
// by its generator) and the encoding's arithmetic rules, without any of the
// module's code: a plain binary search of the records, ASCII as itself, and
// the private-use window U+F700..U+F7BB on the user-defined rows C9 and FE.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "euckr_tables.h"

// Values that UCS-4 input may not hold: surrogates, the two noncharacters
// U+FFFE and U+FFFF, and anything with bit 31 set.
inline bool euckr_model_illegal(uint32_t cp) {
  return (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF || (cp & 0x80000000u);
}

// The code (lead << 8 | trail) of a character of the user-defined window,
// 94 cells of row C9 then 94 of row FE; 0 outside the window.
inline uint32_t euckr_model_user_defined_code(uint32_t cp) {
  if (cp < 0xF700 || cp > 0xF7BB)
    return 0;
  const uint32_t k = cp - 0xF700;
  return k < 94 ? 0xC9A1 + k : 0xFEA1 + (k - 94);
}

// The EUC-KR bytes of cp when EUC-KR has a counterpart for it: ASCII, the
// user-defined window, or a table record.  Nothing otherwise, U+FEFF
// included.
inline std::optional<std::string> euckr_model_counterpart(uint32_t cp) {
  if (cp < 0x80)
    return std::string(1, static_cast<char>(cp));
  uint32_t code = euckr_model_user_defined_code(cp);
  if (code == 0) {
    const code_pair *end = std::end(uni2euc_tbl);
    const code_pair *p =
        std::lower_bound(std::begin(uni2euc_tbl), end, cp,
                         [](const code_pair &r, uint32_t key) { return r.key < key; });
    if (p == end || p->key != cp)
      return std::nullopt;
    code = p->value;
  }
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// What a conversion without flags writes for one legal character: nothing
// for the byte-order mark, the counterpart, or "?" for a character without
// one.
inline std::string euckr_model_encode(uint32_t cp) {
  if (cp == 0xFEFF)
    return "";
  return euckr_model_counterpart(cp).value_or("?");
}
