// SPDX-License-Identifier: MIT
// The UTF-8 encoding's operations, called through its exported descriptor,
// and UTF-8 text into EUC-KR: every code point gives what the same text
// gives from UCS-4LE, and ill-formed input is illegal exactly over its bad
// bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "euckr.h"
#include "pairing_util.h"
#include "utf8.h"

namespace {

using pt::FAILED;
// Input rows are byte lists rather than string literals, so that a row can hold 0x00 and
// c.in.size() is still the exact input length.
constexpr auto b = testutil::bytes;

// ret means something different in each outcome: the bytes of the character when err is 0, the
// bytes to treat as illegal when err is EILSEQ, and 0 when err is EINVAL, because nothing may be
// taken from a cut character.
struct read_case {
  const char *name;
  std::string in;
  int ret;
  int err;
  uint32_t inc; // meaningful when err is 0
};

// Rows come in pairs on either side of a limit. E0 9F BF is refused while E0 A0 80 reads as
// U+0800, and ED 9F BF reads as U+D7FF while ED A0 80 is refused. A wrong second byte is reported
// even if the input ends there: E0 80 is EILSEQ with length 1, but E0 A0 is EINVAL, since a third
// byte could still complete it.
TEST(Utf8, Read) {
  const read_case cases[] = {
      {"ascii", b({0x41}), 1, 0, 0x41},
      {"nul", b({0x00}), 1, 0, 0},
      {"two_first", b({0xC2, 0x80}), 2, 0, 0x80},
      {"two_last", b({0xDF, 0xBF}), 2, 0, 0x7FF},
      {"three_first", b({0xE0, 0xA0, 0x80}), 3, 0, 0x800},
      {"below_surrogates", b({0xED, 0x9F, 0xBF}), 3, 0, 0xD7FF},
      {"above_surrogates", b({0xEE, 0x80, 0x80}), 3, 0, 0xE000},
      {"noncharacter", b({0xEF, 0xBF, 0xBE}), 3, 0, 0xFFFE},
      {"three_last", b({0xEF, 0xBF, 0xBF}), 3, 0, 0xFFFF},
      {"four_first", b({0xF0, 0x90, 0x80, 0x80}), 4, 0, 0x10000},
      {"four_last", b({0xF4, 0x8F, 0xBF, 0xBF}), 4, 0, 0x10FFFF},
      {"byte_order_mark", b({0xEF, 0xBB, 0xBF}), 3, 0, GENERIC_NO_CHAR_INC},
      {"hangul", b({0xEA, 0xB0, 0x80, 0x41}), 3, 0, 0xAC00},
      // A byte that begins no character: alone.
      {"lone_continuation", b({0x80}), 1, EILSEQ, 0},
      {"lone_continuation_last", b({0xBF, 0x80}), 1, EILSEQ, 0},
      {"overlong_two_c0", b({0xC0, 0x80}), 1, EILSEQ, 0},
      {"overlong_two_c1", b({0xC1, 0xBF}), 1, EILSEQ, 0},
      {"lead_f5", b({0xF5, 0x80, 0x80, 0x80}), 1, EILSEQ, 0},
      {"lead_ff", b({0xFF}), 1, EILSEQ, 0},
      // A second byte outside its lead's range: the lead alone.
      {"overlong_three", b({0xE0, 0x80, 0x80}), 1, EILSEQ, 0},
      {"overlong_three_last", b({0xE0, 0x9F, 0xBF}), 1, EILSEQ, 0},
      {"overlong_four", b({0xF0, 0x80, 0x80, 0x80}), 1, EILSEQ, 0},
      {"overlong_four_last", b({0xF0, 0x8F, 0xBF, 0xBF}), 1, EILSEQ, 0},
      {"surrogate_first", b({0xED, 0xA0, 0x80}), 1, EILSEQ, 0},
      {"surrogate_last", b({0xED, 0xBF, 0xBF}), 1, EILSEQ, 0},
      {"above_last_scalar", b({0xF4, 0x90, 0x80, 0x80}), 1, EILSEQ, 0},
      {"overlong_at_the_end", b({0xE0, 0x80}), 1, EILSEQ, 0},
      // A later byte that does not continue: the well-formed prefix.
      {"two_then_ascii", b({0xC2, 0x41}), 1, EILSEQ, 0},
      {"three_cut_by_ascii", b({0xE1, 0x80, 0x41}), 2, EILSEQ, 0},
      {"three_cut_by_lead", b({0xE0, 0xA0, 0xC2, 0x80}), 2, EILSEQ, 0},
      {"four_cut_at_second", b({0xF1, 0x41}), 1, EILSEQ, 0},
      {"four_cut_at_third", b({0xF0, 0x90, 0x41}), 2, EILSEQ, 0},
      {"four_cut_at_fourth", b({0xF4, 0x8F, 0xBF, 0xC0}), 3, EILSEQ, 0},
      // Cut by the end of the input: incomplete.
      {"cut_two", b({0xC2}), 0, EINVAL, 0},
      {"cut_three_at_second", b({0xE1}), 0, EINVAL, 0},
      {"cut_three_at_third", b({0xE0, 0xA0}), 0, EINVAL, 0},
      {"cut_four_at_second", b({0xF0}), 0, EINVAL, 0},
      {"cut_four_at_third", b({0xF4, 0x8F}), 0, EINVAL, 0},
      {"cut_four_at_fourth", b({0xF0, 0x90, 0x80}), 0, EINVAL, 0},
  };
  for (const read_case &c : cases) {
    SCOPED_TRACE(c.name);
    generic_iconv_state st;
    // The reader is expected to leave err at 0 on success, so the state must start zeroed for that
    // check to mean anything.
    std::memset(&st, 0, sizeof st);
    st.from_enc = &utf8_desc;
    st.to_enc = &euckr_desc;
    // A marker above U+10FFFF that no row expects as a character. It shows below that a failed
    // read leaves inc as it was.
    uint32_t inc = 0xDEADBEEF;
    int r = utf8_desc.read_char(&st, reinterpret_cast<const unsigned char *>(c.in.data()),
                                c.in.size(), &inc);
    EXPECT_EQ(r, c.ret);
    // The return value alone does not tell success from failure: "ascii" and "lone_continuation"
    // both return 1, and only err separates them.
    EXPECT_EQ(st.err, c.err);
    EXPECT_EQ(inc, c.err ? 0xDEADBEEFu : c.inc);
  }
}

// The values sit on both sides of each change of length: 7F/80, 7FF/800 and FFFF/10000. Each is
// written twice, first with one byte too few and then with exactly enough room.
TEST(Utf8, WriteAllOrNothing) {
  for (uint32_t u : {0x0u, 0x41u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xAC00u, 0xFFFFu, 0x10000u,
                     0x1F600u, 0x10FFFFu}) {
    const std::string want = pt::utf8(u);
    generic_iconv_state st;
    std::memset(&st, 0, sizeof st);
    unsigned char out[8];
    // 0x5A is not the first byte of any encoding tried here, so finding it in out[0] after the
    // refused write proves that nothing was stored. The longest encoding is four bytes, so
    // out[want.size()] stays inside the array.
    std::memset(out, 0x5A, sizeof out);
    // The subtraction needs pt::utf8 to give at least one byte for every value. For U+0000 and the
    // other one-byte characters the room offered is 0.
    EXPECT_EQ(utf8_desc.output_char(&st, u, out, want.size() - 1), 0) << u;
    EXPECT_EQ(st.err, E2BIG);
    EXPECT_EQ(out[0], 0x5A) << "nothing written without room for all";
    // The refused call left E2BIG here. Without the reset, the last check of the loop would see
    // that old value instead of the outcome of the second call.
    st.err = 0;
    ASSERT_EQ(utf8_desc.output_char(&st, u, out, want.size()), static_cast<int>(want.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), want.size()), want) << u;
    // The byte just past the character must still hold the fill, so a writer that stores a
    // terminator or a fixed four bytes fails here.
    EXPECT_EQ(out[want.size()], 0x5A);
    EXPECT_EQ(st.err, 0);
  }
}

