// SPDX-License-Identifier: MIT
// The module's KS X 1001 mapping against the system charmap EUC-KR, a
// reference written apart from the module: every record of the reverse
// table, every two-byte code through the EUC-KR descriptor's decoding, and
// every charmap character through the module's entry points.
//
// The two may differ only where a rule below says why: the user-defined
// rows, which the charmap leaves empty, and the charmap's additions that
// KS X 1001:1998 lacks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "euckr.h"
#include "euckr_tables.h"
#include "generic_iconv.h"
#include "reference/euckr_model.h"

namespace {

using euckr_model::CHARMAP;

struct charmap {
  std::map<uint32_t, uint32_t> single;     // byte -> Unicode
  std::map<uint32_t, uint32_t> by_code;    // two-byte code -> Unicode
  std::map<uint32_t, uint32_t> by_unicode; // Unicode -> two-byte code
  std::vector<std::string> unparsed;
};

// The charmap's characters.  A line of the CHARMAP section that has
// another form is kept in `unparsed`, so that a change of format fails the
// tests instead of thinning the reference.
std::optional<charmap> read_charmap() {
  charmap cm;
  const bool opened = euckr_model::for_each_charmap_line([&cm](const euckr_model::charmap_line &l) {
    switch (l.form) {
    case euckr_model::charmap_line::two_bytes:
      cm.by_code[l.code] = l.u;
      cm.by_unicode[l.u] = l.code;
      break;
    case euckr_model::charmap_line::one_byte:
      cm.single[l.code] = l.u;
      break;
    case euckr_model::charmap_line::other:
      cm.unparsed.push_back(l.text);
      break;
    }
    return true;
  });
  if (!opened)
    return std::nullopt;
  return cm;
}

// Codes of the user-defined rows, which the charmap leaves empty.
bool is_user_defined_row(uint32_t c) { return (c >> 8) == 0xC9 || (c >> 8) == 0xFE; }

// Characters of the charmap that KS X 1001:1998, which the module follows,
// has no code for.
const std::map<uint32_t, const char *> later_additions = {
    {0xA2E8, "U+327E CIRCLED HANGUL IEUNG U, added in KS X 1001:2002"},
};

class DiffCharmap : public ::testing::Test {
protected:
  static void SetUpTestSuite() { cm = new std::optional<charmap>(read_charmap()); }
  static void TearDownTestSuite() {
    delete cm;
    cm = nullptr;
  }
  void SetUp() override {
    if (!cm->has_value())
      GTEST_SKIP() << "no system charmap at " << CHARMAP << " (package locales)";
    ASSERT_TRUE((*cm)->unparsed.empty()) << "unparsed charmap line: " << (*cm)->unparsed[0];
  }
  const charmap &ref() const { return **cm; }
  static std::optional<charmap> *cm;
};

std::optional<charmap> *DiffCharmap::cm = nullptr;

TEST_F(DiffCharmap, EveryReverseTableRecordIsInTheCharmap) {
  size_t agreed = 0, user_defined = 0;
  for (const code_pair &p : euc2uni_tbl) {
    auto it = ref().by_code.find(p.key);
    if (is_user_defined_row(p.key)) {
      // The five syllables of row C9: the charmap has them nowhere else.
      EXPECT_TRUE(it == ref().by_code.end()) << std::hex << p.key;
      EXPECT_EQ(ref().by_unicode.count(p.value), 0u) << std::hex << p.value;
      user_defined++;
      continue;
    }
    ASSERT_NE(it, ref().by_code.end()) << "code " << std::hex << p.key << " not in the charmap";
    EXPECT_EQ(it->second, p.value) << "code " << std::hex << p.key;
    agreed++;
  }
  std::printf("reverse table: %zu records agree with the charmap, %zu in row C9\n", agreed,
              user_defined);
  EXPECT_EQ(user_defined, 5u);
}

TEST_F(DiffCharmap, EveryCharmapCodeIsInTheReverseTable) {
  size_t missing = 0;
  for (const auto &[c, u] : ref().by_code) {
    const code_pair *end = euc2uni_tbl + euc2uni_tbl_len;
    const code_pair *p = std::lower_bound(euc2uni_tbl, end, c,
                                          [](const code_pair &r, uint32_t k) { return r.key < k; });
    const bool present = p != end && p->key == c;
    if (later_additions.count(c)) {
      EXPECT_FALSE(present) << std::hex << c << ": " << later_additions.at(c);
      missing++;
      continue;
    }
    ASSERT_TRUE(present) << "charmap code " << std::hex << c << " not in the reverse table";
    EXPECT_EQ(p->value, u) << std::hex << c;
  }
  EXPECT_EQ(missing, later_additions.size());
}

// Every code A1A1..FEFE through the EUC-KR descriptor's own reading and
// decoding, against the charmap.
TEST_F(DiffCharmap, EveryTwoByteCodeDecodesAsTheCharmapSays) {
  generic_iconv_state st{};
  size_t agreed = 0, absent = 0, user_defined = 0;
  for (uint32_t b0 = 0xA1; b0 <= 0xFE; b0++) {
    for (uint32_t b1 = 0xA1; b1 <= 0xFE; b1++) {
      const uint32_t c = b0 << 8 | b1;
      const unsigned char in[2] = {static_cast<unsigned char>(b0), static_cast<unsigned char>(b1)};
      uint32_t inc = 0;
      st.err = 0;
      ASSERT_EQ(euckr_desc.read_char(&st, in, 2, &inc), 2);
      ASSERT_EQ(st.err, 0);
      ASSERT_EQ(inc, c);
      uint32_t u = 0;
      size_t len = 0;
      const bool decoded = euckr_desc.inc_to_ucs4(&u, &len, inc) > 0;
      auto it = ref().by_code.find(c);
      if (is_user_defined_row(c)) {
        ASSERT_TRUE(decoded) << std::hex << c;
        EXPECT_TRUE(it == ref().by_code.end()) << std::hex << c;
        user_defined++;
      } else if (later_additions.count(c)) {
        EXPECT_FALSE(decoded) << std::hex << c << ": " << later_additions.at(c);
      } else if (it == ref().by_code.end()) {
        EXPECT_FALSE(decoded) << std::hex << c << " decodes to U+" << u;
        absent++;
      } else {
        ASSERT_TRUE(decoded) << std::hex << c;
        EXPECT_EQ(len, 4u);
        EXPECT_EQ(u, it->second) << std::hex << c;
        agreed++;
      }
    }
  }
  std::printf("two-byte codes: %zu decode as the charmap says, %zu absent from both, "
              "%zu in the user-defined rows\n",
              agreed, absent, user_defined);
  EXPECT_EQ(user_defined, 2u * 94u);
}

// Every character of the charmap through the module's entry points.
TEST_F(DiffCharmap, EveryCharmapCharacterConvertsAsTheCharmapSays) {
  void *cd = _icv_open();
  ASSERT_NE(cd, ICV_OPEN_FAILED);
  auto convert = [cd](uint32_t u, std::string *out) {
    char in[4] = {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                  static_cast<char>(u >> 24)};
    const char *ip = in;
    size_t il = 4;
    char buf[16];
    char *op = buf;
    size_t ol = sizeof buf;
    const size_t r = _icv_iconv(cd, &ip, &il, &op, &ol);
    *out = std::string(buf, static_cast<size_t>(op - buf));
    return r;
  };
  std::string out;
  for (const auto &[b, u] : ref().single) {
    const size_t r = convert(u, &out);
    if (b >= 0x80) {
      // C1 controls: single bytes 80..9F are not EUC-KR.
      EXPECT_EQ(r, 4u) << std::hex << b;
      EXPECT_EQ(out, "?") << std::hex << b;
    } else {
      EXPECT_EQ(r, 0u) << std::hex << b;
      EXPECT_EQ(out, std::string(1, static_cast<char>(b))) << std::hex << b;
    }
  }
  for (const auto &[c, u] : ref().by_code) {
    const size_t r = convert(u, &out);
    if (later_additions.count(c)) {
      EXPECT_EQ(r, 4u) << std::hex << c;
      EXPECT_EQ(out, "?") << std::hex << c;
      continue;
    }
    EXPECT_EQ(r, 0u) << "U+" << std::hex << u;
    EXPECT_EQ(out, (std::string{static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)}))
        << "U+" << std::hex << u;
  }
  _icv_close(cd);
}

} // namespace
