// SPDX-License-Identifier: MIT
// Resource faults: an allocation that fails at open, and long runs of open,
// convert and close, with and without the transliteration plug-in.
//
// The modules are loaded with dlopen, as a host loads them, so that both
// builds (the installed one, whose plug-in is absent here, and the
// build-tree one, which loads the plug-in built beside it) can be tried in
// one process.  Each module's imports of malloc, calloc and free are then
// pointed at counting versions: every allocation of the module is counted
// and remembered until freed, and one chosen allocation can be made to
// fail.  Only the module's own allocations are touched, so the test works
// the same under the sanitizers' allocators and under valgrind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "generic_iconv.h"

namespace {

// Counting versions of the module's allocator imports.  Each allocation is
// numbered, and the one numbered `fail_at` fails as an exhausted heap
// would; every block handed out is remembered until it is freed.
using malloc_fn = void *(*)(size_t);
using calloc_fn = void *(*)(size_t, size_t);
using free_fn = void (*)(void *);

std::atomic<malloc_fn> next_malloc;
std::atomic<calloc_fn> next_calloc;
std::atomic<free_fn> next_free;

constexpr int MAX_BLOCKS = 256;
std::atomic<void *> blocks[MAX_BLOCKS];
std::atomic<long> module_allocs; // allocations made by a module so far
std::atomic<long> fail_at{-1};   // the allocation number that fails, or -1

void remember(void *p) {
  for (auto &slot : blocks) {
    void *expected = nullptr;
    if (slot.compare_exchange_strong(expected, p))
      return;
  }
}

void forget(void *p) {
  for (auto &slot : blocks) {
    void *expected = p;
    if (slot.compare_exchange_strong(expected, nullptr))
      return;
  }
}

bool admit() { return module_allocs.fetch_add(1) != fail_at.load(); }

void *counting_malloc(size_t n) {
  if (!admit()) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = next_malloc.load()(n);
  if (p != nullptr)
    remember(p);
  return p;
}

void *counting_calloc(size_t n, size_t size) {
  if (!admit()) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = next_calloc.load()(n, size);
  if (p != nullptr)
    remember(p);
  return p;
}

void counting_free(void *p) {
  if (p != nullptr)
    forget(p);
  next_free.load()(p);
}

template <typename F> void keep_next(std::atomic<F> &next, void *current) {
  F none = nullptr;
  next.compare_exchange_strong(none, reinterpret_cast<F>(current));
}

// Points a loaded module's imports of malloc, calloc and free at the
// counting versions.  The module calls them through entries of its global
// offset table, found through its dynamic relocations; what an entry held
// (the system's function, or a sanitizer's) is what the counting version
// calls.  Returns the number of entries changed.
int patch_allocator_imports(void *lib) {
#if defined(__x86_64__)
  link_map *lm = nullptr;
  if (dlinfo(lib, RTLD_DI_LINKMAP, &lm) != 0 || lm == nullptr)
    return 0;
  const uintptr_t base = lm->l_addr;
  // The loader may or may not have relocated these addresses in place.
  auto at = [base](ElfW(Addr) a) { return a < base ? a + base : a; };
  const ElfW(Sym) *symtab = nullptr;
  const char *strtab = nullptr;
  const ElfW(Rela) * rel[2] = {nullptr, nullptr};
  size_t rel_bytes[2] = {0, 0};
  for (const ElfW(Dyn) *d = lm->l_ld; d->d_tag != DT_NULL; d++) {
    switch (d->d_tag) {
    case DT_SYMTAB:
      symtab = reinterpret_cast<const ElfW(Sym) *>(at(d->d_un.d_ptr));
      break;
    case DT_STRTAB:
      strtab = reinterpret_cast<const char *>(at(d->d_un.d_ptr));
      break;
    case DT_RELA:
      rel[0] = reinterpret_cast<const ElfW(Rela) *>(at(d->d_un.d_ptr));
      break;
    case DT_RELASZ:
      rel_bytes[0] = d->d_un.d_val;
      break;
    case DT_JMPREL:
      rel[1] = reinterpret_cast<const ElfW(Rela) *>(at(d->d_un.d_ptr));
      break;
    case DT_PLTRELSZ:
      rel_bytes[1] = d->d_un.d_val;
      break;
    }
  }
  if (symtab == nullptr || strtab == nullptr)
    return 0;
  const long page = sysconf(_SC_PAGESIZE);
  int patched = 0;
  for (int t = 0; t < 2; t++) {
    for (size_t i = 0; rel[t] != nullptr && i < rel_bytes[t] / sizeof(ElfW(Rela)); i++) {
      const ElfW(Rela) &r = rel[t][i];
      const auto type = ELF64_R_TYPE(r.r_info);
      if (type != R_X86_64_GLOB_DAT && type != R_X86_64_JUMP_SLOT)
        continue;
      const char *name = strtab + symtab[ELF64_R_SYM(r.r_info)].st_name;
      auto **entry = reinterpret_cast<void **>(base + r.r_offset);
      void *replacement = nullptr;
      if (strcmp(name, "malloc") == 0) {
        keep_next(next_malloc, *entry);
        replacement = reinterpret_cast<void *>(counting_malloc);
      } else if (strcmp(name, "calloc") == 0) {
        keep_next(next_calloc, *entry);
        replacement = reinterpret_cast<void *>(counting_calloc);
      } else if (strcmp(name, "free") == 0) {
        keep_next(next_free, *entry);
        replacement = reinterpret_cast<void *>(counting_free);
      } else {
        continue;
      }
      // The table is read-only once relocated.
      void *first = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(entry) &
                                             ~static_cast<uintptr_t>(page - 1));
      if (mprotect(first, static_cast<size_t>(page), PROT_READ | PROT_WRITE) != 0)
        return patched;
      *entry = replacement;
      mprotect(first, static_cast<size_t>(page), PROT_READ);
      patched++;
    }
  }
  return patched;
#else
  (void)lib;
  return 0;
#endif
}

