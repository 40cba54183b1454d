// SPDX-License-Identifier: MIT
// The host layer against fake modules (a working one and broken ones) and
// the real UCS-4LE to EUC-KR module: names, finding and refusing modules,
// the forwarding of calls and errno, the list, and opens from many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <latch>
#include <stdlib.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "conv_test_util.h"
#include "icv_host.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Checks a host layer that finds conversion modules by name, loads them and forwards calls to
// them. The tests open a pair of encodings from a module directory, run bytes through the handle
// and compare output, return value and errno; a small fake module, whose results can be worked out
// by hand, stands in where forwarding itself is the subject. A module stays loaded for the life of
// the process, so tests that change or count module files work in a fresh temporary directory
// instead of the shared ones. Error text is read straight after the failing call, before another
// call can replace it.
const char *const fake_dir = ICV_TEST_FAKE_MODULE_DIR;
const char *const build_dir = ICV_TEST_BUILD_MODULE_DIR;

// Adds only the name prefix, so that a test can declare a directory without arguments.
struct temp_dir : testutil::temp_dir {
  temp_dir() : testutil::temp_dir("icv-host") {}
};

// A failed ASSERT_NE leaves only this function, which is why it has to return void; the calling
// test goes on and fails later, where the file is missed. With the default text the file is
// created empty, which is enough for tests that look at names alone.
void touch(const fs::path &path, const char *text = "") {
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  fputs(text, f);
  fclose(f);
}

using testutil::call_result;

// One conversion call on a host handle, with room for any output.
call_result convert(icv_host_conv *cd, const std::string &in) {
  // The largest growth in these tests is the hexadecimal form of illegal input, 6 output bytes for
  // 1 input byte. One 4-byte unit becomes 24 bytes there and gets 4 * 8 + 16 = 48 bytes of room,
  // so E2BIG does not come up.
  return testutil::call_through(icv_host_iconv, cd, in, in.size() * 8 + 16);
}

