// SPDX-License-Identifier: MIT
// Characters without an identical counterpart in EUC-KR: the choices, their
// counting, replacements that do not fit, and the call of the
// transliteration plug-in, played by stand-in functions.
#include <gtest/gtest.h>

#include "conv_test_util.h"

namespace {

using namespace testutil;

PRINT_ROWS_BY_NAME

struct unit_case {
  const char *name;
  uint32_t cp;
  // The four bytes of the UCS-4LE unit in input order, lowest byte first: U+1F600 is 00 F6 01 00
  // in the input, so F6 comes second and the spelling takes 24 characters.
  std::string hex; // its spelling under CONV_HEX_NON_ID
};

class NonIdUnit : public ::testing::TestWithParam<unit_case> {};

// The returned count is in source bytes, not characters, and does not depend on what becomes of
// the character: one 4-byte unit gives 4 even when it is dropped. CONV_TRANSLIT without a plug-in
// installed ends in "?", like no bit at all.
TEST_P(NonIdUnit, EveryChoiceCountsTheSourceBytes) {
  const unit_case &p = GetParam();
  const std::string in = ucs4le({'A', p.cp, 'B'});
  struct choice {
    uint32_t flags;
    std::string middle;
  };
  for (const choice &ch : {choice{0, "?"}, choice{CONV_DISCARD_NON_ID, ""},
                           choice{CONV_HEX_NON_ID, p.hex}, choice{CONV_TRANSLIT, "?"}}) {
    SCOPED_TRACE(ch.flags);
    conversion c(ch.flags);
    call_result r = c.convert(in);
    EXPECT_EQ(r.ret, 4u);
    EXPECT_EQ(r.out, "A" + ch.middle + "B");
    EXPECT_EQ(c.st()->err, 0);
  }
}

// 0x110000 is above the Unicode range but still takes the path of a character without counterpart,
// hence its NI-- spelling and its place in the count.
INSTANTIATE_TEST_SUITE_P(
    Units, NonIdUnit,
    ::testing::Values(unit_case{"latin_e_acute", 0xE9, "NI--E9NI--00NI--00NI--00"},
                      unit_case{"emoji", 0x1F600, "NI--00NI--F6NI--01NI--00"},
                      unit_case{"above_unicode", 0x110000, "NI--00NI--00NI--11NI--00"}),
    by_name());

// Two such characters give 8, one gives 4, and a plain "x" gives 0, so nothing carries over from
// the call before.
TEST(NonId, CountIsPerCall) {
  conversion c(0);
  EXPECT_EQ(c.convert(ucs4le({0xE9, 'x', 0x1F600})).ret, 8u);
  EXPECT_EQ(c.convert(ucs4le({'x', 0xE9})).ret, 4u);
  EXPECT_EQ(c.convert(ucs4le({'x'})).ret, 0u);
}

// One control request covers both kinds: U+D800 and U+00E9 both vanish, but only U+00E9 adds its 4
// bytes to the count.
TEST(NonId, BothDiscardBitsDropBothKinds) {
  conversion c(0);
  int on = 1;
  ASSERT_EQ(_icv_iconvctl(c.cd(), ICVCTL_SET_DISCARD, &on), 0);
  call_result r = c.convert(ucs4le({'A', 0xD800, 0xE9, 'B'}));
  EXPECT_EQ(r.ret, 4u);
  EXPECT_EQ(r.out, "AB");
}

TEST(NonId, OneShotAlwaysReplaces) {
  call_result r = oneshot_call(ucs4le({'A', 0xE9, 'B'}), 16,
                               CONV_DISCARD_NON_ID | CONV_HEX_NON_ID | CONV_TRANSLIT);
  EXPECT_EQ(r.ret, 4u);
  EXPECT_EQ(r.out, "A?B");
}

struct room_case {
  const char *name;
  uint32_t flags;
  // True when the row needs a plug-in installed that offers the two values "ae".
  bool plugin;
  std::string replacement;
};

class NonIdRoom : public ::testing::TestWithParam<room_case> {};

// One byte short of the replacement: nothing written, the character stays
// in the input and the failed call's count is lost; the retry counts it
// again in its own result.
TEST_P(NonIdRoom, TooLargeThenRetried) {
  const room_case &p = GetParam();
  conversion c(p.flags);
  if (p.plugin)
    c.st()->translit_fn = [](uint32_t *out, size_t *len, const uint32_t *, size_t) {
      // The length is given in bytes, so two values of four bytes each make 8.
      out[0] = 'a';
      out[1] = 'e';
      *len = 8;
      return 1;
    };
  const std::string in = ucs4le({'A', 0xE9, 'B'});
  // "A" takes one byte of the room, which leaves the replacement one short: for "ae" one byte is
  // free, yet not even the "a" may be written.
  call_result r = c.convert(in, p.replacement.size());
  EXPECT_EQ(r.ret, FAILED);
  EXPECT_EQ(r.err, E2BIG);
  EXPECT_EQ(r.out, "A");
  EXPECT_EQ(r.consumed, 4u);
  EXPECT_FALSE(r.overrun);
  call_result again = c.convert(in.substr(4));
  EXPECT_EQ(again.ret, 4u);
  EXPECT_EQ(again.out, p.replacement + "B");
}

INSTANTIATE_TEST_SUITE_P(Replacements, NonIdRoom,
                         ::testing::Values(room_case{"hex", CONV_HEX_NON_ID, false,
                                                     "NI--E9NI--00NI--00NI--00"},
                                           room_case{"transliteration", CONV_TRANSLIT, true, "ae"}),
                         by_name());

// A replaced character that fitted is not counted again when the next
// character does not fit: the retry starts after it.
TEST(NonId, ReplacedCharacterBeforeLackOfRoom) {
  conversion c(0);
  const std::string in = ucs4le({0xE9, 0xAC00});
  // "?" takes one of the two bytes and U+AC00 needs two, B0 A1, so the call stops between the
  // characters.
  call_result r = c.convert(in, 2);
  EXPECT_EQ(r.err, E2BIG);
  EXPECT_EQ(r.out, "?");
  EXPECT_EQ(r.consumed, 4u);
  call_result again = c.convert(in.substr(4), 2);
  EXPECT_EQ(again.ret, 0u);
  EXPECT_EQ(again.out, "\xB0\xA1");
}

// What the stand-in plug-in saw and answers.
struct plugin_call {
  int calls = 0;
  std::vector<uint32_t> in;
  size_t in_len = 0;
};
plugin_call seen;
int answer_ret;
std::vector<uint32_t> answer_values;
size_t answer_len;

constexpr size_t LENGTH_NOT_SET = 999;

int scripted_translit(uint32_t *out, size_t *out_len, const uint32_t *in, size_t in_len) {
  seen.calls++;
  seen.in.assign(in, in + in_len / 4);
  // Kept beside the values because the division above would hide a length that is not a multiple
  // of four.
  seen.in_len = in_len;
  // Never beyond the 32-byte area, whatever length it then claims.
  for (size_t i = 0; i < answer_values.size() && i < 8; i++)
    out[i] = answer_values[i];
  if (answer_len != LENGTH_NOT_SET)
    *out_len = answer_len;
  return answer_ret;
}

struct translit_case {
  const char *name;
  int ret;
  std::vector<uint32_t> values;
  // In bytes, and free to disagree with the number of values.
  size_t len;
  std::string out; // output for "A" U+00E9 "B"
};

class Transliteration : public ::testing::TestWithParam<translit_case> {};

TEST_P(Transliteration, Offer) {
  const translit_case &p = GetParam();
  conversion c(CONV_TRANSLIT);
  c.st()->translit_fn = scripted_translit;
  seen = {};
  answer_ret = p.ret;
  answer_values = p.values;
  answer_len = p.len;
  call_result r = c.convert(ucs4le({'A', 0xE9, 'B'}));
  // The character counts as non-identical even when the offer is accepted and "e" is written.
  EXPECT_EQ(r.ret, 4u);
  EXPECT_EQ(r.out, p.out);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.in, std::vector<uint32_t>{0xE9});
  EXPECT_EQ(seen.in_len, 4u);
}

