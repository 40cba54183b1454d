// SPDX-License-Identifier: MIT
// Illegal input: which bit decides, the hex spelling of the unit's bytes,
// replacements that do not fit, cut-short input, and flags that change
// between calls.
#include <gtest/gtest.h>

#include "conv_test_util.h"

namespace {

using namespace testutil;

PRINT_ROWS_BY_NAME

struct spelling_case {
  const char *name;
  std::string unit; // one illegal UCS-4LE unit
  std::string hex;  // its spelling under CONV_HEX_ILLEGAL
};

class IllegalUnit : public ::testing::TestWithParam<spelling_case> {};

// Each illegal unit is one 4-byte character: dropped, replaced or spelled
// out whole, byte by byte in input order, and never counted.
TEST_P(IllegalUnit, EveryChoice) {
  const spelling_case &p = GetParam();
  const std::string in = ucs4le_text("A") + p.unit + ucs4le_text("B");
  struct choice {
    uint32_t flags;
    std::string middle;
  };
  for (const choice &ch : {choice{CONV_DISCARD_ILLEGAL, ""}, choice{CONV_REPLACE_ILLEGAL, "?"},
                           choice{CONV_HEX_ILLEGAL, p.hex}}) {
    SCOPED_TRACE(ch.flags);
    conversion c(ch.flags);
    call_result r = c.convert(in);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.out, "A" + ch.middle + "B");
    EXPECT_EQ(r.in_left, 0u);
    EXPECT_EQ(c.st()->err, 0);
  }
  conversion stop(0);
  call_result r = stop.convert(in);
  EXPECT_EQ(r.ret, FAILED);
  EXPECT_EQ(r.err, EILSEQ);
  EXPECT_EQ(r.out, "A");
  EXPECT_EQ(r.consumed, 4u);
  EXPECT_EQ(r.in_left, 8u);
}

INSTANTIATE_TEST_SUITE_P(
    Units, IllegalUnit,
    ::testing::Values(
        spelling_case{"surrogate_D800", bytes({0x00, 0xD8, 0x00, 0x00}),
                      "IL--00IL--D8IL--00IL--00"},
        spelling_case{"surrogate_DFFF", bytes({0xFF, 0xDF, 0x00, 0x00}),
                      "IL--FFIL--DFIL--00IL--00"},
        spelling_case{"reversed_mark", bytes({0xFE, 0xFF, 0x00, 0x00}), "IL--FEIL--FFIL--00IL--00"},
        spelling_case{"noncharacter_FFFF", bytes({0xFF, 0xFF, 0x00, 0x00}),
                      "IL--FFIL--FFIL--00IL--00"},
        spelling_case{"top_bit", bytes({0x00, 0x00, 0x00, 0x80}), "IL--00IL--00IL--00IL--80"}),
    by_name());

struct room_case {
  const char *name;
  uint32_t flags;
  std::string replacement;
};

class IllegalRoom : public ::testing::TestWithParam<room_case> {};

