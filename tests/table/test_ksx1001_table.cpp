// SPDX-License-Identifier: MIT
// Invariants of the committed KS X 1001 tables: counts per group and row, the
// fixed variant records, the Unicode 1.1 hangul block and the inverse table.
// Whether the data matches the system charmap is the regeneration test's job.
#include "euckr_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace {

constexpr std::span<const code_pair> uni2euc{uni2euc_tbl};
constexpr std::span<const code_pair> euc2uni{euc2uni_tbl};

// 25 rows, B0 to C8, of 94 cells each.
constexpr uint32_t kHangulCodes = 2350;

// Binary search, correct only while the table ascends by key, which
// BothTablesStrictlyAscendingByKey checks. A missing key gives nullopt, which compares unequal to
// any expected value, so the caller's EXPECT_EQ fails cleanly.
std::optional<uint32_t> find(std::span<const code_pair> table, uint32_t key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const code_pair &p, uint32_t k) { return p.key < k; });
  if (it == table.end() || it->key != key)
    return std::nullopt;
  return it->value;
}

uint32_t lead(uint32_t code) { return code >> 8; }
uint32_t trail(uint32_t code) { return code & 0xFF; }
bool is_row_byte(uint32_t b) { return b >= 0xA1 && b <= 0xFE; }
bool is_two_byte_code(uint32_t code) {
  return code <= 0xFFFF && is_row_byte(lead(code)) && is_row_byte(trail(code));
}
bool is_modern_syllable(uint32_t u) { return u >= 0xAC00 && u <= 0xD7A3; }
// The end is exclusive: 0x3400 + 2350 is 0x3D2E, so U+3D2D is the last character of the block.
bool is_unicode11_hangul(uint32_t u) { return u >= 0x3400 && u < 0x3400 + kHangulCodes; }

// The i-th KS X 1001 hangul code in code order, i = 0..2349.
uint32_t hangul_code(uint32_t i) { return ((0xB0 + i / 94) << 8) | (0xA1 + i % 94); }

// Counts records, not distinct codes: a hangul code reached from two Unicode values counts twice.
// The predicate is a plain function pointer, so a lambda passed here cannot capture.
size_t count_in_rows(uint32_t first_row, uint32_t last_row, bool (*unicode_pred)(uint32_t)) {
  return std::count_if(uni2euc.begin(), uni2euc.end(), [&](const code_pair &p) {
    return lead(p.value) >= first_row && lead(p.value) <= last_row && unicode_pred(p.key);
  });
}

bool any_unicode(uint32_t) { return true; }

// Maps each code to the number of Unicode values that lead to it. The map is ordered, so its first
// and last entries are the lowest and highest codes.
std::map<uint32_t, int> value_uses() {
  std::map<uint32_t, int> uses;
  for (const code_pair &p : uni2euc)
    ++uses[p.value];
  return uses;
}

struct fixed_record {
  uint32_t code;
  uint32_t unicode;
};

std::vector<fixed_record> variant_records() {
  std::vector<fixed_record> records = {
      {0xA1A4, 0x00B7}, {0xA1A9, 0x00AD}, {0xA1AA, 0x2015}, {0xA1AB, 0x2225}, {0xA1AC, 0xFF3C},
      {0xA1AD, 0x223C}, {0xA1CB, 0xFFE0}, {0xA1CC, 0xFFE1}, {0xA1CD, 0xFFE5}, {0xA1FE, 0xFFE2},
      {0xA2A6, 0xFF5E}, {0xA2E6, 0x20AC}, {0xA2E7, 0x00AE}, {0xA3DC, 0xFFE6}, {0xA3FE, 0xFFE3},
  };
  // Rows A3 and A4 run parallel to Unicode: A3A1 is U+FF01, A3C1 is U+FF21 and A4A1 is U+3131.
  // A3DC and A3FE break the pattern and are already in the list above, so adding them here would
  // demand two values for one code.
  for (uint32_t t = 0xA1; t <= 0xFE; ++t) {
    if (t != 0xDC && t != 0xFE)
      records.push_back({0xA300 | t, 0xFF01 + t - 0xA1});
    records.push_back({0xA400 | t, 0x3131 + t - 0xA1});
  }
  return records;
}

// The byte sizes tie the length constants to the arrays and fix a record at 8 bytes: 10581 * 8 =
// 84648. The tables differ by 2350 records, the second Unicode value of each hangul code.
TEST(ksx1001Table, Sizes) {
  EXPECT_EQ(uni2euc_tbl_len, 10581u);
  EXPECT_EQ(euc2uni_tbl_len, 8231u);
  EXPECT_EQ(sizeof uni2euc_tbl, 84648u);
  EXPECT_EQ(sizeof euc2uni_tbl, 8231u * 8);
}

TEST(ksx1001Table, BothTablesStrictlyAscendingByKey) {
  // With >= rather than >, a repeated key is caught as well as a wrong order.
  auto not_ascending = [](const code_pair &a, const code_pair &b) { return a.key >= b.key; };
  EXPECT_EQ(std::adjacent_find(uni2euc.begin(), uni2euc.end(), not_ascending), uni2euc.end());
  EXPECT_EQ(std::adjacent_find(euc2uni.begin(), euc2uni.end(), not_ascending), euc2uni.end());
}

