// SPDX-License-Identifier: MIT
// The engine's optional hooks, which this module's open never installs: a
// direct converter, and an item table for composition on input or
// expansion on output.  The states are built here around the module's two
// descriptors.
#include <gtest/gtest.h>

#include "conv_test_util.h"
#include "euckr.h"
#include "ucs_common.h"

namespace {

using namespace testutil;

PRINT_ROWS_BY_NAME

constexpr uint32_t EXPAND_1 = 0xFFFF0001;
constexpr uint32_t EXPAND_2 = 0xFFFF0002;
constexpr uint32_t EXPAND_3 = 0xFFFF0003;

int direct_calls;

// A direct converter: 'x' becomes 'y', 'z' is illegal, 'q' has no
// counterpart, U+AC00 is B0A1, 'E' 'F' 'G' become expansion codes, other
// upper-case letters become lower case, anything else stays.
int direct(uint32_t *out, uint32_t inc) {
  direct_calls++;
  switch (inc) {
  case 'x':
    *out = 'y';
    return 1;
  case 'z':
    return -1;
  case 'q':
    return 0;
  case 0xAC00:
    *out = 0xB0A1;
    return 2;
  case 'E':
    *out = EXPAND_1;
    return 1;
  case 'F':
    *out = EXPAND_2;
    return 1;
  case 'G':
    *out = EXPAND_3;
    return 1;
  }
  *out = inc >= 'A' && inc <= 'Z' ? inc + ('a' - 'A') : inc;
  return 4;
}

std::vector<uint32_t> translit_seen;

int translit_k(uint32_t *out, size_t *out_len, const uint32_t *in, size_t in_len) {
  translit_seen.assign(in, in + in_len / 4);
  out[0] = 'k';
  *out_len = 4;
  return 1;
}

class DirectConverter : public ::testing::TestWithParam<call_row> {};

TEST_P(DirectConverter, TakesThePlaceOfUcs4) {
  const call_row &p = GetParam();
  engine_state s(&ucs4le_desc, &euckr_desc, [&](generic_iconv_state &st) {
    st.inc_to_inc = direct;
    st.flags = p.flags;
  });
  ASSERT_TRUE(s.ok());
  s.st()->translit_fn = translit_k;
  expect_result(s.convert(p.in, p.room), p);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectConverter,
    ::testing::Values(
        call_row{"converted", 0, ucs4le_text("xAB"), AMPLE_ROOM, 0, 0, "yab", 12},
        call_row{"hangul", 0, ucs4le({0xAC00}), AMPLE_ROOM, 0, 0, "\xB0\xA1", 4},
        call_row{"no_counterpart", 0, ucs4le_text("xqx"), AMPLE_ROOM, 4, 0, "y?y", 12},
        call_row{"no_counterpart_dropped", CONV_DISCARD_NON_ID, ucs4le_text("xqx"), AMPLE_ROOM, 4,
                 0, "yy", 12},
        call_row{"no_counterpart_spelled", CONV_HEX_NON_ID, ucs4le_text("q"), AMPLE_ROOM, 4, 0,
                 spell("NI--", ucs4le_text("q")), 4},
        call_row{"no_counterpart_transliterated", CONV_TRANSLIT, ucs4le_text("q"), AMPLE_ROOM, 4, 0,
                 "k", 4},
        call_row{"illegal_stops", 0, ucs4le_text("xzx"), AMPLE_ROOM, FAILED, EILSEQ, "y", 4},
        call_row{"illegal_dropped", CONV_DISCARD_ILLEGAL, ucs4le_text("xzx"), AMPLE_ROOM, 0, 0,
                 "yy", 12},
        call_row{"illegal_replaced", CONV_REPLACE_ILLEGAL, ucs4le_text("xzx"), AMPLE_ROOM, 0, 0,
                 "y?y", 12},
        call_row{"illegal_spelled", CONV_HEX_ILLEGAL, ucs4le_text("z"), AMPLE_ROOM, 0, 0,
                 spell("IL--", ucs4le_text("z")), 4},
        // The reader's judgement and the NUL and mark rules come first.
        call_row{"reader_illegal", 0, ucs4le({'x', 0xD800}), AMPLE_ROOM, FAILED, EILSEQ, "y", 4},
        call_row{"nul", 0, ucs4le({0, 'x'}), AMPLE_ROOM, 0, 0, std::string("\0y", 2), 8},
        call_row{"mark", 0, ucs4le({0xFEFF, 'x'}), AMPLE_ROOM, 0, 0, "y", 8}),
    by_name());

TEST(DirectConverterCalls, OncePerConvertedCharacter) {
  engine_state s(&ucs4le_desc, &euckr_desc,
                 [](generic_iconv_state &st) { st.inc_to_inc = direct; });
  direct_calls = 0;
  ASSERT_EQ(s.convert(ucs4le({0, 0xFEFF, 'x', 'A'})).ret, 0u);
  EXPECT_EQ(direct_calls, 2);
}

// The transliteration of a character judged by the direct converter gets
// the character's UCS-4 form from the source.
TEST(DirectConverterCalls, TransliterationGetsTheUcs4Form) {
  engine_state s(&ucs4le_desc, &euckr_desc, [](generic_iconv_state &st) {
    st.inc_to_inc = direct;
    st.flags = CONV_TRANSLIT;
  });
  s.st()->translit_fn = translit_k;
  translit_seen.clear();
  ASSERT_EQ(s.convert(ucs4le_text("q")).out, "k");
  EXPECT_EQ(translit_seen, std::vector<uint32_t>{'q'});
}

// The same descriptor on both sides means the same encoding: the source
// inc goes out unchanged and the direct converter is not asked.
TEST(DirectConverterCalls, SameEncodingBypassesIt) {
  engine_state s(&ucs4le_desc, &ucs4le_desc,
                 [](generic_iconv_state &st) { st.inc_to_inc = direct; });
  direct_calls = 0;
  call_result r = s.convert(ucs4le({'x', 'z', 'q', 0xE9}));
  EXPECT_EQ(r.ret, 0u);
  EXPECT_EQ(r.out, ucs4le({'x', 'z', 'q', 0xE9}));
  EXPECT_EQ(direct_calls, 0);
}

// Held characters of a broken or flushed hex sequence are converted the
// way the loop converts: by the direct converter when there is one, not at
// all between the same encoding.
TEST(DirectConverterHeld, FlushAndBreakConvertThroughIt) {
  engine_state s(&ucs4le_desc, &euckr_desc, [](generic_iconv_state &st) {
    st.inc_to_inc = direct;
    st.flags = CONV_UNHEX_ILLEGAL;
  });
  ASSERT_EQ(s.convert(ucs4le_text("IL-")).ret, 0u);
  EXPECT_EQ(s.flush().out, "il-");
  ASSERT_EQ(s.convert(ucs4le_text("IL")).ret, 0u);
  EXPECT_EQ(s.convert(ucs4le_text("x")).out, "ily");
  EXPECT_EQ(s.convert(ucs4le_text("IL--41")).out, "\x41");
}

TEST(DirectConverterHeld, SameEncodingWritesThemAsTheyAre) {
  engine_state s(&ucs4le_desc, &ucs4le_desc, [](generic_iconv_state &st) {
    st.inc_to_inc = direct;
    st.flags = CONV_UNHEX_ILLEGAL;
  });
  ASSERT_EQ(s.convert(ucs4le_text("IL-")).ret, 0u);
  EXPECT_EQ(s.flush().out, ucs4le_text("IL-"));
}

const comp_entry COMPOSE_LONG_FIRST[] = {
    {{'a', 'b', 'c', 0}, 3, 0xAC01},
    {{'a', 'b', 0, 0}, 2, 0xAC00},
    {{'n', 'g', 0, 0}, 2, 'N'},
    {{'e', '\'', 0, 0}, 2, 0xE9},
};
const comp_entry COMPOSE_SHORT_FIRST[] = {
    {{'a', 'b', 0, 0}, 2, 0xAC00},
    {{'a', 'b', 'c', 0}, 3, 0xAC01},
};

struct compose_case {
  const char *name;
  const comp_entry *table;
  size_t len;
  int kind;
  uint32_t flags;
  std::vector<std::string> pieces; // ASCII, one conversion call each
  std::string out;                 // all calls and the flush
  size_t last_ret;
};

class Composition : public ::testing::TestWithParam<compose_case> {};

TEST_P(Composition, Output) {
  const compose_case &p = GetParam();
  engine_state s(&ucs4le_desc, &euckr_desc, [&](generic_iconv_state &st) {
    st.comp_table = p.table;
    st.comp_len = p.len;
    st.comp_kind = p.kind;
    st.flags = p.flags;
  });
  std::string out;
  call_result r{};
  for (const std::string &piece : p.pieces) {
    r = s.convert(ucs4le_text(piece));
    EXPECT_EQ(r.in_left, 0u) << piece;
    out += r.out;
  }
  EXPECT_EQ(r.ret, p.last_ret);
  call_result f = s.flush();
  EXPECT_EQ(f.ret, 0u);
  EXPECT_EQ(out + f.out, p.out);
  EXPECT_EQ(s.st()->comp_buf_len, 0u);
}

#define LONG_FIRST COMPOSE_LONG_FIRST, 4
#define SHORT_FIRST COMPOSE_SHORT_FIRST, 2

INSTANTIATE_TEST_SUITE_P(
    Cases, Composition,
    ::testing::Values(
        compose_case{"full_match", LONG_FIRST, 0, 0, {"abc"}, "\xB0\xA2", 0},
        compose_case{"twice", LONG_FIRST, 0, 0, {"abcabc"}, "\xB0\xA2\xB0\xA2", 0},
        compose_case{"amid_text", LONG_FIRST, 0, 0, {"xabcx"}, "x\xB0\xA2x", 0},
        compose_case{"composed_ascii", LONG_FIRST, 0, 0, {"ng"}, "N", 0},
        // The longer entry comes first and fits "ab", so "abx" never
        // reaches the shorter one: each character goes alone.
        compose_case{"first_fitting_entry_decides", LONG_FIRST, 0, 0, {"abx"}, "abx", 0},
        compose_case{"shorter_entry_first",
                     SHORT_FIRST,
                     0,
                     0,
                     {"abc"},
                     "\xB0\xA1"
                     "c",
                     0},
        compose_case{"no_entry", LONG_FIRST, 0, 0, {"xyz"}, "xyz", 0},
        // A composed character without counterpart counts all the bytes of
        // the characters it was composed of, and spells them.
        compose_case{"composed_non_id", LONG_FIRST, 0, 0, {"e'"}, "?", 8},
        compose_case{"composed_non_id_spelled",
                     LONG_FIRST,
                     0,
                     CONV_HEX_NON_ID,
                     {"e'"},
                     spell("NI--", ucs4le_text("e'")),
                     8},
        // Input ending inside a possible composition: held in comp_buf.
        compose_case{"held_then_completed", LONG_FIRST, 0, 0, {"a", "bc"}, "\xB0\xA2", 0},
        compose_case{"held_two_then_completed", LONG_FIRST, 0, 0, {"xab", "c"}, "x\xB0\xA2", 0},
        compose_case{"held_over_three_calls", LONG_FIRST, 0, 0, {"a", "b", "c"}, "\xB0\xA2", 0},
        compose_case{"held_then_flushed", LONG_FIRST, 0, 0, {"ab"}, "ab", 0},
        compose_case{"other_kind_ignores_table", LONG_FIRST, 2, 0, {"abc"}, "abc", 0},
        compose_case{"expansion_kind_does_not_compose", LONG_FIRST, 1, 0, {"abc"}, "abc", 0}),
    by_name());

TEST(CompositionHeld, FlushNeedsRoomForAll) {
  engine_state s(&ucs4le_desc, &euckr_desc, [](generic_iconv_state &st) {
    st.comp_table = COMPOSE_LONG_FIRST;
    st.comp_len = 4;
  });
  call_result r = s.convert(ucs4le_text("ab"));
  EXPECT_EQ(r.ret, 0u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.in_left, 0u);
  EXPECT_EQ(s.st()->comp_buf_len, 2u);
  call_result f = s.flush(1);
  EXPECT_EQ(f.ret, FAILED);
  EXPECT_EQ(f.err, E2BIG);
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(s.st()->comp_buf_len, 2u);
  f = s.flush(2);
  EXPECT_EQ(f.ret, 0u);
  EXPECT_EQ(f.out, "ab");
}

// A later read that fails ends an attempt: its first character goes on
// alone, and values held from an earlier call go out first, in the order
// of the text, as one call over the whole text writes them.
TEST(CompositionHeld, FailedLaterReadReleasesEarlierValuesInOrder) {
  engine_state s(&ucs4le_desc, &euckr_desc, [](generic_iconv_state &st) {
    st.comp_table = COMPOSE_LONG_FIRST;
    st.comp_len = 4;
  });
  ASSERT_EQ(s.convert(ucs4le_text("a")).ret, 0u);
  ASSERT_EQ(s.st()->comp_buf_len, 1u);
  call_result r = s.convert(ucs4le_text("b") + ucs4le({0xD800}));
  EXPECT_EQ(r.ret, FAILED);
  EXPECT_EQ(r.err, EILSEQ);
  EXPECT_EQ(r.out, "ab");
  EXPECT_EQ(r.in_left, 4u);
  EXPECT_EQ(s.st()->comp_buf_len, 0u);
  EXPECT_EQ(s.flush().out, "");
}

TEST(CompositionHeld, ResetWithoutOutputAreaKeepsThem) {
  engine_state s(&ucs4le_desc, &euckr_desc, [](generic_iconv_state &st) {
    st.comp_table = COMPOSE_LONG_FIRST;
    st.comp_len = 4;
  });
  ASSERT_EQ(s.convert(ucs4le_text("ab")).ret, 0u);
  ASSERT_EQ(_icv_iconv(s.st(), nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(s.st()->comp_buf_len, 2u);
  EXPECT_EQ(s.convert(ucs4le_text("c")).out, "\xB0\xA2");
}

// Values held for a composition come before a hex sequence that follows
// them: they go out when the sequence breaks the composition, and the
// sequence is gathered after them.
TEST(CompositionHeld, HexSequenceAfterThemKeepsTheOrder) {
  engine_state s(&ucs4le_desc, &euckr_desc, [](generic_iconv_state &st) {
    st.comp_table = COMPOSE_LONG_FIRST;
    st.comp_len = 4;
    st.flags = CONV_UNHEX_ILLEGAL;
  });
  ASSERT_EQ(s.convert(ucs4le_text("ab")).ret, 0u);
  ASSERT_EQ(s.st()->comp_buf_len, 2u);
  call_result r = s.convert(ucs4le_text("I"));
  EXPECT_EQ(r.ret, 0u);
  EXPECT_EQ(r.out, "ab");
  EXPECT_EQ(s.st()->comp_buf_len, 0u);
  ASSERT_EQ(s.st()->hex_seq_count, 1u);
  call_result part = s.flush(0);
  EXPECT_EQ(part.err, E2BIG);
  EXPECT_EQ(s.st()->hex_seq_count, 1u);
  call_result f = s.flush();
  EXPECT_EQ(f.ret, 0u);
  EXPECT_EQ(f.out, "I");
  // Split anywhere, the text "abIL--41" gives what one call gives.
  for (size_t cut = 0; cut <= 8; cut++) {
    engine_state t(&ucs4le_desc, &euckr_desc, [](generic_iconv_state &st) {
      st.comp_table = COMPOSE_LONG_FIRST;
      st.comp_len = 4;
      st.flags = CONV_UNHEX_ILLEGAL;
    });
    const std::string text = ucs4le_text("abIL--41");
    std::string out = t.convert(text.substr(0, 4 * cut)).out;
    out += t.convert(text.substr(4 * cut)).out;
    out += t.flush().out;
    EXPECT_EQ(out, "abA") << cut;
  }
}

const comp_entry EXPAND[] = {
    {{'e', 0xB0A1, 'x', 0}, 3, EXPAND_1},
    {{0, 0, 0, 0}, 0, EXPAND_2},
    {{'d', 'u', 'p', 0}, 3, EXPAND_1},
};

class Expansion : public ::testing::TestWithParam<call_row> {};

TEST_P(Expansion, Output) {
  const call_row &p = GetParam();
  engine_state s(&ucs4le_desc, &euckr_desc, [](generic_iconv_state &st) {
    st.inc_to_inc = direct;
    st.comp_table = EXPAND;
    st.comp_len = 3;
    st.comp_kind = 1;
  });
  expect_result(s.convert(p.in, p.room), p);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Expansion,
    ::testing::Values(call_row{"first_entry_with_the_code", 0, ucs4le_text("E"), 64, 0, 0,
                               "e\xB0\xA1x", 4},
                      call_row{"amid_text", 0, ucs4le_text("xEx"), 64, 0, 0, "ye\xB0\xA1xy", 12},
                      call_row{"empty_sequence", 0, ucs4le_text("xFx"), 64, 0, 0, "yy", 12},
                      call_row{"no_entry", 0, ucs4le_text("xGx"), 64, 0, 0, "yy", 12},
                      call_row{"exact_room", 0, ucs4le_text("E"), 4, 0, 0, "e\xB0\xA1x", 4},
                      call_row{"one_byte_short", 0, ucs4le_text("xE"), 4, FAILED, E2BIG, "y", 4}),
    by_name());

// Without an item table of kind 1 the code goes to the writer unchanged.
TEST(ExpansionOff, CodeGoesToTheWriter) {
  unsigned char direct_bytes[8];
  generic_iconv_state probe{};
  const int n = euckr_desc.output_char(&probe, EXPAND_1, direct_bytes, sizeof direct_bytes);
  for (int kind : {0, 2}) {
    SCOPED_TRACE(kind);
    engine_state s(&ucs4le_desc, &euckr_desc, [kind](generic_iconv_state &st) {
      st.inc_to_inc = direct;
      st.comp_table = EXPAND + 2;
      st.comp_len = 1;
      st.comp_kind = kind;
    });
    call_result r = s.convert(ucs4le_text("E"));
    if (n > 0) {
      EXPECT_EQ(r.out, std::string(reinterpret_cast<char *>(direct_bytes), static_cast<size_t>(n)));
    } else {
      EXPECT_EQ(r.out, "");
    }
  }
}

int direct_l_expands(uint32_t *out, uint32_t inc) {
  *out = inc == 'L' ? EXPAND_1 : inc;
  return 1;
}

// The flush writes held characters with the same expansion.
TEST(ExpansionHeld, FlushExpands) {
  engine_state s(&ucs4le_desc, &euckr_desc, [](generic_iconv_state &st) {
    st.inc_to_inc = direct_l_expands;
    st.comp_table = EXPAND;
    st.comp_len = 3;
    st.comp_kind = 1;
    st.flags = CONV_UNHEX_ILLEGAL;
  });
  ASSERT_EQ(s.convert(ucs4le_text("IL")).ret, 0u);
  call_result short_room = s.flush(4);
  EXPECT_EQ(short_room.err, E2BIG);
  EXPECT_EQ(short_room.out, "");
  EXPECT_EQ(s.flush(5).out, "Ie\xB0\xA1x");
}

// Descriptors built from the module's own, to watch the engine's use of the
// optional private-data operations and of writers that fail for a reason
// other than room.
struct journal {
  int saves = 0;
  int restores = 0;
};
journal source_log, target_log;

int init_counter(void **udata) {
  if (*udata == nullptr)
    *udata = calloc(1, sizeof(int));
  return 1;
}
void save_source(void *) { source_log.saves++; }
void restore_source(void *) { source_log.restores++; }
void save_target(void *) { target_log.saves++; }
void restore_target(void *) { target_log.restores++; }

// Fails on 'L' with EIO, writes everything else as EUC-KR does.
int output_failing_on_l(generic_iconv_state *st, uint32_t inc, unsigned char *out, size_t room) {
  if (inc == 'L') {
    st->err = EIO;
    return 0;
  }
  return euckr_desc.output_char(st, inc, out, room);
}

const encoding_desc &watched_source() {
  static const encoding_desc d = [] {
    encoding_desc e = ucs4le_desc;
    e.save_udata = save_source;
    e.restore_udata = restore_source;
    return e;
  }();
  return d;
}

const encoding_desc &watched_target() {
  static const encoding_desc d = [] {
    encoding_desc e = euckr_desc;
    e.init_udata = init_counter;
    e.save_udata = save_target;
    e.restore_udata = restore_target;
    e.output_char = output_failing_on_l;
    return e;
  }();
  return d;
}

struct journal_case {
  call_row call;
  journal source, target;
};

void PrintTo(const journal_case &c, std::ostream *os) { *os << c.call.name; }

class PrivateData : public ::testing::TestWithParam<journal_case> {};

// A checkpoint of the source before every character, of the target before
// every output step; back to them when a character is not consumed.
TEST_P(PrivateData, CheckpointsAndFailedWrites) {
  const journal_case &p = GetParam();
  engine_state s(&watched_source(), &watched_target(),
                 [&](generic_iconv_state &st) { st.flags = p.call.flags; });
  source_log = {};
  target_log = {};
  expect_result(s.convert(p.call.in, p.call.room), p.call);
  EXPECT_EQ(source_log.saves, p.source.saves);
  EXPECT_EQ(source_log.restores, p.source.restores);
  EXPECT_EQ(target_log.saves, p.target.saves);
  EXPECT_EQ(target_log.restores, p.target.restores);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateData,
    ::testing::Values(
        journal_case{
            call_row{"converted", 0, ucs4le_text("AB"), 64, 0, 0, "AB", 8}, {2, 0}, {2, 0}},
        journal_case{
            call_row{"mark_has_no_output_step", 0, ucs4le({0xFEFF, 'A'}), 64, 0, 0, "A", 8},
            {2, 0},
            {1, 0}},
        journal_case{call_row{"illegal_stop", 0, ucs4le({'A', 0xD800}), 64, FAILED, EILSEQ, "A", 4},
                     {2, 1},
                     {1, 0}},
        journal_case{call_row{"no_room", 0, ucs4le({'A', 0xAC00}), 2, FAILED, E2BIG, "A", 4},
                     {2, 1},
                     {2, 1}},
        journal_case{call_row{"room_used_up", 0, ucs4le_text("AB"), 1, FAILED, E2BIG, "A", 4},
                     {1, 0},
                     {1, 0}},
        // A write that fails for another reason is undone, the character
        // is committed all the same and the status stops the call at the
        // next character.
        journal_case{call_row{"other_failure_last", 0, ucs4le_text("AL"), 64, FAILED, EIO, "A", 8},
                     {2, 1},
                     {2, 1}},
        journal_case{call_row{"other_failure_amid", 0, ucs4le_text("ALB"), 64, FAILED, EIO, "A", 8},
                     {3, 1},
                     {2, 1}},
        journal_case{call_row{"other_failure_in_replacement", CONV_HEX_ILLEGAL, ucs4le({0xD800}),
                              64, FAILED, EIO, "", 4},
                     {1, 1},
                     {1, 1}}),
    [](const ::testing::TestParamInfo<journal_case> &info) { return info.param.call.name; });

// Held characters whose write fails for a reason other than room are lost;
// the flush goes on and succeeds.
TEST(PrivateDataHeld, OtherWriteFailureDropsHeldCharacters) {
  engine_state s(&watched_source(), &watched_target(),
                 [](generic_iconv_state &st) { st.flags = CONV_UNHEX_ILLEGAL; });
  ASSERT_EQ(s.convert(ucs4le_text("IL-")).ret, 0u);
  source_log = {};
  target_log = {};
  call_result f = s.flush();
  EXPECT_EQ(f.ret, 0u);
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(s.st()->hex_seq_count, 0u);
  EXPECT_EQ(s.st()->err, 0);
  EXPECT_EQ(source_log.restores, 1);
  EXPECT_EQ(target_log.restores, 1);
  EXPECT_EQ(s.flush().out, "");
}

TEST(PrivateDataHeld, OtherWriteFailureLosesBrokenSequence) {
  engine_state s(&watched_source(), &watched_target(),
                 [](generic_iconv_state &st) { st.flags = CONV_UNHEX_ILLEGAL; });
  ASSERT_EQ(s.convert(ucs4le_text("IL")).ret, 0u);
  call_result r = s.convert(ucs4le_text("x"));
  EXPECT_EQ(r.ret, 0u);
  EXPECT_EQ(r.out, "x");
  EXPECT_EQ(s.st()->hex_seq_count, 0u);
}

int direct_refuses_all_but_ascii(uint32_t *out, uint32_t inc) {
  if (inc >= 0x80)
    return 0;
  *out = inc;
  return 1;
}

// A character judged by the direct converter whose source has no UCS-4
// form for it: transliteration cannot decide and the default is taken.
TEST(DirectConverterCalls, NoUcs4FormMeansNoTransliteration) {
  engine_state s(&euckr_desc, &ucs4le_desc, [](generic_iconv_state &st) {
    st.inc_to_inc = direct_refuses_all_but_ascii;
    st.flags = CONV_TRANSLIT;
  });
  s.st()->translit_fn = translit_k;
  translit_seen = {0xDEAD};
  // A2FE: well-formed EUC-KR in a cell that KS X 1001 leaves empty.
  call_result r = s.convert("A\xA2\xFE"
                            "B");
  EXPECT_EQ(r.ret, 2u);
  EXPECT_EQ(r.out, ucs4le_text("A?B"));
  EXPECT_EQ(translit_seen, std::vector<uint32_t>{0xDEAD});
  // One that has a UCS-4 form is offered.
  call_result k = s.convert("\xB0\xA1");
  EXPECT_EQ(k.out, ucs4le_text("k"));
  EXPECT_EQ(translit_seen, std::vector<uint32_t>{0xAC00});
}

int direct_refuses_all(uint32_t *, uint32_t) { return 0; }

TEST(HookChecksDeathTest, BrokenInvariantsAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        engine_state s(&ucs4le_desc, &euckr_desc, [](generic_iconv_state &st) {
          st.comp_table = COMPOSE_LONG_FIRST;
          st.comp_len = 0;
        });
        s.convert(ucs4le_text("a"));
      },
      "compose_match.*buf_len && comp_len && inc");
  // A held character that does not convert.
  EXPECT_DEATH(
      {
        engine_state s(&ucs4le_desc, &euckr_desc, [](generic_iconv_state &st) {
          st.inc_to_inc = direct_refuses_all;
          st.flags = CONV_UNHEX_ILLEGAL;
        });
        s.convert(ucs4le_text("IL"));
        s.flush();
      },
      "incs_to_incs.*ret_len > 0");
  // A composition held between the same encoding.
  EXPECT_DEATH(
      {
        engine_state s(&ucs4le_desc, &ucs4le_desc, [](generic_iconv_state &st) {
          st.comp_table = COMPOSE_LONG_FIRST;
          st.comp_len = 4;
        });
        s.convert(ucs4le_text("ab"));
        s.flush();
      },
      "generic_iconv_reset.*st->from_enc != st->to_enc");
}

// A state may supply the bytes that a hex replacement spells; they serve
// the next character that goes through the output step, and only it.
TEST(SuppliedCharacterBytes, SpelledInsteadOfTheInput) {
  struct row {
    const char *name;
    uint32_t flags;
    std::string in;
    size_t room;
    std::string out;
    size_t left_after; // char_bytes_len afterwards
  };
  const std::string ab = spell("IL--", bytes({0xAB, 0xCD}));
  for (const row &w : {
           row{"illegal", CONV_HEX_ILLEGAL, ucs4le({0xD800, 0xD800}), 256,
               ab + spell("IL--", ucs4le({0xD800})), 0},
           row{"non_id", CONV_HEX_NON_ID, ucs4le({0xE9}), 256, spell("NI--", bytes({0xAB, 0xCD})),
               0},
           // A converted character clears them too.
           row{"after_converted", CONV_HEX_ILLEGAL, ucs4le({'A', 0xD800}), 256,
               "A" + spell("IL--", ucs4le({0xD800})), 0},
           // A mark writes nothing and leaves them for the next character.
           row{"after_mark", CONV_HEX_ILLEGAL, ucs4le({0xFEFF, 0xD800}), 256, ab, 0},
           // A character that did not fit is not committed: they stay.
           row{"no_room", CONV_HEX_ILLEGAL, ucs4le({0xD800}), 11, "", 2},
       }) {
    SCOPED_TRACE(w.name);
    engine_state s(&ucs4le_desc, &euckr_desc, [&](generic_iconv_state &st) {
      st.flags = w.flags;
      st.char_bytes[0] = 0xAB;
      st.char_bytes[1] = 0xCD;
      st.char_bytes_len = 2;
    });
    call_result r = s.convert(w.in, w.room);
    EXPECT_EQ(r.out, w.out);
    EXPECT_EQ(s.st()->char_bytes_len, w.left_after);
  }
}

// This module's open installs none of the hooks, and nothing a conversion
// does installs one later.
TEST(ModuleState, HooksStayOff) {
  conversion c(0x7F03 | 0x8000);
  ASSERT_TRUE(c.ok());
  auto hooks_off = [&] {
    const generic_iconv_state &st = *c.st();
    EXPECT_EQ(st.aux_word, 0);
    EXPECT_EQ(st.comp_kind, 0);
    EXPECT_EQ(st.comp_table, nullptr);
    EXPECT_EQ(st.comp_len, 0u);
    EXPECT_EQ(st.comp_buf_len, 0u);
    EXPECT_EQ(st.inc_to_inc, nullptr);
    EXPECT_EQ(st.from_wchar, 0);
    EXPECT_EQ(st.to_wchar, 0);
    EXPECT_EQ(st.char_bytes_len, 0u);
    for (unsigned char b : st.char_bytes)
      EXPECT_EQ(b, 0);
  };
  EXPECT_EQ(c.st()->err, 0);
  EXPECT_EQ(c.st()->non_id_count, 0u);
  EXPECT_EQ(c.st()->hex_seq_count, 0u);
  EXPECT_EQ(c.st()->flags, 0x7F03u | 0x8000u);
  hooks_off();
  c.convert(ucs4le({'A', 0xD800, 0xE9, 0xFEFF, 0, 0xAC00}) + ucs4le_text("IL--41IL-"), 7);
  c.convert(ucs4le_text("IL--41NI") + bytes({1, 2}));
  c.flush(1);
  c.flush();
  c.set_flags(0);
  c.convert(ucs4le({0xE9, 0xD800}));
  hooks_off();
}

} // namespace
