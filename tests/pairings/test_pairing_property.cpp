// SPDX-License-Identifier: MIT
// Properties over every pairing, each module loaded by path.
//
// Caller's choices: for random texts and flag words, how the caller hands
// out output room and input does not change what is written: small rooms
// with retries after E2BIG, and the text in arbitrary pieces, give the
// bytes of one call with ample room followed by a flush.  UCS-4LE%EUC-KR
// is left out with the restoration bits: there a call that breaks held
// characters of a hex sequence writes them all as text and does not look
// for a sequence at its first character.  The texts mix the characters, errors
// and partial eight-byte forms that make a pairing hold values across
// calls.
//
// Lossless round trip: UTF-8 into EUC-KR with illegal input and characters
// without counterpart spelled in hex, then back with both restorations,
// gives the original bytes, for any input without the stated exceptions:
// IL--XX or NI--XX text of its own, the characters that map many to one
// (U+3400..U+3D2D, U+F759..U+F75D, U+FEFF), and HANGUL FILLER followed by
// three jamo that compose a syllable.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>

#include "pairing_util.h"
#include "reference/round_trip_model.h"

namespace {

using pt::FAILED;
using round_trip_model::has_exception;
constexpr auto b = testutil::bytes;

struct pairing {
  const char *name;
  const char *path;
  std::vector<std::string> vocabulary; // source text pieces
  bool rescans_held_hex = true;        // the split of the input never matters
};

const std::vector<std::string> HEX_TEXTS = {
    "A", "z", "4", "-", "I", "L", "N", "IL--41", "NI--c3", "IL--0f", "IL--4", "IL-", "NI--", "IL"};

std::vector<std::string> euckr_vocabulary() {
  std::vector<std::string> v = HEX_TEXTS;
  const std::string filler = "\xA4\xD4", g = "\xA4\xA1", a = "\xA4\xBF";
  for (const std::string &s :
       {filler, g, a, filler + g + a + g, filler + g + a + filler, filler + g, filler + g + a,
        std::string("\xB0\xA1"), std::string("\xC7\xD1"), std::string("\xC9\xA1"),
        std::string("\xC9\xFA"), std::string("\xA4\xA3"), std::string("\xA4\xD5"),
        std::string("\x80"), std::string("\xFF"), std::string("\xB0"), std::string("\xA2\xE8"),
        std::string(1, '\0')})
    v.push_back(s);
  return v;
}

std::vector<std::string> utf8_vocabulary() {
  std::vector<std::string> v = HEX_TEXTS;
  for (uint32_t u : {0xAC00u, 0xD55Cu, 0x3164u, 0x3131u, 0x314Fu, 0xE9u, 0x1F600u, 0xFEFFu, 0x3000u,
                     0x0u, 0xF700u})
    v.push_back(pt::utf8(u));
  for (const std::string &s :
       {b({0x80}), b({0xE0, 0x80}), b({0xED, 0xA0, 0x80}), b({0xC0}), b({0xF4, 0x90, 0x80, 0x80}),
        b({0xE1, 0x80}), b({0xF0, 0x9F}), b({0xFF})})
    v.push_back(s);
  return v;
}

std::vector<std::string> ucs4_vocabulary() {
  std::vector<std::string> v;
  for (const std::string &t : HEX_TEXTS)
    v.push_back(testutil::ucs4le_text(t));
  for (uint32_t u : {0xAC00u, 0x3164u, 0xE9u, 0x1F600u, 0xFEFFu, 0xD800u, 0x110000u, 0u})
    v.push_back(pt::ucs4le(u));
  return v;
}

const std::vector<pairing> &pairings() {
  static const std::vector<pairing> p = {
      {"UCS-4LE%EUC-KR", ICV_TEST_MODULE_UCS4LE_EUCKR, ucs4_vocabulary(), false},
      {"EUC-KR%UCS-4LE", ICV_TEST_MODULE_EUCKR_UCS4LE, euckr_vocabulary()},
      {"EUC-KR%UTF-8", ICV_TEST_MODULE_EUCKR_UTF8, euckr_vocabulary()},
      {"UTF-8%EUC-KR", ICV_TEST_MODULE_UTF8_EUCKR, utf8_vocabulary()},
  };
  return p;
}

constexpr uint32_t BEHAVIOUR_BITS[] = {CONV_SKIP_NUL,    CONV_REPLACE_ILLEGAL, CONV_DISCARD_ILLEGAL,
                                       CONV_HEX_ILLEGAL, CONV_UNHEX_ILLEGAL,   CONV_DISCARD_NON_ID,
                                       CONV_HEX_NON_ID,  CONV_UNHEX_NON_ID,    CONV_TRANSLIT};
constexpr uint32_t UNHEX_BITS = CONV_UNHEX_ILLEGAL | CONV_UNHEX_NON_ID;

using outcome = testutil::fed_result;

outcome feed(const pt::module &m, uint32_t flags, const std::vector<std::string> &pieces,
             const std::function<size_t()> &room_of) {
  return testutil::feed_pieces(pt::conv(m, flags), pieces, room_of);
}

void check(const pairing &p, const pt::module &m, uint32_t seed) {
  std::mt19937 rng(seed);
  uint32_t flags = 0;
  for (uint32_t bit : BEHAVIOUR_BITS)
    if (rng() % 3 == 0)
      flags |= bit;
  std::string in;
  const size_t n = rng() % 24;
  for (size_t i = 0; i < n; i++)
    in += p.vocabulary[rng() % p.vocabulary.size()];
  SCOPED_TRACE(std::string(p.name) + " seed " + std::to_string(seed) + ", flags " +
               std::to_string(flags) + ", input " + pt::hex(in));

  const outcome whole = feed(m, flags, {in}, [] { return 1 << 16; });
  ASSERT_TRUE(whole.ok);

  auto small = [&rng] { return static_cast<size_t>(1 + rng() % 6); };
  const outcome tight = feed(m, flags, {in}, small);
  ASSERT_TRUE(tight.ok);
  ASSERT_EQ(pt::hex(tight.out), pt::hex(whole.out));
  ASSERT_EQ(tight.consumed, whole.consumed);
  ASSERT_EQ(tight.err, whole.err);

  if ((flags & UNHEX_BITS) == 0 || p.rescans_held_hex) {
    std::vector<std::string> pieces;
    size_t at = 0;
    while (at < in.size()) {
      size_t len = rng() % 10;
      pieces.push_back(in.substr(at, len));
      at += len;
    }
    const outcome streamed = feed(m, flags, pieces, small);
    ASSERT_TRUE(streamed.ok);
    ASSERT_EQ(pt::hex(streamed.out), pt::hex(whole.out));
    ASSERT_EQ(streamed.consumed, whole.consumed);
    ASSERT_EQ(streamed.err, whole.err);
  }
}

TEST(PairingProperty, CallerChoicesDoNotChangeTheOutput) {
  for (const pairing &p : pairings()) {
    const pt::module &m = pt::load(p.path);
    ASSERT_TRUE(m.ok()) << p.name;
    for (uint32_t seed = 1; seed <= 1500; seed++) {
      check(p, m, seed);
      if (HasFatalFailure())
        return;
    }
  }
}

// Characters held for a hex sequence that the input breaks while the output
// room runs out: at every split and in every room the text comes out as in
// one call, the held characters that spell no sequence as the text they are.
TEST(PairingProperty, HeldHexCharactersBrokenInASmallRoom) {
  const char *const texts[] = {"NI---11.", "NI-IL--41.", "INI--41.", "NIL--4x1", "ILNI--4f",
                               "I-NI--41"};
  for (const pairing &p : pairings()) {
    if (!p.rescans_held_hex)
      continue;
    const pt::module &m = pt::load(p.path);
    ASSERT_TRUE(m.ok()) << p.name;
    for (const std::string text : texts) {
      const outcome whole = feed(m, UNHEX_BITS, {text}, [] { return 1 << 16; });
      ASSERT_TRUE(whole.ok);
      for (size_t cut = 0; cut <= text.size(); cut++) {
        for (size_t room = 1; room <= 9; room++) {
          SCOPED_TRACE(std::string(p.name) + " " + text + " cut at " + std::to_string(cut) +
                       ", room " + std::to_string(room));
          const outcome split =
              feed(m, UNHEX_BITS, {text.substr(0, cut), text.substr(cut)}, [room] { return room; });
          ASSERT_TRUE(split.ok);
          EXPECT_EQ(pt::hex(split.out), pt::hex(whole.out));
          EXPECT_EQ(split.consumed, whole.consumed);
          EXPECT_EQ(split.err, whole.err);
        }
      }
    }
  }
}

// The round trip, one text.
struct round_trip {
  std::string back;  // what came back
  size_t consumed;   // of the UTF-8 input, before a cut tail
  std::string euckr; // the middle
  bool ok;
};

round_trip there_and_back(const std::string &utf8_text) {
  const pt::module &to = pt::load(ICV_TEST_MODULE_UTF8_EUCKR);
  const pt::module &from = pt::load(ICV_TEST_MODULE_EUCKR_UTF8);
  outcome there = feed(to, CONV_HEX_ILLEGAL | CONV_HEX_NON_ID, {utf8_text}, [] { return 1 << 16; });
  // Only a sequence cut by the end of the text is left unconverted; that
  // is the caller's to report.
  if (!there.ok || (there.err != 0 && there.err != EINVAL))
    return {"", 0, there.out, false};
  outcome back = feed(from, UNHEX_BITS, {there.out}, [] { return 1 << 16; });
  return {back.out, there.consumed, there.out, back.ok && back.err == 0};
}

TEST(RoundTrip, RandomBytesComeBack) {
  std::mt19937 rng(7);
  std::vector<std::string> pieces;
  for (const std::string &piece : utf8_vocabulary())
    if (piece != pt::utf8(0xFEFF))
      pieces.push_back(piece);
  size_t checked = 0;
  for (int n = 0; n < 6000; n++) {
    std::string text;
    const size_t len = rng() % 40;
    for (size_t i = 0; i < len; i++) {
      switch (rng() % 4) {
      case 0:
        text += static_cast<char>(rng() % 256);
        break;
      case 1:
        text += pt::utf8(0xAC00 + rng() % 11172);
        break;
      case 2:
        text += pieces[rng() % pieces.size()];
        break;
      default:
        text += pt::utf8(0x3131 + rng() % 0x34); // jamo and the filler
      }
    }
    if (has_exception(text))
      continue;
    checked++;
    round_trip r = there_and_back(text);
    ASSERT_TRUE(r.ok) << pt::hex(text);
    ASSERT_GE(r.consumed + 3, text.size()) << pt::hex(text);
    ASSERT_EQ(pt::hex(r.back), pt::hex(text.substr(0, r.consumed))) << "via " << pt::hex(r.euckr);
  }
  EXPECT_GT(checked, 3500u);
}

// The exceptions, each as what comes back instead.
TEST(RoundTrip, TheStatedExceptions) {
  const std::pair<std::string, std::string> cases[] = {
      {pt::utf8(0x3400), pt::utf8(0xAC00)},
      {pt::utf8(0x3D2D), pt::utf8(0xD79D)},
      {pt::utf8(0xF759), pt::utf8(0xB894)},
      {"a" + pt::utf8(0xFEFF) + "b", "ab"},
      {pt::utf8(0x3164) + pt::utf8(0x3131) + pt::utf8(0x314F) + pt::utf8(0x3164), pt::utf8(0xAC00)},
      {"IL--41", "A"},
      {"NI--ea", "\xEA"},
  };
  for (const auto &[in, back] : cases) {
    EXPECT_TRUE(has_exception(in)) << pt::hex(in);
    round_trip r = there_and_back(in);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(pt::hex(r.back), pt::hex(back));
  }
  // Three jamo after the filler that compose nothing come back as they are.
  const std::string jamo =
      pt::utf8(0x3164) + pt::utf8(0x3133) + pt::utf8(0x314F) + pt::utf8(0x3164);
  EXPECT_FALSE(has_exception(jamo));
  EXPECT_EQ(there_and_back(jamo).back, jamo);
}

// A text from the sample or a corpus, in UTF-8.
std::string utf8_of_ucs4le_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return round_trip_model::utf8_of_ucs4le(
      std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()));
}

TEST(RoundTrip, RealTextComesBack) {
  for (const char *path : {ICV_TEST_SAMPLE, ICV_TEST_CORPUS_DIR "/prose.ucs4",
                           ICV_TEST_CORPUS_DIR "/hangul.ucs4", ICV_TEST_CORPUS_DIR "/nocp.ucs4"}) {
    SCOPED_TRACE(path);
    const std::string text = utf8_of_ucs4le_file(path);
    ASSERT_GT(text.size(), 1000u);
    ASSERT_FALSE(has_exception(text));
    round_trip r = there_and_back(text);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.consumed, text.size());
    EXPECT_TRUE(r.back == text);
  }
}

} // namespace
