// SPDX-License-Identifier: MIT
// Property: for random texts and flag words, how the caller hands out
// output room and input does not change what is written.  Small rooms with
// retries after E2BIG give the bytes of one call with ample room followed
// by a flush; so does feeding the text in arbitrary pieces, for flag words
// without the restoration bits (a restoration that a piece boundary splits
// inside a character is broken by design).  Each text is also checked
// against what its characters give one by one, where they cannot interact.
#include <gtest/gtest.h>

#include <random>

#include "conv_test_util.h"

namespace {

using namespace testutil;

enum class kind { text, ksx, non_id, illegal, mark, nul };

struct token {
  kind k;
  std::string in;  // UCS-4LE
  std::string out; // EUC-KR for text and ksx
  std::string translit;
  bool offered; // the stand-in plug-in has an answer
};

token text(const std::string &ascii) { return {kind::text, ucs4le_text(ascii), ascii, "", false}; }

const std::vector<token> &vocabulary() {
  static const std::vector<token> v = {
      text("A"),
      text("z"),
      text("4"),
      text("-"),
      text("I"),
      text("L"),
      text("N"),
      {kind::ksx, ucs4le({0xAC00}), "\xB0\xA1", "", false},
      {kind::ksx, ucs4le({0xAC01}), "\xB0\xA2", "", false},
      {kind::ksx, ucs4le({0x3000}), "\xA1\xA1", "", false},
      {kind::ksx, ucs4le({0xD55C}), "\xC7\xD1", "", false},
      {kind::non_id, ucs4le({0xE9}), "", "e", true},
      {kind::non_id, ucs4le({0x1F600}), "", "", true},
      {kind::non_id, ucs4le({0x110000}), "", "", false},
      {kind::illegal, ucs4le({0xD800}), "", "", false},
      {kind::illegal, ucs4le({0xDFFF}), "", "", false},
      {kind::mark, ucs4le({0xFEFF}), "", "", false},
      {kind::nul, ucs4le({0}), std::string(1, '\0'), "", false},
      text("IL--41"),
      text("NI--c3"),
      text("IL--0f"),
      text("IL--4"),
      text("IL-"),
      text("NI--"),
      text("IL"),
  };
  return v;
}

constexpr uint32_t BEHAVIOUR_BITS[] = {CONV_SKIP_NUL,    CONV_REPLACE_ILLEGAL, CONV_DISCARD_ILLEGAL,
                                       CONV_HEX_ILLEGAL, CONV_UNHEX_ILLEGAL,   CONV_DISCARD_NON_ID,
                                       CONV_HEX_NON_ID,  CONV_UNHEX_NON_ID,    CONV_TRANSLIT};
constexpr uint32_t KNOWN_BITS = 0x7F03;
constexpr uint32_t OTHER_BITS[] = {0x0004, 0x0080, 0x8000, 0x10000, 0x80000000u};
constexpr uint32_t UNHEX_BITS = CONV_UNHEX_ILLEGAL | CONV_UNHEX_NON_ID;

struct sample {
  std::string in;
  uint32_t flags;
  // What the characters give one by one (meaningful without the
  // restoration bits), where and why the conversion stops, and the count.
  std::string expected;
  size_t stop;
  int err;
  size_t count;
};

std::string illegal_replacement(uint32_t flags, const std::string &unit, bool *stops) {
  *stops = false;
  if (flags & CONV_DISCARD_ILLEGAL)
    return "";
  if (flags & CONV_REPLACE_ILLEGAL)
    return "?";
  if (flags & CONV_HEX_ILLEGAL)
    return spell("IL--", unit);
  *stops = true;
  return "";
}

std::string non_id_replacement(uint32_t flags, const token &t) {
  if (flags & CONV_DISCARD_NON_ID)
    return "";
  if (flags & CONV_HEX_NON_ID)
    return spell("NI--", t.in);
  if ((flags & CONV_TRANSLIT) && t.offered)
    return t.translit;
  return "?";
}

sample draw(std::mt19937 &rng) {
  sample s{};
  for (uint32_t bit : BEHAVIOUR_BITS)
    if (rng() % 3 == 0)
      s.flags |= bit;
  if (rng() % 4 == 0)
    s.flags |= OTHER_BITS[rng() % std::size(OTHER_BITS)];
  const std::vector<token> &v = vocabulary();
  const size_t n = rng() % 24;
  bool stopped = false;
  for (size_t i = 0; i < n; i++) {
    const token &t = v[rng() % v.size()];
    if (!stopped) {
      switch (t.k) {
      case kind::text:
      case kind::ksx:
      case kind::nul:
        s.expected += t.out;
        break;
      case kind::non_id:
        s.expected += non_id_replacement(s.flags, t);
        s.count += 4;
        break;
      case kind::illegal:
        s.expected += illegal_replacement(s.flags, t.in, &stopped);
        if (stopped) {
          s.stop = s.in.size();
          s.err = EILSEQ;
        }
        break;
      case kind::mark:
        break;
      }
    }
    s.in += t.in;
  }
  if (rng() % 8 == 0) {
    if (!stopped) {
      s.stop = s.in.size();
      s.err = EINVAL;
      stopped = true;
    }
    s.in += std::string(1 + rng() % 3, 'A');
  }
  if (!stopped)
    s.stop = s.in.size();
  return s;
}

using outcome = fed_result;

// The text fed in pieces to a conversion with the stand-in plug-in.
outcome feed(uint32_t flags, const std::vector<std::string> &pieces,
             const std::function<size_t()> &room_of) {
  conversion c(flags);
  c.st()->translit_fn = translit_standin;
  return feed_pieces(c, pieces, room_of);
}

std::string hex_dump(const std::string &s) {
  std::string h;
  char b[4];
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "%02X", c);
    h += b;
  }
  return h;
}

