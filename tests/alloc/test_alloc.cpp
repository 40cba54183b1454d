// SPDX-License-Identifier: MIT
// A conversion call and a flush allocate nothing, whatever path a character
// takes through the engine.  This binary's malloc, calloc and realloc count
// the calls made while counting is on and hand them to the C library; the
// module, loaded with dlopen, finds them before the C library's.
#include <dlfcn.h>
#include <errno.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "generic_iconv.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<size_t> allocations{0};

void note_allocation() {
  if (counting.load(std::memory_order_relaxed))
    allocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

extern "C" void *malloc(size_t size) {
  note_allocation();
  return __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size) {
  note_allocation();
  return __libc_calloc(count, size);
}

extern "C" void *realloc(void *ptr, size_t size) {
  note_allocation();
  return __libc_realloc(ptr, size);
}

namespace {

// Counts the heap calls from construction to stop().
class allocation_count {
public:
  allocation_count() {
    allocations.store(0);
    counting.store(true);
  }
  ~allocation_count() { counting.store(false); }
  size_t stop() {
    counting.store(false);
    return allocations.load();
  }
};

struct module_api {
  void *handle = nullptr;
  icv_open_attr_fn *open_attr = nullptr;
  icv_iconv_fn *iconv = nullptr;
  icv_close_fn *close = nullptr;

  explicit module_api(const char *path) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
      return;
    open_attr = reinterpret_cast<decltype(open_attr)>(dlsym(handle, "_icv_open_attr"));
    iconv = reinterpret_cast<decltype(iconv)>(dlsym(handle, "_icv_iconv"));
    close = reinterpret_cast<decltype(close)>(dlsym(handle, "_icv_close"));
  }
  bool usable() const { return open_attr && iconv && close; }
};

module_api &plain_module() {
  static module_api m(ICV_TEST_MODULE);
  return m;
}

module_api *plugin_module() {
#ifdef ICV_TEST_PLUGIN_MODULE
  static module_api m(ICV_TEST_PLUGIN_MODULE);
  return &m;
#else
  return nullptr;
#endif
}

std::string ucs4le(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t c : cps)
    for (int i = 0; i < 4; i++)
      s.push_back(static_cast<char>((c >> (8 * i)) & 0xFF));
  return s;
}

std::string ucs4le_text(const char *ascii) {
  std::string s;
  for (const char *p = ascii; *p; p++)
    s += ucs4le({static_cast<unsigned char>(*p)});
  return s;
}

struct alloc_case {
  const char *name;
  int flags;
  std::vector<std::string> calls; // the input of each conversion call, in order
  size_t room;                    // output room of each call
  int last_errno;                 // errno of the last conversion call, 0 for success
  bool plugin = false;            // needs the module that loads the plug-in
};

void PrintTo(const alloc_case &c, std::ostream *os) { *os << c.name; }

std::vector<alloc_case> cases() {
  const std::string text = ucs4le({'A', 0xAC00, ' ', 0x4E00, 0xFF01, 0x3400, 0xF700, 0xB894});
  return {
      {"ConvertibleText", 0, {text}, 64, 0},
      {"ByteOrderMark", 0, {ucs4le({0xFEFF, 'A'})}, 64, 0},
      {"NoRoom", 0, {ucs4le({0xAC00, 0xAC01})}, 3, E2BIG},
      {"CutShort", 0, {ucs4le({'A'}) + std::string("\x00\xAC", 2)}, 64, EINVAL},
      {"IllegalStops", 0, {ucs4le({'A', 0xD800})}, 64, EILSEQ},
      {"IllegalReplaced", CONV_REPLACE_ILLEGAL, {ucs4le({0xD800, 'A'})}, 64, 0},
      {"IllegalInHex", CONV_HEX_ILLEGAL, {ucs4le({0xD800, 'A'})}, 64, 0},
      {"IllegalDiscarded", CONV_DISCARD_ILLEGAL, {ucs4le({0xD800, 'A'})}, 64, 0},
      {"NoCounterpartReplaced", 0, {ucs4le({0xE9, 0xB620})}, 64, 0},
      {"NoCounterpartInHex", CONV_HEX_NON_ID, {ucs4le({0xE9, 0xB620})}, 128, 0},
      {"NoCounterpartDiscarded", CONV_DISCARD_NON_ID, {ucs4le({0xE9, 0xB620})}, 64, 0},
      {"TranslitWithoutPlugin", CONV_TRANSLIT, {ucs4le({0xB620, 0xE9})}, 64, 0},
      {"Transliterated", CONV_TRANSLIT, {ucs4le({0xB620, 0xE9, 0x2014})}, 64, 0, true},
      {"HexRestored", CONV_UNHEX_ILLEGAL, {ucs4le_text("IL--41IL--B0")}, 64, 0},
      {"HexSplitAcrossCalls",
       CONV_UNHEX_ILLEGAL | CONV_UNHEX_NON_ID,
       {ucs4le_text("xNI--4"), ucs4le_text("1NI--")},
       64,
       0},
  };
}

class ConversionAllocates : public ::testing::TestWithParam<alloc_case> {};

TEST_P(ConversionAllocates, Nothing) {
  const alloc_case &c = GetParam();
  module_api *m = c.plugin ? plugin_module() : &plain_module();
  if (m == nullptr)
    GTEST_SKIP() << "the plug-in is not built";
  ASSERT_TRUE(m->usable()) << dlerror();
  void *cd = m->open_attr(c.flags, nullptr);
  ASSERT_NE(cd, ICV_OPEN_FAILED);

  std::array<char, 512> out{};
  ASSERT_LE(c.room, out.size());
  std::vector<size_t> results(c.calls.size());
  std::vector<int> errnos(c.calls.size());
  size_t flush_result = 0;

  allocation_count count;
  for (size_t i = 0; i < c.calls.size(); i++) {
    const char *in = c.calls[i].data();
    size_t inleft = c.calls[i].size();
    char *op = out.data();
    size_t outleft = c.room;
    errno = 0;
    results[i] = m->iconv(cd, &in, &inleft, &op, &outleft);
    errnos[i] = errno;
  }
  char *op = out.data();
  size_t outleft = c.room;
  flush_result = m->iconv(cd, nullptr, nullptr, &op, &outleft);
  const size_t n = count.stop();

  m->close(cd);
  EXPECT_EQ(n, 0u) << "heap calls during the conversion and the flush";
  // The case took the path it names.
  const bool failed = results.back() == static_cast<size_t>(-1);
  EXPECT_EQ(failed ? errnos.back() : 0, c.last_errno);
  EXPECT_NE(flush_result, static_cast<size_t>(-1));
}

INSTANTIATE_TEST_SUITE_P(Paths, ConversionAllocates, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<alloc_case> &i) {
                           return std::string(i.param.name);
                         });

// Without this the test above could pass because nothing is counted: the
// module's open allocates its state and private data through the counters.
TEST(AllocationCounter, SeesTheModulesAllocations) {
  module_api &m = plain_module();
  ASSERT_TRUE(m.usable()) << dlerror();
  allocation_count count;
  void *cd = m.open_attr(0, nullptr);
  const size_t n = count.stop();
  ASSERT_NE(cd, ICV_OPEN_FAILED);
  m.close(cd);
  EXPECT_GE(n, 2u);
}

} // namespace
