// SPDX-License-Identifier: MIT
// The icv binary as a user runs it: what each option does to a small
// fixture, exit statuses and messages, streaming through buffers of a few
// bytes, the output file, the list, the documentation, the system's iconv
// as a reference, and memory on a large stream.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdlib.h>
#include <string>
#include <vector>

#include "conv_test_util.h"
#include "run_icv.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testutil::ucs4le;

namespace {

// The binary, the fake module directory and the source tree come from macros that the build must
// define. to_euckr is the common start of an argument list; tests append to it with the operator+
// below and leave the constant itself unchanged.
const std::string icv = ICV_TEST_ICV;
const std::string fake_dir = ICV_TEST_FAKE_MODULE_DIR;
const fs::path source_dir = ICV_TEST_SOURCE_DIR;
const std::vector<std::string> to_euckr = {"-f", "UCS-4LE", "-t", "EUC-KR"};

// Takes the left list by value, so appending changes a copy and a shared prefix such as to_euckr
// stays as it was. A bare braced list cannot be an operand of +, which is why callers spell out
// std::vector<std::string>{...} on the right.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Shortens icvtest::run for the binary under test. Without input the child sees an empty standard
// input that ends at once, so a command that reads it does not wait.
icvtest::result run(const std::vector<std::string> &args, const std::string &input = "") {
  return icvtest::run(icv, args, input);
}

struct temp_dir : testutil::temp_dir {
  temp_dir() : testutil::temp_dir("icv-test") {}
};

// Reads in binary mode so that no byte is altered. A file that cannot be opened yields an empty
// string rather than an error, so a test that depends on the content has to check that it got
// some.
std::string read_file(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// UCS-4LE from UTF-8 text.
std::string ucs4le_utf8(const std::string &utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    // The lead byte alone gives the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
    // otherwise four. Nothing is validated, so the text must be well-formed UTF-8; a stray
    // continuation byte would be taken for a two-byte lead.
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. For ED 95 9C the lead gives 0xD, the next byte makes it 0x355 and the last
    // one 0xD55C.
    uint32_t c = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; k++)
      c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out += ucs4le({c});
    i += static_cast<size_t>(len);
  }
  return out;
}

// Whether the default module directory holds the conversion.
bool have_conversion(const std::string &from, const std::string &to) {
  // Being static, the list is fetched by one run of icv on the first call and reused by later
  // ones. The search relies on the "FROM -> TO" line format of -l and on the listed names, so an
  // alias is not found here.
  static const std::string list = run({"-l"}).out;
  return list.find(from + " -> " + to + "\n") != std::string::npos;
}

// " (line L, column C)" of the end of UCS-4LE text: lines end at U+000A,
// columns count characters.
std::string ucs4le_position(const std::string &text) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i + 4 <= text.size(); i += 4) {
    // The explicit length 4 is needed because the string constructor would otherwise stop at the
    // first zero byte and compare a single byte with four.
    bool newline = text.compare(i, 4, std::string("\n\0\0\0", 4)) == 0;
    line += newline;
    column = newline ? 1 : column + 1;
  }
  return " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

// The wording for a count of one. The same message with another count says "characters", as the
// rows with 2 and 7 replaced characters show.
const std::string replaced_warning =
    "icv: warning: 1 character without counterpart in EUC-KR replaced by \"?\"\n";