// An offer is taken whole or not at all: with 'e' and U+1F600 the 'e' is not written either. A
// length of 0 is a valid offer that drops the character, while 36 exceeds the 32-byte area and 6
// and 1 are no whole values, so these end in "?".
INSTANTIATE_TEST_SUITE_P(
    Offers, Transliteration,
    ::testing::Values(
        translit_case{"no_offer", 0, {'e'}, 4, "A?B"}, translit_case{"empty_offer", 1, {}, 0, "AB"},
        translit_case{"one_value", 1, {'e'}, 4, "AeB"},
        translit_case{"any_nonzero_result", 7, {'e'}, 4, "AeB"},
        translit_case{"hangul",
                      1,
                      {0xAC00},
                      4,
                      "A\xB0\xA1"
                      "B"},
        translit_case{
            "eight_values", 1, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 32, "AabcdefghB"},
        translit_case{"itself", 1, {0xE9}, 4, "A?B"},
        translit_case{"one_value_without_counterpart", 1, {'e', 0x1F600}, 8, "A?B"},
        translit_case{"longer_than_area", 1, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 36, "A?B"},
        translit_case{"not_whole_values", 1, {'e', 'f'}, 6, "A?B"},
        translit_case{"one_byte", 1, {'e'}, 1, "A?B"},
        translit_case{"length_not_set", 1, {'e'}, LENGTH_NOT_SET, "A?B"}),
    by_name());

