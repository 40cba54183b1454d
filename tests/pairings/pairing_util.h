// SPDX-License-Identifier: MIT
// A module file loaded by path, so that one test can drive every pairing:
// its entry points, conversions opened through them, and one conversion
// or flush call seen from the caller's side.
#pragma once

#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "generic_iconv.h"

namespace pt {

constexpr size_t FAILED = static_cast<size_t>(-1);

struct module {
  void *lib = nullptr;
  void *(*open_attr)(int, void *) = nullptr;
  size_t (*iconv)(void *, const char **, size_t *, char **, size_t *) = nullptr;
  void (*close)(void *) = nullptr;
  size_t (*iconvstr)(const char *, size_t *, char *, size_t *, int) = nullptr;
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
      m.open_attr = reinterpret_cast<void *(*)(int, void *)>(dlsym(m.lib, "_icv_open_attr"));
      m.iconv = reinterpret_cast<size_t (*)(void *, const char **, size_t *, char **, size_t *)>(
          dlsym(m.lib, "_icv_iconv"));
      m.close = reinterpret_cast<void (*)(void *)>(dlsym(m.lib, "_icv_close"));
      m.iconvstr = reinterpret_cast<size_t (*)(const char *, size_t *, char *, size_t *, int)>(
          dlsym(m.lib, "_icv_iconvstr"));
    }
  }
  return m;
}

struct result {
  size_t ret;
  int err;         // errno after a failed call, 0 after success
  std::string out; // bytes written
  size_t consumed; // how far *inbuf moved
  bool overrun;    // something was written past the room
};

constexpr char GUARD = '\x5A';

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
    std::vector<char> buf(room + 8, GUARD);
    const char *ip = in.data();
    size_t il = in.size();
    char *op = buf.data();
    size_t ol = room;
    errno = 0;
    size_t r = m_.iconv(cd_, &ip, &il, &op, &ol);
    return finish(r, buf, room, op, static_cast<size_t>(ip - in.data()));
  }
  result flush(size_t room = 1 << 16) const {
    std::vector<char> buf(room + 8, GUARD);
    char *op = buf.data();
    size_t ol = room;
    errno = 0;
    size_t r = m_.iconv(cd_, nullptr, nullptr, &op, &ol);
    return finish(r, buf, room, op, 0);
  }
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
  static result finish(size_t r, const std::vector<char> &buf, size_t room, const char *op,
                       size_t consumed) {
    int e = r == FAILED ? errno : 0;
    bool overrun = false;
    for (size_t i = room; i < buf.size(); i++)
      overrun |= buf[i] != GUARD;
    return {r, e, std::string(buf.data(), static_cast<size_t>(op - buf.data())), consumed, overrun};
  }
  const module &m_;
  void *cd_;
};

inline std::string utf8(uint32_t u) {
  std::string s;
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    s += static_cast<char>(0xC0 | (u >> 6));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    s += static_cast<char>(0xE0 | (u >> 12));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (u >> 18));
    s += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
  return s;
}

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

inline std::string spell(const std::string &prefix, const std::string &raw) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char b : raw) {
    s += prefix;
    s += digits[b >> 4];
    s += digits[b & 0x0F];
  }
  return s;
}

} // namespace pt
