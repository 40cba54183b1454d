// SPDX-License-Identifier: MIT
// The EUC-KR process code: the two exported locale methods, and the engine
// reading or writing process codes through pairings of the descriptors
// built here, which this module's own open never makes.
#include <gtest/gtest.h>

#include "conv_test_util.h"
#include "euckr.h"
#include "ucs_common.h"

namespace {

using namespace testutil;

PRINT_ROWS_BY_NAME

struct mbtowc_case {
  const char *name;
  std::string s;
  size_t n;
  int ret;
  uint32_t wc; // stored code when ret >= 0
  int err;     // errno afterwards; -1 means left as it was
};

class MbToWc : public ::testing::TestWithParam<mbtowc_case> {};

TEST_P(MbToWc, Converts) {
  const mbtowc_case &p = GetParam();
  const int untouched = 12345;
  wchar_t wc = static_cast<wchar_t>(0x7EADBEEF);
  errno = untouched;
  EXPECT_EQ(__mbtowc_euc_euckr(nullptr, &wc, p.s.data(), p.n), p.ret);
  EXPECT_EQ(errno, p.err == -1 ? untouched : p.err);
  if (p.ret >= 0) {
    EXPECT_EQ(static_cast<uint32_t>(wc), p.wc);
    // Measuring without storing gives the same length.
    EXPECT_EQ(__mbtowc_euc_euckr(nullptr, nullptr, p.s.data(), p.n), p.ret);
  } else {
    EXPECT_EQ(static_cast<uint32_t>(wc), 0x7EADBEEFu);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MbToWc,
    ::testing::Values(mbtowc_case{"hangul", "\xB0\xA1", 2, 2, 0x30001821, -1},
                      mbtowc_case{"first_cell", "\xA1\xA1", 2, 2, 0x300010A1, -1},
                      mbtowc_case{"last_cell", "\xFE\xFE", 2, 2, 0x30003F7E, -1},
                      mbtowc_case{"user_defined_row", "\xC9\xA1", 2, 2, 0x300024A1, -1},
                      mbtowc_case{"longer_n", "\xB0\xA1\x41", 3, 2, 0x30001821, -1},
                      mbtowc_case{"ascii", "\x41\xB0", 2, 1, 0x41, -1},
                      mbtowc_case{"del", "\x7F", 1, 1, 0x7F, -1},
                      mbtowc_case{"nul", std::string(1, '\0'), 1, 0, 0, -1},
                      mbtowc_case{"n_zero", "\x41", 0, -1, 0, -1},
                      mbtowc_case{"lead_alone", "\xB0", 1, -1, 0, -1},
                      mbtowc_case{"lead_80", "\x80\x41", 2, -1, 0, EILSEQ},
                      mbtowc_case{"lead_A0", "\xA0\xA1", 2, -1, 0, EILSEQ},
                      mbtowc_case{"lead_FF", "\xFF\xA1", 2, -1, 0, EILSEQ},
                      // A lead byte outside the range is illegal before it is short.
                      mbtowc_case{"lead_80_alone", "\x80", 1, -1, 0, EILSEQ},
                      mbtowc_case{"trail_ascii", "\xB0\x41", 2, -1, 0, EILSEQ},
                      mbtowc_case{"trail_A0", "\xB0\xA0", 2, -1, 0, EILSEQ},
                      mbtowc_case{"trail_FF", "\xB0\xFF", 2, -1, 0, EILSEQ}),
    by_name());

struct wctomb_case {
  const char *name;
  uint32_t wc;
  int ret;
  std::string s; // bytes stored, including those left by a failure
};

class WcToMb : public ::testing::TestWithParam<wctomb_case> {};

TEST_P(WcToMb, Converts) {
  const wctomb_case &p = GetParam();
  char s[4] = {'\x11', '\x22', '\x33', '\x44'};
  const int untouched = 12345;
  errno = untouched;
  EXPECT_EQ(__wctomb_euc_euckr(nullptr, s, static_cast<wchar_t>(p.wc)), p.ret);
  EXPECT_EQ(errno, untouched);
  EXPECT_EQ(std::string(s, p.s.size()), p.s);
  EXPECT_EQ(s[p.s.size()], "\x11\x22\x33\x44"[p.s.size()]) << "stored more than expected";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WcToMb,
    ::testing::Values(wctomb_case{"hangul", 0x30001821, 2, "\xB0\xA1"},
                      wctomb_case{"first_cell", 0x300010A1, 2, "\xA1\xA1"},
                      wctomb_case{"last_cell", 0x30003F7E, 2, "\xFE\xFE"},
                      wctomb_case{"user_defined_row", 0x300024A1, 2, "\xC9\xA1"},
                      wctomb_case{"ascii", 0x41, 1, "\x41"},
                      wctomb_case{"nul", 0, 1, std::string(1, '\0')},
                      wctomb_case{"del", 0x7F, 1, "\x7F"},
                      wctomb_case{"all_bits", 0xFFFFFFFF, -1, ""},
                      wctomb_case{"above_ascii", 0x80, -1, ""},
                      wctomb_case{"code_set_bit_28_only", 0x10001821, -1, ""},
                      wctomb_case{"code_set_bit_29_only", 0x20001821, -1, ""},
                      // Bits above bit 13 other than 28 and 29 are not looked at.
                      wctomb_case{"higher_bits_ignored", 0x70001821, 2, "\xB0\xA1"},
                      wctomb_case{"middle_bits_ignored", 0x30FFD821, 2, "\xB0\xA1"},
                      // A failing lead or trail byte stays where it was formed.
                      wctomb_case{"lead_80", 0x30000021, -1, "\x80"},
                      wctomb_case{"lead_FF", 0x30003FA1, -1, "\xFF"},
                      wctomb_case{"trail_80", 0x30001800, -1, "\xB0\x80"},
                      wctomb_case{"trail_FF", 0x3000187F, -1, "\xB0\xFF"}),
    by_name());

TEST(LocaleMethods, NullStringGivesZero) {
  wchar_t wc = 0;
  EXPECT_EQ(__mbtowc_euc_euckr(nullptr, &wc, nullptr, 2), 0);
  EXPECT_EQ(__wctomb_euc_euckr(nullptr, nullptr, 0x30001821), 0);
}

TEST(LocaleMethods, HandleIsNotConsulted) {
  int junk = 0;
  wchar_t wc = 0;
  EXPECT_EQ(__mbtowc_euc_euckr(&junk, &wc, "\xB0\xA1", 2), 2);
  EXPECT_EQ(static_cast<uint32_t>(wc), 0x30001821u);
  char s[2];
  EXPECT_EQ(__wctomb_euc_euckr(&junk, s, 0x30001821), 2);
}

// Every two-byte code round-trips through the process code.
TEST(LocaleMethods, RoundTripOverAllCells) {
  for (unsigned lead = 0xA1; lead <= 0xFE; lead++)
    for (unsigned trail = 0xA1; trail <= 0xFE; trail++) {
      const char mb[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      wchar_t wc = 0;
      ASSERT_EQ(__mbtowc_euc_euckr(nullptr, &wc, mb, 2), 2);
      ASSERT_EQ(static_cast<uint32_t>(wc), 0x30000000u | (lead & 0x7F) << 7 | (trail & 0x7F));
      char back[2];
      ASSERT_EQ(__wctomb_euc_euckr(nullptr, back, wc), 2);
      ASSERT_EQ(std::string(back, 2), std::string(mb, 2));
    }
}

// Process codes in, UCS-4LE out: the EUC-KR descriptor as the source, read
// with its read_wchar.
class WcharSource : public ::testing::TestWithParam<call_row> {};

TEST_P(WcharSource, Converts) {
  const call_row &p = GetParam();
  engine_state s(&euckr_desc, &ucs4le_desc, [&](generic_iconv_state &st) {
    st.from_wchar = 1;
    st.flags = p.flags;
  });
  ASSERT_TRUE(s.ok());
  expect_result(s.convert(p.in, p.room), p);
}

// The process code of A2FE: a valid code whose cell KS X 1001 leaves empty,
// so that it reads but has no UCS-4 form and is illegal for the engine.
constexpr uint32_t EMPTY_CELL = 0x3000117E;

INSTANTIATE_TEST_SUITE_P(
    Cases, WcharSource,
    ::testing::Values(
        call_row{"hangul", 0, wc4({0x30001821}), AMPLE_ROOM, 0, 0, ucs4le({0xAC00}), 4},
        call_row{"text", 0, wc4({'A', 0x300010A1, 'B'}), AMPLE_ROOM, 0, 0,
                 ucs4le({'A', 0x3000, 'B'}), 12},
        call_row{"nul", 0, wc4({0}), AMPLE_ROOM, 0, 0, ucs4le({0}), 4},
        call_row{"cut_short", 0, wc4({'A'}) + bytes({0x41, 0, 0}), AMPLE_ROOM, FAILED, EINVAL,
                 ucs4le({'A'}), 4},
        call_row{"invalid_code", 0, wc4({'A', 0xFFFFFFFF, 'B'}), AMPLE_ROOM, FAILED, EILSEQ,
                 ucs4le({'A'}), 4},
        call_row{"invalid_code_replaced", CONV_REPLACE_ILLEGAL, wc4({'A', 0x30000021, 'B'}),
                 AMPLE_ROOM, 0, 0, ucs4le({'A', '?', 'B'}), 12},
        call_row{"invalid_code_spelled", CONV_HEX_ILLEGAL, wc4({0xFFFFFFFF}), AMPLE_ROOM, 0, 0,
                 ucs4le_text("IL--FFIL--FFIL--FFIL--FF"), 4},
        call_row{"empty_cell_stops", 0, wc4({'A', EMPTY_CELL}), AMPLE_ROOM, FAILED, EILSEQ,
                 ucs4le({'A'}), 4},
        call_row{"empty_cell_dropped", CONV_DISCARD_ILLEGAL, wc4({'A', EMPTY_CELL, 'B'}),
                 AMPLE_ROOM, 0, 0, ucs4le({'A', 'B'}), 12},
        call_row{"empty_cell_spelled", CONV_HEX_ILLEGAL, wc4({EMPTY_CELL}), AMPLE_ROOM, 0, 0,
                 ucs4le_text(spell("IL--", wc4({EMPTY_CELL}))), 4},
        // Restoration reads the source with read_wchar too; the byte goes
        // out raw, not as a UCS-4 character.
        call_row{"restored_byte", CONV_UNHEX_ILLEGAL, wc4({'I', 'L', '-', '-', '4', '1', 'B'}),
                 AMPLE_ROOM, 0, 0, "\x41" + ucs4le({'B'}), 28},
        call_row{"unhex_broken_by_invalid", CONV_UNHEX_ILLEGAL | CONV_REPLACE_ILLEGAL,
                 wc4({'I', 'L', 0xFFFFFFFF}), AMPLE_ROOM, 0, 0, ucs4le({'I', 'L', '?'}), 12}),
    by_name());

// UCS-4LE in, process codes out: the EUC-KR descriptor as the target,
// written with its output_wchar.
class WcharTarget : public ::testing::TestWithParam<call_row> {};

TEST_P(WcharTarget, Converts) {
  const call_row &p = GetParam();
  engine_state s(&ucs4le_desc, &euckr_desc, [&](generic_iconv_state &st) {
    st.to_wchar = 1;
    st.flags = p.flags;
  });
  ASSERT_TRUE(s.ok());
  expect_result(s.convert(p.in, p.room), p);
}

std::string hex_codes(const std::string &ascii) {
  std::string s;
  for (unsigned char ch : ascii)
    s += wc4({ch});
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WcharTarget,
    ::testing::Values(
        call_row{"hangul", 0, ucs4le({0xAC00}), 64, 0, 0, wc4({0x30001821}), 4},
        call_row{"text", 0, ucs4le({'A', 0x3000, 'B'}), 64, 0, 0, wc4({'A', 0x300010A1, 'B'}), 12},
        call_row{"nul", 0, ucs4le({0}), 64, 0, 0, wc4({0}), 4},
        call_row{"no_room_for_code", 0, ucs4le({'A'}), 3, FAILED, E2BIG, "", 0},
        call_row{"second_code_short", 0, ucs4le({'A', 0xAC00}), 7, FAILED, E2BIG, wc4({'A'}), 4},
        call_row{"non_id", 0, ucs4le({0xE9}), 64, 4, 0, wc4({'?'}), 4},
        call_row{"non_id_spelled", CONV_HEX_NON_ID, ucs4le({0xE9}), 96, 4, 0,
                 hex_codes("NI--E9NI--00NI--00NI--00"), 4},
        call_row{"spelling_one_short", CONV_HEX_NON_ID, ucs4le({0xE9}), 95, FAILED, E2BIG, "", 0},
        call_row{"illegal_replaced", CONV_REPLACE_ILLEGAL, ucs4le({0xD800}), 64, 0, 0, wc4({'?'}),
                 4},
        // A restored byte bypasses the writer: one raw byte, no process code.
        call_row{"restored_byte", CONV_UNHEX_ILLEGAL, ucs4le_text("IL--41B"), 64, 0, 0,
                 "\x41" + wc4({'B'}), 28}),
    by_name());

// Held characters are flushed with the process-code writer as well.
TEST(WcharTargetHeld, FlushWritesProcessCodes) {
  engine_state s(&ucs4le_desc, &euckr_desc, [](generic_iconv_state &st) {
    st.to_wchar = 1;
    st.flags = CONV_UNHEX_ILLEGAL;
  });
  ASSERT_EQ(s.convert(ucs4le_text("IL-")).ret, 0u);
  call_result short_room = s.flush(11);
  EXPECT_EQ(short_room.ret, FAILED);
  EXPECT_EQ(short_room.err, E2BIG);
  EXPECT_EQ(short_room.out, "");
  call_result f = s.flush(12);
  EXPECT_EQ(f.ret, 0u);
  EXPECT_EQ(f.out, wc4({'I', 'L', '-'}));
}

} // namespace
