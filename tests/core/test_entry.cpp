// SPDX-License-Identifier: MIT
// The entry points: open, control requests, the one-shot conversion, close.
#include <gtest/gtest.h>

#include <cstring>

#include "conv_test_util.h"
#include "euckr.h"
#include "ucs_common.h"

using namespace testutil;

namespace {

// Passes value by address and returns what the call leaves there: the answer for a request that
// reads, the argument itself if the call leaves it alone. The call's own return code goes to rc
// when given. errno is cleared first, so a value seen afterwards comes from this call.
int ctl(void *cd, int request, int value, int *rc = nullptr) {
  errno = 0;
  int r = _icv_iconvctl(cd, request, &value);
  if (rc)
    *rc = r;
  return value;
}

TEST(Open, FreshStateIsZeroButForWhatOpenSets) {
  conversion cv(0x12345678);
  generic_iconv_state *st = cv.st();
  ASSERT_NE(cv.cd(), ICV_OPEN_FAILED);
  // All 32 bits given to open must arrive in the state unmasked.
  EXPECT_EQ(st->flags, 0x12345678u);
  EXPECT_EQ(st->err, 0);
  EXPECT_EQ(st->non_id_count, 0u);
  EXPECT_EQ(st->hex_seq_count, 0u);
  EXPECT_EQ(st->comp_buf_len, 0u);
  EXPECT_EQ(st->from_enc, &ucs4le_desc);
  EXPECT_EQ(st->to_enc, &euckr_desc);
  EXPECT_NE(st->from_enc_udata, nullptr);
  EXPECT_EQ(st->to_enc_udata, nullptr);
  EXPECT_EQ(st->aux_word, 0);
  EXPECT_EQ(st->comp_table, nullptr);
  EXPECT_EQ(st->inc_to_inc, nullptr);
  // The OR is zero only if all three fields are zero.
  EXPECT_EQ(st->from_wchar | st->to_wchar | st->via_iconvstr, 0);
  // The installed plug-in path does not exist on a build machine.
  EXPECT_EQ(st->translit_lib, nullptr);
  EXPECT_EQ(st->translit_fn, nullptr);
  conversion plain;
  EXPECT_EQ(plain.st()->flags, 0u);
}

TEST(Control, Requests) {
  conversion cv(CONV_DISCARD_ILLEGAL);
  int rc;
  EXPECT_EQ(ctl(cv.cd(), ICVCTL_GET_DISCARD, 7, &rc), 1);
  EXPECT_EQ(rc, 0);
  // The 7 passed in must be overwritten with 0, so a request that leaves its argument alone fails
  // here.
  EXPECT_EQ(ctl(cv.cd(), ICVCTL_GET_TRANSLIT, 7), 0);
  // Any nonzero value switches a setting on, negative ones included. From 0x0001, discard adds
  // 0x0900 and translit adds 0x4000, which gives 0x4901.
  for (int on : {1, 2, -1}) {
    ctl(cv.cd(), ICVCTL_SET_FLAGS, 0x0001);
    ctl(cv.cd(), ICVCTL_SET_DISCARD, on);
    ctl(cv.cd(), ICVCTL_SET_TRANSLIT, on);
    EXPECT_EQ(ctl(cv.cd(), ICVCTL_GET_FLAGS, 0), 0x4901) << on;
  }
  ctl(cv.cd(), ICVCTL_SET_FLAGS, 0x7FFF);
  // Switching discard off clears the same two bits, 0x7FFF to 0x76FF, and translit then clears
  // 0x4000, leaving 0x36FF. The other bits must survive.
  ctl(cv.cd(), ICVCTL_SET_DISCARD, 0);
  EXPECT_EQ(ctl(cv.cd(), ICVCTL_GET_FLAGS, 0), 0x76FF);
  EXPECT_EQ(ctl(cv.cd(), ICVCTL_GET_DISCARD, 9), 0);
  ctl(cv.cd(), ICVCTL_SET_TRANSLIT, 0);
  EXPECT_EQ(ctl(cv.cd(), ICVCTL_GET_FLAGS, 0), 0x36FF);
  ctl(cv.cd(), ICVCTL_SET_FLAGS, CONV_DISCARD_NON_ID);
  // One discard bit is enough for the answer 1: here the non-identical one, at the top of the test
  // the illegal one.
  EXPECT_EQ(ctl(cv.cd(), ICVCTL_GET_DISCARD, 0), 1);
  ctl(cv.cd(), ICVCTL_SET_FLAGS, -1);
  EXPECT_EQ(static_cast<uint32_t>(ctl(cv.cd(), ICVCTL_GET_FLAGS, 0)), 0xFFFFFFFFu);
  EXPECT_EQ(ctl(cv.cd(), ICVCTL_GET_AUX, 5), 0);
}

TEST(Control, NotARequest) {
  conversion cv(0x0102);
  for (int code : {0, 8, -1, 1000}) {
    int rc;
    // A code that is refused leaves both the argument and the flags as they were.
    EXPECT_EQ(ctl(cv.cd(), code, 42, &rc), 42);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(cv.st()->flags, 0x0102u);
  }
}

TEST(Control, NullHandleOrArgument) {
  int v = 0;
  errno = 0;
  EXPECT_EQ(_icv_iconvctl(nullptr, ICVCTL_GET_FLAGS, &v), -1);
  EXPECT_EQ(errno, EBADF);
  conversion cv;
  errno = 0;
  EXPECT_EQ(_icv_iconvctl(cv.cd(), ICVCTL_GET_FLAGS, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(Control, ChangeAppliesFromTheNextCall) {
  conversion cv;
  EXPECT_EQ(cv.convert(ucs4le({0x41, 0xE9, 0x42})).out, "A?B");
  ctl(cv.cd(), ICVCTL_SET_DISCARD, 1);
  call_result r = cv.convert(ucs4le({0x41, 0xE9, 0xD800, 0x42}));
  EXPECT_EQ(r.out, "AB");
  // Two characters of four bytes are dropped but only four bytes are counted, and the 4 of the
  // first call is not added.
  EXPECT_EQ(r.ret, 4u);
}

TEST(Close, NullHandle) {
  errno = 0;
  _icv_close(nullptr);
  EXPECT_EQ(errno, EBADF);
}

class IconvStr : public ::testing::TestWithParam<call_row> {};

TEST_P(IconvStr, Result) {
  const call_row &c = GetParam();
  expect_result(oneshot_call(c.in, c.room, static_cast<int>(c.flags)), c);
}

const std::string AB = ucs4le({0x41, 0x42});

// Columns are name, flags, input, room, return value, errno, output and input bytes consumed. A
// NUL ends the conversion unconsumed, so StopsAtNul reports 4; skipped, it is consumed but not
// written, giving 12. Used-up room is reported before the NUL is looked at, hence E2BIG in
// NulWithRoomUsedUp. A replaced cut-short tail counts its two bytes, 4 + 2 = 6, but stays
// unconsumed when the "?" has no room.
INSTANTIATE_TEST_SUITE_P(
    OneShot, IconvStr,
    ::testing::Values(
        call_row{"Plain", 0, AB, 8, 0, 0, "AB", 8},
        call_row{"NonIdCounted", 0, ucs4le({0x41, 0xE9}), 8, 4, 0, "A?", 8},
        call_row{"NonIdBitsIgnored", 0xFFFC, ucs4le({0x41, 0xE9}), 8, 4, 0, "A?", 8},
        call_row{"StopsAtNul", 0, ucs4le({0x41, 0, 0x42}), 8, 0, 0, "A", 4},
        call_row{"SkipsNul", CONV_SKIP_NUL, ucs4le({0x41, 0, 0x42}), 8, 0, 0, "AB", 12},
        call_row{"AllFlagsActLikeThree", 0xFFFF, ucs4le({0x41, 0, 0xD800, 0x42}), 8, 0, 0, "A?B",
                 16},
        call_row{"NulWithRoomUsedUp", 0, ucs4le({0x41, 0}), 1, FAILED, E2BIG, "A", 4},
        call_row{"TooLittleRoom", 0, ucs4le({0x41, 0xAC00}), 2, FAILED, E2BIG, "A", 4},
        call_row{"CutShort", 0, ucs4le({0x41}) + bytes({0x42, 0}), 8, FAILED, EINVAL, "A", 4},
        call_row{"CutShortReplaced", CONV_REPLACE_ILLEGAL, ucs4le({0x41}) + bytes({0x42, 0}), 8, 0,
                 0, "A?", 6},
        call_row{"CutShortReplacedNoRoom", CONV_REPLACE_ILLEGAL, ucs4le({0x41}) + bytes({0x42, 0}),
                 1, FAILED, E2BIG, "A", 4},
        call_row{"Illegal", 0, ucs4le({0x41, 0xD800, 0x42}), 8, FAILED, EILSEQ, "A", 4},
        call_row{"IllegalReplaced", CONV_REPLACE_ILLEGAL, ucs4le({0x41, 0xD800, 0x42}), 8, 0, 0,
                 "A?B", 12},
        call_row{"DiscardNotAdmitted", CONV_DISCARD_ILLEGAL, ucs4le({0xD800}), 8, FAILED, EILSEQ,
                 "", 0},
        call_row{"HexNeverRestored", CONV_UNHEX_ILLEGAL, ucs4le_text("IL--41"), 8, 0, 0, "IL--41",
                 24}),
    by_name());

TEST(OneShotTest, LeavesSourceAndDestinationPointersAlone) {
  std::string in = AB;
  char dst[4];
  const char *src = in.data();
  size_t sl = in.size(), dl = sizeof(dst);
  EXPECT_EQ(_icv_iconvstr(src, &sl, dst, &dl, 0), 0u);
  EXPECT_EQ(src, in.data());
  // Only the two converted bytes are compared, since the test does not count on a terminator in
  // dst.
  EXPECT_EQ(std::memcmp(dst, "AB", 2), 0);
}

} // namespace
