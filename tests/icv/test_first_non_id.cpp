// SPDX-License-Identifier: MIT
// The search for the first character without counterpart, against a model
// conversion: characters of given widths, some without counterpart, where
// a prefix that cuts a character stops before it.  For every layout the
// search must return the first such character's start, and its last call
// must leave out that character and keep all before it.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "first_non_id.h"

namespace {

struct model_char {
  size_t width;
  bool non_id;
};

TEST(FirstNonId, FindsTheStartOfTheFirstCharacterWithoutCounterpart) {
  const std::vector<std::vector<model_char>> layouts = {
      {{4, true}},
      {{1, true}},
      {{4, false}, {4, true}},
      {{4, false}, {4, false}, {4, true}, {4, true}, {4, false}},
      {{1, false}, {3, false}, {2, true}, {4, true}},
      {{3, false}, {3, false}, {3, false}, {4, true}},
      {{2, true}, {1, false}, {2, true}},
      {{1, false}, {1, false}, {1, false}, {1, false}, {1, false}, {1, true}},
      {{8, false}, {8, false}, {8, true}},
  };
  for (size_t l = 0; l < layouts.size(); l++) {
    SCOPED_TRACE(l);
    const std::vector<model_char> &chars = layouts[l];
    size_t length = 0, expected = 0;
    bool seen = false;
    for (const model_char &c : chars) {
      if (c.non_id && !seen) {
        expected = length;
        seen = true;
      }
      length += c.width;
    }
    size_t calls = 0, last_consumed = 0;
    auto convert = [&](size_t n) {
      calls++;
      icv::prefix_pass p{0, 0};
      for (const model_char &c : chars) {
        if (p.consumed + c.width > n)
          break;
        p.consumed += c.width;
        p.non_id += c.non_id ? c.width : 0;
      }
      last_consumed = p.consumed;
      return p;
    };
    EXPECT_EQ(icv::first_non_id(length, convert), expected);
    EXPECT_EQ(last_consumed, expected);
    size_t log2 = 0;
    while ((size_t{1} << log2) < length)
      log2++;
    EXPECT_LE(calls, log2 + 1);
  }
}

} // namespace
