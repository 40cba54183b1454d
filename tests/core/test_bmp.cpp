// Every code point of the Basic Multilingual Plane, converted one at a time,
// against a model built from the table and the encoding's rules.
#include <gtest/gtest.h>

#include <map>

#include "conv_test_util.h"
#include "euckr_tables.h"

using namespace testutil;

namespace {

const size_t FAIL = static_cast<size_t>(-1);

// What the module must write for u, or "" for an illegal value.
std::string expected_output(const std::map<uint32_t, uint32_t> &tbl, uint32_t u) {
  if (u == 0xFEFF)
    return "";
  if (u < 0x80)
    return std::string(1, static_cast<char>(u));
  if (u >= 0xF700 && u <= 0xF7BB) {
    uint32_t k = u - 0xF700;
    return k < 94 ? bytes({0xC9, static_cast<int>(0xA1 + k)})
                  : bytes({0xFE, static_cast<int>(0xA1 + k - 94)});
  }
  auto it = tbl.find(u);
  if (it == tbl.end())
    return "?";
  return bytes({static_cast<int>(it->second >> 8), static_cast<int>(it->second & 0xFF)});
}

bool illegal(uint32_t u) {
  return (u >= 0xD800 && u <= 0xDFFF) || u == 0xFFFE || u == 0xFFFF || (u & 0x80000000u);
}

TEST(Sweep, EveryBmpCodePointAndTheNamedValuesAbove) {
  std::map<uint32_t, uint32_t> tbl;
  for (const code_pair &p : uni2euc_tbl)
    tbl.emplace(p.key, p.value);
  ASSERT_EQ(tbl.size(), uni2euc_tbl_len);

  std::vector<uint32_t> points;
  for (uint32_t u = 0; u <= 0xFFFF; u++)
    points.push_back(u);
  for (uint32_t u : {0x10000u, 0x1F600u, 0x10FFFFu, 0x110000u, 0x7FFFFFFFu, 0x80000000u,
                     0xFFFE0000u, 0xFFFFFFFFu})
    points.push_back(u);

  conversion cv;
  size_t mismatches = 0, non_id = 0;
  for (uint32_t u : points) {
    call_result r = cv.convert(ucs4le({u}), 8);
    bool ok;
    if (illegal(u)) {
      ok = r.ret == FAIL && r.err == EILSEQ && r.out.empty() && r.in_consumed == 0;
    } else {
      std::string want = u > 0xFFFF ? "?" : expected_output(tbl, u);
      size_t want_ret = (want == "?" && u != '?') ? 4 : 0;
      ok = r.ret == want_ret && r.out == want && r.in_consumed == 4;
      non_id += want_ret / 4;
    }
    if (!ok && ++mismatches <= 10)
      ADD_FAILURE() << "U+" << std::hex << u << " gave ret " << r.ret << " err " << std::dec
                    << r.err << " out of " << r.out.size() << " bytes";
  }
  EXPECT_EQ(mismatches, 0u);
  // Every BMP value without a record, less the window and ASCII, is "?".
  EXPECT_GT(non_id, 50000u);
}

} // namespace
