// The conversion loop seen from a caller: results, errno, and how far the
// four pointers and counts move.
#include <gtest/gtest.h>

#include "conv_test_util.h"

using namespace testutil;

namespace {

struct loop_case {
  const char *name;
  std::string in;
  size_t room;
  size_t ret;
  int err;
  std::string out;
  size_t consumed;
};

// Named by the case alone: printing the record byte by byte would read its
// padding.
void PrintTo(const loop_case &c, std::ostream *os) { *os << c.name; }

class LoopCase : public ::testing::TestWithParam<loop_case> {};

TEST_P(LoopCase, ResultErrnoPointers) {
  const loop_case &c = GetParam();
  conversion cv;
  ASSERT_NE(cv.cd(), ICV_OPEN_FAILED);
  call_result r = cv.convert(c.in, c.room);
  EXPECT_EQ(r.ret, c.ret);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.consumed, c.consumed);
  EXPECT_EQ(r.in_left, c.in.size() - c.consumed);
  EXPECT_EQ(r.out_left, c.room - r.out.size());
  EXPECT_EQ(cv.st()->err, c.err);
}

const std::string A = ucs4le({0x41});
const std::string GA = ucs4le({0xAC00});

INSTANTIATE_TEST_SUITE_P(
    Loop, LoopCase,
    ::testing::Values(
        loop_case{"EmptyInput", "", 8, 0, 0, "", 0},
        loop_case{"NoRoom", A, 0, FAILED, E2BIG, "", 0},
        loop_case{"AsciiOneByteRoom", A, 1, 0, 0, "A", 4},
        loop_case{"HangulOneByteRoom", GA, 1, FAILED, E2BIG, "", 0},
        loop_case{"HangulTwoBytesRoom", GA, 2, 0, 0, bytes({0xB0, 0xA1}), 4},
        loop_case{"SecondCharDoesNotFit", A + GA, 2, FAILED, E2BIG, "A", 4},
        loop_case{"CutShortTail", A + bytes({0x42, 0}), 2, FAILED, EINVAL, "A", 4},
        loop_case{"CutShortTailRoomUsedUp", A + bytes({0x42, 0}), 1, FAILED, E2BIG, "A", 4},
        loop_case{"ByteOrderMark", ucs4le({0xFEFF}), 4, 0, 0, "", 4},
        loop_case{"MarkInTheMiddle", A + ucs4le({0xFEFF}) + A, 4, 0, 0, "AA", 12},
        loop_case{"NoCounterpartCounted", ucs4le({0xE9}), 4, 4, 0, "?", 4},
        loop_case{"TwoNoCounterpart", ucs4le({0xE9, 0x41, 0x1F600}), 8, 8, 0, "?A?", 12},
        loop_case{"NulWritten", ucs4le({0}), 4, 0, 0, bytes({0}), 4},
        loop_case{"Surrogate", ucs4le({0xD800}), 4, FAILED, EILSEQ, "", 0},
        loop_case{"SurrogateAfterText", A + ucs4le({0xD800}) + A, 8, FAILED, EILSEQ, "A", 4},
        loop_case{"RoomUsedUpExactly", A + GA, 3, 0, 0, "A" + bytes({0xB0, 0xA1}), 8},
        loop_case{"RoomUsedUpBeforeMark", A + ucs4le({0xFEFF}), 1, FAILED, E2BIG, "A", 4},
        loop_case{"AboveUnicode", ucs4le({0x110000}), 4, 4, 0, "?", 4},
        loop_case{"BitThirtyOne", bytes({0, 0, 0, 0x80}), 4, FAILED, EILSEQ, "", 0}),
    [](const ::testing::TestParamInfo<loop_case> &info) { return std::string(info.param.name); });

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
  ASSERT_EQ(ref.ret, 8u);
  for (size_t room = 2; room <= 5; room++) {
    conversion cv;
    std::string out;
    std::string rest = in;
    for (int guard = 0; !rest.empty() && guard < 100; guard++) {
      call_result r = cv.convert(rest, room);
      ASSERT_TRUE(r.ret != FAILED || r.err == E2BIG) << room;
      ASSERT_TRUE(r.consumed > 0) << room;
      out += r.out;
      rest = rest.substr(r.consumed);
    }
    EXPECT_EQ(out, ref.out) << room;
  }
}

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
