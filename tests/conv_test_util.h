// SPDX-License-Identifier: MIT
// Helpers shared by the tests: UCS-4LE and UTF-8 text from code points, one
// conversion, flush or one-shot call observed from the caller's side, a
// caller's loop over pieces of input, the row type of a table of such
// calls with its one comparison, conversions opened through the module and
// states built by hand around other pairings of the descriptors.
//
// Every call writes into an area followed by guard bytes; a write past the
// room fails the test at that call and marks the result as an overrun.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "generic_iconv.h"

namespace testutil {

constexpr size_t FAILED = static_cast<size_t>(-1);

// Output room that no call of the tests fills.
constexpr size_t AMPLE_ROOM = 4096;

// UCS-4LE bytes of a run of code points, and of an ASCII string.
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

// The UTF-8 bytes of a code point.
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

inline std::string bytes(std::initializer_list<int> bs) {
  std::string s;
  for (int b : bs)
    s.push_back(static_cast<char>(b));
  return s;
}

// A process-code stream: each code in 4 bytes in the host's byte order.
inline std::string wc4(std::initializer_list<uint32_t> codes) {
  std::string s;
  for (uint32_t c : codes)
    s.append(reinterpret_cast<const char *>(&c), sizeof c);
  return s;
}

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

// What one call did, seen from the caller.
struct call_result {
  size_t ret;
  int err;         // errno after a failed call, 0 after success
  std::string out; // the bytes written
  size_t consumed; // how far the input moved
  size_t in_left;  // input count afterwards
  size_t out_left; // output count afterwards
  bool overrun;    // something was written past the room
};

constexpr char GUARD = '\x5A';
constexpr size_t GUARD_LEN = 16;

// An output area of `room` bytes followed by guard bytes.
class output_area {
public:
  explicit output_area(size_t room) : buf_(room + GUARD_LEN, GUARD), room_(room) {}
  char *data() { return buf_.data(); }
  std::string written(const char *end) const {
    return std::string(buf_.data(), static_cast<size_t>(end - buf_.data()));
  }
  bool overrun() const {
    for (size_t i = room_; i < buf_.size(); i++)
      if (buf_[i] != GUARD) {
        ADD_FAILURE() << "written past the room of " << room_ << " bytes";
        return true;
      }
    return false;
  }

private:
  std::vector<char> buf_;
  size_t room_;
};

// One conversion call through `iconv` (the module's entry point or one of
// the same shape) with `room` bytes of output room.
template <class Iconv, class Handle>
call_result call_through(Iconv iconv, Handle cd, const std::string &in, size_t room) {
  output_area area(room);
  const char *ip = in.data();
  size_t il = in.size();
  char *op = area.data();
  size_t ol = room;
  errno = 0;
  const size_t r = iconv(cd, &ip, &il, &op, &ol);
  const int e = r == FAILED ? errno : 0;
  return {r, e, area.written(op), static_cast<size_t>(ip - in.data()), il, ol, area.overrun()};
}

// A flush call (no input) through `iconv` with `room` bytes of output room.
template <class Iconv, class Handle>
call_result flush_through(Iconv iconv, Handle cd, size_t room) {
  output_area area(room);
  char *op = area.data();
  size_t ol = room;
  errno = 0;
  const size_t r = iconv(cd, nullptr, nullptr, &op, &ol);
  const int e = r == FAILED ? errno : 0;
  return {r, e, area.written(op), 0, 0, ol, area.overrun()};
}

inline call_result convert_call(void *cd, const std::string &in, size_t room) {
  return call_through(_icv_iconv, cd, in, room);
}

inline call_result flush_call(void *cd, size_t room) { return flush_through(_icv_iconv, cd, room); }

// One one-shot conversion of `in` into `room` bytes.
inline call_result oneshot_call(const std::string &in, size_t room, int flags) {
  output_area area(room);
  size_t sl = in.size();
  size_t dl = room;
  errno = 0;
  const size_t r = _icv_iconvstr(in.data(), &sl, area.data(), &dl, flags);
  const int e = r == FAILED ? errno : 0;
  return {r, e, area.written(area.data() + (room - dl)), in.size() - sl, sl, dl, area.overrun()};
}

// What a caller's loop saw: every call's output and the flush's, the input
// consumed before the conversion stopped, why it stopped (0, EILSEQ or
// EINVAL), and whether the loop ended as it should.
struct fed_result {
  std::string out;
  size_t consumed;
  int err;
  bool ok;
};

// A caller that feeds `pieces` one after another to an open conversion `c`
// (anything with convert(in, room) and flush(room)), always handing over
// what the previous call left unconsumed followed by the next piece, with
// rooms drawn from `room_of` and doubled while a call makes no progress;
// then flushes the same way.
template <class Conv>
fed_result feed_pieces(const Conv &c, const std::vector<std::string> &pieces,
                       const std::function<size_t()> &room_of) {
  fed_result o{"", 0, 0, true};
  std::string pending;
  int guard = 0;
  size_t room = room_of();
  for (size_t i = 0; i < pieces.size(); i++) {
    pending += pieces[i];
    if (pending.empty())
      continue;
    for (;;) {
      if (++guard > 100000)
        return {o.out, o.consumed, o.err, false};
      call_result r = c.convert(pending, room);
      if (r.overrun)
        return {o.out, o.consumed, o.err, false};
      o.out += r.out;
      o.consumed += r.consumed;
      pending.erase(0, r.consumed);
      const bool progress = r.consumed != 0 || !r.out.empty();
      room = progress ? room_of() : room * 2;
      if (r.ret != FAILED) {
        o.err = 0;
        if (!pending.empty())
          return {o.out, o.consumed, o.err, false};
        break;
      }
      if (r.err == E2BIG)
        continue;
      o.err = r.err;
      if (r.err == EINVAL && i + 1 < pieces.size())
        break;
      goto done;
    }
  }
done:
  for (;;) {
    if (++guard > 100000)
      return {o.out, o.consumed, o.err, false};
    call_result f = c.flush(room);
    o.out += f.out;
    if (f.ret != FAILED)
      break;
    if (f.err != E2BIG)
      return {o.out, o.consumed, o.err, false};
    room = f.out.empty() ? room * 2 : room_of();
  }
  return o;
}

// A row of a table of calls: the call's flags, input and room, and what it
// must give.
struct call_row {
  const char *name;
  uint32_t flags;
  std::string in;
  size_t room;
  size_t ret;
  int err;
  std::string out;
  size_t consumed;
};

// Named by the row alone: printing the record byte by byte would read its
// padding.
inline void PrintTo(const call_row &row, std::ostream *os) { *os << row.name; }

// The one comparison of a call with its row: result, errno, output, and how
// far both pointers and counts moved, with nothing written past the room.
inline void expect_result(const call_result &r, const call_row &row) {
  SCOPED_TRACE(row.name);
  EXPECT_EQ(r.ret, row.ret);
  EXPECT_EQ(r.err, row.err);
  EXPECT_EQ(r.out, row.out);
  EXPECT_EQ(r.consumed, row.consumed);
  EXPECT_EQ(r.in_left, row.in.size() - row.consumed);
  EXPECT_EQ(r.out_left, row.room - r.out.size());
  EXPECT_FALSE(r.overrun);
}

// Test names of a table's rows: the rows' own names.
struct by_name {
  template <class Row> std::string operator()(const ::testing::TestParamInfo<Row> &info) const {
    return info.param.name;
  }
};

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

// An open conversion, closed on scope exit: opened by the plain entry point,
// or by the one that takes flags.
class conversion {
public:
  conversion() : cd_(_icv_open()) {}
  explicit conversion(uint32_t flags) : cd_(_icv_open_attr(static_cast<int>(flags), nullptr)) {}
  ~conversion() {
    if (cd_ != ICV_OPEN_FAILED)
      _icv_close(cd_);
  }
  conversion(const conversion &) = delete;
  conversion &operator=(const conversion &) = delete;
  bool ok() const { return cd_ != ICV_OPEN_FAILED; }
  void *cd() const { return cd_; }
  generic_iconv_state *st() const { return static_cast<generic_iconv_state *>(cd_); }
  call_result convert(const std::string &in, size_t room = AMPLE_ROOM) const {
    return convert_call(cd_, in, room);
  }
  call_result flush(size_t room = AMPLE_ROOM) const { return flush_call(cd_, room); }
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
  call_result convert(const std::string &in, size_t room = AMPLE_ROOM) const {
    return convert_call(st_, in, room);
  }
  call_result flush(size_t room = AMPLE_ROOM) const { return flush_call(st_, room); }

private:
  generic_iconv_state *st_;
  bool opened_ = false;
};

} // namespace testutil

// Failure messages name a table's row instead of dumping its bytes; used
// inside each test file's own namespace, where the rows' types live.
#define PRINT_ROWS_BY_NAME                                                                         \
  template <class Row> auto operator<<(std::ostream &os, const Row &row)->decltype(row.name, os) { \
    return os << row.name;                                                                         \
  }
