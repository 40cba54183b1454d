// SPDX-License-Identifier: MIT
// The bridge through the C library's iconv(1): real Korean text and every
// code point come out as the module writes them; -c, //IGNORE and
// //TRANSLIT give the exit statuses and messages of the C library's own
// EUC-KR converter; the open is refused cleanly without the module or in
// the middle of a chain.
#include "gconv_test_util.h"

#include <string>
#include <vector>

using namespace gconvtest;

namespace {

std::string position_message(size_t offset) {
  return "iconv: illegal input sequence at position " + std::to_string(offset) + "\n";
}

TEST(GconvCommand, KoreanTextAsTheModuleWritesIt) {
  SKIP_UNLESS_GLIBC_ICONV_COMMAND();
  std::string utf8 = sample_utf8();
  std::string ucs4 = ucs4le(decode_utf8(utf8));
  module_result direct = module_call(0, ucs4);
  ASSERT_EQ(direct.err, 0);
  ASSERT_EQ(direct.non_id, 0u);
  struct name_case {
    const char *from;
    const std::string *in;
    std::string to;
  };
  const name_case cases[] = {
      {"UTF-8", &utf8, CHARSET},
      {"UTF-8", &utf8, ALIAS},
      {"utf8", &utf8, "euc-kr-icv"},
      {"UCS-4LE", &ucs4, CHARSET},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    command_result r = run_iconv({"-f", c.from, "-t", c.to}, *c.in);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, direct.out);
  }
}