// Runs one table of option lists over three small inputs and one text of hex sequences, and
// compares status, output and messages in full, so an extra warning fails a row just as a missing
// one does.
TEST(IcvOptions, EachOptionOnASmallFixture) {
  // A, 가, é (no counterpart), B.
  const std::string mixed = ucs4le({'A', 0xAC00, 0xE9, 'B'});
  // A, a surrogate (illegal), B.
  const std::string illegal = ucs4le({'A', 0xD800, 'B'});
  // Holds an illegal unit as well as a character without counterpart, so the -c rows show that
  // both kinds are dropped and which contradicted option draws a warning.
  const std::string both = ucs4le({'A', 0xD800, 0xE9, 'B'});
  // One NI-- sequence, one IL-- sequence and a lower-case il-- one. The --unhex rows restore the
  // first two separately or together, while il--43 stays as text in each of them because the
  // prefix is matched by case.
  const std::string hexed = testutil::ucs4le_text("NI--41IL--42il--43");
  // The offset is 4 because the A before the surrogate takes four bytes, and the column is 2
  // because columns count characters.
  const std::string stop_message =
      "icv: cannot convert: illegal input sequence at byte offset 4 (line 1, column 2) in "
      "standard input\n";
  // Expected outputs are EUC-KR bytes. Where a letter from A to F follows \xA1, the literal is
  // split in two, since the compiler would otherwise read that letter as a further digit of the
  // escape. In the hex rows the four input bytes are spelled out one by one: U+00E9 is E9 00 00 00
  // and gives four NI-- groups.
  struct {
    std::vector<std::string> args;
    const std::string &input;
    std::string out;
    int status;
    std::string err;
  } cases[] = {
      {{},
       mixed,
       "A\xB0\xA1",
       1,
       "icv: cannot convert: U+00E9 has no counterpart in EUC-KR at byte offset 8 (line 1, "
       "column 3) in standard input\n"},
      {{"--unmappable=replace"}, mixed, "A\xB0\xA1?B", 0, replaced_warning},
      {{"-s", "--unmappable=replace"}, mixed, "A\xB0\xA1?B", 0, ""},
      {{"--silent", "--unmappable=replace"}, mixed, "A\xB0\xA1?B", 0, ""},
      {{"--verbose", "--unmappable=replace"},
       mixed,
       "A\xB0\xA1?B",
       0,
       "icv: 1 character without counterpart in EUC-KR\n"},
      {{"--verbose"},
       illegal,
       "A",
       1,
       stop_message + "icv: 0 characters without counterpart in EUC-KR\n"},
      {{"--unmappable=discard"},
       mixed,
       "A\xB0\xA1"
       "B",
       0,
       ""},
      {{"--unmappable=hex"}, mixed, "A\xB0\xA1NI--E9NI--00NI--00NI--00B", 0, ""},
      {{"--unmappable=translit"},
       mixed,
       "A\xB0\xA1"
       "eB",
       0,
       ""},
      {{}, illegal, "A", 1, stop_message},
      {{"--illegal=stop"}, illegal, "A", 1, stop_message},
      {{"--illegal=discard"}, illegal, "AB", 0, ""},
      {{"--illegal=replace"}, illegal, "A?B", 0, ""},
      {{"--illegal=hex"}, illegal, "AIL--00IL--D8IL--00IL--00B", 0, ""},
      {{"-c"}, both, "AB", 0, ""},
      {{"-c", "--illegal=hex"},
       both,
       "AB",
       0,
       "icv: warning: -c discards illegal input, whatever --illegal=hex says\n"},
      {{"-c", "--unmappable=translit", "--illegal=discard"},
       both,
       "AB",
       0,
       "icv: warning: -c discards characters without counterpart, whatever "
       "--unmappable=translit says\n"},
      {{"-c", "-s", "--illegal=hex"}, both, "AB", 0, ""},
      {{"--unhex=none"}, hexed, "NI--41IL--42il--43", 0, ""},
      {{"--unhex=illegal"}, hexed, "NI--41Bil--43", 0, ""},
      {{"--unhex=non-id"}, hexed, "AIL--42il--43", 0, ""},
      {{"--unhex=both"}, hexed, "ABil--43", 0, ""},
  };
  for (const auto &c : cases) {
    std::string shown;
    for (const auto &a : c.args)
      shown += a + " ";
    SCOPED_TRACE(shown);
    // The row's options follow -f and -t. The expected messages name standard input because no
    // file is given.
    icvtest::result r = run(to_euckr + c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// What a user of iconv(1) expects: a character without counterpart stops
// the conversion where it stands, unless asked otherwise, and every stop
// names the byte, line and column in every direction.  Each row runs with
// reads of 1, 2, 3, 5 and 64 bytes and in one read, which must not change
// the result.
TEST(IcvStrict, StopsAtTheFirstCharacterWithoutCounterpartWithItsPosition) {
  // Ends the expected stop messages of the table. It is kept apart because the rows differ in
  // offset and position but read the same source.
  const std::string in = " in standard input\n";
  struct {
    const char *from, *to;
    std::vector<std::string> args;
    std::string input, out;
    int status;
    std::string err;
  } cases[] = {
      {"UCS-4LE",
       "EUC-KR",
       {},
       ucs4le({'a', '\n', 'b', 0xAC00, 0xE9, 'c', 0x1F600}),
       "a\nb\xB0\xA1",
       1,
       "icv: cannot convert: U+00E9 has no counterpart in EUC-KR at byte offset 16 (line 2, "
       "column 3)" +
           in},
      {"UCS-4LE",
       "EUC-KR",
       {},
       ucs4le({'x', 0x1F600, 0xE9}),
       "x",
       1,
       "icv: cannot convert: U+1F600 has no counterpart in EUC-KR at byte offset 4 (line 1, "
       "column 2)" +
           in},
      // ASCII read as UCS-4LE: "Hell" is one value far above U+10FFFF.
      {"UCS-4LE",
       "EUC-KR",
       {},
       "Hello, world",
       "",
       1,
       "icv: cannot convert: U+6C6C6548 is not a Unicode value (is the input UCS-4LE?) at byte "
       "offset 0 (line 1, column 1)" +
           in},
      {"UTF-32LE",
       "EUC-KR",
       {},
       ucs4le({'\n', '\n', 0x110000}),
       "\n\n",
       1,
       "icv: cannot convert: U+110000 is not a Unicode value (is the input UTF-32LE?) at byte "
       "offset 8 (line 3, column 1)" +
           in},
      {"UCS-4LE",
       "EUC-KR",
       {"--illegal=replace"},
       ucs4le({'a', 0xD800, 0xE9}),
       "a?",
       1,
       "icv: cannot convert: U+00E9 has no counterpart in EUC-KR at byte offset 8 (line 1, "
       "column 3)" +
           in},
      {"UCS-4LE",
       "EUC-KR",
       {"--unmappable=replace"},
       ucs4le({'a', 0xE9, 0x1F600, 'b'}),
       "a??b",
       0,
       "icv: warning: 2 characters without counterpart in EUC-KR replaced by \"?\"\n"},
      {"UCS-4LE", "EUC-KR", {"-c"}, ucs4le({'a', 0xE9, 'b'}), "ab", 0, ""},
      {"UCS-4LE", "EUC-KR", {"--unmappable=discard"}, ucs4le({'a', 0xE9, 'b'}), "ab", 0, ""},
      // A source icv knows nothing of: the byte offset only.
      {"FAKE-2",
       "FAKE-1",
       {"--module-dir", fake_dir},
       testutil::bytes({0, 'a', 0, '\n', 1, 0}),
       "a\n",
       1,
       "icv: cannot convert: a character without counterpart in FAKE-1 at byte offset 4" + in},
      {"UTF-8",
       "EUC-KR",
       {},
       "ab\n\xEA\xB0\x80\xC3\xA9\xEB\x82\x98\n",
       "ab\n\xB0\xA1",
       1,
       "icv: cannot convert: U+00E9 has no counterpart in EUC-KR at byte offset 6 (line 2, "
       "column 2)" +
           in},
      {"UTF-8",
       "EUC-KR",
       {},
       "ab\n\xEA\xB0\x80\xEB\x82\x98\n\xEB\x8B\xA4\xF0\x9F\x98\x80x",
       "ab\n\xB0\xA1\xB3\xAA\n\xB4\xD9",
       1,
       "icv: cannot convert: U+1F600 has no counterpart in EUC-KR at byte offset 13 (line 3, "
       "column 2)" +
           in},
      {"UTF-8",
       "EUC-KR",
       {},
       "ab\n\xEA\xB0\x80\xEB\x82\x98\n\xEB\x8B\xA4\xFF",
       "ab\n\xB0\xA1\xB3\xAA\n\xB4\xD9",
       1,
       "icv: cannot convert: illegal input sequence at byte offset 13 (line 3, column 2)" + in},
      {"UTF-8",
       "EUC-KR",
       {},
       "\xEA\xB0\x80\xEA\xB0",
       "\xB0\xA1",
       1,
       "icv: cannot convert: incomplete character at byte offset 3 (line 1, column 2)" + in},
      {"EUC-KR",
       "UTF-8",
       {},
       "ab\n\xB0\xA1\xB0\n",
       "ab\n\xEA\xB0\x80",
       1,
       "icv: cannot convert: illegal input sequence at byte offset 5 (line 2, column 2)" + in},
      {"EUC-KR",
       "UCS-4LE",
       {},
       "a\n\xB0\xA1\xB0",
       ucs4le({'a', '\n', 0xAC00}),
       1,
       "icv: cannot convert: incomplete character at byte offset 4 (line 2, column 2)" + in},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.to + " " + c.err);
    // A row for the fake modules is recognised by its second argument, so --module-dir and
    // fake_dir have to stay the first two arguments of such a row.
    bool fake = c.args.size() > 1 && c.args[1] == fake_dir;
    // The fake conversions are not in the default directory's list, so they bypass the check.
    // UTF-32LE is an alias that -l does not show as a conversion, so its listed name UCS-4LE is
    // looked up instead.
    if (!fake && !have_conversion(c.from == std::string("UTF-32LE") ? "UCS-4LE" : c.from, c.to))
      continue; // a pairing this build lacks
    // Reads of 1, 2 and 3 bytes are shorter than one UCS-4LE character, and 5 shifts the cut to
    // another byte of the character with each read. Offsets and columns must therefore be kept
    // across reads rather than counted within one.
    for (const char *size : {"1", "2", "3", "5", "64", "65536"}) {
      SCOPED_TRACE(size);
      icvtest::result r =
          run(std::vector<std::string>{"-f", c.from, "-t", c.to, "--buffer-size", size} + c.args,
              c.input);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
    }
  }
}

// The strict stop writes exactly what --unmappable=replace writes before
// its first "?", whatever the reads, also when a hex sequence being
// restored is cut by a read, so that the conversion holds something from
// the read before.
TEST(IcvStrict, WritesWhatReplacingWritesBeforeItsFirstQuestionMark) {
  // Three inputs put the first U+00E9 or other unmappable character in different surroundings:
  // plain text, right after a complete hex sequence, and after a sequence that still lacks its
  // last digit.
  const std::string sample = read_file(source_dir / "samples" / "korean.ucs4le");
  const std::string hexed = testutil::ucs4le_text("xNI--41") + ucs4le({0xE9});
  const std::string broken = testutil::ucs4le_text("xNI--4") + ucs4le({0xE9});
  for (const std::string *input : {&sample, &hexed, &broken}) {
    // The sizes are chosen against four-byte characters. A read of 24 bytes ends after "xNI--4",
    // inside the sequence of one input and just before the é of the other; 28 bytes end right
    // after "xNI--41".
    for (const char *size : {"1", "3", "4", "8", "16", "20", "24", "28", "64", "65536"}) {
      SCOPED_TRACE(std::to_string(input->size()) + " " + size);
      const std::vector<std::string> args =
          to_euckr + std::vector<std::string>{"--unhex=non-id", "--buffer-size", size};
      // This run supplies the expected output, so no literal is needed for any input or size. -s
      // only keeps its replacement warning off standard error.
      icvtest::result replaced =
          run(args + std::vector<std::string>{"--unmappable=replace", "-s"}, *input);
      // Without a "?" the find would return npos and the substr below would yield the whole
      // output, so the comparison would no longer test the stop. The inputs must not hold a "?" of
      // their own before the first unmappable character either, as it would end the prefix too
      // early.
      ASSERT_NE(replaced.out.find('?'), std::string::npos);
      icvtest::result strict = run(args, *input);
      EXPECT_EQ(strict.status, 1);
      // Compared as a bool, so that a failure does not print the whole EUC-KR sample.
      EXPECT_TRUE(strict.out == replaced.out.substr(0, replaced.out.find('?')));
      // A result of 0 means that the message begins with this text. Ending it at "U+" fixes the
      // reason for the stop while leaving the code point open, which differs between the inputs.
      EXPECT_EQ(strict.err.find("icv: cannot convert: U+"), 0u) << strict.err;
    }
  }
}

// Pairs the same inputs with standard output and with -o. Output already written to a pipe cannot
// be taken back, so the warning about it still matters; a target that was left alone holds no
// replaced or converted characters to warn about.
TEST(IcvStrict, NoWarningAboutReplacedCharactersWhenAFailureLostTheOutput) {
  temp_dir dir;
  // The target exists beforehand with known content, so a run that truncated or replaced it would
  // show in the check at the end of the loop.
  const std::string target = dir.file("out", "precious");
  const std::string stop =
      "icv: cannot convert: illegal input sequence at byte offset 8 (line 1, column 3) in "
      "standard input\n";
  struct {
    std::vector<std::string> args;
    std::string input, out;
    std::string err;
  } cases[] = {
      // Standard output keeps what came before the stop, and hears of it.
      {{"--unmappable=replace"},
       ucs4le({'a', 0xE9, 0xD800}),
       "a?",
       stop + "icv: warning: 1 character without counterpart in EUC-KR replaced by \"?\"\n"},
      {{"--unmappable=replace", "-o", target}, ucs4le({'a', 0xE9, 0xD800}), "", stop},
      {{"-o", target}, ucs4le({'a', 0x3400, 0xD800}), "", stop},
      {{},
       ucs4le({'a', 0x3400, 0xD800}),
       "a\xB0\xA1",
       stop + "icv: warning: standard input holds U+3400..U+3D2D (first at byte offset 4), "
              "converted as the hangul of Unicode 1.1; today these code points are CJK "
              "Extension A ideographs\n"},
  };
  for (const auto &c : cases) {
    // The rows have 1, 3, 2 and 0 arguments, so the count is enough to tell which one failed.
    SCOPED_TRACE(c.args.size());
    // Each input ends in a surrogate at byte 8, so each run ends with status 1 whatever was
    // converted or replaced before it.
    icvtest::result r = run(to_euckr + c.args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(target), "precious");
  }
}

TEST(IcvOptions, IconvSuffixesOfTheTargetAreTheirOptions) {
  // The é comes before the surrogate, so the place of a stop tells which of the two was not
  // handled: byte 4 for the é, byte 8 for the surrogate once the é is dealt with.
  const std::string input = ucs4le({'A', 0xE9, 0xD800, 'B'});
  // TRANSLIT alone leaves illegal input at its default, a stop. IGNORE covers both kinds, and
  // together with TRANSLIT, in either order or joined by a comma, it drops only what is illegal,
  // giving "AeB". An empty suffix changes nothing.
  struct {
    std::string to;
    std::vector<std::string> args;
    std::string out;
    int status;
    std::string err;
  } cases[] = {
      {"EUC-KR//TRANSLIT",
       {},
       "Ae",
       1,
       "icv: cannot convert: illegal input sequence at byte offset 8 (line 1, column 3) in "
       "standard input\n"},
      {"euc-kr//translit", {"--illegal=replace"}, "Ae?B", 0, ""},
      {"EUC-KR//IGNORE", {}, "AB", 0, ""},
      {"EUC-KR//TRANSLIT//IGNORE", {}, "AeB", 0, ""},
      {"EUC-KR//IGNORE//TRANSLIT", {}, "AeB", 0, ""},
      {"EUC-KR//TRANSLIT,IGNORE", {}, "AeB", 0, ""},
      {"EUC-KR//",
       {"--illegal=discard"},
       "A",
       1,
       "icv: cannot convert: U+00E9 has no counterpart in EUC-KR at byte offset 4 (line 1, "
       "column 2) in standard input\n"},
      // An explicit option wins over the suffix.
      {"EUC-KR//TRANSLIT",
       {"--unmappable=hex", "--illegal=discard"},
       "ANI--E9NI--00NI--00NI--00B",
       0,
       ""},
      {"EUC-KR//NOPE",
       {},
       "",
       2,
       "icv: unknown suffix 'NOPE' of the encoding EUC-KR (TRANSLIT or IGNORE)\nTry 'icv --help' "
       "for more information.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.to);
    // The target differs from row to row, so the arguments are built here instead of from
    // to_euckr.
    icvtest::result r = run(std::vector<std::string>{"-f", "UCS-4LE", "-t", c.to} + c.args, input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// The module carries on without its transliteration plug-in; icv says so,
// once, naming where it was looked for.  The plug-in is hidden behind an
// empty file in a mount namespace of the test's own.
TEST(IcvOptions, AMissingTransliterationPlugInIsReportedOnce) {
  const std::string plugin = ICV_TEST_PLUGIN;
  temp_dir dir;
  const std::string empty = dir.file("empty", "");
  // With sh -c the first argument after the script is $0 and the next is $1, here the empty file
  // and the plug-in. shift drops $1 but leaves $0 alone, so "$@" is then exactly the command to
  // run, which exec puts in the shell's place.
  const std::string hide = "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"";
  // Runs a command with the plug-in covered by the empty file. The private propagation keeps the
  // mount inside the new namespace, so other processes still see the real plug-in and nothing has
  // to be unmounted afterwards.
  auto hidden = [&](const std::vector<std::string> &args, const std::string &input) {
    return icvtest::run("/usr/bin/unshare",
                        std::vector<std::string>{"--mount", "--propagation", "private", "sh", "-c",
                                                 hide, empty, plugin} +
                            args,
                        input);
  };
  // A trial with a command that does nothing else. It fails where unshare is absent or the mount
  // is not permitted, and then the test is skipped, because the real runs below would fail for
  // reasons unrelated to icv.
  if (hidden({"true"}, "").status != 0)
    GTEST_SKIP() << "no mount namespace can be made here";
  // Two characters need the plug-in, and the three-byte buffer spreads them over several reads, so
  // a warning given per character or per read would appear more than once.
  const std::string input = ucs4le({'A', 0xE9, 'B', 0xE9});
  icvtest::result r =
      hidden(std::vector<std::string>{icv} + to_euckr +
                 std::vector<std::string>{"--unmappable=translit", "--verbose", "--buffer-size=3"},
             input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "A?B?");
  EXPECT_EQ(r.err, "icv: warning: the transliteration plug-in " + plugin +
                       " cannot be loaded: characters without counterpart in EUC-KR become "
                       "\"?\"\nicv: 2 characters without counterpart in EUC-KR\n");
  // to_euckr already holds a -t, and the later one has to win: with plain EUC-KR the é would stop
  // the conversion with a message that -s does not suppress. The empty standard error thus shows
  // that -s silences the plug-in warning.
  EXPECT_EQ(hidden(std::vector<std::string>{icv} + to_euckr +
                       std::vector<std::string>{"-s", "-t", "EUC-KR//TRANSLIT"},
                   input)
                .err,
            "");
  // With the plug-in in place, nothing to say.
  icvtest::result found = run(to_euckr + std::vector<std::string>{"--unmappable=translit"}, input);
  EXPECT_EQ(found.out, "AeBe");
  EXPECT_EQ(found.err, "");
}

TEST(IcvOptions, HexOutputRestoresToTheOriginalBytes) {
  // What --illegal=hex spelled out comes back byte for byte with --unhex.
  const std::string hexed =
      run(to_euckr + std::vector<std::string>{"--illegal=hex"}, ucs4le({'x', 0xDFFF, 'y'})).out;
  // The hex text is widened to UCS-4LE first, as the restoring run reads that encoding.
  icvtest::result back =
      run(to_euckr + std::vector<std::string>{"--unhex=illegal"}, testutil::ucs4le_text(hexed));
  EXPECT_EQ(back.status, 0);
  // The restored part is the raw input bytes FF DF 00 00 and not EUC-KR, so the output is x, these
  // four bytes and y.
  EXPECT_EQ(back.out, "x" + ucs4le({0xDFFF}) + "y");
}

TEST(IcvOptions, WarnsAboutTheUnicode11HangulBlock) {
  // Takes the two ends of the range. U+3400..U+3D2D is 0x92E = 2350 code points, which fills the
  // 25 rows of 94 codes from B0A1 to C8FE, so the ends must map to exactly these two codes. A and
  // B before them put the first one at byte 8.
  icvtest::result r = run(to_euckr, ucs4le({'A', 'B', 0x3400, 0x3D2D}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "AB\xB0\xA1\xC8\xFE");
  EXPECT_EQ(r.err, "icv: warning: standard input holds U+3400..U+3D2D (first at byte offset 8), "
                   "converted as the hangul of Unicode 1.1; today these code points are CJK "
                   "Extension A ideographs\n");
  // The neighbours on both sides of the range, and a syllable of today's hangul block, must not
  // set off the warning. Only the text "U+3400" is searched for, because another message may be
  // present for a character without counterpart.
  for (uint32_t c : {0x33FFu, 0x3D2Eu, 0xAC00u})
    EXPECT_EQ(run(to_euckr, ucs4le({c})).err.find("U+3400"), std::string::npos) << c;
  // Far into a read, after others of the range.
  const std::string far = testutil::ucs4le_text(std::string(333, 'a')) + ucs4le({0x3D2D, 0x3400});
  // 333 letters of four bytes each make 1332. U+3D2D comes before U+3400 in the input, so "first"
  // has to mean the earliest position and not the lowest code point.
  EXPECT_NE(run(to_euckr, far).err.find("(first at byte offset 1332)"), std::string::npos);
  EXPECT_EQ(run(to_euckr + std::vector<std::string>{"-s"}, ucs4le({0x3400})).err, "");
  // The same mapping from UTF-8: U+3D2D is E3 B4 AD.
  if (have_conversion("UTF-8", "EUC-KR")) {
    // A and B take one byte each, so the two-byte U+00E0 starts at byte 2, in column 3.
    icvtest::result utf8 = run({"-f", "UTF-8", "-t", "EUC-KR"}, "AB\xC3\xA0x\xE3\xB4\xAD");
    // The stop comes first; the block after it is not reached.
    EXPECT_EQ(utf8.err,
              "icv: cannot convert: U+00E0 has no counterpart in EUC-KR at byte offset 2 (line 1, "
              "column 3) in standard input\n");
    // With -c the conversion gets past U+00E0 and reaches the block. The offset still counts input
    // bytes, including the discarded ones: 2 for AB, 2 for U+00E0 and 1 for x make 5.
    utf8 = run({"-f", "UTF-8", "-t", "EUC-KR", "-c"}, "AB\xC3\xA0x\xE3\xB4\xAD");
    EXPECT_EQ(utf8.out, "ABx\xC8\xFE");
    EXPECT_EQ(utf8.err, "icv: warning: standard input holds U+3400..U+3D2D (first at byte offset "
                        "5), converted as the hangul of Unicode 1.1; today these code points are "
                        "CJK Extension A ideographs\n");
  }
}

// Runs icv over lists of files. A conversion error ends the run, so the last file of the first row
// adds nothing to the output, while a file that cannot be opened is skipped and the rest is still
// converted, with status 4 at the end.
TEST(IcvErrors, MessagesNameTheFileAndTheOffsetWithinIt) {
  temp_dir dir;
  std::string good = dir.file("good", ucs4le({'o', 'k'}));
  // Three characters precede U+FFFE, so its offset is 12. An offset counted over all input would
  // be 20, as the file before this one holds 8 bytes.
  std::string bad = dir.file("bad", ucs4le({'a', 'b', 'c', 0xFFFE, 'd'}));
  std::string cut = dir.file("cut", ucs4le({'a', 'b'}) + "\x41\x00");
  std::string missing = (dir.path() / "missing").string();
  struct {
    std::vector<std::string> files;
    std::string out;
    int status;
    std::string err;
  } cases[] = {
      {{good, bad, good},
       "okabc",
       1,
       "icv: cannot convert: illegal input sequence at byte offset 12 (line 1, column 4) in " +
           bad + "\n"},
      {{good, cut},
       "okab",
       1,
       "icv: cannot convert: incomplete character at byte offset 8 (line 1, column 3) in " + cut +
           "\n"},
      {{good, missing, good},
       "okok",
       4,
       "icv: cannot open the input file " + missing + ": No such file or directory\n"},
      {{dir.path().string()},
       "",
       4,
       "icv: cannot read " + dir.path().string() + ": Is a directory\n"},
      {{good, "-", good}, "okstdinok", 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.files.size() > 1 ? c.files[1] : c.files[0]);
    // Standard input is supplied in every row but read only where "-" is named. There it takes its
    // place between the files, giving "okstdinok".
    icvtest::result r = run(to_euckr + c.files, testutil::ucs4le_text("stdin"));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Checks that a run which cannot begin converting says why and writes nothing to standard output.
// Status 2 stands for a wrong command line and status 3 for a conversion that is not available.
TEST(IcvErrors, UsageAndUnavailableConversions) {
  struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{}, 2, "icv: both -f FROM and -t TO are needed\n"},
      {{"-f", "UCS-4LE"}, 2, "icv: both -f FROM and -t TO are needed\n"},
      {{"-f"}, 2, "icv: option -f needs a value\n"},
      {{"-x"}, 2, "icv: unknown option -x\n"},
      {{"--frobnicate"}, 2, "icv: unknown option '--frobnicate'\n"},
      {to_euckr + std::vector<std::string>{"--illegal=skip"}, 2,
       "icv: invalid value 'skip' for --illegal (one of stop, discard, replace, hex)\n"},
      {to_euckr + std::vector<std::string>{"--unmappable=x"}, 2,
       "icv: invalid value 'x' for --unmappable (one of replace, discard, hex, translit)\n"},
      {to_euckr + std::vector<std::string>{"--unhex=x"}, 2,
       "icv: invalid value 'x' for --unhex (one of none, illegal, non-id, both)\n"},
      {to_euckr + std::vector<std::string>{"--buffer-size=0"}, 2, "icv: invalid buffer size '0'\n"},
      {to_euckr + std::vector<std::string>{"--buffer-size=-4"}, 2,
       "icv: invalid buffer size '-4'\n"},
      {to_euckr + std::vector<std::string>{"--module-dir="}, 2,
       "icv: the module directory name is empty\n"},
      {{"-l", "--module-dir", ""}, 2, "icv: the module directory name is empty\n"},
      {{"-f", "UCS-4LE", "-t", "UTF-8", "--module-dir", fake_dir},
       3,
       "icv: no conversion from UCS-4LE to UTF-8: no module " + fake_dir +
           "/UCS-4LE%UTF-8.so (icv -l lists the conversions)\n"},
      {{"-f", "../UCS-4LE", "-t", "EUC-KR"},
       3,
       "icv: invalid encoding name \"../UCS-4LE\": only letters, digits, '-', '_' and '.' are "
       "allowed, without \"..\", at most 64 of them\n"},
      {{"-f", "FAKE-2", "-t", "VERSION-2", "--module-dir", fake_dir},
       3,
       "icv: the module " + fake_dir +
           "/FAKE-2%VERSION-2.so declares interface version 2, not "
           "1\n"},
  };
  for (const auto &c : cases) {
    // The first row has no arguments, and back() on an empty vector is undefined, hence the test.
    SCOPED_TRACE(c.args.empty() ? "" : c.args.back());
    icvtest::result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    // The hint to --help follows usage errors only, so it is added here for status 2 and left out
    // of the table.
    std::string expected = c.err;
    if (c.status == 2)
      expected += "Try 'icv --help' for more information.\n";
    EXPECT_EQ(r.err, expected);
  }
}

TEST(IcvStreaming, OutputAndOffsetsDoNotDependOnTheBufferSize) {
  const std::string sample = read_file(source_dir / "samples" / "korean.ucs4le");
  // read_file returns an empty string for a missing sample, which would let the comparisons below
  // pass on nothing. The size also makes sure that even the 1000-byte buffer needs more than one
  // read.
  ASSERT_GT(sample.size(), 1000u);
  temp_dir dir;
  std::string sample_file = dir.file("sample", sample);
  // A second copy of the sample follows the illegal unit, so output that continued past the stop
  // would differ from that of the sample alone.
  std::string bad_file = dir.file("bad", sample + ucs4le({0xD800}) + sample);
  // Three bytes after the sample, one short of a UCS-4LE character, so the input ends within a
  // character.
  std::string cut_file = dir.file("cut", sample + "\xAB\xCD\x01");
  const std::vector<std::string> replacing =
      to_euckr + std::vector<std::string>{"--unmappable=replace"};
  // The run with the default buffer size gives the reference output and messages for all other
  // sizes.
  const icvtest::result whole = run(replacing + std::vector<std::string>{sample_file});
  ASSERT_EQ(whole.status, 0);
  // The illegal unit and the cut character both start where the sample ends, so one offset with
  // line and column serves both messages.
  const std::string end = std::to_string(sample.size()) + ucs4le_position(sample);
  // Sizes 4, 64 and 1000 are multiples of the four-byte character and end reads on its boundary;
  // the others cut characters at changing places.
  for (const char *size : {"1", "2", "3", "4", "5", "7", "13", "64", "1000"}) {
    SCOPED_TRACE(size);
    std::vector<std::string> args = replacing + std::vector<std::string>{"--buffer-size", size};
    icvtest::result r = run(args + std::vector<std::string>{sample_file});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == whole.out);
    EXPECT_EQ(r.err, whole.err);
    // Standard input arrives in the pieces the pipe gives.
    icvtest::result piped = run(args, sample);
    EXPECT_TRUE(piped.out == whole.out);

    // -s drops the warning about replaced characters, which leaves just the stop message to
    // compare. The output must still be complete up to the stop.
    icvtest::result bad = run(args + std::vector<std::string>{"-s", bad_file});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.out == whole.out);
    EXPECT_EQ(bad.err, "icv: cannot convert: illegal input sequence at byte offset " + end +
                           " in " + bad_file + "\n");
    icvtest::result cut = run(args + std::vector<std::string>{"-s", cut_file});
    EXPECT_EQ(cut.status, 1);
    EXPECT_TRUE(cut.out == whole.out);
    EXPECT_EQ(cut.err, "icv: cannot convert: incomplete character at byte offset " + end + " in " +
                           cut_file + "\n");
  }
}

// Each of the 50 repeats holds two characters without counterpart, U+00E9 and U+1F600, so the
// total is 100. A character counted again when its cut bytes are joined with the next read would
// raise it.
TEST(IcvStreaming, CountsDoNotDependOnTheBufferSize) {
  std::string input;
  for (int i = 0; i < 50; i++)
    input += ucs4le({0xAC00, 0xE9, 'x', 0x1F600});
  for (const char *size : {"1", "3", "6", "65536"}) {
    icvtest::result r = run(to_euckr + std::vector<std::string>{"--unmappable=replace", "--verbose",
                                                                "--buffer-size", size},
                            input);
    EXPECT_EQ(r.err, "icv: 100 characters without counterpart in EUC-KR\n") << size;
  }
}

TEST(IcvStreaming, ACutCharacterOfASourceOfUnknownWidthIsCarriedOver) {
  // The fake module's source has two-byte units that icv knows nothing
  // about: it carries the cut one over when the module reports EINVAL.
  const std::string input = testutil::bytes({0, 'a', 0, 'b', 1, 0, 0, 'c', 0, 'd'});
  for (const char *size : {"1", "2", "3", "5", "64"}) {
    SCOPED_TRACE(size);
    std::vector<std::string> args{
        "-f",     "FAKE-2",        "-t", "FAKE-1",    "--module-dir",
        fake_dir, "--buffer-size", size, "--verbose", "--unmappable=replace"};
    icvtest::result r = run(args, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ab?cd");
    // icv does not know how this source divides into characters, so it reports bytes: the unit 01
    // 00 counts as 2.
    EXPECT_EQ(r.err, "icv: 2 bytes of input without counterpart in FAKE-1\n");
    // One more byte makes an unfinished unit after the 10 complete bytes, hence offset 10, and no
    // line or column for a source icv knows nothing of.
    icvtest::result cut = run(args, input + std::string(1, '\0'));
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.out, "ab?cd");
    // Only the first line is compared, since --verbose adds its count after the stop message.
    EXPECT_EQ(cut.err.substr(0, cut.err.find('\n') + 1),
              "icv: cannot convert: incomplete character at byte offset 10 in standard input\n");
  }
}

// Follows one target through failed and successful runs. After each run on it the directory
// listing is compared too, so a temporary file left behind would be noticed.
TEST(IcvOutputFile, ReplacesTheFileOnlyWhenTheConversionSucceeds) {
  temp_dir dir;
  std::string target = dir.file("out.txt", "precious");
  // The mode is set by hand so that the check after the successful run can tell a mode that was
  // kept from one given to a new file.
  chmod(target.c_str(), 0640);
  std::string good = dir.file("good", ucs4le({'n', 'e', 'w'}));
  std::string bad = dir.file("bad", ucs4le({'n', 0xD800}));
  std::string cut = dir.file("cut", ucs4le({'n'}) + "\x01");
  // The expected listing, in sorted order. It has to name each file created above, and it stays
  // the same throughout because no run may add or remove one.
  const std::vector<std::string> names = {"bad", "cut", "good", "out.txt"};

  // One input is illegal and the other ends within a character, the latter being known only at the
  // end of the input. In both cases the n before the error must not reach the target.
  for (const std::string &failing : {bad, cut}) {
    icvtest::result r = run(to_euckr + std::vector<std::string>{"-o", target, failing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(target), "precious");
    EXPECT_EQ(dir.entries(), names);
  }
  // A missing input is a failure too, even though the other one converts.
  icvtest::result skipped =
      run(to_euckr + std::vector<std::string>{"-o", target, good, dir.path() / "missing"});
  // The good file was converted, but the missing one makes the run fail as a whole, so the target
  // keeps its old content instead of receiving a partial result.
  EXPECT_EQ(skipped.status, 4);
  EXPECT_EQ(read_file(target), "precious");
  EXPECT_EQ(dir.entries(), names);

  icvtest::result ok = run(to_euckr + std::vector<std::string>{"--output", target, good});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "");
  EXPECT_EQ(read_file(target), "new");
  // Read and write for the owner and read for the group is the 0640 set above.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(dir.entries(), names);

  // A failed conversion into a file that did not exist leaves no file.
  std::string fresh = (dir.path() / "fresh").string();
  EXPECT_EQ(run(to_euckr + std::vector<std::string>{"-o", fresh, bad}).status, 1);
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(dir.entries(), names);
}

TEST(IcvOutputFile, ASymbolicLinkStaysAndItsTargetIsReplaced) {
  temp_dir dir;
  std::string real = dir.file("real", "old");
  // The link is relative, so it resolves to the file beside it in the temporary directory.
  fs::create_symlink("real", dir.path() / "link");
  std::string input = dir.file("in", ucs4le({'n', 'e', 'w'}));
  icvtest::result r =
      run(to_euckr + std::vector<std::string>{"-o", (dir.path() / "link").string(), input});
  EXPECT_EQ(r.status, 0);
  // is_symlink looks at the link itself and does not follow it, so this fails if the link was
  // replaced by a regular file, even one with the right content.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(read_file(real), "new");
}

TEST(IcvOutputFile, ADeviceIsWrittenDirectly) {
  icvtest::result r = run(to_euckr + std::vector<std::string>{"-o", "/dev/null"}, ucs4le({'x'}));
  EXPECT_EQ(r.status, 0);
  // Had the output been put in place as a new file, the path would no longer be a character
  // device.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  icvtest::result bad =
      run(to_euckr + std::vector<std::string>{"-o", "/nonexistent/dir/out"}, ucs4le({'x'}));
  EXPECT_EQ(bad.status, 4);
  EXPECT_EQ(bad.err, "icv: cannot open the output file /nonexistent/dir/out: No such file or "
                     "directory\n");
}

TEST(IcvList, ListsTheConversionsOfTheModuleDirectory) {
  icvtest::result r = run({"-l"});
  EXPECT_EQ(r.status, 0);
  // The whole text is compared, with its order, blank line and aliases, so a new conversion or
  // alias must be added here. have_conversion depends on the same "FROM -> TO" lines.
  EXPECT_EQ(r.out, "EUC-KR -> UCS-4LE\n"
                   "EUC-KR -> UTF-8\n"
                   "UCS-4LE -> EUC-KR\n"
                   "UTF-8 -> EUC-KR\n"
                   "\n"
                   "Names match without regard to case.  Aliases:\n"
                   "EUC-KR: CSEUCKR EUCKR\n"
                   "UCS-4LE: UCS4LE UTF-32LE UTF32LE\n"
                   "UTF-8: UTF8\n");
  // FAKE-2 -> VERSION-2 is listed here although converting with it ends in status 3, so being
  // listed does not mean that a module is usable. No alias section follows, as these names have
  // none.
  icvtest::result fakes = run({"--list", "--module-dir", fake_dir});
  EXPECT_EQ(fakes.status, 0);
  EXPECT_EQ(fakes.out, "FAKE-2 -> FAKE-1\nFAKE-2 -> NO-ICONVSTR\nFAKE-2 -> NO-VERSION\n"
                       "FAKE-2 -> VERSION-2\n");
  icvtest::result missing = run({"-l", "--module-dir=/nonexistent"});
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.err,
            "icv: cannot read the module directory /nonexistent: No such file or directory\n");
}

// A set-group-ID copy of icv runs as a secure-execution process: it loads
// modules from the configured directory only, whatever --module-dir names.
TEST(IcvSecureExecution, ASetGroupIdIcvIgnoresTheModuleDirectoryItIsGiven) {
  if (geteuid() != 0)
    GTEST_SKIP() << "making a set-group-ID copy needs root";
  temp_dir dir;
  // The copy of env is a probe: it gets the same owner, group and mode as the copy of icv, and
  // shows whether the system runs such files securely in this directory.
  const fs::path icv_copy = dir.path() / "icv", env_copy = dir.path() / "env";
  fs::copy_file(icv, icv_copy);
  fs::copy_file("/usr/bin/env", env_copy);
  for (const fs::path &p : {icv_copy, env_copy}) {
    // The owner and group are set before the mode because chown may clear the set-group-ID bit.
    // The execution counts as secure only if the file's group differs from the real group of the
    // process that starts it.
    ASSERT_EQ(chown(p.c_str(), 0, 65534), 0) << p;
    ASSERT_EQ(chmod(p.c_str(), 02755), 0) << p;
  }
  // The C library removes LD_LIBRARY_PATH from the environment of a secure
  // process: the evidence that the kernel runs these copies securely.
  setenv("LD_LIBRARY_PATH", "/nonexistent", 1);
  // Run without arguments, env prints its environment. If LD_LIBRARY_PATH is still in it, the bit
  // had no effect, and the checks below would prove nothing.
  icvtest::result probe = icvtest::run(env_copy.string(), {});
  // Removed straight after the probe, because icvtest::run passes on this process's environment
  // and later children would inherit the variable.
  unsetenv("LD_LIBRARY_PATH");
  // Under valgrind, which will not run set-group-ID children, it fails.
  if (probe.status != 0 || probe.out.find("LD_LIBRARY_PATH=") != std::string::npos)
    GTEST_SKIP() << "a set-group-ID program does not run securely here: " << probe.err;

  // The message must name this directory and not fake_dir: that is the evidence that --module-dir
  // was ignored and not merely that the conversion failed.
  const std::string configured = ICV_TEST_CONFIGURED_MODULE_DIR;
  icvtest::result open =
      icvtest::run(icv_copy.string(), {"-f", "FAKE-2", "-t", "FAKE-1", "--module-dir", fake_dir},
                   std::string("\0k", 2));
  EXPECT_EQ(open.status, 3);
  EXPECT_EQ(open.out, "");
  EXPECT_NE(open.err.find("no module " + configured + "/FAKE-2%FAKE-1.so"), std::string::npos)
      << open.err;
  icvtest::result list = icvtest::run(icv_copy.string(), {"-l", "--module-dir", fake_dir});
  EXPECT_EQ(list.out.find("FAKE-2"), std::string::npos) << list.out;
  // The same copy without the set-group-ID bit uses the directory given.
  ASSERT_EQ(chmod(icv_copy.c_str(), 0755), 0);
  // The same file, arguments and input now succeed, so the refusal above came from the
  // set-group-ID bit. The input is one two-byte unit, 00 and k; its length is given because the
  // string starts with a zero byte.
  EXPECT_EQ(icvtest::run(icv_copy.string(),
                         {"-f", "FAKE-2", "-t", "FAKE-1", "--module-dir", fake_dir},
                         std::string("\0k", 2))
                .out,
            "k");
}

// Looks for each option, exit status and key fact in the help and, for options and statuses, in
// the man page source. A new option needs a row in the table to be covered.
TEST(IcvDocs, HelpAndManPageDocumentEveryOptionAndExitStatus) {
  icvtest::result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  const std::string man = read_file(source_dir / "icv" / "icv.1");
  ASSERT_FALSE(man.empty());
  // The man page source writes a hyphen as \-, so its search strings carry doubled backslashes in
  // C++. The spaces around -c in the help column keep it from matching inside a longer option
  // name.
  struct {
    const char *help, *man;
  } options[] = {
      {"-f, --from-code=NAME", "\\-\\-from\\-code="},
      {"-t, --to-code=NAME", "\\-\\-to\\-code="},
      {"-o, --output=FILE", "\\-\\-output="},
      {"-l, --list", "\\-\\-list"},
      {"  -c  ", ".B \\-c\n"},
      {"--illegal=ACTION", "\\-\\-illegal="},
      {"--unmappable=ACTION", "\\-\\-unmappable="},
      {"--unhex=KIND", "\\-\\-unhex="},
      {"-s, --silent", "\\-\\-silent"},
      {"--verbose", ".B \\-\\-verbose"},
      {"--progress", ".B \\-\\-progress"},
      {"--no-progress", ".B \\-\\-no\\-progress"},
      {"--module-dir=DIR", "\\-\\-module\\-dir="},
      {"--help", ".B \\-\\-help"},
      {"--version", ".B \\-\\-version"},
  };
  for (const auto &o : options) {
    EXPECT_NE(help.out.find(o.help), std::string::npos) << o.help;
    EXPECT_NE(man.find(o.man), std::string::npos) << o.man;
  }
  for (const char *status : {"0 when", "1 when", "2 on", "3 when", "4 when"})
    EXPECT_NE(help.out.find(status), std::string::npos) << status;
  for (const char *status : {".B 0\n", ".B 1\n", ".B 2\n", ".B 3\n", ".B 4\n"})
    EXPECT_NE(man.find(status), std::string::npos) << status;
  for (const char *fact :
       {"U+3400..U+3D2D", "CJK Extension A", "C9 and FE", "U+F700", "A2E8", "U+2014", "U+30FB",
        "U+20A9", "eight-byte form", "//TRANSLIT", "//IGNORE", "line and column"})
    EXPECT_NE(help.out.find(fact), std::string::npos) << fact;
  // --buffer-size is accepted, as the streaming tests show, but must stay out of the help text.
  EXPECT_EQ(help.out.find("buffer-size"), std::string::npos);

  icvtest::result version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  // regex_match has to cover the whole output, so anything before or after the version line fails.
  EXPECT_TRUE(std::regex_match(version.out, std::regex("icv [0-9]+\\.[0-9]+\\.[0-9]+\n")));
}

// The mapping is stated in three places, each in its own words: --help,
// the man page and docs/mapping.md.  Each must name every code of it.
TEST(IcvDocs, HelpManPageAndDocsStateTheSameMapping) {
  // Brings the three texts to a common form: \- of the man page becomes a plain hyphen, and each
  // run of white space one space. A fact broken across two lines, such as "CJK Extension" and "A",
  // is then still found.
  auto words = [](std::string text) {
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    return std::regex_replace(text, std::regex(R"(\s+)"), " ");
  };
  const struct {
    const char *name;
    std::string text;
  } places[] = {
      {"icv --help", words(run({"--help"}).out)},
      {"icv/icv.1", words(read_file(source_dir / "icv" / "icv.1"))},
      {"docs/mapping.md", words(read_file(source_dir / "docs" / "mapping.md"))},
  };
  const char *facts[] = {"KS X 1001:1998", "A2E6", "A2E7", "A2E8", "U+3400..U+3D2D", "B0A1..C8FE",
                         "CJK Extension A", "C9 and FE", "U+F700", "U+F7BB", "U+B894", "U+C330",
                         "U+C3BC", "U+C4D4", "U+CB2C", "C9FA", "C9FE",
                         // The look-alikes without a code, then the codes written in their place.
                         "U+2014", "U+2016", "U+301C", "U+30FB", "U+2212", "U+02DC", "U+00A5",
                         "U+203E", "U+20A9", "U+2015", "U+2225", "U+FF5E", "U+00B7", "U+FF0D",
                         "U+FFE5", "U+FFE3", "U+FFE6"};
  for (const auto &place : places) {
    // read_file gives an empty text for a missing file. The assertion then ends the test with one
    // clear failure instead of one for every fact.
    ASSERT_GT(place.text.size(), 100u) << place.name;
    for (const char *fact : facts)
      EXPECT_NE(place.text.find(fact), std::string::npos) << place.name << " lacks " << fact;
  }
}

TEST(IcvProgress, ShownOnRequestAndNotByDefaultWithoutATerminal) {
  temp_dir dir;
  std::string file = dir.file("in", testutil::ucs4le_text(std::string(1000, 'A')));
  // The file has 4000 bytes and is read 100 at a time, so progress has several steps to report.
  // The converted text must not be mixed with it, as progress goes to standard error.
  icvtest::result shown =
      run(to_euckr + std::vector<std::string>{"--progress", "--buffer-size=100", file});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, std::string(1000, 'A'));
  ASSERT_FALSE(shown.err.empty());
  // The carriage return lets each report overwrite the one before, and the newline at the end
  // leaves the finished line on the terminal.
  EXPECT_EQ(shown.err.front(), '\r');
  EXPECT_EQ(shown.err.back(), '\n');
  // 4000 bytes round to 0.0 MiB. A file has a known size, hence the percentage; the run on
  // standard input below shows only the amount read.
  EXPECT_NE(shown.err.find("icv: " + file + ": 100% of 0.0 MiB"), std::string::npos) << shown.err;
  icvtest::result piped = run(to_euckr + std::vector<std::string>{"--progress"}, ucs4le({'A'}));
  EXPECT_NE(piped.err.find("\ricv: standard input: 0.0 MiB"), std::string::npos) << piped.err;
  // Standard error is a pipe here, so without --progress nothing is shown. In the next line
  // --no-progress comes after --progress and cancels it.
  EXPECT_EQ(run(to_euckr + std::vector<std::string>{file}).err, "");
  EXPECT_EQ(run(to_euckr + std::vector<std::string>{"--progress", "--no-progress", file}).err, "");
}

// Returns the first executable iconv of three fixed directories, or an empty string. A full path
// is needed because icvtest::run starts programs with posix_spawn, which does not search PATH.
std::string find_system_iconv() {
  for (const char *dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    std::string p = std::string(dir) + "/iconv";
    if (access(p.c_str(), X_OK) == 0)
      return p;
  }
  return "";
}

// Korean text in which every character has a counterpart in EUC-KR: the
// bundled sample without its six characters that have none, and prose with
// hanja, symbols, fullwidth forms and jamo.
std::string korean_text() {
  std::string text = read_file(source_dir / "samples" / "korean.ucs4le");
  std::string kept;
  for (size_t i = 0; i + 4 <= text.size(); i += 4) {
    // The three low bytes are enough, as no Unicode value exceeds U+10FFFF and the fourth byte is
    // zero. Going through unsigned char keeps bytes from 0x80 up from being sign-extended.
    uint32_t c = static_cast<unsigned char>(text[i]) |
                 static_cast<unsigned char>(text[i + 1]) << 8 |
                 static_cast<unsigned char>(text[i + 2]) << 16;
    // These are the six characters that the sample test at the end looks for. If the sample gains
    // another without counterpart, it must be added here, or the strict runs that compare with the
    // system's iconv stop at it.
    if (c != 0xB620 && c != 0xC00D && c != 0xD58F && c != 0xE9 && c != 0x2014 && c != 0x1F600)
      kept += text.substr(i, 4);
  }
  kept += ucs4le_utf8(
      "大韓民國 憲法 第一條: 大韓民國은 民主共和國이다. 主權은 國民에게 있고, 모든 權力은 "
      "國民으로부터 나온다.\n"
      "서울特別市 鍾路區 世宗大路 172. 電話 (02) 123-4567.\n"
      "ＡＢＣ ０１２ 【重要】 《冊》 「引用」 『題目』 ㄱㄴㄷ ㅏㅑㅓ ㉠㉡ ㈀ ⅰⅱⅲ ½ ¼ ° ± × ÷\n"
      "αβγ ΑΒΓ абв АБВ ぁあぃ ァアィ ─│┌┐ ♠♣♥ ☆★ ◇◆ □■ ♪ ‰ ㎎ ㎖ ㏄ ￦ ￥ ´ ¨ § ¶\n");
  return kept;
}

TEST(IcvSystem, SameBytesAsTheSystemIconvOnKoreanText) {
  const std::string system_iconv = find_system_iconv();
  if (system_iconv.empty())
    GTEST_SKIP() << "no system iconv";
  std::string text = korean_text();
  // Doubling the text seven times makes it 128 times as long, so that it spans many reads even at
  // the largest buffer size used below.
  for (int i = 0; i < 7; i++)
    text += text;
  temp_dir dir;
  std::string file = dir.file("korean.ucs4le", text);
  icvtest::result reference =
      icvtest::run(system_iconv, {"-f", "UCS-4LE", "-t", "EUC-KR", file}, "");
  // The reference has to convert the text completely, or a shared early stop could pass as
  // agreement. The size check below guards against a text that came out too short.
  ASSERT_EQ(reference.status, 0) << reference.err;
  ASSERT_GT(reference.out.size(), 150000u);
  for (const char *size : {"65536", "5"}) {
    icvtest::result r = run(to_euckr + std::vector<std::string>{"--buffer-size", size, file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // On a failure the message gives the first differing byte instead of both outputs. mismatch
    // takes both ends, so outputs of different lengths are handled.
    EXPECT_TRUE(r.out == reference.out)
        << "differs at byte "
        << std::mismatch(r.out.begin(), r.out.end(), reference.out.begin(), reference.out.end())
                   .first -
               r.out.begin();
  }
}

TEST(IcvMemory, PeakMemoryDoesNotGrowWithTheInput) {
  // 한字, a space and a newline in each source, and what they become.
  struct {
    const char *from, *to;
    std::string unit, out_unit;
  } directions[] = {
      {"UCS-4LE", "EUC-KR", ucs4le({0xD55C, 0x5B57, ' ', '\n'}), "\xC7\xD1\xD7\xD6 \n"},
      {"UTF-8", "EUC-KR", "\xED\x95\x9C\xE5\xAD\x97 \n", "\xC7\xD1\xD7\xD6 \n"},
      {"EUC-KR", "UTF-8", "\xC7\xD1\xD7\xD6 \n", "\xED\x95\x9C\xE5\xAD\x97 \n"},
      {"EUC-KR", "UCS-4LE", "\xC7\xD1\xD7\xD6 \n", ucs4le({0xD55C, 0x5B57, ' ', '\n'})},
  };
  for (const auto &d : directions) {
    if (!have_conversion(d.from, d.to))
      continue;
    SCOPED_TRACE(std::string(d.from) + " to " + d.to);
    const std::string block = [&] {
      std::string b;
      // Only whole units are added, so the block can go slightly over 1 MiB: the six-byte EUC-KR
      // unit gives 1048578 bytes. Writing the block repeatedly therefore never cuts a character at
      // the seam.
      while (b.size() < (1u << 20))
        b += d.unit;
      return b;
    }();
    const size_t units_per_block = block.size() / d.unit.size();
    // Feeds the block the given number of times and returns the child's peak memory in KiB. The
    // output is counted but not kept, so the test itself does not hold it; its size must equal
    // units times output bytes, for UCS-4LE 65536 * 6 = 393216 per block.
    auto peak_for = [&](size_t mib) {
      icvtest::result r = icvtest::run(
          icv, {"-f", d.from, "-t", d.to},
          [&](int fd) {
            for (size_t i = 0; i < mib; i++)
              if (!icvtest::write_all(fd, block.data(), block.size()))
                return;
          },
          false);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out_size, mib * units_per_block * d.out_unit.size());
      return r.max_rss_kb;
    };
    // Each measurement comes from a process of its own, so the first peak does not carry over into
    // the second.
    long small = peak_for(1);
    long large = peak_for(64);
    // Memory that grew with the input would show tens of MiB here (the
    // output alone is 24 MiB or more); the margin absorbs what a loaded
    // machine adds to a process's peak, which is not the converter's.
    EXPECT_LT(large - small, 8 * 1024) << small << " KiB for 1 MiB, " << large << " KiB for 64 MiB";
  }
}

// Ties the sample file to the other tests that rely on it: whole four-byte characters, the six
// that korean_text leaves out, and the number of replacements.
TEST(IcvSample, TheBundledSampleHoldsWhatItsReadmePromises) {
  const std::string sample = read_file(source_dir / "samples" / "korean.ucs4le");
  ASSERT_EQ(sample.size() % 4, 0u);
  for (uint32_t c : {0xB620u, 0xC00Du, 0xD58Fu, 0xE9u, 0x2014u, 0x1F600u})
    EXPECT_NE(sample.find(ucs4le({c})), std::string::npos) << std::hex << c;
  icvtest::result plain = run(to_euckr + std::vector<std::string>{"--unmappable=replace"}, sample);
  EXPECT_EQ(plain.status, 0);
  // Seven replacements for six different characters, as one of them occurs twice.
  EXPECT_EQ(plain.err, "icv: warning: 7 characters without counterpart in EUC-KR replaced by "
                       "\"?\"\n");
  // --verbose reports the count even when transliteration finds a substitute, so it stays at 7
  // while the number of "?" in the output falls.
  icvtest::result translit =
      run(to_euckr + std::vector<std::string>{"--unmappable=translit", "--verbose"}, sample);
  EXPECT_EQ(translit.status, 0);
  EXPECT_EQ(translit.err, "icv: 7 characters without counterpart in EUC-KR\n");
  // Only the emoji has no transliteration.
  EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '?'), 7);
  // Counting bytes works because both bytes of a two-byte EUC-KR character lie at 0xA1 or above,
  // so a "?" byte is a character of its own. The sample must not contain a question mark itself.
  EXPECT_EQ(std::count(translit.out.begin(), translit.out.end(), '?'), 1);
}

} // namespace