// The four groups add up to the whole table: 988 + 4700 + 5 + 4888 = 10581. The last two counts
// split rows CA to FD without remainder, 4620 + 268 = 4888, so no key there lies outside those two
// ranges.
TEST(ksx1001Table, GroupCounts) {
  EXPECT_EQ(count_in_rows(0xA1, 0xAC, any_unicode), 988u);
  EXPECT_EQ(count_in_rows(0xB0, 0xC8, any_unicode), 4700u);
  EXPECT_EQ(count_in_rows(0xB0, 0xC8, is_modern_syllable), 2350u);
  EXPECT_EQ(count_in_rows(0xB0, 0xC8, is_unicode11_hangul), 2350u);
  EXPECT_EQ(count_in_rows(0xC9, 0xC9, any_unicode), 5u);
  EXPECT_EQ(count_in_rows(0xCA, 0xFD, any_unicode), 4888u);
  EXPECT_EQ(count_in_rows(0xCA, 0xFD, [](uint32_t u) { return u >= 0x4E00 && u <= 0x9FFF; }),
            4620u);
  EXPECT_EQ(count_in_rows(0xCA, 0xFD, [](uint32_t u) { return u >= 0xF900 && u <= 0xFAFF; }), 268u);
}

TEST(ksx1001Table, CodesPerRow) {
  std::map<uint32_t, std::set<uint32_t>> rows;
  // Goes through distinct codes, so a hangul row counts 94 although it has 188 records.
  for (const auto &[code, uses] : value_uses())
    rows[lead(code)].insert(code);
  const std::map<uint32_t, size_t> symbol_rows = {
      {0xA1, 94}, {0xA2, 71}, {0xA3, 94}, {0xA4, 94}, {0xA5, 68}, {0xA6, 68},
      {0xA7, 79}, {0xA8, 91}, {0xA9, 94}, {0xAA, 83}, {0xAB, 86}, {0xAC, 66},
  };
  for (const auto &[row, count] : symbol_rows)
    EXPECT_EQ(rows[row].size(), count) << "row " << std::hex << row;
  // Indexing the map creates an empty set for a row that has no codes, so an absent row passes
  // this check.
  for (uint32_t row : {0xADu, 0xAEu, 0xAFu, 0xFEu})
    EXPECT_TRUE(rows[row].empty()) << "row " << std::hex << row;
  for (uint32_t row = 0xB0; row <= 0xFD; ++row) {
    if (row != 0xC9) {
      EXPECT_EQ(rows[row].size(), 94u) << "row " << std::hex << row;
    }
  }
  // From A2A1 to A2E7 there are 71 cells, the same as the count expected above, so the row has no
  // gaps and A2E8 is not in it.
  EXPECT_EQ(*rows[0xA2].begin(), 0xA2A1u);
  EXPECT_EQ(*rows[0xA2].rbegin(), 0xA2E7u);
  EXPECT_EQ(rows[0xC9], (std::set<uint32_t>{0xC9FA, 0xC9FB, 0xC9FC, 0xC9FD, 0xC9FE}));
}

// Each record must hold in both directions, so another Unicode value cannot take over the code in
// euc2uni.
TEST(ksx1001Table, VariantRecords) {
  for (const fixed_record &r : variant_records()) {
    EXPECT_EQ(find(uni2euc, r.unicode), r.code) << std::hex << "U+" << r.unicode;
    EXPECT_EQ(find(euc2uni, r.code), r.unicode) << std::hex << r.code;
  }
  EXPECT_EQ(find(uni2euc, 0x3164), 0xA4D4u);
}

// U+3D2E lies just past the hangul block and U+D7A3 is the last modern syllable, which has no
// code; the lookup must not fall back on a neighbouring key.
TEST(ksx1001Table, AbsentKeys) {
  for (uint32_t u : {0x2014u, 0x2016u, 0x301Cu, 0x30FBu, 0x2212u, 0x02DCu, 0x00A5u, 0x203Eu,
                     0x20A9u, 0x00A0u, 0xFFE7u, 0xD7A3u, 0x3D2Eu})
    EXPECT_FALSE(find(uni2euc, u).has_value()) << std::hex << "U+" << u;
}

TEST(ksx1001Table, KeyRange) {
  EXPECT_EQ(uni2euc.front().key, 0x00A1u);
  EXPECT_EQ(uni2euc.back().key, 0xFFE6u);
  EXPECT_EQ(find(uni2euc, 0x00A1), 0xA2AEu);
  EXPECT_EQ(find(uni2euc, 0xFFE6), 0xA3DCu);
  // ASCII and the private use area stay out of the table, so neither can be looked up here.
  for (const code_pair &p : uni2euc) {
    EXPECT_GE(p.key, 0x80u);
    EXPECT_FALSE(p.key >= 0xE000 && p.key <= 0xF8FF) << std::hex << "U+" << p.key;
  }
}

