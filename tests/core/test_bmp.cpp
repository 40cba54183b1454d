// SPDX-License-Identifier: MIT
// Every code point of the Basic Multilingual Plane, converted one at a time,
// against the model of the mapping.
#include <gtest/gtest.h>

#include <set>

#include "conv_test_util.h"
#include "reference/euckr_model.h"

using namespace testutil;

namespace {

TEST(Sweep, EveryBmpCodePointAndTheNamedValuesAbove) {
  // Distinct keys, so that the model's search finds the one record.
  std::set<uint32_t> keys;
  for (const code_pair &p : uni2euc_tbl)
    keys.insert(p.key);
  ASSERT_EQ(keys.size(), uni2euc_tbl_len);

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
    if (euckr_model_illegal(u)) {
      ok = r.ret == FAILED && r.err == EILSEQ && r.out.empty() && r.consumed == 0;
    } else {
      std::string want = euckr_model_encode(u);
      size_t want_ret = (want == "?" && u != '?') ? 4 : 0;
      ok = r.ret == want_ret && r.out == want && r.consumed == 4;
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