size_t held_blocks() {
  size_t n = 0;
  for (auto &slot : blocks)
    n += slot.load() != nullptr;
  return n;
}

size_t open_fds() {
  size_t n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr)
    return 0;
  while (dirent *e = readdir(d))
    n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

struct object_count {
  size_t total = 0;
  size_t named = 0;
  const char *name = nullptr;
};

// The number of loaded objects, and of those whose path holds `name`.
object_count loaded_objects(const char *name) {
  object_count c;
  c.name = name;
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *data) {
        auto *c = static_cast<object_count *>(data);
        c->total++;
        if (c->name != nullptr && info->dlpi_name != nullptr && strstr(info->dlpi_name, c->name))
          c->named++;
        return 0;
      },
      &c);
  return c;
}

// One build of the module, loaded as a host loads it.
class module {
public:
  explicit module(const char *path) {
    lib_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib_ == nullptr)
      return;
    open = reinterpret_cast<decltype(open)>(dlsym(lib_, "_icv_open"));
    open_attr = reinterpret_cast<decltype(open_attr)>(dlsym(lib_, "_icv_open_attr"));
    iconv = reinterpret_cast<decltype(iconv)>(dlsym(lib_, "_icv_iconv"));
    close = reinterpret_cast<decltype(close)>(dlsym(lib_, "_icv_close"));
    iconvstr = reinterpret_cast<decltype(iconvstr)>(dlsym(lib_, "_icv_iconvstr"));
    patched_ = patch_allocator_imports(lib_);
  }
  ~module() {
    if (lib_ != nullptr)
      dlclose(lib_);
  }
  module(const module &) = delete;
  module &operator=(const module &) = delete;
  bool loaded() const { return lib_ != nullptr && open != nullptr && iconvstr != nullptr; }
  int patched() const { return patched_; }

  icv_open_fn *open = nullptr;
  icv_open_attr_fn *open_attr = nullptr;
  icv_iconv_fn *iconv = nullptr;
  icv_close_fn *close = nullptr;
  icv_iconvstr_fn *iconvstr = nullptr;

private:
  int patched_ = 0;
  void *lib_ = nullptr;
};

const char *const PLUGIN_NAME = "cjkv_translit.so";

struct variant {
  const char *name;
  const char *path;
  bool plugin; // the build loads a plug-in that exists
};

void PrintTo(const variant &v, std::ostream *os) { *os << v.name; }

const variant VARIANTS[] = {
    {"installed", ICV_TEST_MODULE_FILE, false},
    {"build_tree", ICV_TEST_BUILDTREE_MODULE_FILE, true},
};

class Faults : public ::testing::TestWithParam<variant> {
protected:
  void SetUp() override {
    mod_ = std::make_unique<module>(GetParam().path);
    ASSERT_TRUE(mod_->loaded()) << GetParam().path << ": " << dlerror();
    if (mod_->patched() == 0)
      GTEST_SKIP() << "the module's allocator imports cannot be replaced on this platform";
    ASSERT_EQ(mod_->patched(), 3) << "malloc, calloc and free";
    fail_at = -1;
  }
  void TearDown() override { fail_at = -1; }
  module &mod() { return *mod_; }

  // The number of allocations that the module makes in a successful open.
  long allocations_at_open() {
    module_allocs = 0;
    void *cd = mod().open();
    long n = module_allocs;
    if (cd != ICV_OPEN_FAILED)
      mod().close(cd);
    return cd == ICV_OPEN_FAILED ? -1 : n;
  }

  std::unique_ptr<module> mod_;
};

// U+AC02, a syllable outside KS X 1001, which the plug-in offers as jamo.
const std::string TEXT = std::string("A\0\0\0\x02\xAC\0\0\x00\xAC\0\0\xE9\0\0\0", 16);

