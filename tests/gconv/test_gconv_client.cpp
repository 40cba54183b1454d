// SPDX-License-Identifier: MIT
// The bridge as a program using iconv(3) sees it: names, the three ways of
// handling a character without counterpart with their counts, every output
// room from 1 to 16 bytes, stop positions, flushes, and agreement with the
// C library's own EUC-KR converter where the tables agree.
#include "gconv_test_util.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace gconvtest;

namespace {

constexpr size_t NONE = SIZE_MAX;
const mode all_modes[] = {mode::strict, mode::ignore, mode::translit};

std::string target(mode m, const char *charset = CHARSET) {
  return std::string(charset) + suffix(m);
}

// Korean text with characters that EUC-KR cannot write: U+00E9, a hangul
// syllable outside KS X 1001 (transliterated into 8 bytes) and U+1F600.
std::vector<uint32_t> mixed_text() {
  std::vector<uint32_t> cps = decode_utf8("대한민국 憲法 제1조 ");
  cps.push_back(0xE9);
  std::vector<uint32_t> more = decode_utf8("는 (강조) ");
  cps.insert(cps.end(), more.begin(), more.end());
  cps.push_back(0xAC02);
  cps.push_back(0x1F600);
  more = decode_utf8("끝. END");
  cps.insert(cps.end(), more.begin(), more.end());
  return cps;
}

// The same with values that are illegal in the module's UCS-4 input, which
// only UCS-4 (not UTF-8) can carry into the C library's internal form.
std::vector<uint32_t> mixed_with_illegal() {
  std::vector<uint32_t> cps = mixed_text();
  cps.insert(cps.begin() + 3, 0xD800);
  cps.insert(cps.end() - 2, 0xFFFE);
  return cps;
}

struct source {
  const char *charset;
  std::string bytes;
  std::vector<uint32_t> cps;
  size_t offset_of(size_t index) const {
    return std::string(charset) == "UTF-8" ? utf8_offset(bytes, index) : 4 * index;
  }
};

std::vector<source> sources() {
  std::vector<uint32_t> sample = decode_utf8(sample_utf8());
  std::vector<uint32_t> mixed = mixed_text();
  std::vector<uint32_t> illegal = mixed_with_illegal();
  return {
      {"UTF-8", encode_utf8(sample), sample},
      {"UTF-8", encode_utf8(mixed), mixed},
      {"UCS-4LE", ucs4le(mixed), mixed},
      {"UCS-4LE", ucs4le(illegal), illegal},
  };
}

void expect_as_reference(const client_result &got, const expected &want, const source &src,
                         mode m) {
  ASSERT_TRUE(got.opened);
  EXPECT_EQ(got.out, want.out);
  switch (m) {
  case mode::strict:
    if (want.stop == NONE) {
      EXPECT_EQ(got.err, 0);
      EXPECT_EQ(got.consumed, src.bytes.size());
    } else {
      EXPECT_EQ(got.err, EILSEQ);
      EXPECT_EQ(got.consumed, src.offset_of(want.stop));
    }
    EXPECT_EQ(got.lost, 0u);
    break;
  case mode::ignore:
    EXPECT_EQ(got.consumed, src.bytes.size());
    // The C library reports the drop with EILSEQ only when the call that
    // dropped did not also run out of room.
    if (want.lost == 0) {
      EXPECT_FALSE(got.saw_eilseq);
    }
    break;
  case mode::translit:
    EXPECT_EQ(got.err, 0);
    EXPECT_EQ(got.consumed, src.bytes.size());
    // iconv(3) reports the count of a call only when the call succeeds.
    if (got.failed_calls == 0) {
      EXPECT_EQ(got.lost, want.lost);
    } else {
      EXPECT_LE(got.lost, want.lost);
    }
    break;
  }
}

TEST(GconvNames, OpenIntoAndOutOfTheCharset) {
  SKIP_UNLESS_GLIBC();
  struct open_case {
    std::string to, from;
    bool opens;
  };
  const open_case cases[] = {
      {CHARSET, "UTF-8", true},
      {ALIAS, "UTF-8", true},
      {"euc-kr-icv", "UCS-4LE", true},
      {"eucKR-icv//TRANSLIT//IGNORE", "UTF-8", true},
      {std::string(CHARSET) + "//IGNORE", "EUC-KR", true},
      {CHARSET, "WCHAR_T", true},
      {"UTF-8", CHARSET, true},
      {"ucs-4le", ALIAS, true},
      {"WCHAR_T", CHARSET, true},
      {CHARSET, CHARSET, true},
      {"NO-SUCH-CHARSET-ICV", CHARSET, false},
  };
  for (const auto &c : cases) {
    iconv_t cd = iconv_open(c.to.c_str(), c.from.c_str());
    EXPECT_EQ(cd != reinterpret_cast<iconv_t>(-1), c.opens) << c.from << " -> " << c.to;
    if (cd != reinterpret_cast<iconv_t>(-1))
      iconv_close(cd);
    else
      EXPECT_EQ(errno, EINVAL);
  }
}

// Every mode, every room from 1 to 16 bytes and one room for all: the
// bridge writes what the module writes, stops where the first character
// without counterpart is, and counts what it replaced.
TEST(GconvClient, EveryRoomGivesTheModulesResult) {
  SKIP_UNLESS_GLIBC();
  for (const source &src : sources()) {
    for (mode m : all_modes) {
      expected want = reference(src.cps, m);
      for (size_t room :
           {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 4096u}) {
        SCOPED_TRACE(std::string(src.charset) + " " + mode_name(m) + " room " +
                     std::to_string(room) + " of " + std::to_string(src.cps.size()) + " chars");
        client_result got =
            client_convert(target(m), src.charset, src.bytes, room, m == mode::ignore);
        expect_as_reference(got, want, src, m);
      }
    }
  }
}

TEST(GconvClient, StopsAtTheFirstCharacterWithoutCounterpart) {
  SKIP_UNLESS_GLIBC();
  std::vector<uint32_t> text = decode_utf8(sample_utf8());
  text.resize(70);
  for (size_t at = 0; at <= text.size(); at += 3) {
    for (uint32_t bad : {0xE9u, 0x1F600u}) {
      std::vector<uint32_t> cps = text;
      cps.insert(cps.begin() + static_cast<std::ptrdiff_t>(at), {bad, 0x1F600});
      if (at + 10 < cps.size())
        cps[at + 10] = 0xAC02;
      source src{"UTF-8", encode_utf8(cps), cps};
      expected want = reference(cps, mode::strict);
      ASSERT_EQ(want.stop, at);
      for (size_t room : {1u, 2u, 3u, 4096u}) {
        SCOPED_TRACE("at " + std::to_string(at) + " room " + std::to_string(room));
        expect_as_reference(client_convert(CHARSET, "UTF-8", src.bytes, room), want, src,
                            mode::strict);
      }
    }
  }
}

TEST(GconvClient, TranslitAndIgnoreCountAsIrreversible) {
  SKIP_UNLESS_GLIBC();
  std::string in = encode_utf8({'a', 0xE9, 0x1F600, 'b'});
  client_result translit = client_convert(target(mode::translit), "UTF-8", in, 64);
  EXPECT_EQ(translit.out, "ae?b");
  EXPECT_EQ(translit.lost, 2u);
  EXPECT_EQ(translit.err, 0);

  // As with the C library's own converters, //IGNORE converts everything it
  // can and then reports the dropped input with EILSEQ.
  client_result ignore = client_convert(target(mode::ignore), "UTF-8", in, 64);
  EXPECT_EQ(ignore.out, "ab");
  EXPECT_EQ(ignore.err, EILSEQ);
  EXPECT_EQ(ignore.consumed, in.size());

  client_result strict = client_convert(CHARSET, "UTF-8", in, 64);
  EXPECT_EQ(strict.out, "a");
  EXPECT_EQ(strict.err, EILSEQ);
  EXPECT_EQ(strict.consumed, 1u);
}

// Where the tables agree, a client cannot tell the bridge from the C
// library's EUC-KR converter: same bytes, errors, positions and counts.
// The C library transliterates by the locale, so //TRANSLIT is compared
// only where both write "?".
TEST(GconvClient, AgreesWithTheSystemEucKr) {
  SKIP_UNLESS_GLIBC();
  iconv_t probe = iconv_open("EUC-KR", "UTF-8");
  if (probe == reinterpret_cast<iconv_t>(-1))
    GTEST_SKIP() << "the C library has no EUC-KR converter";
  iconv_close(probe);
  std::vector<uint32_t> text = decode_utf8(sample_utf8());
  std::vector<uint32_t> with_e = text;
  with_e.insert(with_e.begin() + 40, 0xE9);
  with_e.insert(with_e.begin() + 200, 0xE9);
  std::vector<uint32_t> with_emoji = text;
  with_emoji.insert(with_emoji.begin() + 120, 0x1F600);
  with_emoji.insert(with_emoji.begin() + 121, 0x1F600);
  std::vector<uint32_t> with_surrogate = with_emoji;
  with_surrogate.insert(with_surrogate.begin() + 60, 0xDC00);
  struct agree_case {
    source src;
    std::vector<mode> modes;
  };
  const agree_case cases[] = {
      {{"UTF-8", encode_utf8(text), text}, {mode::strict, mode::ignore, mode::translit}},
      {{"UTF-8", encode_utf8(with_e), with_e}, {mode::strict, mode::ignore}},
      {{"UTF-8", encode_utf8(with_emoji), with_emoji},
       {mode::strict, mode::ignore, mode::translit}},
      {{"UCS-4LE", ucs4le(with_surrogate), with_surrogate},
       {mode::strict, mode::ignore, mode::translit}},
  };
  for (const auto &c : cases) {
    for (mode m : c.modes) {
      for (size_t room : {1u, 2u, 5u, 16u, 4096u}) {
        SCOPED_TRACE(std::string(c.src.charset) + " " + mode_name(m) + " room " +
                     std::to_string(room));
        client_result ours =
            client_convert(target(m), c.src.charset, c.src.bytes, room, m == mode::ignore);
        client_result system = client_convert(target(m, "EUC-KR"), c.src.charset, c.src.bytes, room,
                                              m == mode::ignore);
        ASSERT_TRUE(ours.opened);
        EXPECT_TRUE(ours.out == system.out);
        EXPECT_EQ(ours.err, system.err);
        EXPECT_EQ(ours.saw_eilseq, system.saw_eilseq);
        EXPECT_EQ(ours.consumed, system.consumed);
        EXPECT_EQ(ours.lost, system.lost);
      }
    }
  }
}

// From WCHAR_T the bridge is the only step, and the caller's bytes reach it
// as they are: cut-short and out-of-range values included.
TEST(GconvClient, WideCharactersReachTheBridgeUnchanged) {
  SKIP_UNLESS_GLIBC();
  struct wide_case {
    const char *name;
    mode m;
    std::string in;
    std::string out;
    int err;
    size_t consumed;
    size_t lost;
  };
  const std::string a = ucs4le({'A'});
  const std::string ga = ucs4le({0xAC00});
  const wide_case cases[] = {
      {"cut short", mode::strict, a + ga.substr(0, 2), "A", EINVAL, 4, 0},
      {"cut short under IGNORE", mode::ignore, a + ga.substr(0, 3), "A", EINVAL, 4, 0},
      {"out of range", mode::strict, a + ucs4le({0x80000000u}) + a, "A", EILSEQ, 4, 0},
      {"out of range dropped", mode::ignore, a + ucs4le({0x80000000u}) + a, "AA", EILSEQ, 12, 0},
      {"out of range replaced", mode::translit, a + ucs4le({0xFFFFFFFFu}) + a, "A?A", 0, 12, 1},
      {"surrogate replaced", mode::translit, ucs4le({0xDFFF, 0xAC00}), "?\xB0\xA1", 0, 8, 1},
      {"no counterpart", mode::strict, a + ga + ucs4le({0x110000}) + a, "A\xB0\xA1", EILSEQ, 8, 0},
      {"no counterpart replaced", mode::translit, ucs4le({0x110000, 0x110000}), "??", 0, 8, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    iconv_t cd = iconv_open(target(c.m).c_str(), "WCHAR_T");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    char buf[64];
    char *ip = const_cast<char *>(c.in.data());
    size_t il = c.in.size();
    char *op = buf;
    size_t ol = sizeof buf;
    errno = 0;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(op - buf)), c.out);
    EXPECT_EQ(r == static_cast<size_t>(-1) ? errno : 0, c.err);
    if (c.err == 0) {
      EXPECT_EQ(r, c.lost);
    }
    EXPECT_EQ(static_cast<size_t>(ip - c.in.data()), c.consumed);
    iconv_close(cd);
  }
}

