// SPDX-License-Identifier: MIT
// The lossless round trip (UTF-8 into EUC-KR with illegal input and
// characters without counterpart spelled in hex, then back with both
// restorations) as the tests state it, written once for the tests that
// drive it through the modules and through icv: which texts it leaves out,
// and the UTF-8 text of a UCS-4LE file.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>

#include "conv_test_util.h"
#include "euckr_compose.h"

namespace round_trip_model {

using testutil::utf8;

// The UTF-8 text of UCS-4LE bytes; a cut last value is left out.
inline std::string utf8_of_ucs4le(const std::string &raw) {
  std::string out;
  for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
    uint32_t u = 0;
    for (int k = 3; k >= 0; k--)
      u = u << 8 | static_cast<unsigned char>(raw[i + static_cast<size_t>(k)]);
    out += utf8(u);
  }
  return out;
}

// The three-byte character at text[i], or 0.
inline uint32_t three_byte_at(const std::string &text, size_t i) {
  if (i + 3 > text.size())
    return 0;
  const auto c0 = static_cast<unsigned char>(text[i]);
  const auto c1 = static_cast<unsigned char>(text[i + 1]);
  const auto c2 = static_cast<unsigned char>(text[i + 2]);
  if ((c0 & 0xF0) != 0xE0 || (c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80)
    return 0;
  return (c0 & 0x0Fu) << 12 | (c1 & 0x3Fu) << 6 | (c2 & 0x3Fu);
}

template <size_t N> bool is_in(uint32_t u, const uint32_t (&set)[N]) {
  for (uint32_t x : set)
    if (x == u)
      return true;
  return false;
}

// Whether a text holds one of the exceptions of the guarantee: IL--XX or
// NI--XX text of its own, a character that maps many to one
// (U+3400..U+3D2D, U+F759..U+F75D, U+FEFF), or HANGUL FILLER followed by
// three jamo that compose a syllable.  The ones that are characters are
// all three bytes long; a lead byte never continues another sequence, so
// each one found is read as such by the module.
inline bool has_exception(const std::string &text) {
  for (size_t i = 0; i < text.size(); i++) {
    const uint32_t u = three_byte_at(text, i);
    if ((u >= 0x3400 && u <= 0x3D2D) || (u >= 0xF759 && u <= 0xF75D) || u == 0xFEFF)
      return true;
    if (u == euckr_compose::FILLER && is_in(three_byte_at(text, i + 3), euckr_compose::INITIALS) &&
        is_in(three_byte_at(text, i + 6), euckr_compose::MEDIALS) &&
        is_in(three_byte_at(text, i + 9), euckr_compose::FINALS))
      return true;
    if (i + 6 <= text.size() &&
        (text.compare(i, 4, "IL--") == 0 || text.compare(i, 4, "NI--") == 0) &&
        isxdigit(static_cast<unsigned char>(text[i + 4])) &&
        isxdigit(static_cast<unsigned char>(text[i + 5])))
      return true;
  }
  return false;
}

} // namespace round_trip_model