// Every value that the C library's UCS-4LE reader lets through, surrogates
// and values past U+10FFFF included, dropped or transliterated exactly as
// the module does it one character at a time.
TEST(GconvCommand, EveryCodePointAsTheModuleWritesIt) {
  SKIP_UNLESS_GLIBC_ICONV_COMMAND();
  std::vector<uint32_t> cps;
  for (uint32_t c = 0; c <= 0x10FFFF; c++)
    cps.push_back(c);
  for (uint32_t c : {0x110000u, 0x7FFFFFFFu})
    cps.push_back(c);
  std::string in = ucs4le(cps);
  struct sweep_case {
    std::vector<std::string> args;
    mode m;
  };
  const sweep_case cases[] = {
      {{"-c", "-t", CHARSET}, mode::ignore},
      {{"-c", "-t", std::string(CHARSET) + "//IGNORE"}, mode::ignore},
      {{"-t", std::string(CHARSET) + "//TRANSLIT"}, mode::translit},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args{"-f", "UCS-4LE"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    command_result r = run_iconv(args, in);
    EXPECT_NE(r.status, -1);
    expected want = reference(cps, c.m);
    ASSERT_EQ(r.out.size(), want.out.size());
    EXPECT_TRUE(r.out == want.out);
  }
}

// Text on which the two tables agree, with characters that neither can
// write: every way of running iconv(1) ends the same for both converters.
// The C library transliterates by the locale, so //TRANSLIT is compared
// only where both write "?".
TEST(GconvCommand, AgreesWithTheSystemEucKr) {
  SKIP_UNLESS_GLIBC_ICONV_COMMAND();
  if (run_iconv({"-f", "UTF-8", "-t", "EUC-KR"}, "A").status != 0)
    GTEST_SKIP() << "the C library has no EUC-KR converter";
  std::vector<uint32_t> text = decode_utf8(sample_utf8());
  std::vector<uint32_t> with_e = text;
  with_e.insert(with_e.begin() + 30, 0xE9);
  with_e.insert(with_e.end() - 5, 0xE9);
  std::vector<uint32_t> with_emoji = text;
  with_emoji.insert(with_emoji.begin() + 100, 0x1F600);
  with_emoji.insert(with_emoji.begin() + 140, 0x1F600);
  std::vector<uint32_t> with_surrogate = with_emoji;
  with_surrogate.insert(with_surrogate.begin() + 50, 0xD800);
  struct agree_case {
    const char *from;
    std::string in;
    bool translit_agrees;
  };
  const agree_case inputs[] = {
      {"UTF-8", encode_utf8(text), true},
      {"UTF-8", encode_utf8(with_e), false},
      {"UTF-8", encode_utf8(with_emoji), true},
      {"UCS-4LE", ucs4le(with_surrogate), true},
  };
  struct way {
    std::vector<std::string> args;
    std::string suffix;
    bool translit;
  };
  const way ways[] = {
      {{}, "", false},          {{"-c"}, "", false},
      {{}, "//IGNORE", false},  {{"-c"}, "//IGNORE", false},
      {{}, "//TRANSLIT", true}, {{"-c"}, "//TRANSLIT", true},
  };
  for (const auto &in : inputs) {
    for (const auto &w : ways) {
      if (w.translit && !in.translit_agrees)
        continue;
      SCOPED_TRACE(std::string(in.from) + (w.args.empty() ? "" : " -c") + " " + w.suffix);
      auto run = [&](const char *charset) {
        std::vector<std::string> args{"-f", in.from, "-t", charset + w.suffix};
        args.insert(args.end(), w.args.begin(), w.args.end());
        return run_iconv(args, in.in);
      };
      command_result ours = run(CHARSET);
      command_result system = run("EUC-KR");
      EXPECT_EQ(ours.status, system.status);
      EXPECT_EQ(ours.err, system.err);
      EXPECT_TRUE(ours.out == system.out) << ours.out.size() << " vs " << system.out.size();
    }
  }
}

TEST(GconvCommand, ReportsTheOffsetOfTheFirstCharacterWithoutCounterpart) {
  SKIP_UNLESS_GLIBC_ICONV_COMMAND();
  struct offset_case {
    std::string in;
    std::string out;
    size_t offset;
  };
  const offset_case cases[] = {
      {"\xC3\xA9", "", 0},
      {"A\xC3\xA9", "A", 1},
      {"가나\xC3\xA9다", "\xB0\xA1\xB3\xAA", 6},
      {"가나다라\xF0\x9F\x98\x80\xC3\xA9", "\xB0\xA1\xB3\xAA\xB4\xD9\xB6\xF3", 12},
      {"ab" + std::string("\xEA\xB0\x82") + "\xC3\xA9", "ab", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    command_result r = run_iconv({"-f", "UTF-8", "-t", CHARSET}, c.in);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, position_message(c.offset));
  }
  command_result r = run_iconv({"-f", "UCS-4LE", "-t", CHARSET}, ucs4le({'A', 'B', 0xDFFF, 'C'}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "AB");
  EXPECT_EQ(r.err, position_message(8));
}

// A bridge whose module file is missing refuses the open, as the C library
// does for a charset it does not know.
TEST(GconvCommand, RefusesTheOpenWithoutTheModule) {
  SKIP_UNLESS_GLIBC_ICONV_COMMAND();
  command_result unknown =
      run_iconv({"-f", "UTF-8", "-t", "NO-SUCH-CHARSET-ICV"}, "A", ICV_GCONV_NO_MODULE_PATH);
  command_result r = run_iconv({"-f", "UTF-8", "-t", CHARSET}, "A", ICV_GCONV_NO_MODULE_PATH);
  std::string want = unknown.err;
  if (size_t at = want.find("NO-SUCH-CHARSET-ICV"); at != std::string::npos)
    want.replace(at, strlen("NO-SUCH-CHARSET-ICV"), CHARSET);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, want);
}

// A chain that goes on past the bridge's charset (only a test module makes
// one) fails with a clear error instead of writing anything.
TEST(GconvCommand, RefusesToBeAMiddleStep) {
  SKIP_UNLESS_GLIBC_ICONV_COMMAND();
  command_result r =
      run_iconv({"-f", "UTF-8", "-t", "PAST-ICV"}, "가A", ICV_GCONV_MIDDLE_STEP_PATH);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("illegal descriptor"), std::string::npos) << r.err;
  command_result last =
      run_iconv({"-f", "UTF-8", "-t", CHARSET}, "가A", ICV_GCONV_MIDDLE_STEP_PATH);
  EXPECT_EQ(last.status, 0);
  EXPECT_EQ(last.out, "\xB0\xA1"
                      "A");
}

} // namespace
