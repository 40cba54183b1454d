// The entry points: open, control requests, the one-shot conversion, close.
#include <gtest/gtest.h>

#include <cstring>

#include "conv_test_util.h"
#include "euckr.h"
#include "ucs_common.h"

using namespace testutil;

namespace {

const size_t FAIL = static_cast<size_t>(-1);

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
  EXPECT_EQ(ctl(cv.cd(), ICVCTL_GET_TRANSLIT, 7), 0);
  for (int on : {1, 2, -1}) {
    ctl(cv.cd(), ICVCTL_SET_FLAGS, 0x0001);
    ctl(cv.cd(), ICVCTL_SET_DISCARD, on);
    ctl(cv.cd(), ICVCTL_SET_TRANSLIT, on);
    EXPECT_EQ(ctl(cv.cd(), ICVCTL_GET_FLAGS, 0), 0x4901) << on;
  }
  ctl(cv.cd(), ICVCTL_SET_FLAGS, 0x7FFF);
  ctl(cv.cd(), ICVCTL_SET_DISCARD, 0);
  EXPECT_EQ(ctl(cv.cd(), ICVCTL_GET_FLAGS, 0), 0x76FF);
  EXPECT_EQ(ctl(cv.cd(), ICVCTL_GET_DISCARD, 9), 0);
  ctl(cv.cd(), ICVCTL_SET_TRANSLIT, 0);
  EXPECT_EQ(ctl(cv.cd(), ICVCTL_GET_FLAGS, 0), 0x36FF);
  ctl(cv.cd(), ICVCTL_SET_FLAGS, CONV_DISCARD_NON_ID);
  EXPECT_EQ(ctl(cv.cd(), ICVCTL_GET_DISCARD, 0), 1);
  ctl(cv.cd(), ICVCTL_SET_FLAGS, -1);
  EXPECT_EQ(static_cast<uint32_t>(ctl(cv.cd(), ICVCTL_GET_FLAGS, 0)), 0xFFFFFFFFu);
  EXPECT_EQ(ctl(cv.cd(), ICVCTL_GET_AUX, 5), 0);
}

TEST(Control, NotARequest) {
  conversion cv(0x0102);
  for (int code : {0, 8, -1, 1000}) {
    int rc;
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
  EXPECT_EQ(r.ret, 4u);
}

TEST(Close, NullHandle) {
  errno = 0;
  _icv_close(nullptr);
  EXPECT_EQ(errno, EBADF);
}

struct str_result {
  size_t ret;
  int err;
  std::string out;
  size_t src_left;
  size_t dst_left;
};

str_result iconvstr(const std::string &in, size_t room, int flags) {
  std::string dst(room + 8, GUARD);
  size_t sl = in.size();
  size_t dl = room;
  errno = 0;
  size_t r = _icv_iconvstr(in.data(), &sl, dst.data(), &dl, flags);
  int e = r == FAIL ? errno : 0;
  return {r, e, dst.substr(0, room - dl), sl, dl};
}

struct str_case {
  const char *name;
  std::string in;
  size_t room;
  int flags;
  size_t ret;
  int err;
  std::string out;
  size_t src_left;
};

void PrintTo(const str_case &c, std::ostream *os) { *os << c.name; }

class IconvStr : public ::testing::TestWithParam<str_case> {};

TEST_P(IconvStr, Result) {
  const str_case &c = GetParam();
  str_result r = iconvstr(c.in, c.room, c.flags);
  EXPECT_EQ(r.ret, c.ret);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.src_left, c.src_left);
  EXPECT_EQ(r.dst_left, c.room - c.out.size());
}

const std::string AB = ucs4le({0x41, 0x42});

INSTANTIATE_TEST_SUITE_P(
    OneShot, IconvStr,
    ::testing::Values(
        str_case{"Plain", AB, 8, 0, 0, 0, "AB", 0},
        str_case{"NonIdCounted", ucs4le({0x41, 0xE9}), 8, 0, 4, 0, "A?", 0},
        str_case{"NonIdBitsIgnored", ucs4le({0x41, 0xE9}), 8, 0xFFFC, 4, 0, "A?", 0},
        str_case{"StopsAtNul", ucs4le({0x41, 0, 0x42}), 8, 0, 0, 0, "A", 8},
        str_case{"SkipsNul", ucs4le({0x41, 0, 0x42}), 8, CONV_SKIP_NUL, 0, 0, "AB", 0},
        str_case{"AllFlagsActLikeThree", ucs4le({0x41, 0, 0xD800, 0x42}), 8, 0xFFFF, 0, 0, "A?B",
                 0},
        str_case{"NulWithRoomUsedUp", ucs4le({0x41, 0}), 1, 0, FAIL, E2BIG, "A", 4},
        str_case{"TooLittleRoom", ucs4le({0x41, 0xAC00}), 2, 0, FAIL, E2BIG, "A", 4},
        str_case{"CutShort", ucs4le({0x41}) + bytes({0x42, 0}), 8, 0, FAIL, EINVAL, "A", 2},
        str_case{"CutShortReplaced", ucs4le({0x41}) + bytes({0x42, 0}), 8, CONV_REPLACE_ILLEGAL, 0,
                 0, "A?", 0},
        str_case{"CutShortReplacedNoRoom", ucs4le({0x41}) + bytes({0x42, 0}), 1,
                 CONV_REPLACE_ILLEGAL, FAIL, E2BIG, "A", 2},
        str_case{"Illegal", ucs4le({0x41, 0xD800, 0x42}), 8, 0, FAIL, EILSEQ, "A", 8},
        str_case{"IllegalReplaced", ucs4le({0x41, 0xD800, 0x42}), 8, CONV_REPLACE_ILLEGAL, 0, 0,
                 "A?B", 0},
        str_case{"DiscardNotAdmitted", ucs4le({0xD800}), 8, CONV_DISCARD_ILLEGAL, FAIL, EILSEQ, "",
                 4},
        str_case{"HexNeverRestored", ucs4le_text("IL--41"), 8, CONV_UNHEX_ILLEGAL, 0, 0, "IL--41",
                 0}),
    [](const ::testing::TestParamInfo<str_case> &info) { return std::string(info.param.name); });

TEST(OneShotTest, LeavesSourceAndDestinationPointersAlone) {
  std::string in = AB;
  char dst[4];
  const char *src = in.data();
  size_t sl = in.size(), dl = sizeof(dst);
  EXPECT_EQ(_icv_iconvstr(src, &sl, dst, &dl, 0), 0u);
  EXPECT_EQ(src, in.data());
  EXPECT_EQ(std::memcmp(dst, "AB", 2), 0);
}

} // namespace