// The result is the size of the internal form, 4, or 0 when the value is no scalar value.
// Noncharacters such as U+FFFE count as having a counterpart; surrogates and anything above
// U+10FFFF do not.
TEST(Utf8, CounterpartsAreTheScalarValues) {
  const std::pair<uint32_t, bool> cases[] = {
      {0x41, true},   {0xD7FF, true},   {0xD800, false},   {0xDFFF, false},    {0xE000, true},
      {0xFFFE, true}, {0x10FFFF, true}, {0x110000, false}, {0x7FFFFFFF, false}};
  for (auto [u, has] : cases) {
    uint32_t inc = 0;
    EXPECT_EQ(utf8_desc.ucs4_to_inc(&inc, &u, 4), has ? 4 : 0) << u;
    if (has) {
      EXPECT_EQ(inc, u);
    }
  }
  EXPECT_EQ(utf8_desc.init_udata, nullptr);
  EXPECT_EQ(utf8_desc.output_reset, nullptr);
  // The last hex digit and the letter right after it: a non-digit gives -1, which cannot be
  // confused with the digit value 0.
  EXPECT_EQ(utf8_desc.hex_to_int('f'), 15);
  EXPECT_EQ(utf8_desc.hex_to_int('g'), -1);
}

using pairing_case = pt::call_case;

class Utf8ToEucKr : public ::testing::TestWithParam<pairing_case> {};

TEST_P(Utf8ToEucKr, Converts) { pt::expect_call(GetParam(), 512); }

