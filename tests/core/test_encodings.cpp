// SPDX-License-Identifier: MIT
// The two encodings' operations, called through the exported descriptors.
#include <gtest/gtest.h>

#include <cstring>

#include "conv_test_util.h"
#include "euckr.h"
#include "ucs_common.h"

using namespace testutil;

namespace {

// One input to a read operation and what it must give. `ret` is the number of bytes the read
// claims, and an illegal sequence still claims some (4 for UCS-4LE, 1 for EUC-KR), while an
// incomplete one claims 0 with EINVAL.
struct read_case {
  std::string in;
  int ret;
  int err;
  uint32_t inc; // meaningful when err is 0
};

// All fields but the two descriptors are zero and the engine's open is not run, so a test that
// needs per-encoding data must set it itself.
generic_iconv_state fresh_state(const encoding_desc *from, const encoding_desc *to) {
  generic_iconv_state st;
  std::memset(&st, 0, sizeof(st));
  st.from_enc = from;
  st.to_enc = to;
  return st;
}

// Each case gets a new state, so `err` starts at 0, but `udata` belongs to the caller and carries
// over from case to case.
void expect_read(const encoding_desc &desc, const read_case &c, void *udata) {
  generic_iconv_state st = fresh_state(&desc, &euckr_desc);
  st.from_enc_udata = udata;
  uint32_t inc = 0xDEADBEEF;
  int r =
      desc.read_char(&st, reinterpret_cast<const unsigned char *>(c.in.data()), c.in.size(), &inc);
  EXPECT_EQ(r, c.ret);
  EXPECT_EQ(st.err, c.err);
  // On an error the operation must leave `inc` alone: the sentinel has to survive, and the case's
  // own `inc` is ignored.
  EXPECT_EQ(inc, c.err ? 0xDEADBEEFu : c.inc);
}

TEST(Ucs4, Read) {
  // FF FE 00 00 is U+FEFF in little-endian order and reads as the marker 0xFFFFFFFF; its
  // byte-swapped form, 0xFFFE0000, is illegal. Surrogates, U+FFFE, U+FFFF and values from
  // 0x80000000 are refused, yet 0x110000 and 0x7FFFFFFF pass, so the reader does not stop at the
  // Unicode limit.
  const read_case cases[] = {
      {bytes({0x41, 0, 0, 0}), 4, 0, 0x41},
      {bytes({0, 0, 0, 0}), 4, 0, 0},
      {bytes({0xFF, 0xFE, 0, 0}), 4, 0, 0xFFFFFFFF},
      {bytes({0, 0, 0xFE, 0xFF}), 4, EILSEQ, 0},
      {bytes({0, 0xD8, 0, 0}), 4, EILSEQ, 0},
      {bytes({0xFF, 0xDF, 0, 0}), 4, EILSEQ, 0},
      {bytes({0xFE, 0xFF, 0, 0}), 4, EILSEQ, 0},
      {bytes({0xFF, 0xFF, 0, 0}), 4, EILSEQ, 0},
      {bytes({0, 0xE0, 0, 0}), 4, 0, 0xE000},
      {bytes({0xFD, 0xFF, 0, 0}), 4, 0, 0xFFFD},
      {bytes({0, 0, 0x11, 0}), 4, 0, 0x110000},
      {bytes({0xFF, 0xFF, 0xFF, 0x7F}), 4, 0, 0x7FFFFFFF},
      {bytes({0, 0, 0, 0x80}), 4, EILSEQ, 0},
      {bytes({0x41, 0, 0}), 0, EINVAL, 0},
      {bytes({0x41}), 0, EINVAL, 0},
  };
  void *udata = nullptr;
  ASSERT_EQ(ucs4le_desc.init_udata(&udata), 1);
  for (const read_case &c : cases)
    expect_read(ucs4le_desc, c, udata);
  // The cases share one block, so this looks at what all the reads together left in its low twelve
  // bits. The higher bits are masked off because init does not promise to clear them.
  EXPECT_EQ(*static_cast<uint32_t *>(udata) & 0xFFFu, 0x111u);
  free(udata);
}

// Given a null pointer init allocates a block, which the caller frees; given an existing one it
// reuses it and clears the low twelve bits only, so 0xABCDE111 becomes 0xABCDE000.
TEST(Ucs4, InitKeepsTheBlockAndClearsOnlyItsFields) {
  void *udata = nullptr;
  ASSERT_EQ(ucs4le_desc.init_udata(&udata), 1);
  ASSERT_NE(udata, nullptr);
  void *first = udata;
  *static_cast<uint32_t *>(udata) = 0xABCDE111u;
  ASSERT_EQ(ucs4le_desc.init_udata(&udata), 1);
  EXPECT_EQ(udata, first);
  EXPECT_EQ(*static_cast<uint32_t *>(udata), 0xABCDE000u);
  free(udata);
}

TEST(Ucs4, WriteAndIdentityConversions) {
  generic_iconv_state st = fresh_state(&ucs4le_desc, &ucs4le_desc);
  unsigned char out[8];
  std::memset(out, 0xEE, sizeof(out));
  EXPECT_EQ(ucs4le_desc.output_char(&st, 0xAC00, out, 4), 4);
  // Comparing five bytes shows that the write stopped after four: the fifth still holds the 0xEE
  // fill.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 5), bytes({0, 0xAC, 0, 0, 0xEE}));
  EXPECT_EQ(ucs4le_desc.output_char(&st, 0x41, out, 3), 0);
  EXPECT_EQ(st.err, E2BIG);

  // Lengths here count bytes, not characters, so one code point gives 4.
  uint32_t ucs4[8] = {};
  size_t len = 0;
  EXPECT_EQ(ucs4le_desc.inc_to_ucs4(ucs4, &len, 0x1F600), 4);
  EXPECT_EQ(ucs4[0], 0x1F600u);
  EXPECT_EQ(len, 4u);
  len = 99;
  // The byte order mark's marker has no character behind it: the result is -1 and `len` keeps its
  // old value.
  EXPECT_EQ(ucs4le_desc.inc_to_ucs4(ucs4, &len, 0xFFFFFFFF), -1);
  EXPECT_EQ(len, 99u);
  uint32_t inc = 0;
  const uint32_t v = 0x10FFFF;
  EXPECT_EQ(ucs4le_desc.ucs4_to_inc(&inc, &v, 4), 4);
  EXPECT_EQ(inc, 0x10FFFFu);
}

TEST(Ucs4, HexDigits) {
  // '/' and ':' sit just outside '0' to '9'. 0x10030 has the low 16 bits of '0', so a conversion
  // that cut the value down before testing it would wrongly accept it.
  const std::pair<uint32_t, int> cases[] = {{'0', 0},  {'9', 9},  {'A', 10},     {'F', 15},
                                            {'a', 10}, {'f', 15}, {'G', -1},     {'g', -1},
                                            {'/', -1}, {':', -1}, {0x10030, -1}, {0xFF10, -1}};
  for (auto [c, v] : cases) {
    EXPECT_EQ(ucs4le_desc.hex_to_int(c), v) << c;
    EXPECT_EQ(euckr_desc.hex_to_int(c), v) << c;
  }
}

// A byte that cannot begin a character is illegal alone, wherever it
// stands; so is a lead byte whose follower cannot end one, and the follower
// is read afresh.  Only a lead byte at the end is incomplete.
TEST(EucKr, Read) {
  // A2 E8 reads without error although ToUnicode finds no character for it: reading checks byte
  // ranges only, and the mapping is a separate, later step.
  const read_case cases[] = {
      {bytes({0x41}), 1, 0, 0x41},         {bytes({0xB0, 0xA1}), 2, 0, 0xB0A1},
      {bytes({0xB0}), 0, EINVAL, 0},       {bytes({0x80}), 1, EILSEQ, 0},
      {bytes({0xFF}), 1, EILSEQ, 0},       {bytes({0xA0}), 1, EILSEQ, 0},
      {bytes({0x80, 0x41}), 1, EILSEQ, 0}, {bytes({0xB0, 0x41}), 1, EILSEQ, 0},
      {bytes({0xB0, 0xFF}), 1, EILSEQ, 0}, {bytes({0xB0, 0xA0}), 1, EILSEQ, 0},
      {bytes({0xB0, 0x80}), 1, EILSEQ, 0}, {bytes({0xA0, 0xA1}), 1, EILSEQ, 0},
      {bytes({0xC9, 0xA1}), 2, 0, 0xC9A1}, {bytes({0xFE, 0xFE}), 2, 0, 0xFEFE},
      {bytes({0xA1, 0xA1}), 2, 0, 0xA1A1}, {bytes({0xA2, 0xE8}), 2, 0, 0xA2E8},
  };
  for (const read_case &c : cases)
    expect_read(euckr_desc, c, nullptr);
}

TEST(EucKr, Write) {
  generic_iconv_state st = fresh_state(&ucs4le_desc, &euckr_desc);
  unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // The number of bytes follows from the size of the value, high byte first: 0 takes one byte,
  // 0xB0A1 two and 0x123456 three.
  EXPECT_EQ(euckr_desc.output_char(&st, 0, out, 4), 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0xEE);
  EXPECT_EQ(euckr_desc.output_char(&st, 0xB0A1, out, 1), 0);
  EXPECT_EQ(st.err, E2BIG);
  // With too little room nothing is written, not even the lead byte: the 0 from the first write is
  // still there.
  EXPECT_EQ(out[0], 0);
  // Cleared by hand so that the last check shows the later writes raise no error.
  st.err = 0;
  EXPECT_EQ(euckr_desc.output_char(&st, 0xB0A1, out, 2), 2);
  EXPECT_EQ(out[0], 0xB0);
  EXPECT_EQ(out[1], 0xA1);
  EXPECT_EQ(euckr_desc.output_char(&st, 0x123456, out, 4), 3);
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[2], 0x56);
  EXPECT_EQ(st.err, 0);
}