TEST(ksx1001Table, Unicode11HangulBlock) {
  std::vector<uint32_t> modern;
  // The table ascends by key, so the syllables are collected in Unicode order, which the index
  // below relies on.
  for (const code_pair &p : uni2euc)
    if (is_modern_syllable(p.key))
      modern.push_back(p.key);
  ASSERT_EQ(modern.size(), kHangulCodes + 5); // with the five of row C9
  // The five syllables of row C9 lie between the others in Unicode order but not in code order.
  // Left in, the first of them would shift every later index by one.
  std::erase_if(modern, [](uint32_t u) { return lead(*find(uni2euc, u)) == 0xC9; });
  ASSERT_EQ(modern.size(), kHangulCodes);
  // Both lists follow code order: i = 94 gives U+345E and B1A1, and i = 2349 gives row B0 + 24 and
  // trail A1 + 93, which is C8FE.
  for (uint32_t i = 0; i < kHangulCodes; ++i) {
    EXPECT_EQ(find(uni2euc, 0x3400 + i), hangul_code(i)) << "i = " << i;
    EXPECT_EQ(find(uni2euc, modern[i]), hangul_code(i)) << "i = " << i;
  }
  EXPECT_EQ(find(uni2euc, 0x3400), 0xB0A1u);
  EXPECT_EQ(find(uni2euc, 0x345D), 0xB0FEu);
  EXPECT_EQ(find(uni2euc, 0x345E), 0xB1A1u);
  EXPECT_EQ(find(uni2euc, 0x3D2D), 0xC8FEu);
  EXPECT_EQ(find(uni2euc, 0xAC00), 0xB0A1u);
}

TEST(ksx1001Table, AddedSyllablesInRowC9) {
  const fixed_record added[] = {
      {0xC9FA, 0xB894}, {0xC9FB, 0xC330}, {0xC9FC, 0xC3BC}, {0xC9FD, 0xC4D4}, {0xC9FE, 0xCB2C},
  };
  for (const fixed_record &r : added) {
    EXPECT_EQ(find(uni2euc, r.unicode), r.code) << std::hex << "U+" << r.unicode;
    EXPECT_EQ(find(euc2uni, r.code), r.unicode) << std::hex << r.code;
  }
}

TEST(ksx1001Table, ValuesAreTwoByteCodesHangulOnesUsedTwice) {
  const auto uses = value_uses();
  EXPECT_EQ(uses.size(), 8231u);
  EXPECT_EQ(uses.begin()->first, 0xA1A1u);
  EXPECT_EQ(uses.rbegin()->first, 0xFDFEu);
  size_t twice = 0;
  for (const auto &[code, count] : uses) {
    EXPECT_TRUE(is_two_byte_code(code)) << std::hex << code;
    bool hangul = code >= 0xB0A1 && code <= 0xC8FE;
    // Exactly two uses for a hangul code, one from the U+3400 block and one modern syllable, and
    // one for every other code.
    EXPECT_EQ(count, hangul ? 2 : 1) << std::hex << code;
    twice += count == 2;
  }
  EXPECT_EQ(twice, 2350u);
}

// Checks the inverse from both sides: each euc2uni record must lead back to its code, both tables
// must hold the same set of codes, and each uni2euc record outside the U+3400 block must return to
// its own key.
TEST(ksx1001Table, Euc2uniIsTheInverseWithModernSyllables) {
  std::set<uint32_t> keys;
  for (const code_pair &p : euc2uni) {
    keys.insert(p.key);
    EXPECT_TRUE(is_two_byte_code(p.key)) << std::hex << p.key;
    EXPECT_EQ(find(uni2euc, p.value), p.key) << std::hex << p.key;
    if (p.key >= 0xB0A1 && p.key <= 0xC8FE) {
      EXPECT_TRUE(is_modern_syllable(p.value)) << std::hex << p.key;
    }
  }
  std::set<uint32_t> values;
  for (const auto &[code, count] : value_uses())
    values.insert(code);
  EXPECT_EQ(keys, values);
  for (const code_pair &p : uni2euc) {
    // These records do not come back to themselves: U+3400 gives B0A1, which returns as U+AC00.
    if (is_unicode11_hangul(p.key))
      continue;
    EXPECT_EQ(find(euc2uni, p.value), p.key) << std::hex << "U+" << p.key;
  }
}

TEST(ksx1001Table, Euc2uniKeysPresentAndAbsent) {
  for (uint32_t code : {0xA4D4u, 0xC9FAu, 0xC9FBu, 0xC9FCu, 0xC9FDu, 0xC9FEu})
    EXPECT_TRUE(find(euc2uni, code).has_value()) << std::hex << code;
  // A1A0 has a trail byte just below the valid range. C9A1 and FEA1 are well-formed codes that the
  // table nevertheless does not hold.
  for (uint32_t code : {0xA1A0u, 0xC9A1u, 0xFEA1u})
    EXPECT_FALSE(find(euc2uni, code).has_value()) << std::hex << code;
  EXPECT_EQ(euc2uni.front().key, 0xA1A1u);
  EXPECT_EQ(euc2uni.back().key, 0xFDFEu);
}

} // namespace
