// SPDX-License-Identifier: MIT
// Flush and reset: what a call without input writes and what it leaves.
#include <gtest/gtest.h>

#include "conv_test_util.h"

using namespace testutil;

namespace {

// Zero room is an error only when something has to be written, so this must not end in E2BIG.
TEST(Flush, NothingHeldWritesNothingEvenWithoutRoom) {
  conversion cv;
  call_result r = cv.flush(0);
  EXPECT_EQ(r.ret, 0u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.out_left, 0u);
}

TEST(Flush, NullInbufAndPointerToNullAreTheSame) {
  for (bool null_inbuf : {true, false}) {
    conversion cv(CONV_UNHEX_NON_ID);
    // With this flag "NI-" may be the start of a hex sequence, so it is held in the state until
    // the flush writes it.
    cv.convert(ucs4le_text("NI-"));
    char buf[8];
    char *op = buf;
    size_t ol = sizeof(buf);
    const char *nothing = nullptr;
    size_t r = _icv_iconv(cv.cd(), null_inbuf ? nullptr : &nothing, nullptr, &op, &ol);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(op - buf)), "NI-");
    // Three of the eight bytes are used.
    EXPECT_EQ(ol, 5u);
  }
}

TEST(Flush, HeldCharactersAllOrNothing) {
  conversion cv(CONV_UNHEX_ILLEGAL);
  cv.convert(ucs4le_text("IL-"));
  // Two bytes cannot take the three held characters. Nothing is written and the count stays 3, so
  // the caller can retry with more room.
  call_result small = cv.flush(2);
  EXPECT_EQ(small.ret, FAILED);
  EXPECT_EQ(small.err, E2BIG);
  EXPECT_EQ(small.out, "");
  EXPECT_EQ(small.out_left, 2u);
  EXPECT_EQ(cv.st()->hex_seq_count, 3u);
  call_result fits = cv.flush(3);
  EXPECT_EQ(fits.ret, 0u);
  EXPECT_EQ(fits.out, "IL-");
  EXPECT_EQ(cv.st()->hex_seq_count, 0u);
  EXPECT_EQ(cv.st()->err, 0);
}

// Without an output area the call succeeds but has nowhere to write. Dropping the held characters
// here would lose text, so both forms must leave them for a later flush.
TEST(Flush, ResetWithoutOutputAreaKeepsHeldCharacters) {
  conversion cv(CONV_UNHEX_NON_ID);
  cv.convert(ucs4le_text("NI"));
  for (bool null_outbuf : {true, false}) {
    char *nothing = nullptr;
    errno = 0;
    EXPECT_EQ(_icv_iconv(cv.cd(), nullptr, nullptr, null_outbuf ? nullptr : &nothing, nullptr), 0u);
    EXPECT_EQ(cv.st()->hex_seq_count, 2u);
  }
  EXPECT_EQ(cv.flush().out, "NI");
}

TEST(Flush, AfterE2bigConversionWritesHeldOnce) {
  conversion cv(CONV_UNHEX_ILLEGAL);
  cv.convert(ucs4le_text("IL"));
  // Breaking the sequence needs room for the held "IL" first.
  call_result r = cv.convert(ucs4le_text("x"), 1);
  EXPECT_EQ(r.ret, FAILED);
  EXPECT_EQ(r.err, E2BIG);
  // Since "x" was not consumed and "IL" is still held, the flush can write "IL" without loss or
  // repetition.
  EXPECT_EQ(r.consumed, 0u);
  call_result f = cv.flush(8);
  EXPECT_EQ(f.ret, 0u);
  EXPECT_EQ(f.out, "IL");
  EXPECT_EQ(cv.flush(8).out, "");
}

TEST(Flush, ResetClearsTheByteOrderStateAndErr) {
  conversion cv;
  cv.convert(ucs4le({0x41}));
  auto *word = static_cast<uint32_t *>(cv.st()->from_enc_udata);
  ASSERT_NE(word, nullptr);
  // The first character sets the low twelve bits of this word. The flush must zero them in place,
  // because the block stays with the open conversion.
  EXPECT_EQ(*word & 0xFFFu, 0x111u);
  cv.convert(ucs4le({0xD800}));
  EXPECT_EQ(cv.st()->err, EILSEQ);
  EXPECT_EQ(cv.flush().ret, 0u);
  EXPECT_EQ(cv.st()->err, 0);
  EXPECT_EQ(cv.st()->from_enc_udata, word) << "the block is kept";
  EXPECT_EQ(*word & 0xFFFu, 0u);
  // The conversion must still work after the reset: U+AC00 gives B0 A1.
  EXPECT_EQ(cv.convert(ucs4le({0xAC00})).out, bytes({0xB0, 0xA1}));
}

TEST(Flush, IgnoresInbytesleftAndMovesOnlyByWhatItWrites) {
  conversion cv(CONV_UNHEX_ILLEGAL);
  cv.convert(ucs4le_text("IL--4"));
  size_t bogus = 12345;
  char buf[16];
  char *op = buf;
  size_t ol = sizeof(buf);
  // With a null inbuf the input count has no meaning, so the bogus value must be neither used nor
  // changed.
  EXPECT_EQ(_icv_iconv(cv.cd(), nullptr, &bogus, &op, &ol), 0u);
  EXPECT_EQ(bogus, 12345u);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(op - buf)), "IL--4");
  EXPECT_EQ(ol, sizeof(buf) - 5);
}

} // namespace
