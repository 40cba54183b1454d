// Helpers for the behaviour tests: UCS-4LE text, one conversion or flush
// call seen from the caller's side, conversions opened through the module
// and states built by hand around other pairings of the descriptors.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "conv_test_util.h"
#include "generic_iconv.h"

namespace bt {

constexpr size_t FAILED = static_cast<size_t>(-1);

// UCS-4LE bytes of a run of code points, and of an ASCII string.
inline std::string u4(std::initializer_list<uint32_t> cps) { return testutil::ucs4le(cps); }
inline std::string u4s(const std::string &ascii) { return testutil::ucs4le_text(ascii); }

// A process-code stream: each code in 4 bytes in the host's byte order.
inline std::string wc4(std::initializer_list<uint32_t> codes) {
  std::string s;
  for (uint32_t c : codes)
    s.append(reinterpret_cast<const char *>(&c), sizeof c);
  return s;
}

using testutil::bytes;

// A hex spelling: the prefix and two upper-case digits for each byte.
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

struct result {
  size_t ret;
  int err;         // errno after a failed call, 0 after success
  std::string out; // bytes written
  size_t consumed; // how far *inbuf moved
  size_t in_left;
  size_t out_left;
  bool overrun; // something was written past the room
};

constexpr char GUARD = '\x5A';

// One conversion call with `room` bytes of output room.
inline result call(void *cd, const std::string &in, size_t room) {
  std::vector<char> buf(room + 8, GUARD);
  const char *ip = in.data();
  size_t il = in.size();
  char *op = buf.data();
  size_t ol = room;
  errno = 0;
  size_t r = _icv_iconv(cd, &ip, &il, &op, &ol);
  int e = r == FAILED ? errno : 0;
  bool overrun = false;
  for (size_t i = room; i < buf.size(); i++)
    overrun |= buf[i] != GUARD;
  return {r,
          e,
          std::string(buf.data(), static_cast<size_t>(op - buf.data())),
          static_cast<size_t>(ip - in.data()),
          il,
          ol,
          overrun};
}

// A flush call (no input) with an output area of `room` bytes.
inline result flush(void *cd, size_t room) {
  std::vector<char> buf(room + 8, GUARD);
  char *op = buf.data();
  size_t ol = room;
  errno = 0;
  size_t r = _icv_iconv(cd, nullptr, nullptr, &op, &ol);
  int e = r == FAILED ? errno : 0;
  bool overrun = false;
  for (size_t i = room; i < buf.size(); i++)
    overrun |= buf[i] != GUARD;
  return {r, e, std::string(buf.data(), static_cast<size_t>(op - buf.data())), 0, 0, ol, overrun};
}

// A stand-in for the transliteration plug-in: "e" for U+00E9, an empty
// offer for U+1F600, nothing for any other character.
inline int translit_standin(uint32_t *out, size_t *out_len, const uint32_t *in, size_t in_len) {
  if (in_len != 4)
    return 0;
  if (in[0] == 0xE9) {
    out[0] = 'e';
    *out_len = 4;
    return 1;
  }
  if (in[0] == 0x1F600) {
    *out_len = 0;
    return 1;
  }
  return 0;
}

// A conversion opened through the module's entry point, closed at scope exit.
class conv {
public:
  explicit conv(uint32_t flags = 0) : cd_(_icv_open_attr(static_cast<int>(flags), nullptr)) {}
  ~conv() {
    if (cd_ != ICV_OPEN_FAILED)
      _icv_close(cd_);
  }
  conv(const conv &) = delete;
  conv &operator=(const conv &) = delete;
  bool ok() const { return cd_ != ICV_OPEN_FAILED; }
  void *cd() const { return cd_; }
  generic_iconv_state *st() const { return static_cast<generic_iconv_state *>(cd_); }
  result convert(const std::string &in, size_t room = 4096) const { return call(cd_, in, room); }
  result flush(size_t room = 4096) const { return bt::flush(cd_, room); }
  void set_flags(uint32_t flags) const {
    int v = static_cast<int>(flags);
    _icv_iconvctl(cd_, ICVCTL_SET_FLAGS, &v);
  }

private:
  void *cd_;
};

// A state built by hand: any pair of descriptors, fields set before the
// engine's open; closed by the engine and freed at scope exit.
class engine_state {
public:
  engine_state(const encoding_desc *from, const encoding_desc *to,
               const std::function<void(generic_iconv_state &)> &setup = {})
      : st_(static_cast<generic_iconv_state *>(calloc(1, sizeof(generic_iconv_state)))) {
    st_->from_enc = from;
    st_->to_enc = to;
    if (setup)
      setup(*st_);
    opened_ = _generic_iconv_open(st_) > 0;
  }
  ~engine_state() {
    _generic_iconv_close(st_);
    free(st_);
  }
  engine_state(const engine_state &) = delete;
  engine_state &operator=(const engine_state &) = delete;
  bool ok() const { return opened_; }
  generic_iconv_state *st() const { return st_; }
  result convert(const std::string &in, size_t room = 4096) const { return call(st_, in, room); }
  result flush(size_t room = 4096) const { return bt::flush(st_, room); }

private:
  generic_iconv_state *st_;
  bool opened_ = false;
};

} // namespace bt

// Failure messages name a table's row instead of dumping its bytes; used
// inside each test file's own namespace, where the rows' types live.
#define BT_PRINT_ROWS_BY_NAME                                                                      \
  template <class Row> auto operator<<(std::ostream &os, const Row &row)->decltype(row.name, os) { \
    return os << row.name;                                                                         \
  }