// Two descriptors whose calls alternate borrow the same module conversion
// in turn; each text still comes out as if converted alone.
TEST(GconvClient, AlternatingDescriptorsKeepTheirOwnTexts) {
  SKIP_UNLESS_GLIBC();
  std::vector<uint32_t> first = decode_utf8(sample_utf8());
  std::vector<uint32_t> second = mixed_with_illegal();
  struct stream {
    iconv_t cd;
    std::string in;
    size_t at = 0;
    std::string out;
    size_t lost = 0;
  };
  stream streams[] = {
      {iconv_open(CHARSET, "UCS-4LE"), ucs4le(first), 0, "", 0},
      {iconv_open(target(mode::translit).c_str(), "UCS-4LE"), ucs4le(second), 0, "", 0}};
  for (auto &s : streams)
    ASSERT_NE(s.cd, reinterpret_cast<iconv_t>(-1));
  for (bool more = true; more;) {
    more = false;
    for (auto &s : streams) {
      size_t n = std::min<size_t>(12, s.in.size() - s.at);
      char buf[64];
      char *ip = s.in.data() + s.at;
      size_t il = n;
      char *op = buf;
      size_t ol = sizeof buf;
      size_t r = iconv(s.cd, &ip, &il, &op, &ol);
      ASSERT_NE(r, static_cast<size_t>(-1));
      s.lost += r;
      s.out.append(buf, static_cast<size_t>(op - buf));
      s.at += n;
      more = more || s.at < s.in.size();
    }
  }
  expected want_first = reference(first, mode::strict);
  expected want_second = reference(second, mode::translit);
  EXPECT_TRUE(streams[0].out == want_first.out);
  EXPECT_EQ(streams[0].lost, 0u);
  EXPECT_EQ(streams[1].out, want_second.out);
  EXPECT_EQ(streams[1].lost, want_second.lost);
  for (auto &s : streams)
    iconv_close(s.cd);
}

TEST(GconvClient, FlushAndResetReachTheModule) {
  SKIP_UNLESS_GLIBC();
  iconv_t cd = iconv_open(CHARSET, "UTF-8");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  char buf[16];
  char *op = buf;
  size_t ol = 0;
  EXPECT_EQ(iconv(cd, nullptr, nullptr, &op, &ol), 0u) << "a flush needs no room";
  EXPECT_EQ(iconv(cd, nullptr, nullptr, nullptr, nullptr), 0u);
  std::string in = "가A";
  char *ip = in.data();
  size_t il = in.size();
  ol = sizeof buf;
  EXPECT_EQ(iconv(cd, &ip, &il, &op, &ol), 0u);
  EXPECT_EQ(iconv(cd, nullptr, nullptr, &op, &ol), 0u);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(op - buf)), "\xB0\xA1"
                                                             "A");
  iconv_close(cd);
}

} // namespace