// The plug-in is asked only when transliteration decides, and only for a
// character without counterpart: never for an illegal one or one that
// converts.
TEST(Transliteration, AskedOnlyWhenItDecides) {
  struct row {
    uint32_t flags;
    // Total over all conversions made for the row.
    int calls;
    std::string out;
  };
  for (const row &w :
       {row{0, 0, "A\xB0\xA1?"}, row{CONV_DISCARD_NON_ID | CONV_TRANSLIT, 0, "A\xB0\xA1"},
        row{CONV_HEX_NON_ID | CONV_TRANSLIT, 0, "A\xB0\xA1NI--E9NI--00NI--00NI--00"},
        row{CONV_TRANSLIT | CONV_REPLACE_ILLEGAL, 1, "A\xB0\xA1?x"}}) {
    SCOPED_TRACE(w.flags);
    conversion c(w.flags);
    c.st()->translit_fn = scripted_translit;
    seen = {};
    answer_ret = 1;
    answer_values = {'x'};
    answer_len = 4;
    call_result r = c.convert(ucs4le({'A', 0xAC00, 0xD800, 0xE9}));
    EXPECT_EQ(seen.calls, w.calls);
    // Without this bit U+D800 stops the call before U+00E9 is reached, so those rows convert a
    // second text without the surrogate to get to the choice under test. The record is not reset
    // in between, so the last check covers both calls.
    if (w.flags & CONV_REPLACE_ILLEGAL) {
      EXPECT_EQ(r.ret, 4u);
      EXPECT_EQ(r.out, w.out);
    } else {
      EXPECT_EQ(r.err, EILSEQ);
      EXPECT_EQ(c.convert(ucs4le({'A', 0xAC00, 0xE9})).out, w.out);
      EXPECT_EQ(seen.calls, w.calls);
    }
  }
}

TEST(Transliteration, WithoutPluginTheBitHasNoEffect) {
  conversion c(CONV_TRANSLIT);
  // The case rests on a fresh conversion having no plug-in.
  ASSERT_EQ(c.st()->translit_fn, nullptr);
  call_result r = c.convert(ucs4le({'A', 0xE9, 'B'}));
  EXPECT_EQ(r.ret, 4u);
  EXPECT_EQ(r.out, "A?B");
}

TEST(Transliteration, SwitchedBetweenCalls) {
  conversion c(0);
  // Installed while the bit is off and left in place throughout, so that only the control requests
  // can change the result.
  c.st()->translit_fn = translit_standin;
  EXPECT_EQ(c.convert(ucs4le({0xE9})).out, "?");
  int on = 1;
  ASSERT_EQ(_icv_iconvctl(c.cd(), ICVCTL_SET_TRANSLIT, &on), 0);
  EXPECT_EQ(c.convert(ucs4le({0xE9})).out, "e");
  int off = 0;
  ASSERT_EQ(_icv_iconvctl(c.cd(), ICVCTL_SET_TRANSLIT, &off), 0);
  EXPECT_EQ(c.convert(ucs4le({0xE9})).out, "?");
}

} // namespace
