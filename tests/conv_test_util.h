// Helpers shared by the tests: UCS-4LE text from code points, and one
// conversion call observed from the caller's side.
#pragma once

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "generic_iconv.h"

namespace testutil {

inline std::string ucs4le(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t c : cps)
    for (int i = 0; i < 4; i++)
      s.push_back(static_cast<char>((c >> (8 * i)) & 0xFF));
  return s;
}

inline std::string ucs4le_text(const std::string &ascii) {
  std::string s;
  for (unsigned char ch : ascii)
    s += ucs4le({ch});
  return s;
}

inline std::string bytes(std::initializer_list<int> bs) {
  std::string s;
  for (int b : bs)
    s.push_back(static_cast<char>(b));
  return s;
}

// What one _icv_iconv call did, seen from the caller.
struct call_result {
  size_t ret;
  int err;            // errno after the call, 0 on success
  std::string out;    // the bytes written
  size_t in_consumed; // how far *inbuf moved
  size_t in_left;     // *inbytesleft afterwards
  size_t out_left;    // *outbytesleft afterwards
};

// Guard bytes after the room catch a write past it.
constexpr char GUARD = '\x5A';

inline call_result convert_call(void *cd, const std::string &in, size_t room) {
  std::vector<char> buf(room + 16, GUARD);
  const char *ip = in.data();
  size_t il = in.size();
  char *op = buf.data();
  size_t ol = room;
  errno = 0;
  size_t r = _icv_iconv(cd, &ip, &il, &op, &ol);
  int e = (r == static_cast<size_t>(-1)) ? errno : 0;
  for (size_t i = room; i < buf.size(); i++)
    if (buf[i] != GUARD)
      return {r, -999, "write past the room", 0, 0, 0};
  return {r,
          e,
          std::string(buf.data(), static_cast<size_t>(op - buf.data())),
          static_cast<size_t>(ip - in.data()),
          il,
          ol};
}

inline call_result flush_call(void *cd, size_t room) {
  std::vector<char> buf(room + 16, GUARD);
  char *op = buf.data();
  size_t ol = room;
  errno = 0;
  size_t r = _icv_iconv(cd, nullptr, nullptr, &op, &ol);
  int e = (r == static_cast<size_t>(-1)) ? errno : 0;
  return {r, e, std::string(buf.data(), static_cast<size_t>(op - buf.data())), 0, 0, ol};
}

// An open conversion, closed on scope exit.
class conversion {
public:
  explicit conversion(int flags = -1)
      : cd_(flags < 0 ? _icv_open() : _icv_open_attr(flags, nullptr)) {}
  ~conversion() {
    if (cd_ != ICV_OPEN_FAILED)
      _icv_close(cd_);
  }
  conversion(const conversion &) = delete;
  conversion &operator=(const conversion &) = delete;
  void *cd() const { return cd_; }
  generic_iconv_state *st() const { return static_cast<generic_iconv_state *>(cd_); }
  call_result convert(const std::string &in, size_t room = 4096) const {
    return convert_call(cd_, in, room);
  }
  call_result flush(size_t room = 4096) const { return flush_call(cd_, room); }

private:
  void *cd_;
};

} // namespace testutil