void check(uint32_t seed) {
  std::mt19937 rng(seed);
  const sample s = draw(rng);
  SCOPED_TRACE("seed " + std::to_string(seed) + ", flags 0x" +
               hex_dump(std::string(reinterpret_cast<const char *>(&s.flags), 4)) +
               " (little-endian), input " + hex_dump(s.in));

  // One call with ample room, then a flush.
  conversion c(s.flags);
  c.st()->translit_fn = translit_standin;
  call_result whole = c.convert(s.in, 64 * s.in.size() + 64);
  ASSERT_EQ(whole.err, s.err);
  ASSERT_EQ(whole.consumed, s.stop);
  ASSERT_EQ(c.st()->non_id_count, s.count);
  if (s.err == 0) {
    ASSERT_EQ(whole.ret, s.count);
  }
  call_result f = c.flush(4096);
  ASSERT_EQ(f.ret, 0u);
  const std::string reference = whole.out + f.out;
  if ((s.flags & UNHEX_BITS) == 0) {
    ASSERT_EQ(reference, s.expected);
  }

  // Bits outside the table change nothing.
  if ((s.flags & ~KNOWN_BITS) != 0) {
    const outcome plain = feed(s.flags & KNOWN_BITS, {s.in}, [] { return 1 << 16; });
    ASSERT_EQ(plain.out, reference);
  }

  // Arbitrarily small rooms.
  auto small = [&rng] { return static_cast<size_t>(1 + rng() % 6); };
  const outcome tight = feed(s.flags, {s.in}, small);
  ASSERT_TRUE(tight.ok);
  ASSERT_EQ(tight.out, reference);
  ASSERT_EQ(tight.consumed, s.stop);
  ASSERT_EQ(tight.err, s.err);

  // Arbitrary pieces, with small rooms too.
  if ((s.flags & UNHEX_BITS) == 0) {
    std::vector<std::string> pieces;
    size_t at = 0;
    while (at < s.in.size()) {
      size_t len = rng() % 14;
      pieces.push_back(s.in.substr(at, len));
      at += len;
    }
    const outcome streamed = feed(s.flags, pieces, small);
    ASSERT_TRUE(streamed.ok);
    ASSERT_EQ(streamed.out, reference);
    ASSERT_EQ(streamed.consumed, s.stop);
    ASSERT_EQ(streamed.err, s.err);
  }
}

TEST(Property, CallerChoicesDoNotChangeTheOutput) {
  constexpr uint32_t CASES = 3000;
  for (uint32_t seed = 1; seed <= CASES; seed++) {
    check(seed);
    if (HasFatalFailure())
      return;
  }
}

} // namespace
