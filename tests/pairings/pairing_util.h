// SPDX-License-Identifier: MIT
// A module file loaded by path, so that one test can drive every pairing:
// its entry points, conversions opened through them, and one conversion
// or flush call seen from the caller's side, through the shared helpers;
// and the rows of a table of single calls through a linked module.
#pragma once

#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "conv_test_util.h"
#include "generic_iconv.h"
#include "icv_module.h"

namespace pt {

using testutil::FAILED;
using result = testutil::call_result;
using testutil::utf8;

struct module {
  void *lib = nullptr;
  icv_open_attr_fn *open_attr = nullptr;
  icv_iconv_fn *iconv = nullptr;
  icv_close_fn *close = nullptr;
  icv_iconvstr_fn *iconvstr = nullptr;
  bool ok() const { return open_attr && iconv && close && iconvstr; }
};

// Loaded once per process and kept: each file has its own copy of the
// engine, and RTLD_LOCAL keeps their names apart.
inline const module &load(const std::string &path) {
  static std::map<std::string, module> loaded;
  auto [it, added] = loaded.try_emplace(path);
  module &m = it->second;
  if (added) {
    m.lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m.lib != nullptr) {
      m.open_attr = reinterpret_cast<icv_open_attr_fn *>(dlsym(m.lib, "_icv_open_attr"));
      m.iconv = reinterpret_cast<icv_iconv_fn *>(dlsym(m.lib, "_icv_iconv"));
      m.close = reinterpret_cast<icv_close_fn *>(dlsym(m.lib, "_icv_close"));
      m.iconvstr = reinterpret_cast<icv_iconvstr_fn *>(dlsym(m.lib, "_icv_iconvstr"));
    }
  }
  return m;
}

// An open conversion of a loaded module, closed at scope exit.
class conv {
public:
  conv(const module &m, uint32_t flags)
      : m_(m), cd_(m.open_attr(static_cast<int>(flags), nullptr)) {}
  ~conv() {
    if (ok())
      m_.close(cd_);
  }
  conv(const conv &) = delete;
  conv &operator=(const conv &) = delete;
  bool ok() const { return cd_ != ICV_OPEN_FAILED; }
  generic_iconv_state *st() const { return static_cast<generic_iconv_state *>(cd_); }

  result convert(const std::string &in, size_t room = 1 << 16) const {
    return testutil::call_through(m_.iconv, cd_, in, room);
  }
  result flush(size_t room = 1 << 16) const { return testutil::flush_through(m_.iconv, cd_, room); }
  // One call with all the input and ample room, then a flush.
  result whole(const std::string &in) const {
    result r = convert(in, 32 * in.size() + 64);
    result f = flush();
    r.out += f.out;
    if (r.err == 0 && f.err != 0)
      r.err = f.err;
    return r;
  }

private:
  const module &m_;
  void *cd_;
};

inline std::string ucs4le(uint32_t u) {
  std::string s;
  for (int i = 0; i < 4; i++)
    s += static_cast<char>((u >> (8 * i)) & 0xFF);
  return s;
}

inline std::string code2(uint32_t c) {
  return std::string{static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
}

inline std::string hex(const std::string &s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string h;
  for (unsigned char b : s) {
    h += digits[b >> 4];
    h += digits[b & 0xF];
    h += ' ';
  }
  return h;
}

// A row of a table of single calls through the module a test links: the
// flags given at open, the input, and what the call must give.
struct call_case {
  const char *name;
  uint32_t flags;
  std::string in;
  size_t ret;
  int err;
  std::string out;
  size_t consumed;
};

// Failure messages name the row instead of dumping its bytes.
inline void PrintTo(const call_case &row, std::ostream *os) { *os << row.name; }

// Opens the linked module with the row's flags and converts its input in
// one call with `room` bytes of room.
inline void expect_call(const call_case &p, size_t room) {
  void *cd = _icv_open_attr(static_cast<int>(p.flags), nullptr);
  ASSERT_NE(cd, ICV_OPEN_FAILED);
  const result r = testutil::convert_call(cd, p.in, room);
  EXPECT_EQ(r.ret, p.ret);
  EXPECT_EQ(r.err, p.err);
  EXPECT_EQ(hex(r.out), hex(p.out));
  EXPECT_EQ(r.consumed, p.consumed);
  _icv_close(cd);
}

} // namespace pt
