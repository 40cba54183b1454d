// SPDX-License-Identifier: MIT
// Restoration of hex sequences from the input: what is recognised, what is
// plain text, sequences split across calls at every position, and the
// characters held between calls at a flush and at a reset.
#include <gtest/gtest.h>

#include "conv_test_util.h"

namespace {

using namespace testutil;

PRINT_ROWS_BY_NAME

constexpr uint32_t UNHEX_IL = CONV_UNHEX_ILLEGAL;
constexpr uint32_t UNHEX_NI = CONV_UNHEX_NON_ID;
constexpr uint32_t UNHEX_BOTH = CONV_UNHEX_ILLEGAL | CONV_UNHEX_NON_ID;

struct one_call_case {
  const char *name;
  uint32_t flags;
  std::string in;  // UCS-4LE
  std::string out; // the call's output, then the flush's
  size_t ret;
};

class UnhexOneCall : public ::testing::TestWithParam<one_call_case> {};

TEST_P(UnhexOneCall, Output) {
  const one_call_case &p = GetParam();
  conversion c(p.flags);
  call_result r = c.convert(p.in);
  EXPECT_EQ(r.ret, p.ret);
  EXPECT_EQ(r.in_left, 0u);
  call_result f = c.flush();
  EXPECT_EQ(f.ret, 0u);
  EXPECT_EQ(r.out + f.out, p.out);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, UnhexOneCall,
    ::testing::Values(
        one_call_case{"upper_digits", UNHEX_IL, ucs4le_text("IL--41"), "\x41", 0},
        one_call_case{"lower_digits", UNHEX_IL, ucs4le_text("IL--c3"), "\xC3", 0},
        one_call_case{"mixed_digits", UNHEX_IL, ucs4le_text("IL--fF"), "\xFF", 0},
        one_call_case{"nul_byte", UNHEX_IL, ucs4le_text("IL--00"), std::string(1, '\0'), 0},
        one_call_case{"not_euckr", UNHEX_IL, ucs4le_text("IL--80IL--A1"), "\x80\xA1", 0},
        one_call_case{"ksx1001_pair", UNHEX_IL, ucs4le_text("IL--B0IL--a1"), "\xB0\xA1", 0},
        one_call_case{"amid_text", UNHEX_IL, ucs4le_text("xIL--41y"), "x\x41y", 0},
        one_call_case{"lower_prefix", UNHEX_IL, ucs4le_text("il--41"), "il--41", 0},
        one_call_case{"short_prefix", UNHEX_IL, ucs4le_text("IL-41"), "IL-41", 0},
        one_call_case{"bad_digit", UNHEX_IL, ucs4le_text("IL--4G"), "IL--4G", 0},
        one_call_case{"other_prefix", UNHEX_IL, ucs4le_text("NI--41"), "NI--41", 0},
        one_call_case{"non_id_prefix", UNHEX_NI, ucs4le_text("NI--41"), "\x41", 0},
        one_call_case{"non_id_leaves_il", UNHEX_NI, ucs4le_text("IL--41"), "IL--41", 0},
        one_call_case{"both_bits", UNHEX_BOTH, ucs4le_text("IL--41NI--42"), "\x41\x42", 0},
        one_call_case{"restart_after_c0", UNHEX_IL, ucs4le_text("IIL--41"), "I\x41", 0},
        one_call_case{"restart_after_il", UNHEX_IL, ucs4le_text("ILIL--41"), "IL\x41", 0},
        one_call_case{"broken_then_other_prefix", UNHEX_BOTH, ucs4le_text("NI--IL--41"), "NI--\x41",
                      0},
        one_call_case{"digit_not_ascii", UNHEX_IL, ucs4le_text("IL--4") + ucs4le({0xAC00}),
                      "IL--4\xB0\xA1", 0},
        one_call_case{"broken_by_non_id", UNHEX_IL, ucs4le_text("IL--") + ucs4le({0xE9, '1'}),
                      "IL--?1", 4},
        one_call_case{"broken_by_nul", UNHEX_IL, ucs4le_text("IL--4") + ucs4le({0}),
                      std::string("IL--4\0", 6), 0},
        one_call_case{"broken_by_mark", UNHEX_IL, ucs4le({'I', 'L', 0xFEFF, '-', '-', '4', '1'}),
                      "IL--41", 0},
        one_call_case{"hex_string_back_to_bytes", UNHEX_IL | CONV_HEX_ILLEGAL,
                      ucs4le_text("IL--00IL--D8IL--00IL--00"), bytes({0x00, 0xD8, 0x00, 0x00}), 0},
        one_call_case{"broken_by_illegal", UNHEX_IL | CONV_HEX_ILLEGAL,
                      ucs4le({'I', 'L', 0xD800, 'x'}), "ILIL--00IL--D8IL--00IL--00x", 0},
        one_call_case{"restored_byte_is_not_counted", UNHEX_NI | CONV_HEX_NON_ID,
                      ucs4le_text("NI--E9") + ucs4le({0xE9}), "\xE9NI--E9NI--00NI--00NI--00", 4},
        one_call_case{"held_at_end_flushed", UNHEX_IL, ucs4le_text("xIL--4"), "xIL--4", 0}),
    by_name());

TEST(Unhex, BrokenByIllegalInputStops) {
  conversion c(UNHEX_IL);
  call_result r = c.convert(ucs4le({'I', 'L', 0xD800, 'x'}));
  EXPECT_EQ(r.ret, FAILED);
  EXPECT_EQ(r.err, EILSEQ);
  EXPECT_EQ(r.out, "IL");
  EXPECT_EQ(r.consumed, 8u);
}

// A caller that feeds the text in pieces: each call gets what the previous
// one left unconsumed followed by the next piece; a flush ends the text.
std::string feed(conversion &c, const std::vector<std::string> &pieces,
                 std::vector<call_result> *calls) {
  std::string out, pending;
  for (const std::string &piece : pieces) {
    pending += piece;
    call_result r = c.convert(pending);
    calls->push_back(r);
    out += r.out;
    pending.erase(0, r.consumed);
  }
  call_result f = c.flush();
  calls->push_back(f);
  return out + f.out;
}

struct split_case {
  const char *name;
  uint32_t flags;
  std::string text;             // ASCII, given as UCS-4LE
  std::string whole;            // the output of the text in one call
  size_t start;                 // character at which the restored sequence begins
  std::vector<size_t> plain_at; // splits between characters that give plain text
};

class UnhexSplit : public ::testing::TestWithParam<split_case> {};

// Every byte position: a split between characters holds what may still be
// a sequence and the second call goes on from it, while a split inside a
// character ends the first call with EINVAL after writing the characters
// before it as plain text, which breaks the sequence when the character is
// one of its second to sixth.
TEST_P(UnhexSplit, EveryBytePosition) {
  const split_case &p = GetParam();
  const std::string in = ucs4le_text(p.text);
  for (size_t at = 0; at <= in.size(); at++) {
    SCOPED_TRACE("split at byte " + std::to_string(at));
    conversion c(p.flags);
    std::vector<call_result> calls;
    std::string out = feed(c, {in.substr(0, at), in.substr(at)}, &calls);
    const size_t chr = at / 4;
    std::string expected = p.whole;
    if (at % 4 != 0 && chr > p.start && chr < p.start + 6)
      expected = p.text;
    else if (at % 4 == 0)
      for (size_t k : p.plain_at)
        if (k == chr)
          expected = p.text;
    EXPECT_EQ(out, expected);
    if (at % 4 != 0) {
      EXPECT_EQ(calls[0].err, EINVAL);
      EXPECT_EQ(calls[0].in_left, at % 4);
    } else {
      EXPECT_EQ(calls[0].ret, 0u);
      EXPECT_EQ(calls[0].in_left, 0u);
    }
    EXPECT_EQ(calls[1].ret, 0u);
    EXPECT_EQ(calls[1].in_left, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UnhexSplit,
    ::testing::Values(split_case{"il_sequence", UNHEX_IL, "IL--41", "\x41", 0, {}},
                      split_case{"ni_sequence", UNHEX_NI, "NI--c3", "\xC3", 0, {}},
                      split_case{"both_bits", UNHEX_BOTH, "IL--41", "\x41", 0, {}},
                      split_case{"amid_text", UNHEX_IL, "xIL--4fy", "x\x4Fy", 1, {}},
                      // Held "IL" meets "IL--41": the first character of the second call
                      // is taken as plain text without being examined as a start.
                      split_case{"il_il", UNHEX_IL, "ILIL--41", "IL\x41", 2, {2}},
                      split_case{"i_il", UNHEX_IL, "IIL--41", "I\x41", 1, {1}}),
    by_name());

// The first call of a split sequence consumes everything and writes
// nothing; the call that completes it writes the byte.
TEST(UnhexSplitCalls, HeldCharactersAreConsumed) {
  conversion c(UNHEX_IL);
  call_result r1 = c.convert(ucs4le_text("IL-"));
  EXPECT_EQ(r1.ret, 0u);
  EXPECT_EQ(r1.out, "");
  EXPECT_EQ(r1.in_left, 0u);
  EXPECT_EQ(c.st()->hex_seq_count, 3u);
  call_result r2 = c.convert(ucs4le_text("-4"));
  EXPECT_EQ(r2.out, "");
  EXPECT_EQ(c.st()->hex_seq_count, 5u);
  call_result r3 = c.convert(ucs4le_text("1"));
  EXPECT_EQ(r3.ret, 0u);
  EXPECT_EQ(r3.out, "\x41");
  EXPECT_EQ(c.st()->hex_seq_count, 0u);
}

TEST(UnhexSplitCalls, HeldThenBroken) {
  conversion c(UNHEX_IL);
  EXPECT_EQ(c.convert(ucs4le_text("IL")).out, "");
  call_result r = c.convert(ucs4le_text("x"));
  EXPECT_EQ(r.ret, 0u);
  EXPECT_EQ(r.out, "ILx");
  EXPECT_EQ(c.flush().out, "");
}

TEST(UnhexSplitCalls, HeldThenNonId) {
  conversion c(UNHEX_IL);
  EXPECT_EQ(c.convert(ucs4le_text("IL--")).out, "");
  call_result r = c.convert(ucs4le({0xE9}));
  EXPECT_EQ(r.ret, 4u);
  EXPECT_EQ(r.out, "IL--?");
}

// The restored byte takes the last byte of room: the rest of the input
// waits for the next call.
TEST(Unhex, RestoredByteUsesUpTheRoom) {
  conversion c(UNHEX_IL);
  const std::string in = ucs4le_text("IL--41B");
  call_result r = c.convert(in, 1);
  EXPECT_EQ(r.ret, FAILED);
  EXPECT_EQ(r.err, E2BIG);
  EXPECT_EQ(r.out, "\x41");
  EXPECT_EQ(r.consumed, 24u);
  EXPECT_EQ(c.convert(in.substr(24), 1).out, "B");
}

// Writing held characters that do not fit fails the call before anything
// of its input is consumed; the characters stay held.
TEST(UnhexHeld, NoRoomForHeldCharacters) {
  conversion c(UNHEX_IL);
  ASSERT_EQ(c.convert(ucs4le_text("IL")).ret, 0u);
  call_result r = c.convert(ucs4le_text("x"), 1);
  EXPECT_EQ(r.ret, FAILED);
  EXPECT_EQ(r.err, E2BIG);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.consumed, 0u);
  EXPECT_FALSE(r.overrun);
  EXPECT_EQ(c.st()->hex_seq_count, 2u);
  call_result f = c.flush(2);
  EXPECT_EQ(f.ret, 0u);
  EXPECT_EQ(f.out, "IL");
  EXPECT_EQ(c.flush().out, "");
}

// Room for the held characters but not for the character after them: they
// are written and no longer held, and the retry writes only that character.
TEST(UnhexHeld, RoomForHeldCharactersOnly) {
  conversion c(UNHEX_IL);
  ASSERT_EQ(c.convert(ucs4le_text("IL")).ret, 0u);
  call_result r = c.convert(ucs4le_text("x"), 2);
  EXPECT_EQ(r.ret, FAILED);
  EXPECT_EQ(r.err, E2BIG);
  EXPECT_EQ(r.out, "IL");
  EXPECT_EQ(r.consumed, 0u);
  EXPECT_EQ(c.st()->hex_seq_count, 0u);
  call_result again = c.convert(ucs4le_text("x"), 2);
  EXPECT_EQ(again.ret, 0u);
  EXPECT_EQ(again.out, "x");
  EXPECT_EQ(c.flush().out, "");
}

struct flush_case {
  const char *name;
  std::string held; // ASCII text held by the conversion
  size_t room;
  size_t ret;
  std::string out;
};

class UnhexFlush : public ::testing::TestWithParam<flush_case> {};

// A flush writes the held characters whole or not at all; after a failure
// they are still held and a flush with room writes them once.
TEST_P(UnhexFlush, HeldCharacters) {
  const flush_case &p = GetParam();
  conversion c(UNHEX_BOTH);
  ASSERT_EQ(c.convert(ucs4le_text(p.held)).out, "");
  ASSERT_EQ(c.st()->hex_seq_count, p.held.size());
  call_result f = c.flush(p.room);
  EXPECT_EQ(f.ret, p.ret);
  EXPECT_EQ(f.out, p.out);
  EXPECT_FALSE(f.overrun);
  if (p.ret == FAILED) {
    EXPECT_EQ(f.err, E2BIG);
    EXPECT_EQ(f.out_left, p.room);
    EXPECT_EQ(c.st()->hex_seq_count, p.held.size());
    call_result g = c.flush(p.held.size());
    EXPECT_EQ(g.ret, 0u);
    EXPECT_EQ(g.out, p.held);
  } else {
    EXPECT_EQ(f.out_left, p.room - p.out.size());
  }
  EXPECT_EQ(c.st()->hex_seq_count, 0u);
  EXPECT_EQ(c.flush().out, "");
}

INSTANTIATE_TEST_SUITE_P(Rooms, UnhexFlush,
                         ::testing::Values(flush_case{"three_in_two", "IL-", 2, FAILED, ""},
                                           flush_case{"three_in_none", "IL-", 0, FAILED, ""},
                                           flush_case{"three_in_three", "IL-", 3, 0, "IL-"},
                                           flush_case{"five_in_four", "NI--4", 4, FAILED, ""},
                                           flush_case{"five_in_plenty", "NI--4", 100, 0, "NI--4"},
                                           flush_case{"one_in_one", "I", 1, 0, "I"}),
                         by_name());

TEST(UnhexHeld, FlushThroughPointerToNull) {
  conversion c(UNHEX_IL);
  ASSERT_EQ(c.convert(ucs4le_text("IL-")).ret, 0u);
  char buf[8];
  char *op = buf;
  size_t ol = sizeof buf;
  const char *none = nullptr;
  size_t il = 12345;
  EXPECT_EQ(_icv_iconv(c.cd(), &none, &il, &op, &ol), 0u);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(op - buf)), "IL-");
  EXPECT_EQ(ol, sizeof buf - 3);
  EXPECT_EQ(il, 12345u);
}