TEST(EucKr, FromUnicode) {
  // Several characters can share one code: 0xAC00 and 0x3400 both give 0xB0A1. The range from
  // 0x3400 holds 25 rows of 94, so 0x3D2D (offset 2349) is the last, 0xC8FE, and 0x3D2E has no
  // mapping. From 0xF700 two rows follow: offset 93 ends row 0xC9, offset 94 starts row 0xFE, and
  // 0xF7BC lies past both. The -1 marks no mapping; the signed 64-bit type keeps it apart from any
  // 32-bit code.
  const std::pair<uint32_t, int64_t> cases[] = {
      {0x41, 0x41},     {0x00, 0x00},     {0x80, -1},       {0xA0, -1},       {0xA1, 0xA2AE},
      {0xFFE6, 0xA3DC}, {0xFFE7, -1},     {0x10000, -1},    {0xAC00, 0xB0A1}, {0x3400, 0xB0A1},
      {0xD7A3, -1},     {0x3D2D, 0xC8FE}, {0x3D2E, -1},     {0x3164, 0xA4D4}, {0x20AC, 0xA2E6},
      {0xAE, 0xA2E7},   {0xB7, 0xA1A4},   {0x2014, -1},     {0x30FB, -1},     {0xB894, 0xC9FA},
      {0xCB2C, 0xC9FE}, {0xF700, 0xC9A1}, {0xF75D, 0xC9FE}, {0xF759, 0xC9FA}, {0xF75E, 0xFEA1},
      {0xF7BB, 0xFEFE}, {0xF7BC, -1},     {0xF8FF, -1},     {0xE000, -1},     {0xFFFD, -1},
      {0x327E, -1},     {0x110000, -1},
  };
  for (auto [u, expect] : cases) {
    uint32_t inc = 0xDEADBEEF;
    int r = euckr_desc.ucs4_to_inc(&inc, &u, 4);
    if (expect < 0) {
      // No mapping is reported as 0, with the output untouched and no errno value involved.
      EXPECT_EQ(r, 0) << std::hex << u;
      EXPECT_EQ(inc, 0xDEADBEEFu);
    } else {
      EXPECT_EQ(r, 4) << std::hex << u;
      EXPECT_EQ(inc, static_cast<uint32_t>(expect)) << std::hex << u;
    }
  }
}

