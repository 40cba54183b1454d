// SPDX-License-Identifier: MIT
// Every combination of the six replacement bits, for an illegal character
// and a character without counterpart in the same text: the first bit of
// each kind's order decides, the other kind's bits never matter, and the
// character without counterpart is counted whatever becomes of it.
#include <gtest/gtest.h>

#include "conv_test_util.h"

namespace {

using namespace testutil;

constexpr uint32_t BITS[] = {CONV_DISCARD_ILLEGAL, CONV_REPLACE_ILLEGAL, CONV_HEX_ILLEGAL,
                             CONV_DISCARD_NON_ID,  CONV_HEX_NON_ID,      CONV_TRANSLIT};

// What the surrogate U+D800 becomes; false when it stops the call.
bool illegal_outcome(uint32_t flags, std::string *out) {
  if (flags & CONV_DISCARD_ILLEGAL)
    *out = "";
  else if (flags & CONV_REPLACE_ILLEGAL)
    *out = "?";
  else if (flags & CONV_HEX_ILLEGAL)
    *out = "IL--00IL--D8IL--00IL--00";
  else
    return false;
  return true;
}

// What U+00E9 becomes, with the stand-in plug-in offering "e" for it.
std::string non_id_outcome(uint32_t flags, bool plugin) {
  if (flags & CONV_DISCARD_NON_ID)
    return "";
  if (flags & CONV_HEX_NON_ID)
    return "NI--E9NI--00NI--00NI--00";
  if ((flags & CONV_TRANSLIT) && plugin)
    return "e";
  return "?";
}

class Precedence : public ::testing::TestWithParam<std::tuple<uint32_t, bool>> {};

TEST_P(Precedence, BothKindsOfCharacter) {
  const auto [flags, plugin] = GetParam();
  conversion c(flags);
  ASSERT_TRUE(c.ok());
  if (plugin)
    c.st()->translit_fn = translit_standin;
  const std::string in = ucs4le({'A', 0xE9, 'B', 0xD800, 'C', 0xE9, 'D'});
  call_result r = c.convert(in);
  const std::string n = non_id_outcome(flags, plugin);
  std::string il;
  if (illegal_outcome(flags, &il)) {
    EXPECT_EQ(r.ret, 8u);
    EXPECT_EQ(r.out, "A" + n + "B" + il + "C" + n + "D");
    EXPECT_EQ(r.in_left, 0u);
  } else {
    EXPECT_EQ(r.ret, FAILED);
    EXPECT_EQ(r.err, EILSEQ);
    EXPECT_EQ(r.out, "A" + n + "B");
    EXPECT_EQ(r.consumed, 12u);
    // The count of a stopped call is not returned, but the character
    // before the stop was counted all the same.
    EXPECT_EQ(c.st()->non_id_count, 4u);
  }
}

std::vector<std::tuple<uint32_t, bool>> all_combinations() {
  std::vector<std::tuple<uint32_t, bool>> v;
  for (unsigned mask = 0; mask < 64; mask++) {
    uint32_t flags = 0;
    for (unsigned b = 0; b < 6; b++)
      if (mask & (1u << b))
        flags |= BITS[b];
    v.emplace_back(flags, false);
    v.emplace_back(flags, true);
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(AllBits, Precedence, ::testing::ValuesIn(all_combinations()),
                         [](const ::testing::TestParamInfo<std::tuple<uint32_t, bool>> &info) {
                           char name[32];
                           snprintf(name, sizeof name, "flags_%04X_%s", std::get<0>(info.param),
                                    std::get<1>(info.param) ? "plugin" : "noplugin");
                           return std::string(name);
                         });

} // namespace
