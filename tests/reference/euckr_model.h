// SPDX-License-Identifier: MIT
// The expected mapping from UCS-4 to EUC-KR, written once for every test and
// fuzz target that checks the module's output character by character, apart
// from the module's code.  The two-byte KS X 1001 characters come from one of
// two sources: the generated table data (uni2euc_tbl), for the tests that
// check the module against its own table, or the system charmap EUC-KR, for
// the fuzz targets, which must also catch a fault in the table itself.  The
// rest follows the rules of the mapping, applied over either source:
//
//   U+0000..U+007F   the byte itself
//   U+F700..U+F7BB   the user-defined rows: C9A1..C9FE, then FEA1..FEFE
//   U+3400..U+3D2D   the hangul block of Unicode 1.1: the i-th hangul code
//                    B0A1..C8FE in code order
//   five syllables   that KS X 1001 lacks, in the last cells of row C9
//   the charmap      its two-byte characters, the fixed variant records
//                    winning where a charmap differs, without A2E8 (added
//                    after the 1998 edition of KS X 1001)
//   anything else    no counterpart
//
// Built with ICV_MODEL_NO_ZLIB (no zlib to read the charmap with), the
// model cannot be loaded from the charmap.
#pragma once

#if !defined(ICV_MODEL_NO_ZLIB) && !__has_include(<zlib.h>)
#define ICV_MODEL_NO_ZLIB
#endif
#ifndef ICV_MODEL_NO_ZLIB
#include <zlib.h>
#endif

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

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

namespace euckr_model {

constexpr const char *CHARMAP = "/usr/share/i18n/charmaps/EUC-KR.gz";
constexpr uint32_t NONE = 0xFFFFFFFFu;

#ifndef ICV_MODEL_NO_ZLIB
// One line of the charmap's CHARMAP section, "<Uxxxx> /xHH[/xHH] NAME": a
// character of one byte or of two (code = first byte << 8 | second), or a
// line of another form, kept whole in text.
struct charmap_line {
  enum { one_byte, two_bytes, other } form;
  uint32_t u;
  uint32_t code;
  std::string text;
};

// Calls each(line) for the lines of the CHARMAP section, other than blank
// lines and comments, while it returns true; false when the charmap cannot
// be opened.
template <class Each> bool for_each_charmap_line(Each each) {
  gzFile f = gzopen(CHARMAP, "rb");
  if (f == nullptr)
    return false;
  bool in_section = false;
  char line[512];
  while (gzgets(f, line, sizeof line) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
      s.pop_back();
    if (!in_section) {
      in_section = s == "CHARMAP";
      continue;
    }
    if (s == "END CHARMAP")
      break;
    if (s.empty() || s[0] == '%')
      continue;
    unsigned u = 0, b0 = 0, b1 = 0;
    int used = 0;
    charmap_line l{charmap_line::other, 0, 0, s};
    if (std::sscanf(s.c_str(), "<U%x> /x%2x/x%2x %n", &u, &b0, &b1, &used) == 3 && used > 0)
      l = {charmap_line::two_bytes, u, b0 << 8 | b1, s};
    else if (std::sscanf(s.c_str(), "<U%x> /x%2x %n", &u, &b0, &used) == 2 && used > 0)
      l = {charmap_line::one_byte, u, b0, s};
    if (!each(l))
      break;
  }
  gzclose(f);
  return true;
}
#endif

class mapping {
public:
  // Takes the two-byte characters from the generated table data.
  void load_table() {
    code_.assign(0x10000, NONE);
    for (const code_pair &r : uni2euc_tbl)
      if (r.key < 0x10000)
        code_[r.key] = r.value;
    apply_rules();
  }