TEST(EucKr, ToUnicode) {
  // Where codes are shared the way back picks one character, so a round trip need not return its
  // input: 0xC9FA gives 0xB894, not 0xF759, and 0xB0A1 gives 0xAC00, not 0x3400.
  const std::pair<uint32_t, int64_t> cases[] = {
      {0x41, 0x41},     {0xB0A1, 0xAC00}, {0xC8FE, 0xD79D}, {0xC9A1, 0xF700}, {0xC9F9, 0xF758},
      {0xC9FA, 0xB894}, {0xC9FE, 0xCB2C}, {0xFEA1, 0xF75E}, {0xFEFE, 0xF7BB}, {0xA4D4, 0x3164},
      {0xA1A0, -1},     {0xA2E8, -1},     {0xADA1, -1},     {0xA2AE, 0xA1},
  };
  for (auto [inc, expect] : cases) {
    uint32_t ucs4[8] = {0xDEADBEEF};
    size_t len = 0;
    int r = euckr_desc.inc_to_ucs4(ucs4, &len, inc);
    if (expect < 0) {
      EXPECT_EQ(r, 0) << std::hex << inc;
      EXPECT_EQ(ucs4[0], 0xDEADBEEFu);
    } else {
      EXPECT_EQ(r, 4) << std::hex << inc;
      EXPECT_EQ(len, 4u);
      EXPECT_EQ(ucs4[0], static_cast<uint32_t>(expect)) << std::hex << inc;
    }
  }
}