// A reset without an output area neither writes nor drops what is held:
// a later flush writes it, or a later call goes on from it.
TEST(UnhexHeld, ResetWithoutOutputArea) {
  for (int kind = 0; kind < 2; kind++) {
    SCOPED_TRACE(kind == 0 ? "outbuf null" : "*outbuf null");
    conversion c(UNHEX_NI);
    ASSERT_EQ(c.convert(ucs4le_text("NI")).ret, 0u);
    char *null_out = nullptr;
    size_t ol = 0;
    size_t r = kind == 0 ? _icv_iconv(c.cd(), nullptr, nullptr, nullptr, nullptr)
                         : _icv_iconv(c.cd(), nullptr, nullptr, &null_out, &ol);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(c.st()->hex_seq_count, 2u);
    EXPECT_EQ(c.flush().out, "NI");
  }
  conversion c(UNHEX_NI);
  ASSERT_EQ(c.convert(ucs4le_text("NI")).ret, 0u);
  ASSERT_EQ(_icv_iconv(c.cd(), nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(c.convert(ucs4le_text("--41")).out, "\x41");
}

// A call without input releases nothing held.
TEST(UnhexHeld, EmptyCallKeepsThem) {
  conversion c(UNHEX_IL);
  ASSERT_EQ(c.convert(ucs4le_text("IL")).ret, 0u);
  call_result r = c.convert("");
  EXPECT_EQ(r.ret, 0u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(c.st()->hex_seq_count, 2u);
  EXPECT_EQ(c.convert(ucs4le_text("--41")).out, "\x41");
}

// With both bits cleared by a control request the held characters stay
// held through the conversions in between and come out at the flush.
TEST(UnhexHeld, BitsClearedWhileHeld) {
  conversion c(UNHEX_IL);
  ASSERT_EQ(c.convert(ucs4le_text("IL")).ret, 0u);
  c.set_flags(0);
  call_result r = c.convert(ucs4le_text("--41x"));
  EXPECT_EQ(r.ret, 0u);
  EXPECT_EQ(r.out, "--41x");
  EXPECT_EQ(c.st()->hex_seq_count, 2u);
  EXPECT_EQ(c.flush().out, "IL");
}

TEST(UnhexOneShot, NeverRestores) {
  call_result r = oneshot_call(ucs4le_text("IL--41NI--42"), 32,
                               static_cast<int>(UNHEX_BOTH | CONV_REPLACE_ILLEGAL));
  EXPECT_EQ(r.ret, 0u);
  EXPECT_EQ(r.out, "IL--41NI--42");
}

} // namespace