  // Reads the charmap; false (with a reason) when it is missing or a line of
  // its CHARMAP section has an unknown form.
  bool load(std::string *why) {
    code_.assign(0x10000, NONE);
#ifdef ICV_MODEL_NO_ZLIB
    *why = "built without zlib, which reads the charmap";
    return false;
#else
    bool ok = true;
    size_t records = 0;
    const bool opened = for_each_charmap_line([&](const charmap_line &l) {
      switch (l.form) {
      case charmap_line::two_bytes:
        if (l.u < 0x10000 && l.code != 0xA2E8) {
          code_[l.u] = l.code;
          records++;
        }
        return true;
      case charmap_line::one_byte:
        // Single bytes: ASCII by rule below; 80..9F are not EUC-KR.
        return true;
      case charmap_line::other:
        break;
      }
      *why = "unknown charmap line: " + l.text;
      ok = false;
      return false;
    });
    if (!opened) {
      *why = std::string("no charmap at ") + CHARMAP + " (package locales)";
      return false;
    }
    if (!ok)
      return false;
    if (records < 8000) {
      *why = "the charmap has only " + std::to_string(records) + " two-byte characters";
      return false;
    }
    apply_rules();
    return true;
#endif
  }

  // The EUC-KR code of u (a byte value below 0x80, else two bytes packed
  // first byte high), NONE without counterpart.
  uint32_t code(uint32_t u) const {
    if (u < 0x80)
      return u;
    if (u > 0xFFFF)
      return NONE;
    if (const uint32_t c = euckr_model_user_defined_code(u))
      return c;
    return code_[u];
  }

  // Appends the bytes of u's code to out; false without counterpart.
  bool append(uint32_t u, std::string *out) const {
    const uint32_t c = code(u);
    if (c == NONE)
      return false;
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else {
      out->push_back(static_cast<char>(c >> 8));
      out->push_back(static_cast<char>(c & 0xFF));
    }
    return true;
  }

private:
  void apply_rules() {
    // The fixed variant records: one Unicode value per code, the others
    // that a charmap may give the code having none.
    static const uint32_t fixed[][2] = {
        {0xA1A4, 0x00B7}, {0xA1A9, 0x00AD}, {0xA1AA, 0x2015}, {0xA1AB, 0x2225}, {0xA1AC, 0xFF3C},
        {0xA1AD, 0x223C}, {0xA1CB, 0xFFE0}, {0xA1CC, 0xFFE1}, {0xA1CD, 0xFFE5}, {0xA1FE, 0xFFE2},
        {0xA2A6, 0xFF5E}, {0xA2E6, 0x20AC}, {0xA2E7, 0x00AE}, {0xA3DC, 0xFFE6}, {0xA3FE, 0xFFE3}};
    for (const auto &r : fixed) {
      for (uint32_t &c : code_)
        if (c == r[0])
          c = NONE;
      code_[r[1]] = r[0];
    }
    for (uint32_t u :
         {0x2014u, 0x2016u, 0x301Cu, 0x30FBu, 0x2212u, 0x02DCu, 0x00A5u, 0x203Eu, 0x20A9u})
      code_[u] = NONE;
    for (uint32_t i = 0; i < 2350; i++)
      code_[0x3400 + i] = (0xB0 + i / 94) << 8 | (0xA1 + i % 94);
    const uint32_t extra[] = {0xB894, 0xC330, 0xC3BC, 0xC4D4, 0xCB2C};
    for (uint32_t i = 0; i < 5; i++)
      code_[extra[i]] = 0xC9FA + i;
  }

  std::vector<uint32_t> code_; // U+0000..U+FFFF from the charmap and the rules
};

} // namespace euckr_model

// The model over the generated table, built once per program.
inline const euckr_model::mapping &euckr_model_table() {
  static const euckr_model::mapping *const m = [] {
    auto *t = new euckr_model::mapping;
    t->load_table();
    return t;
  }();
  return *m;
}

// The EUC-KR bytes of cp when EUC-KR has a counterpart for it: ASCII, the
// user-defined window, or a table record.  Nothing otherwise, U+FEFF
// included.
inline std::optional<std::string> euckr_model_counterpart(uint32_t cp) {
  std::string bytes;
  if (!euckr_model_table().append(cp, &bytes))
    return std::nullopt;
  return bytes;
}

// What a conversion without flags writes for one legal character: nothing
// for the byte-order mark, the counterpart, or "?" for a character without
// one.
inline std::string euckr_model_encode(uint32_t cp) {
  if (cp == 0xFEFF)
    return "";
  return euckr_model_counterpart(cp).value_or("?");
}