TEST(Descriptors, Slots) {
  // The texts are stored as 32-bit code points and their lengths count bytes: 4 for "?" and 16 for
  // each four-character prefix.
  const uint32_t q[] = {'?'}, ni[] = {'N', 'I', '-', '-'}, il[] = {'I', 'L', '-', '-'};
  for (const encoding_desc *d : {&ucs4le_desc, &euckr_desc}) {
    ASSERT_EQ(d->non_id_chars_len, 4u);
    EXPECT_EQ(std::memcmp(d->non_id_chars, q, 4), 0);
    ASSERT_EQ(d->non_id_prefix_len, 16u);
    EXPECT_EQ(std::memcmp(d->non_id_prefix, ni, 16), 0);
    ASSERT_EQ(d->illegal_prefix_len, 16u);
    EXPECT_EQ(std::memcmp(d->illegal_prefix, il, 16), 0);
    EXPECT_EQ(d->save_udata, nullptr);
    EXPECT_EQ(d->restore_udata, nullptr);
    EXPECT_EQ(d->output_reset, nullptr);
  }
  EXPECT_NE(ucs4le_desc.init_udata, nullptr);
  // EUC-KR keeps no data of its own, which is why its read cases pass a null `udata`.
  EXPECT_EQ(euckr_desc.init_udata, nullptr);
  EXPECT_EQ(ucs4le_desc.read_wchar, nullptr);
  EXPECT_EQ(ucs4le_desc.output_wchar, nullptr);
  EXPECT_NE(euckr_desc.read_wchar, nullptr);
  EXPECT_NE(euckr_desc.output_wchar, nullptr);
}

TEST(Ucs4ToUcs4, RunsThroughTheLoop) {
  // The engine with the same descriptor on both sides copies incs unchanged.
  generic_iconv_state st = fresh_state(&ucs4le_desc, &ucs4le_desc);
  ASSERT_EQ(_generic_iconv_open(&st), 1);
  std::string in = ucs4le({0xFEFF, 0x41, 0x1F600, 0x110000});
  const char *ip = in.data();
  size_t il = in.size();
  char out[32];
  char *op = out;
  size_t ol = sizeof(out);
  EXPECT_EQ(_generic_iconv(&st, &ip, &il, &op, &ol), 0u);
  // The leading byte order mark is dropped without counting as a substitution: 16 bytes go in, 12
  // come out and the result is 0.
  EXPECT_EQ(std::string(out, static_cast<size_t>(op - out)), ucs4le({0x41, 0x1F600, 0x110000}));
  // Close must pair with the open above, but it does not free the state itself, which lives on the
  // stack here.
  _generic_iconv_close(&st);
}

} // namespace
