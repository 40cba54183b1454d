// Resource faults: an allocation that fails at open, and long runs of open,
// convert and close, with and without the transliteration plug-in.
//
// The binary interposes malloc and calloc: every allocation whose caller
// lies in a module under test is counted and remembered until freed, and
// one chosen allocation can be made to fail.  The modules are loaded with
// dlopen, as a host loads them, so that both builds (the installed one,
// whose plug-in is absent here, and the build-tree one, which loads the
// plug-in built beside it) can be tried in one process.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "generic_iconv.h"

namespace {

using real_malloc_fn = void *(*)(size_t);
using real_calloc_fn = void *(*)(size_t, size_t);
using real_free_fn = void (*)(void *);

real_malloc_fn real_malloc;
real_calloc_fn real_calloc;
real_free_fn real_free;

// dlsym may allocate while the real functions are being looked up; those
// few blocks come from here and are never freed.
alignas(16) unsigned char bootstrap[4096];
size_t bootstrap_used;
bool resolving;

void *bootstrap_alloc(size_t n) {
  n = (n + 15) & ~size_t{15};
  if (bootstrap_used + n > sizeof bootstrap)
    return nullptr;
  void *p = bootstrap + bootstrap_used;
  bootstrap_used += n;
  return p;
}

bool from_bootstrap(void *p) {
  auto *c = static_cast<unsigned char *>(p);
  return c >= bootstrap && c < bootstrap + sizeof bootstrap;
}

void resolve() {
  if (real_free != nullptr || resolving)
    return;
  resolving = true;
  real_malloc = reinterpret_cast<real_malloc_fn>(dlsym(RTLD_NEXT, "malloc"));
  real_calloc = reinterpret_cast<real_calloc_fn>(dlsym(RTLD_NEXT, "calloc"));
  real_free = reinterpret_cast<real_free_fn>(dlsym(RTLD_NEXT, "free"));
  resolving = false;
}

// Address ranges of the modules under test and the blocks they hold.
constexpr int MAX_RANGES = 4;
constexpr int MAX_BLOCKS = 256;
std::atomic<uintptr_t> range_lo[MAX_RANGES], range_hi[MAX_RANGES];
std::atomic<void *> blocks[MAX_BLOCKS];
std::atomic<long> module_allocs; // allocations made by a module so far
std::atomic<long> fail_at{-1};   // the allocation number that fails, or -1

bool in_module(const void *caller) {
  auto a = reinterpret_cast<uintptr_t>(caller);
  for (int i = 0; i < MAX_RANGES; i++)
    if (a >= range_lo[i].load() && a < range_hi[i].load())
      return true;
  return false;
}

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

// Decides for an allocation by a module: false when it is the one to fail.
bool admit(const void *caller) {
  if (!in_module(caller))
    return true;
  return module_allocs.fetch_add(1) != fail_at.load();
}

} // namespace

extern "C" void *malloc(size_t n) {
  resolve();
  if (real_malloc == nullptr)
    return bootstrap_alloc(n);
  const void *caller = __builtin_return_address(0);
  if (!admit(caller)) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = real_malloc(n);
  if (p != nullptr && in_module(caller))
    remember(p);
  return p;
}

extern "C" void *calloc(size_t n, size_t size) {
  resolve();
  if (real_calloc == nullptr) {
    void *p = bootstrap_alloc(n * size);
    if (p != nullptr)
      memset(p, 0, n * size);
    return p;
  }
  const void *caller = __builtin_return_address(0);
  if (!admit(caller)) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = real_calloc(n, size);
  if (p != nullptr && in_module(caller))
    remember(p);
  return p;
}

extern "C" void free(void *p) {
  if (p == nullptr || from_bootstrap(p))
    return;
  resolve();
  forget(p);
  real_free(p);
}

namespace {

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
  module(const char *path, int slot) : slot_(slot) {
    lib_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib_ == nullptr)
      return;
    open = reinterpret_cast<decltype(open)>(dlsym(lib_, "_icv_open"));
    open_attr = reinterpret_cast<decltype(open_attr)>(dlsym(lib_, "_icv_open_attr"));
    iconv = reinterpret_cast<decltype(iconv)>(dlsym(lib_, "_icv_iconv"));
    close = reinterpret_cast<decltype(close)>(dlsym(lib_, "_icv_close"));
    iconvstr = reinterpret_cast<decltype(iconvstr)>(dlsym(lib_, "_icv_iconvstr"));
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(open), &info) == 0)
      return;
    set_range(reinterpret_cast<uintptr_t>(info.dli_fbase), slot);
  }
  ~module() {
    range_lo[slot_] = 0;
    range_hi[slot_] = 0;
    if (lib_ != nullptr)
      dlclose(lib_);
  }
  module(const module &) = delete;
  module &operator=(const module &) = delete;
  bool loaded() const { return lib_ != nullptr && open != nullptr && iconvstr != nullptr; }

  void *(*open)(void) = nullptr;
  void *(*open_attr)(int, void *) = nullptr;
  size_t (*iconv)(void *, const char **, size_t *, char **, size_t *) = nullptr;
  void (*close)(void *) = nullptr;
  size_t (*iconvstr)(const char *, size_t *, char *, size_t *, int) = nullptr;

private:
  // The range of the object loaded at `base`, from its program headers.
  static void set_range(uintptr_t base, int slot) {
    struct query {
      uintptr_t base, lo, hi;
    } q{base, UINTPTR_MAX, 0};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
          auto *q = static_cast<query *>(data);
          for (int i = 0; i < info->dlpi_phnum; i++) {
            const auto &ph = info->dlpi_phdr[i];
            if (ph.p_type != PT_LOAD)
              continue;
            uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
            if (lo <= q->base && q->base < lo + ph.p_memsz) {
              q->lo = lo;
              break;
            }
          }
          if (q->lo == UINTPTR_MAX)
            return 0;
          for (int i = 0; i < info->dlpi_phnum; i++) {
            const auto &ph = info->dlpi_phdr[i];
            if (ph.p_type == PT_LOAD) {
              uintptr_t end = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
              if (end > q->hi)
                q->hi = end;
            }
          }
          q->lo = info->dlpi_addr;
          return 1;
        },
        &q);
    range_lo[slot] = q.lo;
    range_hi[slot] = q.hi;
  }

  int slot_;
  void *lib_ = nullptr;
};

const char *const PLUGIN_NAME = "cjkv_translit.so";

struct variant {
  const char *name;
  const char *path;
  bool plugin; // the build loads a plug-in that exists
  int slot;    // its place among the ranges of modules under test
};

const variant VARIANTS[] = {
    {"installed", ICV_TEST_MODULE_FILE, false, 0},
    {"build_tree", ICV_TEST_BUILDTREE_MODULE_FILE, true, 1},
};

class Faults : public ::testing::TestWithParam<variant> {
protected:
  void SetUp() override {
    mod_ = std::make_unique<module>(GetParam().path, GetParam().slot);
    ASSERT_TRUE(mod_->loaded()) << GetParam().path << ": " << dlerror();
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
  // Not one block per round: whatever the loader keeps stays far below.
  EXPECT_LT(mallinfo2().uordblks, heap + ROUNDS / 4);
}

INSTANTIATE_TEST_SUITE_P(Builds, Faults, ::testing::ValuesIn(VARIANTS),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
