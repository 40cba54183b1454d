// SPDX-License-Identifier: MIT
// Round trips through the icv binary, with reads of several sizes so that
// characters, eight-byte forms and hex sequences are cut by reads:
//
// - `icv -f UTF-8 -t EUC-KR --illegal=hex --unmappable=hex` followed by
//   `icv -f EUC-KR -t UTF-8 --unhex=both` gives back the original bytes,
//   valid UTF-8 or not, unless the text holds IL--XX or NI--XX of its own,
//   a character that maps many to one (U+3400..U+3D2D, U+F759..U+F75D,
//   U+FEFF), HANGUL FILLER followed by three jamo that compose a syllable,
//   or ends inside a character; also where a read ends inside text that
//   begins a hex sequence (I, IL, IL-, ..., NI--X) right before a spelled
//   byte;
// - with transliteration, every modern hangul syllable comes back as
//   itself.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "reference/round_trip_model.h"
#include "run_icv.h"

namespace {

using round_trip_model::has_exception;
using round_trip_model::utf8;
using round_trip_model::utf8_of_ucs4le;

const std::string icv = ICV_TEST_ICV;
const char *const READ_SIZES[] = {"1", "2", "3", "5", "7", "13", "4096", "65536"};

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::string hex(const std::string &s, size_t limit = 200) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < s.size() && i < limit; i++) {
    const auto c = static_cast<unsigned char>(s[i]);
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return s.size() > limit ? out + "..." : out;
}

struct trip {
  icvtest::result there, back;
};

trip there_and_back(const std::string &text, const std::string &read_size) {
  trip t;
  t.there = icvtest::run(icv,
                         {"-f", "UTF-8", "-t", "EUC-KR", "--illegal=hex", "--unmappable=hex",
                          "--buffer-size", read_size},
                         text);
  t.back =
      icvtest::run(icv, {"-f", "EUC-KR", "-t", "UTF-8", "--unhex=both", "--buffer-size", read_size},
                   t.there.out);
  return t;
}

void expect_comes_back(const std::string &text) {
  ASSERT_FALSE(has_exception(text));
  for (const char *size : READ_SIZES) {
    SCOPED_TRACE(std::string("--buffer-size ") + size);
    trip t = there_and_back(text, size);
    ASSERT_EQ(t.there.status, 0) << t.there.err;
    ASSERT_EQ(t.back.status, 0) << t.back.err;
    if (t.back.out != text) {
      size_t at = 0;
      while (at < text.size() && at < t.back.out.size() && text[at] == t.back.out[at])
        at++;
      const size_t from = at < 16 ? 0 : at - 16;
      FAIL() << "first difference at byte " << at << ": sent " << hex(text.substr(from, 48))
             << "\ngot back " << hex(t.back.out.substr(from, 48));
    }
  }
}

// Pieces that make the modules hold something across reads: hex
// sequences and their prefixes, ill-formed and cut UTF-8, the filler and
// jamo, characters without counterpart and the NUL byte.
std::vector<std::string> pieces() {
  std::vector<std::string> v = {"A", "-", "I", "L", "N", "4", "IL--4", "IL-", "NI--", "IL", "NI-"};
  for (uint32_t u : {0xAC00u, 0xD55Cu, 0x3164u, 0x3131u, 0x314Fu, 0xE9u, 0x1F600u, 0x3000u, 0x0u,
                     0xF700u, 0xB620u, 0xAFu})
    v.push_back(utf8(u));
  for (const char *s : {"\x80", "\xE0\x80", "\xED\xA0\x80", "\xC0", "\xF4\x90\x80\x80", "\xE1\x80",
                        "\xF0\x9F", "\xFF", "\xC3", "\xF0\x9F\x98"})
    v.push_back(s);
  v.push_back(utf8(0x3164) + utf8(0x3133) + utf8(0x314F) + utf8(0x3164)); // composes nothing
  v.push_back(utf8(0x3164) + utf8(0x3131) + utf8(0x314F));                // a form cut short
  return v;
}