// Fields are name, flags, input, return value, errno, output and input bytes consumed. Characters
// without counterpart add their input length to the return value, so one four-byte emoji gives 4.
// In "illegal_spelled_byte_by_byte" six of eight bytes are consumed: E1 80 at the end is only
// incomplete and stays unread. Literals are split before a letter such as A because a hex escape
// would otherwise take it as another digit. In "restored" the A after E0 shows that exactly two
// digits are taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToEucKr,
    ::testing::Values(pairing_case{"text", 0, "A\xEA\xB0\x80\xED\x95\x9C", 0, 0,
                                   "A\xB0\xA1\xC7\xD1", 7},
                      pairing_case{"marks_dropped_anywhere", 0,
                                   "\xEF\xBB\xBF"
                                   "A\xEF\xBB\xBF"
                                   "B",
                                   0, 0, "AB", 8},
                      pairing_case{"non_id_counted", 0,
                                   "\xF0\x9F\x98\x80"
                                   "A",
                                   4, 0, "?A", 5},
                      pairing_case{"non_id_spelled", CONV_HEX_NON_ID, "\xF0\x9F\x98\x80", 4, 0,
                                   "NI--F0NI--9FNI--98NI--80", 4},
                      pairing_case{"illegal_stops_at_the_byte", 0,
                                   "A\xE0\x80"
                                   "B",
                                   FAILED, EILSEQ, "A", 1},
                      pairing_case{"illegal_spelled_byte_by_byte", CONV_HEX_ILLEGAL,
                                   "\xE0\x80\x41\xED\xA0\x80\xE1\x80", FAILED, EINVAL,
                                   "IL--E0IL--80AIL--EDIL--A0IL--80", 6},
                      pairing_case{"prefix_spelled_whole", CONV_HEX_ILLEGAL,
                                   "\xF0\x90\x80"
                                   "A",
                                   0, 0, "IL--F0IL--90IL--80A", 4},
                      pairing_case{"illegal_replaced_per_sequence", CONV_REPLACE_ILLEGAL,
                                   "\xF0\x90\x80\xC0\xAF"
                                   "A",
                                   0, 0, "???A", 6},
                      pairing_case{"illegal_dropped", CONV_DISCARD_ILLEGAL,
                                   "\x80\xFF"
                                   "A",
                                   0, 0, "A", 3},
                      pairing_case{"cut_at_the_end", 0, "A\xE0\xA0", FAILED, EINVAL, "A", 1},
                      pairing_case{"restored", CONV_UNHEX_ILLEGAL, "IL--E0A", 0, 0,
                                   "\xE0"
                                   "A",
                                   7}),
    [](const ::testing::TestParamInfo<pairing_case> &info) { return info.param.name; });

// Every code point in UTF-8 gives what it gives in UCS-4LE, whose module
// is checked against the system converter; the two readers differ only on
// U+FFFE and U+FFFF, which UCS-4 refuses as byte-swapped marks.
TEST(Utf8ToEucKr, EveryCodePointAsFromUcs4le) {
  const pt::module &from_ucs4 = pt::load(ICV_TEST_MODULE_UCS4LE_EUCKR);
  ASSERT_TRUE(from_ucs4.ok());
  pt::conv ucs4(from_ucs4, 0);
  // One descriptor serves all 1,112,064 scalar values, so state wrongly kept from one character
  // would show up as a difference in a later one.
  void *cd = _icv_open();
  ASSERT_NE(cd, ICV_OPEN_FAILED);
  size_t differences = 0;
  for (uint32_t u = 0; u <= 0x10FFFF; u++) {
    // Surrogates have no well-formed UTF-8, so there is nothing to compare.
    if (u >= 0xD800 && u <= 0xDFFF)
      continue;
    const std::string in = pt::utf8(u);
    char buf[16];
    // The call advances the pointers and lowers the counts, so they are set anew for each
    // character; op - buf is then the output length and il == 0 means all input was taken.
    const char *ip = in.data();
    size_t il = in.size();
    char *op = buf;
    size_t ol = sizeof buf;
    size_t r = _icv_iconv(cd, &ip, &il, &op, &ol);
    const std::string out(buf, static_cast<size_t>(op - buf));
    pt::result want = ucs4.convert(pt::ucs4le(u), 16);
    // The UTF-8 reader accepts both as three-byte characters. They have no counterpart, hence "?"
    // and a return value of 3.
    if (u == 0xFFFE || u == 0xFFFF) {
      EXPECT_EQ(want.err, EILSEQ);
      EXPECT_EQ(out, "?");
      EXPECT_EQ(r, 3u);
      continue;
    }
    // Return values count input bytes and so differ between the encodings: a three-byte character
    // without counterpart gives 3 here and 4 from UCS-4LE. They agree when both are 0 or both are
    // the full length of the character.
    const bool same =
        out == want.out && il == 0 && (r == 0 ? want.ret == 0 : (r == in.size() && want.ret == 4));
    // The order of the conditions matters: every mismatch is counted, but only the first nine are
    // printed.
    if (!same && ++differences < 10)
      ADD_FAILURE() << "U+" << std::hex << u << ": " << pt::hex(out) << "vs " << pt::hex(want.out);
  }
  EXPECT_EQ(differences, 0u);
  _icv_close(cd);
}

} // namespace