std::string convert_all(module &m, void *cd, const std::string &in) {
  char buf[256];
  const char *ip = in.data();
  size_t il = in.size();
  char *op = buf;
  size_t ol = sizeof buf;
  if (m.iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1))
    return "error";
  if (m.iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1))
    return "flush error";
  return std::string(buf, static_cast<size_t>(op - buf));
}

TEST_P(Faults, OpenAllocatesTheStateAndTheUcs4Data) {
  EXPECT_EQ(allocations_at_open(), 2);
  void *cd = mod().open();
  ASSERT_NE(cd, ICV_OPEN_FAILED);
  EXPECT_EQ(held_blocks(), 2u);
  mod().close(cd);
  EXPECT_EQ(held_blocks(), 0u);
}

TEST_P(Faults, EachFailedAllocationAtOpenGivesTheFailureHandleAndLeaksNothing) {
  const long n = allocations_at_open();
  ASSERT_GE(n, 2);
  const size_t objects = loaded_objects(nullptr).total;
  for (long k = 0; k < n; k++) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
    for (int how = 0; how < 2; how++) {
      module_allocs = 0;
      fail_at = k;
      errno = 0;
      void *cd = how == 0 ? mod().open() : mod().open_attr(CONV_TRANSLIT, nullptr);
      const int e = errno;
      fail_at = -1;
      EXPECT_EQ(cd, ICV_OPEN_FAILED);
      EXPECT_EQ(e, ENOMEM);
      EXPECT_EQ(held_blocks(), 0u);
      EXPECT_EQ(loaded_objects(PLUGIN_NAME).named, 0u);
      EXPECT_EQ(loaded_objects(nullptr).total, objects);
    }
  }
}

TEST_P(Faults, FailedAllocationInAOneShotConversionReportsEnomem) {
  const long n = allocations_at_open();
  for (long k = 0; k < n; k++) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
    char out[64];
    size_t il = TEXT.size(), ol = sizeof out;
    module_allocs = 0;
    fail_at = k;
    errno = 0;
    const size_t r = mod().iconvstr(TEXT.data(), &il, out, &ol, 0);
    const int e = errno;
    fail_at = -1;
    EXPECT_EQ(r, static_cast<size_t>(-1));
    EXPECT_EQ(e, ENOMEM);
    EXPECT_EQ(il, TEXT.size());
    EXPECT_EQ(ol, sizeof out);
    EXPECT_EQ(held_blocks(), 0u);
  }
}

// Thousands of conversions must leave the process as they found it: no
// block of the module, no heap growth, no descriptor and no loaded object
// more than before.
TEST_P(Faults, LongRunsOfOpenConvertCloseLeakNothing) {
  constexpr int ROUNDS = 2000;
  void *first = mod().open_attr(CONV_TRANSLIT, nullptr);
  ASSERT_NE(first, ICV_OPEN_FAILED);
  const bool plugin = static_cast<generic_iconv_state *>(first)->translit_fn != nullptr;
  EXPECT_EQ(plugin, GetParam().plugin);
  const std::string expected = convert_all(mod(), first, TEXT);
  mod().close(first);
  if (plugin)
    EXPECT_EQ(expected.substr(0, 3), "A\xA4\xD4") << "the plug-in's jamo for U+AC02";
  else
    EXPECT_EQ(expected, "A?\xB0\xA1?");
  char one_shot[64];
  size_t il = TEXT.size(), ol = sizeof one_shot;
  ASSERT_EQ(mod().iconvstr(TEXT.data(), &il, one_shot, &ol, 0), 8u);
  const std::string expected_one_shot(one_shot, sizeof one_shot - ol);

  const size_t fds = open_fds();
  const size_t objects = loaded_objects(nullptr).total;
  const size_t heap = mallinfo2().uordblks;
  for (int i = 0; i < ROUNDS; i++) {
    void *cd = mod().open_attr(CONV_TRANSLIT, nullptr);
    ASSERT_NE(cd, ICV_OPEN_FAILED);
    ASSERT_EQ(convert_all(mod(), cd, TEXT), expected) << "round " << i;
    mod().close(cd);
    il = TEXT.size();
    ol = sizeof one_shot;
    ASSERT_EQ(mod().iconvstr(TEXT.data(), &il, one_shot, &ol, 0), 8u);
    ASSERT_EQ(std::string(one_shot, sizeof one_shot - ol), expected_one_shot);
  }
  EXPECT_EQ(held_blocks(), 0u);
  EXPECT_EQ(open_fds(), fds);
  EXPECT_EQ(loaded_objects(nullptr).total, objects);
  EXPECT_EQ(loaded_objects(PLUGIN_NAME).named, 0u);
  // A block lost per round would add at least 32 bytes a round; what the
  // loader and the test framework keep for themselves stays far below.
  EXPECT_LT(mallinfo2().uordblks, heap + ROUNDS * 8);
}

INSTANTIATE_TEST_SUITE_P(Builds, Faults, ::testing::ValuesIn(VARIANTS),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