TEST(IcvRoundTrip, RandomBytesComeBackWhateverTheReads) {
  std::mt19937 rng(12);
  const std::vector<std::string> vocabulary = pieces();
  for (int n = 0; n < 6; n++) {
    std::string text;
    while (text.size() < 3000) {
      std::string word;
      const size_t len = 1 + rng() % 12;
      for (size_t i = 0; i < len; i++) {
        switch (rng() % 4) {
        case 0:
          word += static_cast<char>(rng() % 256);
          break;
        case 1:
          word += utf8(0xAC00 + rng() % 11172);
          break;
        case 2:
          word += vocabulary[rng() % vocabulary.size()];
          break;
        default:
          word += utf8(0x3131 + rng() % 0x34); // jamo and the filler
        }
      }
      if (!has_exception(text + word))
        text += word;
    }
    // The text ends on a whole character.
    text += ".";
    SCOPED_TRACE("text " + std::to_string(n));
    expect_comes_back(text);
    if (HasFatalFailure())
      return;
  }
}

// Reads that end inside the beginning of a hex sequence (the restoring
// module holds it) right before a spelled byte.
TEST(IcvRoundTrip, BeginningsOfHexSequencesBeforeASpelledByteComeBack) {
  for (const std::string &text :
       {std::string("IL\x92"), std::string("I\xFF"), std::string("NI-\xE0\xA4x"),
        std::string("N\xC3x"), "NI--" + utf8(0xE9), std::string("IL--4\x80"),
        std::string("aIL-\xF0\x9F\x98\x80.")})
    expect_comes_back(text);
}

TEST(IcvRoundTrip, RealTextComesBackWhateverTheReads) {
  const std::string sample = read_file(ICV_TEST_SOURCE_DIR "/samples/korean.utf8");
  ASSERT_GT(sample.size(), 1000u);
  expect_comes_back(sample);
  for (const char *name : {"prose.ucs4", "hangul.ucs4", "nocp.ucs4"}) {
    SCOPED_TRACE(name);
    const std::string text = utf8_of_ucs4le(read_file(ICV_TEST_CORPUS_DIR "/" + std::string(name)));
    ASSERT_GT(text.size(), 1000u);
    expect_comes_back(text);
  }
}

// What the guarantee leaves out, each with what comes back instead.
TEST(IcvRoundTrip, TheExceptions) {
  const std::string jamo = utf8(0x3131) + utf8(0x314F);
  const std::pair<std::string, std::string> cases[] = {
      {"a" + utf8(0x3400) + "b", "a" + utf8(0xAC00) + "b"},
      {utf8(0xF75D), utf8(0xCB2C)},
      {"a" + utf8(0xFEFF) + "b", "ab"},
      {utf8(0x3164) + jamo + utf8(0x3164), utf8(0xAC00)},
      {"IL--41 NI--EA", "A \xEA"},
  };
  for (const auto &[in, back] : cases) {
    EXPECT_TRUE(has_exception(in)) << hex(in);
    for (const char *size : {"1", "65536"}) {
      trip t = there_and_back(in, size);
      EXPECT_EQ(t.back.status, 0);
      EXPECT_EQ(hex(t.back.out), hex(back)) << hex(in) << ", --buffer-size " << size;
    }
  }
  // A text that ends inside a character stops there; what came before
  // comes back.
  for (const char *size : {"1", "65536"}) {
    trip t = there_and_back("ok\xE1\x80", size);
    EXPECT_EQ(t.there.status, 1);
    EXPECT_NE(t.there.err.find("incomplete character at byte offset 2"), std::string::npos);
    EXPECT_EQ(t.back.out, "ok");
  }
}

TEST(IcvRoundTrip, EveryModernSyllableComesBackThroughTransliteration) {
  std::string all;
  for (uint32_t s = 0xAC00; s <= 0xD7A3; s++)
    all += utf8(s);
  for (const char *size : {"1", "7", "65536"}) {
    SCOPED_TRACE(size);
    icvtest::result there =
        icvtest::run(icv, {"-f", "UTF-8", "-t", "EUC-KR//TRANSLIT", "--buffer-size", size}, all);
    ASSERT_EQ(there.status, 0) << there.err;
    // 2,350 syllables of KS X 1001 and the five of row C9 in two bytes,
    // the 8,817 others in the eight-byte form.
    ASSERT_EQ(there.out.size(), 2 * 2355u + 8 * 8817u);
    icvtest::result back =
        icvtest::run(icv, {"-f", "EUC-KR", "-t", "UTF-8", "--buffer-size", size}, there.out);
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.out == all);
  }
}

} // namespace
