// SPDX-License-Identifier: MIT
// The module files themselves, every pairing: what each exports, what it
// needs at load, and that loading it runs none of its own code.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string run(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr)
    return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

bool have(const char *tool) {
  return !run(std::string("command -v ") + tool + " 2>/dev/null").empty();
}

struct module_file {
  const char *name;
  const char *path;
  std::set<std::string> descriptors; // besides the entry points
};

// Failure messages name the row instead of dumping its bytes.
void PrintTo(const module_file &row, std::ostream *os) { *os << row.name; }

const module_file MODULES[] = {
    {"UCS4LE_EUCKR", ICV_MODULE_FILE, {"ucs4le_desc", "euckr_desc"}},
    {"EUCKR_UCS4LE", ICV_MODULE_FILE_EUCKR_UCS4LE, {"euckr_desc", "ucs4le_desc"}},
    {"UTF8_EUCKR", ICV_MODULE_FILE_UTF8_EUCKR, {"utf8_desc", "euckr_desc"}},
    {"EUCKR_UTF8", ICV_MODULE_FILE_EUCKR_UTF8, {"euckr_desc", "utf8_desc"}},
};

class ModuleFile : public ::testing::TestWithParam<module_file> {
protected:
  const std::string MODULE = std::string("'") + GetParam().path + "'";
};

TEST_P(ModuleFile, ExportsExactlyTheInterface) {
  if (!have("nm"))
    GTEST_SKIP() << "nm is not installed";
  std::istringstream lines(run("nm -D --defined-only " + MODULE));
  std::set<std::string> names;
  std::string addr, kind, name;
  while (lines >> addr >> kind >> name)
    names.insert(name);
  // Every module has EUC-KR on one side, and so its locale methods.
  std::set<std::string> expected = {
      "_icv_open",           "_icv_open_attr",     "_icv_iconv",
      "_icv_close",          "_icv_iconvctl",      "_icv_iconvstr",
      "_generic_iconv_open", "_generic_iconv",     "_generic_iconv_close",
      "_lib_version",        "__mbtowc_euc_euckr", "__wctomb_euc_euckr"};
  expected.insert(GetParam().descriptors.begin(), GetParam().descriptors.end());
  EXPECT_EQ(names, expected);
}

TEST_P(ModuleFile, NeedsOnlyTheCLibrary) {
  if (!have("readelf"))
    GTEST_SKIP() << "readelf is not installed";
  std::istringstream lines(run("readelf -d " + MODULE));
  std::set<std::string> needed;
  for (std::string line; std::getline(lines, line);) {
    auto at = line.find("(NEEDED)");
    if (at == std::string::npos)
      continue;
    auto l = line.find('[', at), r = line.find(']', at);
    needed.insert(line.substr(l + 1, r - l - 1));
  }
  EXPECT_EQ(needed, std::set<std::string>{"libc.so.6"});
}

// The stack protector guards the module's buffers on the stack, through
// the C library's __stack_chk_fail; in a build that optimises, calls that
// have a checked form in the C library are made through it.
TEST_P(ModuleFile, CarriesTheStackProtectorAndCheckedCalls) {
  if (!have("nm"))
    GTEST_SKIP() << "nm is not installed";
  std::istringstream lines(run("nm -D --undefined-only " + MODULE));
  std::set<std::string> imports;
  for (std::string line; std::getline(lines, line);) {
    std::string name = line.substr(line.find_last_of(' ') + 1);
    imports.insert(name.substr(0, name.find('@')));
  }
  EXPECT_TRUE(imports.count("__stack_chk_fail")) << "no stack protector";
#if defined(_FORTIFY_SOURCE)
  // This test is built with the flags of the module.
  bool checked = false;
  for (const std::string &name : imports)
    checked |= name.starts_with("__") && name.ends_with("_chk") && name != "__stack_chk_fail";
  for (const char *fn : {"memcpy", "memmove", "memset", "strcpy", "strncpy", "stpcpy", "strcat",
                         "sprintf", "snprintf", "vsnprintf", "read", "realpath"})
    if (imports.count(fn)) {
      EXPECT_TRUE(checked) << fn << " is called without the C library's checks";
    }
#endif
}

TEST_P(ModuleFile, NoInitialisersOfItsOwn) {
  if (!have("readelf") || !have("nm"))
    GTEST_SKIP() << "binutils are not installed";
  // C++ global constructors would show as _GLOBAL__sub_I_ functions; the
  // only entry the toolchain's start files put in .init_array is
  // frame_dummy, one pointer.
  std::string syms = run("nm " + MODULE);
  EXPECT_EQ(syms.find("_GLOBAL__sub_I"), std::string::npos);
  EXPECT_EQ(syms.find("__static_initialization"), std::string::npos);
  std::string sections = run("readelf -W -S " + MODULE);
  std::istringstream lines(sections);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(".init_array") == std::string::npos)
      continue;
    std::istringstream f(line.substr(line.find(".init_array")));
    std::string sname, type, addr, off, size;
    f >> sname >> type >> addr >> off >> size;
    EXPECT_LE(std::stoul(size, nullptr, 16), 8u) << line;
  }
  EXPECT_EQ(syms.find("_ZNSt"), std::string::npos) << "no C++ library code";
}

INSTANTIATE_TEST_SUITE_P(Pairings, ModuleFile, ::testing::ValuesIn(MODULES),
                         [](const ::testing::TestParamInfo<module_file> &info) {
                           return std::string(info.param.name);
                         });

} // namespace