// Each name goes to the validity check, and the bad ones also to the calls that would build a file
// name from them. The accepted 64 and refused 65 letters fix the length limit from both sides. A
// single dot is valid while two in a row are not, so a name cannot climb out of the module
// directory.
TEST(HostNames, OnlyLettersDigitsAndThreeMarksWithoutDotDot) {
  struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"UCS-4LE", true},
      {"euc-kr", true},
      {"a_b.c-9", true},
      {".", true},
      {std::string(64, 'A'), true},
      {"", false},
      {std::string(65, 'A'), false},
      {"..", false},
      {"a..b", false},
      {"../UCS-4LE", false},
      {"a/b", false},
      {"/etc", false},
      {"UCS 4", false},
      {"UCS-4\n", false},
      {"a%b", false},
      {"caf\xc3\xa9", false},
      {"x;rm", false},
      {"*", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(icv_host_valid_name(c.name.c_str()), c.valid ? 1 : 0);
    if (c.valid)
      continue;
    // The bad name is tried once as source and once as target, with a valid partner, so a check of
    // only one side would show. EINVAL matters here: ENOENT would mean that the name had got as
    // far as the search for a file.
    for (auto [from, to] : {std::pair{c.name.c_str(), "FAKE-1"}, {"FAKE-2", c.name.c_str()}}) {
      errno = 0;
      EXPECT_EQ(icv_host_open(from, to, fake_dir), nullptr);
      EXPECT_EQ(errno, EINVAL);
      EXPECT_NE(std::string(icv_host_error()).find("invalid encoding name"), std::string::npos)
          << icv_host_error();
      size_t in_left = 0, out_left = 0;
      errno = 0;
      EXPECT_EQ(icv_host_iconvstr(from, to, fake_dir, "", &in_left, nullptr, &out_left, 0),
                static_cast<size_t>(-1));
      EXPECT_EQ(errno, EINVAL);
    }
  }
  EXPECT_EQ(icv_host_valid_name(nullptr), 0);
  errno = 0;
  EXPECT_EQ(icv_host_open(nullptr, "FAKE-1", fake_dir), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

// A missing file and a missing directory both give ENOENT, which keeps "no such conversion" apart
// from the EINVAL of a file that is there but refused. The message shows how the path is built:
// directory, slash, source, percent sign, target and ".so".
TEST(HostModules, MissingModuleIsEnoentWithThePath) {
  errno = 0;
  EXPECT_EQ(icv_host_open("FAKE-2", "NOWHERE", fake_dir), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(std::string(icv_host_error()),
            std::string("no conversion from FAKE-2 to NOWHERE: no module ") + fake_dir +
                "/FAKE-2%NOWHERE.so");
  errno = 0;
  EXPECT_EQ(icv_host_open("FAKE-2", "FAKE-1", "/nonexistent/dir"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// The candidates fail at different stages: not a regular file, not loadable, no version symbol,
// wrong version, an entry point absent. The module without _icv_iconvstr is refused at open
// although opening does not call that function, so a handle is not given out for an incomplete
// module.
TEST(HostModules, RefusesWhatIsNotAModuleOfVersionOne) {
  temp_dir dir;
  fs::copy_file(fs::path(fake_dir) / "FAKE-2%VERSION-2.so", dir.path() / "FAKE-2%VERSION-2.so");
  fs::copy_file(fs::path(fake_dir) / "FAKE-2%NO-VERSION.so", dir.path() / "FAKE-2%NO-VERSION.so");
  fs::copy_file(fs::path(fake_dir) / "FAKE-2%NO-ICONVSTR.so", dir.path() / "FAKE-2%NO-ICONVSTR.so");
  touch(dir.path() / "FAKE-2%JUNK.so", "not a shared object\n");
  fs::create_directory(dir.path() / "FAKE-2%DIR.so");
  struct {
    const char *to;
    std::string message;
  } cases[] = {
      {"VERSION-2", "the module " + dir.str() +
                        "/FAKE-2%VERSION-2.so declares interface "
                        "version 2, not 1"},
      {"NO-VERSION", dir.str() + "/FAKE-2%NO-VERSION.so is not a conversion module: it has no "
                                 "_lib_version"},
      {"NO-ICONVSTR",
       "the module " + dir.str() + "/FAKE-2%NO-ICONVSTR.so lacks the entry point _icv_iconvstr"},
      {"JUNK", "cannot load the module " + dir.str() + "/FAKE-2%JUNK.so: "},
      {"DIR", "cannot use the module " + dir.str() + "/FAKE-2%DIR.so: not a regular file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.to);
    // Twice: a refused module is not remembered as loaded.
    for (int i = 0; i < 2; i++) {
      errno = 0;
      EXPECT_EQ(icv_host_open("FAKE-2", c.to, dir.str().c_str()), nullptr);
      EXPECT_EQ(errno, EINVAL);
      // Only the start of the message is compared, because the text for JUNK ends with the dynamic
      // loader's own words, which differ between systems.
      EXPECT_EQ(std::string(icv_host_error()).substr(0, c.message.size()), c.message);
    }
  }
}

// The fake module records which entry point made the handle and answers request 100 with it: 0
// after _icv_open, 1 after _icv_open_attr. The flags 0x4123 must come back as they went in, and
// the unknown request 55 must bring the module's own ENOTSUP through the host.
TEST(HostForwarding, OpenWithoutFlagsUsesIcvOpenAndWithFlagsIcvOpenAttr) {
  icv_host_conv *plain = icv_host_open("FAKE-2", "FAKE-1", fake_dir);
  ASSERT_NE(plain, nullptr) << icv_host_error();
  // A successful open leaves the error text empty, so text from an earlier failure is not mistaken
  // for a new one.
  EXPECT_STREQ(icv_host_error(), "");
  icv_host_conv *attr = icv_host_open_attr("FAKE-2", "FAKE-1", fake_dir, 0x4123);
  ASSERT_NE(attr, nullptr) << icv_host_error();
  int value = -1;
  EXPECT_EQ(icv_host_ctl(plain, 100, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(icv_host_ctl(attr, 100, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(icv_host_ctl(attr, ICVCTL_GET_FLAGS, &value), 0);
  EXPECT_EQ(value, 0x4123);
  errno = 0;
  EXPECT_EQ(icv_host_ctl(attr, 55, &value), -1);
  EXPECT_EQ(errno, ENOTSUP);
  EXPECT_EQ(icv_host_close(plain), 0);
  EXPECT_EQ(icv_host_close(attr), 0);
}

// The cases share one handle, which works because the fake module keeps nothing between conversion
// calls. In the second case the units 01 20 and 01 21 each write "?" and count 2, hence the return
// of 4. In the third, "a" is already written when the byte 02 stops the call, so output made
// before an error must reach the caller too. A first byte of EE makes the module fail with the
// second byte as errno, here with values that conversion does not normally give.
TEST(HostForwarding, ResultsAndErrnoPassThroughUnchanged) {
  icv_host_conv *cd = icv_host_open("FAKE-2", "FAKE-1", fake_dir);
  ASSERT_NE(cd, nullptr) << icv_host_error();
  using testutil::bytes;
  struct {
    std::string in;
    size_t ret;
    int err;
    std::string out;
  } cases[] = {
      {bytes({0, 'h', 0, 'i'}), 0, 0, "hi"},
      {bytes({0, 'a', 1, 0x20, 1, 0x21}), 4, 0, "a??"},
      {bytes({0, 'a', 0x02, 0}), static_cast<size_t>(-1), EILSEQ, "a"},
      {bytes({0, 'a', 0}), static_cast<size_t>(-1), EINVAL, "a"},
      {bytes({0xEE, EBADMSG}), static_cast<size_t>(-1), EBADMSG, ""},
      {bytes({0xEE, ENOSPC}), static_cast<size_t>(-1), ENOSPC, ""},
  };
  for (const auto &c : cases) {
    call_result got = convert(cd, c.in);
    EXPECT_EQ(got.ret, c.ret);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.out, c.out);
  }
  size_t in_left = 0, out_left = 0;
  // The fake string conversion returns its flags and touches no buffer, so the null output pointer
  // is harmless and 0x1234 as the result proves that the flags arrived.
  EXPECT_EQ(
      icv_host_iconvstr("FAKE-2", "FAKE-1", fake_dir, "", &in_left, nullptr, &out_left, 0x1234),
      0x1234u);
  icv_host_close(cd);

  errno = 0;
  // Flags of -1 make the fake open fail with EMFILE. That errno has to survive the work the host
  // does afterwards to compose its message.
  EXPECT_EQ(icv_host_open_attr("FAKE-2", "FAKE-1", fake_dir, -1), nullptr);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_NE(std::string(icv_host_error()).find("cannot open the conversion from FAKE-2 to FAKE-1"),
            std::string::npos);
}

// A null handle has no module behind it, so EBADF has to come from the host itself. The null
// argument on a valid handle is the same kind of check: the fake module writes the flags through
// that pointer without testing it, so the host must answer EINVAL before forwarding the request.
TEST(HostForwarding, NullHandlesAreRefusedWithoutReachingAModule) {
  int value = 0;
  const char *in = "x";
  size_t il = 1, ol = 1;
  char buf[1];
  char *op = buf;
  errno = 0;
  EXPECT_EQ(icv_host_iconv(nullptr, &in, &il, &op, &ol), static_cast<size_t>(-1));
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(icv_host_ctl(nullptr, ICVCTL_GET_FLAGS, &value), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(icv_host_close(nullptr), -1);
  EXPECT_EQ(errno, EBADF);
  icv_host_conv *cd = icv_host_open("FAKE-2", "FAKE-1", fake_dir);
  ASSERT_NE(cd, nullptr);
  errno = 0;
  EXPECT_EQ(icv_host_ctl(cd, ICVCTL_GET_FLAGS, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  icv_host_close(cd);
}

// Case is ignored and aliases are replaced, while a name without an alias, such as "a_b.c-9", is
// only put into capitals. "ucs-4" and "UTF-32" keep names of their own and are not merged with
// UCS-4LE.
TEST(HostNames, OneCanonicalSpellingThroughCaseAndAliases) {
  struct {
    const char *name, *canonical;
  } cases[] = {
      {"UCS-4LE", "UCS-4LE"},  {"ucs-4le", "UCS-4LE"}, {"Ucs4Le", "UCS-4LE"},
      {"utf-32le", "UCS-4LE"}, {"UTF32LE", "UCS-4LE"}, {"euc-kr", "EUC-KR"},
      {"EucKr", "EUC-KR"},     {"cseuckr", "EUC-KR"},  {"utf8", "UTF-8"},
      {"Utf-8", "UTF-8"},      {"ucs-4", "UCS-4"},     {"UTF-32", "UTF-32"},
      {"cp949", "CP949"},      {"a_b.c-9", "A_B.C-9"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    char buf[ICV_HOST_NAME_MAX + 1];
    ASSERT_EQ(icv_host_canonical_name(c.name, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, c.canonical);
    // Exactly room for the name: enough; one byte less: ERANGE.
    size_t len = strlen(c.canonical);
    // The size counts the terminating null: "UCS-4LE" has 7 characters, so 8 bytes are enough and
    // 7 give ERANGE.
    EXPECT_EQ(icv_host_canonical_name(c.name, buf, len + 1), 0);
    errno = 0;
    EXPECT_EQ(icv_host_canonical_name(c.name, buf, len), -1);
    EXPECT_EQ(errno, ERANGE);
  }
  char buf[ICV_HOST_NAME_MAX + 1];
  for (const char *bad : {"", "..", "a/b", "UTF 8"}) {
    errno = 0;
    EXPECT_EQ(icv_host_canonical_name(bad, buf, sizeof buf), -1) << bad;
    EXPECT_EQ(errno, EINVAL);
  }
  errno = 0;
  EXPECT_EQ(icv_host_canonical_name(nullptr, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(HostNames, EveryAliasStandsForACanonicalName) {
  std::vector<std::pair<std::string, std::string>> aliases;
  EXPECT_EQ(icv_host_aliases(
                [](const char *alias, const char *name, void *arg) {
                  // The callback is a plain function pointer, so the lambda may not capture and
                  // gets the vector through arg; decltype only names the type and needs no
                  // capture. Returning 0 asks for the next alias.
                  static_cast<decltype(aliases) *>(arg)->emplace_back(alias, name);
                  return 0;
                },
                &aliases),
            0);
  ASSERT_FALSE(aliases.empty());
  for (const auto &[alias, name] : aliases) {
    SCOPED_TRACE(alias);
    char buf[ICV_HOST_NAME_MAX + 1];
    ASSERT_EQ(icv_host_canonical_name(alias.c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(buf, name);
    // The name is a fixed point: no alias leads to another alias.
    ASSERT_EQ(icv_host_canonical_name(name.c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(buf, name);
    EXPECT_NE(alias, name);
  }
  int calls = 0;
  // A nonzero return from the callback ends the walk. This one returns the raised counter, 1 on
  // the first call, so a second call would leave calls at 2.
  icv_host_aliases([](const char *, const char *, void *arg) { return ++*static_cast<int *>(arg); },
                   &calls);
  EXPECT_EQ(calls, 1);
}

// Opens go through the canonical spelling: "utf-32le" and "EUCKR" lead to UCS-4LE%EUC-KR.so, not
// to the file UTF-32LE%EUC-KR.so next to it. "lower" and "only" become LOWER%ONLY.so, which does
// not exist, so the working file in small letters cannot be reached. The directory must be on a
// file system that tells case apart, since copy_file fails when the target exists.
TEST(HostModules, ANameResolvesToExactlyOneFile) {
  // The canonical file works; files under other spellings beside it are
  // modules that would be refused, so that loading one shows.
  temp_dir dir;
  const fs::path good = fs::path(fake_dir) / "FAKE-2%FAKE-1.so";
  const fs::path bad = fs::path(fake_dir) / "FAKE-2%VERSION-2.so";
  fs::copy_file(good, dir.path() / "FAKE-2%FAKE-1.so");
  fs::copy_file(good, dir.path() / "UCS-4LE%EUC-KR.so");
  for (const char *other : {"fake-2%fake-1.so", "Fake-2%FAKE-1.so", "FAKE-2%fake-1.so",
                            "UTF-32LE%EUC-KR.so", "ucs-4le%euc-kr.so", "UCS-4LE%EUCKR.so"})
    fs::copy_file(bad, dir.path() / other);
  fs::copy_file(good, dir.path() / "lower%only.so");
  struct {
    const char *from, *to;
    int err;
  } cases[] = {
      {"FAKE-2", "FAKE-1", 0},  {"fake-2", "fake-1", 0},   {"Fake-2", "FAKE-1", 0},
      {"UCS-4LE", "EUC-KR", 0}, {"ucs-4le", "euc-kr", 0},  {"utf-32le", "EUCKR", 0},
      {"UCS4LE", "cseuckr", 0}, {"lower", "only", ENOENT}, {"LOWER", "ONLY", ENOENT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.to);
    errno = 0;
    icv_host_conv *cd = icv_host_open(c.from, c.to, dir.str().c_str());
    if (c.err != 0) {
      EXPECT_EQ(cd, nullptr);
      EXPECT_EQ(errno, c.err);
      continue;
    }
    ASSERT_NE(cd, nullptr) << icv_host_error();
    // Both good files are copies of the fake module, whatever their names say, so the unit 00 6B
    // gives "k" for the UCS-4LE pair too.
    EXPECT_EQ(convert(cd, testutil::bytes({0, 'k'})).out, "k");
    icv_host_close(cd);
  }
  // The list names the files that an open reaches, and no other.
  using names = std::vector<std::pair<std::string, std::string>>;
  names found;
  icv_host_list(
      dir.str().c_str(),
      [](const char *from, const char *to, void *arg) {
        static_cast<names *>(arg)->emplace_back(from, to);
        return 0;
      },
      &found);
  EXPECT_EQ(found, (names{{"FAKE-2", "FAKE-1"}, {"UCS-4LE", "EUC-KR"}}));
}

TEST(HostModules, AnEmptyModuleDirectoryIsAnErrorNotTheCurrentOne) {
  // A working module in the current directory must not be found.
  temp_dir dir;
  fs::copy_file(fs::path(fake_dir) / "FAKE-2%FAKE-1.so", dir.path() / "FAKE-2%FAKE-1.so");
  // The working directory belongs to the whole process. The results are therefore stored first and
  // checked only after it is restored, so that no check can leave the test while later tests would
  // run in a directory about to be removed.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  errno = 0;
  icv_host_conv *cd = icv_host_open("FAKE-2", "FAKE-1", "");
  int open_err = errno;
  std::string open_msg = icv_host_error();
  errno = 0;
  icv_host_conv *attr = icv_host_open_attr("FAKE-2", "FAKE-1", "", 0);
  int attr_err = errno;
  size_t in_left = 0, out_left = 0;
  errno = 0;
  size_t str = icv_host_iconvstr("FAKE-2", "FAKE-1", "", "", &in_left, nullptr, &out_left, 0);
  int str_err = errno;
  int list_ret = icv_host_list(
      "", [](const char *, const char *, void *) { return 0; }, nullptr);
  int list_err = errno;
  fs::current_path(cwd);
  EXPECT_EQ(cd, nullptr);
  EXPECT_EQ(open_err, EINVAL);
  EXPECT_EQ(open_msg, "the module directory name is empty");
  EXPECT_EQ(attr, nullptr);
  EXPECT_EQ(attr_err, EINVAL);
  EXPECT_EQ(str, static_cast<size_t>(-1));
  EXPECT_EQ(str_err, EINVAL);
  EXPECT_EQ(list_ret, -1);
  EXPECT_EQ(list_err, EINVAL);
}

TEST(HostModules, AModuleIsLoadedOncePerProcess) {
  temp_dir dir;
  fs::path module = dir.path() / "FAKE-2%FAKE-1.so";
  fs::copy_file(fs::path(fake_dir) / "FAKE-2%FAKE-1.so", module);
  icv_host_conv *first = icv_host_open("FAKE-2", "FAKE-1", dir.str().c_str());
  ASSERT_NE(first, nullptr) << icv_host_error();
  // Once loaded, the file is not looked at again: neither its removal nor
  // a broken module in its place changes what later opens get.
  fs::remove(module);
  // The old file is removed first because copy_file refuses an existing target. The new file is
  // also a separate one on disk, so the code already mapped from the old one stays intact.
  fs::copy_file(fs::path(fake_dir) / "FAKE-2%VERSION-2.so", module);
  icv_host_conv *second = icv_host_open("FAKE-2", "FAKE-1", dir.str().c_str());
  ASSERT_NE(second, nullptr) << icv_host_error();
  EXPECT_EQ(convert(second, testutil::bytes({0, 'z'})).out, "z");
  icv_host_close(first);
  icv_host_close(second);
}

// A null directory selects the configured one, unlike an empty string, which is an error. The open
// is expected to fail, and the path in its message proves where the search went.
TEST(HostModules, DefaultDirectoryIsTheConfiguredOneWhereverTheProgramLives) {
  // This program lives in the build tree, which the library knows nothing
  // of: without a directory it looks in the configured one only.
  EXPECT_STREQ(icv_host_default_module_dir(), ICV_TEST_CONFIGURED_MODULE_DIR);
  icv_host_conv *cd = icv_host_open("FAKE-2", "FAKE-1", nullptr);
  EXPECT_EQ(cd, nullptr);
  EXPECT_EQ(std::string(icv_host_error()),
            std::string("no conversion from FAKE-2 to FAKE-1: no module ") +
                ICV_TEST_CONFIGURED_MODULE_DIR + "/FAKE-2%FAKE-1.so");
  cd = icv_host_open("UCS-4LE", "EUC-KR", build_dir);
  ASSERT_NE(cd, nullptr) << icv_host_error();
  // U+0041 stays one byte and U+AC00 becomes the two bytes B0 A1, so this result can only come
  // from the real module.
  EXPECT_EQ(convert(cd, testutil::ucs4le({'A', 0xAC00})).out, "A\xB0\xA1");
  icv_host_close(cd);
}

TEST(HostRealModule, ConvertsControlsAndConvertsStrings) {
  using testutil::ucs4le;
  icv_host_conv *cd = icv_host_open("UCS-4LE", "EUC-KR", build_dir);
  ASSERT_NE(cd, nullptr) << icv_host_error();
  // U+00E9 has no place in EUC-KR and is replaced by "?", while the surrogate D800 is illegal and
  // stops the call, leaving "A?" and "B" unread. With discarding switched on, the same input on
  // the same handle runs to its end and both characters vanish from the output.
  std::string in = ucs4le({'A', 0xE9, 0xD800, 'B'});
  call_result stopped = convert(cd, in);
  EXPECT_EQ(stopped.ret, static_cast<size_t>(-1));
  EXPECT_EQ(stopped.err, EILSEQ);
  EXPECT_EQ(stopped.out, "A?");
  int on = 1;
  ASSERT_EQ(icv_host_ctl(cd, ICVCTL_SET_DISCARD, &on), 0);
  call_result discarded = convert(cd, in);
  EXPECT_EQ(discarded.ret, 4u);
  EXPECT_EQ(discarded.out, "AB");
  icv_host_close(cd);

  cd = icv_host_open_attr("UCS-4LE", "EUC-KR", build_dir, CONV_HEX_ILLEGAL);
  ASSERT_NE(cd, nullptr);
  // In little-endian order D800 is the bytes 00 D8 00 00, and with this flag each of them is
  // written in the IL-- form instead of stopping the call.
  EXPECT_EQ(convert(cd, ucs4le({0xD800})).out, "IL--00IL--D8IL--00IL--00");
  icv_host_close(cd);

  std::string src = ucs4le({0xAC00, 0xE9});
  char dst[16];
  size_t src_left = src.size(), dst_left = sizeof dst;
  // No handle is involved: the call takes names and directory itself. U+AC00 gives B0 A1 and
  // U+00E9 gives "?", so 3 of the 16 bytes are used, and the return is 4 for the one replaced
  // character.
  EXPECT_EQ(
      icv_host_iconvstr("UCS-4LE", "EUC-KR", build_dir, src.data(), &src_left, dst, &dst_left, 0),
      4u);
  EXPECT_EQ(std::string(dst, sizeof dst - dst_left), "\xB0\xA1?");
  EXPECT_EQ(src_left, 0u);
}

// Collects the pairs in the order in which the host reports them, so callers can check the order
// as well. The host's return value is passed on only when ret is given.
std::vector<std::pair<std::string, std::string>> list(const char *dir, int *ret = nullptr) {
  std::vector<std::pair<std::string, std::string>> found;
  int r = icv_host_list(
      dir,
      [](const char *from, const char *to, void *arg) {
        static_cast<decltype(found) *>(arg)->emplace_back(from, to);
        return 0;
      },
      &found);
  if (ret != nullptr)
    *ret = r;
  return found;
}

TEST(HostList, NamesTheModulesWithValidNamesInOrder) {
  temp_dir dir;
  for (const char *name : {"B%C.so", "A%Z.so", "a b%C.so", "NOSEP.so", "A%B.so.1", "A%B%C.so",
                           "A%.so", "..%B.so", "README", "%B.so", "a%Z.so", "UTF8%C.so"})
    touch(dir.path() / name);
  using names = std::vector<std::pair<std::string, std::string>>;
  // The files are empty, so listing goes by name and does not load anything. Among those left out,
  // "A%B%C.so" has two separators, "a%Z.so" is not in capitals and "UTF8%C.so" uses an alias; an
  // open would not look for the last two. B%C.so was created first but comes second, because the
  // result is sorted.
  EXPECT_EQ(list(dir.str().c_str()), (names{{"A", "Z"}, {"B", "C"}}));
  // The comparison is exact, so a module added to the build directory has to be added here, in
  // sorted place.
  EXPECT_EQ(
      list(build_dir),
      (names{
          {"EUC-KR", "UCS-4LE"}, {"EUC-KR", "UTF-8"}, {"UCS-4LE", "EUC-KR"}, {"UTF-8", "EUC-KR"}}));

  int ret = 0;
  errno = 0;
  EXPECT_TRUE(list("/nonexistent/dir", &ret).empty());
  EXPECT_EQ(ret, -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_STREQ(icv_host_error(),
               "cannot read the module directory /nonexistent/dir: No such file or directory");
}

TEST(HostThreads, ConcurrentOpensLoadOnceAndConvertIndependently) {
  // A fresh directory, so that the first load of each module happens while
  // every thread is trying to open it.
  temp_dir dir;
  fs::copy_file(ICV_TEST_MODULE, dir.path() / "UCS-4LE%EUC-KR.so");
  fs::copy_file(fs::path(fake_dir) / "FAKE-2%FAKE-1.so", dir.path() / "FAKE-2%FAKE-1.so");
  const std::string ucs4 = testutil::ucs4le({'A', 0xAC00, 0xE9});
  const std::string fake = testutil::bytes({0, 'x', 1, 0});
  constexpr int threads = 8;
  constexpr int rounds = 200;
  // The latch holds the threads until all 8 have arrived, which makes their first opens collide as
  // closely as possible.
  std::latch start(threads);
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < rounds; i++) {
        // Threads with even and odd numbers start on different modules and swap in each round, so
        // both first loads are contended and each thread keeps changing between modules.
        bool real = (t + i) % 2 == 0;
        icv_host_conv *cd = real ? icv_host_open("UCS-4LE", "EUC-KR", dir.str().c_str())
                                 : icv_host_open("FAKE-2", "FAKE-1", dir.str().c_str());
        if (cd == nullptr) {
          failures++;
          continue;
        }
        call_result got = convert(cd, real ? ucs4 : fake);
        // The real module turns U+00E9 into "?" and returns 4; the fake one does so with the unit
        // 01 00 and returns 2. A handle mixed up between threads or modules would show in the
        // output or the count.
        if (got.out != (real ? "A\xB0\xA1?" : "x?") || got.ret != (real ? 4u : 2u))
          failures++;
        icv_host_close(cd);
      }
    });
  for (auto &th : pool)
    th.join();
  // The threads only count failures. The check waits for the joins, after which the counter is
  // final and nothing uses the captured locals or the directory any more.
  EXPECT_EQ(failures.load(), 0);
}

} // namespace
