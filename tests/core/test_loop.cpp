// SPDX-License-Identifier: MIT
// The conversion loop seen from a caller: results, errno, and how far the
// four pointers and counts move.
#include <gtest/gtest.h>

#include "conv_test_util.h"

using namespace testutil;

namespace {

// Every row through the plain open, which sets no flags.
class LoopCase : public ::testing::TestWithParam<call_row> {};

TEST_P(LoopCase, ResultErrnoPointers) {
  const call_row &c = GetParam();
  conversion cv;
  ASSERT_NE(cv.cd(), ICV_OPEN_FAILED);
  expect_result(cv.convert(c.in, c.room), c);
  // The state keeps the same error code that the caller sees in errno, zero on success.
  EXPECT_EQ(cv.st()->err, c.err);
}

// A takes one byte of output and GA two, so the room in each row below can be set to just fit or
// just miss.
const std::string A = ucs4le({0x41});
const std::string GA = ucs4le({0xAC00});

// Used-up room outranks what follows: a cut-short tail gives EINVAL with a byte to spare but E2BIG
// without, and even a mark that would write nothing gives E2BIG. Filling the room with the last
// character is success, 1 + 2 = 3. The return value counts input bytes, four for each character
// replaced by "?", so two give 8. Values just above Unicode are replaced, while bit 31 makes the
// input illegal.
INSTANTIATE_TEST_SUITE_P(
    Loop, LoopCase,
    ::testing::Values(
        call_row{"EmptyInput", 0, "", 8, 0, 0, "", 0},
        call_row{"NoRoom", 0, A, 0, FAILED, E2BIG, "", 0},
        call_row{"AsciiOneByteRoom", 0, A, 1, 0, 0, "A", 4},
        call_row{"HangulOneByteRoom", 0, GA, 1, FAILED, E2BIG, "", 0},
        call_row{"HangulTwoBytesRoom", 0, GA, 2, 0, 0, bytes({0xB0, 0xA1}), 4},
        call_row{"SecondCharDoesNotFit", 0, A + GA, 2, FAILED, E2BIG, "A", 4},
        call_row{"CutShortTail", 0, A + bytes({0x42, 0}), 2, FAILED, EINVAL, "A", 4},
        call_row{"CutShortTailRoomUsedUp", 0, A + bytes({0x42, 0}), 1, FAILED, E2BIG, "A", 4},
        call_row{"ByteOrderMark", 0, ucs4le({0xFEFF}), 4, 0, 0, "", 4},
        call_row{"MarkInTheMiddle", 0, A + ucs4le({0xFEFF}) + A, 4, 0, 0, "AA", 12},
        call_row{"NoCounterpartCounted", 0, ucs4le({0xE9}), 4, 4, 0, "?", 4},
        call_row{"TwoNoCounterpart", 0, ucs4le({0xE9, 0x41, 0x1F600}), 8, 8, 0, "?A?", 12},
        call_row{"NulWritten", 0, ucs4le({0}), 4, 0, 0, bytes({0}), 4},
        call_row{"Surrogate", 0, ucs4le({0xD800}), 4, FAILED, EILSEQ, "", 0},
        call_row{"SurrogateAfterText", 0, A + ucs4le({0xD800}) + A, 8, FAILED, EILSEQ, "A", 4},
        call_row{"RoomUsedUpExactly", 0, A + GA, 3, 0, 0, "A" + bytes({0xB0, 0xA1}), 8},
        call_row{"RoomUsedUpBeforeMark", 0, A + ucs4le({0xFEFF}), 1, FAILED, E2BIG, "A", 4},
        call_row{"AboveUnicode", 0, ucs4le({0x110000}), 4, 4, 0, "?", 4},
        call_row{"BitThirtyOne", 0, bytes({0, 0, 0, 0x80}), 4, FAILED, EILSEQ, "", 0}),
    by_name());

// A null state fails with EBADF both for a conversion and for a flush, before any pointer or count
// moves.
TEST(Loop, NullStateIsRefusedForEveryKindOfCall) {
  const char *const text = "x";
  const char *ip = text;
  size_t il = 1;
  char buf[4];
  char *op = buf;
  size_t ol = sizeof(buf);
  errno = 0;
  EXPECT_EQ(_icv_iconv(nullptr, &ip, &il, &op, &ol), FAILED);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(_icv_iconv(nullptr, nullptr, nullptr, &op, &ol), FAILED);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(ip, text);
  EXPECT_EQ(il, 1u);
  EXPECT_EQ(ol, sizeof(buf));
}

TEST(Loop, SuccessLeavesErrAndErrnoZero) {
  conversion cv;
  // A stale value is planted so that the check below proves success writes zero to errno.
  errno = EDOM;
  std::string in = ucs4le({0x41, 0xAC00});
  const char *ip = in.data();
  size_t il = in.size();
  char buf[8];
  char *op = buf;
  size_t ol = sizeof(buf);
  EXPECT_EQ(_icv_iconv(cv.cd(), &ip, &il, &op, &ol), 0u);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(cv.st()->err, 0);
}

// Empty input is not a flush: the three held characters stay in the state although there is ample
// room for them.
TEST(Loop, EmptyInputReleasesNothingHeld) {
  conversion cv(CONV_UNHEX_ILLEGAL);
  EXPECT_EQ(cv.convert(ucs4le_text("IL-")).ret, 0u);
  ASSERT_EQ(cv.st()->hex_seq_count, 3u);
  call_result r = cv.convert("", 16);
  EXPECT_EQ(r.ret, 0u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(cv.st()->hex_seq_count, 3u);
  EXPECT_EQ(cv.st()->non_id_count, 0u);
}

TEST(Loop, RetryAfterE2bigResumesExactly) {
  // Every room that holds the widest character, retried with the unconsumed
  // input, gives the bytes of one call with ample room.  (A call that ends
  // with E2BIG returns no count, so only the bytes are compared.)
  std::string in = ucs4le({0x41, 0xAC00, 0xE9, 0xD7A3, 0x3164, 0x42, 0xF700, 0x20AC});
  conversion whole;
  call_result ref = whole.convert(in);
  // Two of the eight characters have no counterpart, at four input bytes each.
  ASSERT_EQ(ref.ret, 8u);
  // The widest character takes two bytes. With room for one, a hangul character would end in E2BIG
  // each time and the retry would never advance.
  for (size_t room = 2; room <= 5; room++) {
    conversion cv;
    std::string out;
    std::string rest = in;
    // The guard keeps a conversion that stops advancing from looping forever; eight characters
    // need at most eight calls when each consumes something.
    for (int guard = 0; !rest.empty() && guard < 100; guard++) {
      call_result r = cv.convert(rest, room);
      ASSERT_TRUE(r.ret != FAILED || r.err == E2BIG) << room;
      ASSERT_TRUE(r.consumed > 0) << room;
      out += r.out;
      // Only whole characters are consumed, so the rest starts on a character boundary and the
      // next call resumes there.
      rest = rest.substr(r.consumed);
    }
    EXPECT_EQ(out, ref.out) << room;
  }
}

// The count belongs to one conversion call: two replaced characters give 8, and the next call
// starts from zero instead of adding to it.
TEST(Loop, CountStartsAgainEachCall) {
  conversion cv;
  EXPECT_EQ(cv.convert(ucs4le({0xE9, 0xE9})).ret, 8u);
  EXPECT_EQ(cv.st()->non_id_count, 8u);
  EXPECT_EQ(cv.convert(ucs4le({0x41})).ret, 0u);
  // A flush neither reads nor changes the count.
  EXPECT_EQ(cv.convert(ucs4le({0xE9})).ret, 4u);
  EXPECT_EQ(cv.flush().ret, 0u);
  EXPECT_EQ(cv.st()->non_id_count, 4u);
}

} // namespace