// One byte short of the replacement: nothing of it is written and the unit
// stays in the input; the retry with room writes it whole.
TEST_P(IllegalRoom, TooLargeThenRetried) {
  const room_case &p = GetParam();
  conversion c(p.flags);
  const std::string in = ucs4le_text("A") + bytes({0x00, 0xD8, 0x00, 0x00}) + ucs4le_text("B");
  call_result r = c.convert(in, 1 + p.replacement.size() - 1);
  EXPECT_EQ(r.ret, FAILED);
  EXPECT_EQ(r.err, E2BIG);
  EXPECT_EQ(r.out, "A");
  EXPECT_EQ(r.consumed, 4u);
  EXPECT_EQ(r.out_left, p.replacement.size() - 1);
  EXPECT_FALSE(r.overrun);

  call_result again = c.convert(in.substr(r.consumed), p.replacement.size() + 1);
  EXPECT_EQ(again.ret, 0u);
  EXPECT_EQ(again.out, p.replacement + "B");
  EXPECT_EQ(again.in_left, 0u);

  // Exactly the room of the replacement: it fits, then the room is used up
  // with "B" still to come.
  conversion exact(p.flags);
  call_result e = exact.convert(in.substr(4), p.replacement.size());
  EXPECT_EQ(e.out, p.replacement);
  EXPECT_EQ(e.ret, FAILED);
  EXPECT_EQ(e.err, E2BIG);
  EXPECT_EQ(e.consumed, 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Replacements, IllegalRoom,
    ::testing::Values(room_case{"hex", CONV_HEX_ILLEGAL, "IL--00IL--D8IL--00IL--00"},
                      room_case{"hex_with_nonid_bits",
                                CONV_HEX_ILLEGAL | CONV_HEX_NON_ID | CONV_DISCARD_NON_ID,
                                "IL--00IL--D8IL--00IL--00"}),
    by_name());

TEST(Illegal, ValueAboveUnicodeIsNoIllegalInput) {
  conversion c(CONV_DISCARD_ILLEGAL | CONV_REPLACE_ILLEGAL | CONV_HEX_ILLEGAL);
  call_result r = c.convert(ucs4le({'A', 0x110000, 'B'}));
  EXPECT_EQ(r.ret, 4u);
  EXPECT_EQ(r.out, "A?B");
}

// In an ordinary conversion a cut-short final character stops the call
// whatever the bits: the next call may bring the rest.
TEST(Illegal, CutShortInOrdinaryConversionIsNeverReplaced) {
  const std::string in = ucs4le_text("A") + bytes({0x42, 0x00});
  for (uint32_t flags : {0u, CONV_REPLACE_ILLEGAL, CONV_DISCARD_ILLEGAL, CONV_HEX_ILLEGAL,
                         CONV_DISCARD_ILLEGAL | CONV_REPLACE_ILLEGAL | CONV_HEX_ILLEGAL}) {
    SCOPED_TRACE(flags);
    conversion c(flags);
    call_result r = c.convert(in);
    EXPECT_EQ(r.ret, FAILED);
    EXPECT_EQ(r.err, EINVAL);
    EXPECT_EQ(r.out, "A");
    EXPECT_EQ(r.in_left, 2u);
  }
}

class IllegalOneShot : public ::testing::TestWithParam<call_row> {};

// The one-shot conversion admits only CONV_REPLACE_ILLEGAL of the illegal
// bits, and treats a cut-short final character as illegal.
TEST_P(IllegalOneShot, Conversion) {
  const call_row &p = GetParam();
  expect_result(oneshot_call(p.in, p.room, static_cast<int>(p.flags)), p);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IllegalOneShot,
    ::testing::Values(
        call_row{"cut_short_stops", 0, ucs4le_text("A") + bytes({0x42, 0x00}), 64, FAILED, EINVAL,
                 "A", 4},
        call_row{"cut_short_replaced", CONV_REPLACE_ILLEGAL, ucs4le_text("A") + bytes({0x42, 0x00}),
                 64, 0, 0, "A?", 6},
        call_row{"cut_short_one_byte_replaced", CONV_REPLACE_ILLEGAL,
                 ucs4le_text("AB") + bytes({0x43}), 64, 0, 0, "AB?", 9},
        call_row{"cut_short_other_bits_masked", CONV_DISCARD_ILLEGAL | CONV_HEX_ILLEGAL,
                 ucs4le_text("A") + bytes({0x42, 0x00, 0x00}), 64, FAILED, EINVAL, "A", 4},
        call_row{"surrogate_other_bits_masked", CONV_DISCARD_ILLEGAL | CONV_HEX_ILLEGAL,
                 ucs4le({'A', 0xD800, 'B'}), 64, FAILED, EILSEQ, "A", 4},
        call_row{"surrogate_replaced",
                 CONV_DISCARD_ILLEGAL | CONV_HEX_ILLEGAL | CONV_REPLACE_ILLEGAL,
                 ucs4le({'A', 0xD800, 'B'}), 64, 0, 0, "A?B", 12}),
    by_name());

// Each illegal character is judged by the bits of the moment: a control
// request between two calls changes the handling from the next character.
TEST(Illegal, FlagsChangedBetweenCalls) {
  conversion c(0);
  const std::string in = ucs4le({'A', 0xD800, 'B', 0xDC00, 'C'});
  call_result r = c.convert(in);
  ASSERT_EQ(r.err, EILSEQ);
  EXPECT_EQ(r.out, "A");
  c.set_flags(CONV_REPLACE_ILLEGAL);
  call_result r2 = c.convert(in.substr(r.consumed));
  EXPECT_EQ(r2.ret, 0u);
  EXPECT_EQ(r2.out, "?B?C");
  c.set_flags(CONV_HEX_ILLEGAL);
  call_result r3 = c.convert(in.substr(r.consumed + 8));
  EXPECT_EQ(r3.out, "IL--00IL--DCIL--00IL--00C");
}

} // namespace
