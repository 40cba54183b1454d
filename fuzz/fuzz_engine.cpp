// SPDX-License-Identifier: MIT
// Fuzz target: the conversion engine through the module's entry points.
//
// Input layout:
//   bytes 0..3   the flags word given at open (little-endian)
//   byte 4       the number of calls, low 4 bits (0..15)
//   3 bytes per call: op, a, b
//   the rest     the UCS-4LE text
// Calls, by op % 8:
//   0..3  convert: offer the next a bytes of the text (cut anywhere), with
//         b bytes of room
//   4     flush with b bytes of room
//   5     reset without an output area (a selects which pointer is null)
//   6     control request a % 10 with an argument made of op and b
//   7     one-shot conversion of the next a bytes with b bytes of room
// After the calls the rest of the text is converted and flushed.  Every
// call is checked against what must hold after it: pointers and counts move
// together, nothing is written past the room, results and errno are the
// promised ones, and a flush with room for the held characters succeeds.
// When the flags never restore hex sequences and no control request
// changes them, the output must also equal that of one call over the whole
// text, however the text and the rooms were cut.
// Values are checked against a model (fuzz_model.h): when the flags at open
// restore nothing, the text converted in calls with room enough must give
// the model's bytes, character by character, and the model's count of
// characters without counterpart; every hex string in that output, fed
// back through restoration (cut between two calls anywhere, some digits in
// lower case), must give the bytes that it spells.  The blocks of 256 code
// points that hold the text's characters are checked against the model
// too, so that a character reached covers its neighbours in the table.
#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_model.h"
#include "fuzz_util.h"

#include "generic_iconv.h"

namespace {

constexpr uint32_t UNHEX_BITS = CONV_UNHEX_ILLEGAL | CONV_UNHEX_NON_ID;
constexpr uint32_t ILLEGAL_BITS = CONV_DISCARD_ILLEGAL | CONV_REPLACE_ILLEGAL | CONV_HEX_ILLEGAL;
constexpr size_t GUARD = 16;
constexpr unsigned char GUARD_BYTE = 0xA5;
// More than the longest held sequence, five characters.
constexpr size_t FLUSH_ROOM = 8;

// Every open loads the plug-in and every close unloads it; holding it here
// keeps it mapped between runs, so that each open only finds it again.
void *const plugin = dlopen(ICV_FUZZ_PLUGIN, RTLD_NOW);
// The plug-in's function, for the model's transliteration.
const generic_translit_fn plugin_fn =
    plugin != nullptr ? reinterpret_cast<generic_translit_fn>(dlsym(plugin, "transliterate"))
                      : nullptr;

// An output area of exactly `room` bytes followed by guard bytes.
class room_buffer {
public:
  explicit room_buffer(size_t room) : room_(room), mem_(room + GUARD, GUARD_BYTE) {}
  char *data() { return reinterpret_cast<char *>(mem_.data()); }
  bool guard_intact() const {
    for (size_t i = room_; i < mem_.size(); i++)
      if (mem_[i] != GUARD_BYTE)
        return false;
    return true;
  }

private:
  size_t room_;
  std::vector<unsigned char> mem_;
};

bool illegal_ucs4(const unsigned char *p) {
  const uint32_t u = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  return u == 0xFFFE || u == 0xFFFF || (u >= 0xD800 && u <= 0xDFFF) || (u & 0x80000000u);
}

struct driver {
  driver(const unsigned char *t, size_t n, void *handle) : text(t), len(n), cd(handle) {}

  const unsigned char *text;
  size_t len;
  size_t pos = 0;
  void *cd;
  std::string out;
  bool unhex_seen = false;
  // The counts of characters without counterpart of all calls, those that
  // stopped included.
  size_t counted = 0;

  generic_iconv_state *st() const { return static_cast<generic_iconv_state *>(cd); }

  void note_flags() { unhex_seen |= (st()->flags & UNHEX_BITS) != 0; }

  // One conversion call over `offer` bytes at pos; returns its errno, 0 on
  // success.  An illegal character is stepped over, as a caller that
  // reports it and goes on would do.
  int convert(size_t offer, size_t room) {
    room_buffer buf(room);
    const char *ip = reinterpret_cast<const char *>(text + pos);
    size_t il = offer;
    char *op = buf.data();
    size_t ol = room;
    errno = 0;
    const size_t r = _icv_iconv(cd, &ip, &il, &op, &ol);
    const int e = r == static_cast<size_t>(-1) ? errno : 0;
    const size_t used = static_cast<size_t>(ip - reinterpret_cast<const char *>(text + pos));
    const size_t wrote = static_cast<size_t>(op - buf.data());
    counted += st()->non_id_count;
    check(buf.guard_intact(), "write past the room", pos);
    check(used <= offer && used + il == offer, "input pointer and count disagree", pos);
    check(wrote <= room && wrote + ol == room, "output pointer and room disagree", pos);
    check(used % 4 == 0, "input consumed by part of a character", pos);
    check(st()->hex_seq_count <= 5, "more than five held characters", pos);
    if (!unhex_seen)
      check(st()->hex_seq_count == 0, "characters held without restoration", pos);
    if (r == static_cast<size_t>(-1)) {
      check(st()->err == e, "err and errno disagree", pos);
      switch (e) {
      case E2BIG:
        check(il != 0, "E2BIG with all input consumed", pos);
        break;
      case EINVAL:
        check(il >= 1 && il <= 3, "EINVAL without a cut-short character", pos);
        break;
      case EILSEQ:
        check(il >= 4 && illegal_ucs4(reinterpret_cast<const unsigned char *>(ip)),
              "EILSEQ at a legal character", pos);
        check((st()->flags & ILLEGAL_BITS) == 0, "EILSEQ although illegal input is handled", pos);
        break;
      default:
        broken("unexpected errno", pos);
      }
    } else {
      check(errno == 0 && st()->err == 0, "success with an error status", pos);
      check(il == 0, "success with input left", pos);
      check(r == st()->non_id_count && r % 4 == 0 && r <= used, "result is not the count", pos);
    }
    const std::string written(buf.data(), wrote);
    if (!unhex_seen)
      check(valid_euckr(written), "output is not EUC-KR", pos);
    out += written;
    pos += used;
    if (e == EILSEQ)
      pos += 4;
    return e;
  }

  void flush(size_t room) {
    room_buffer buf(room);
    char *op = buf.data();
    size_t ol = room;
    const size_t held = st()->hex_seq_count;
    const size_t r = _icv_iconv(cd, nullptr, nullptr, &op, &ol);
    const size_t wrote = static_cast<size_t>(op - buf.data());
    check(buf.guard_intact(), "flush wrote past the room", pos);
    check(wrote + ol == room, "flush pointer and room disagree", pos);
    if (r == static_cast<size_t>(-1)) {
      check(errno == E2BIG && room < held, "flush failed with room for the held characters", pos);
      check(wrote == 0 && st()->hex_seq_count == held, "failed flush lost characters", pos);
    } else {
      check(r == 0 && st()->hex_seq_count == 0 && wrote == held, "flush left characters", pos);
    }
    out.append(buf.data(), wrote);
  }

  void reset(bool null_pointer) {
    const char *none = nullptr;
    char *no_out = nullptr;
    const size_t held = st()->hex_seq_count;
    const size_t r = null_pointer ? _icv_iconv(cd, &none, nullptr, &no_out, nullptr)
                                  : _icv_iconv(cd, nullptr, nullptr, nullptr, nullptr);
    check(r == 0 && st()->err == 0, "reset failed", pos);
    check(st()->hex_seq_count == held, "reset changed the held characters", pos);
  }

  void control(unsigned request, int arg) {
    const uint32_t before = st()->flags;
    int value = arg;
    errno = 0;
    const int r = _icv_iconvctl(cd, static_cast<int>(request), &value);
    if (request == 0 || request > 7) {
      check(r == -1 && errno == ENOTSUP && st()->flags == before, "bad request accepted", pos);
      return;
    }
    check(r == 0, "control request failed", pos);
    int flags = 0;
    check(_icv_iconvctl(cd, ICVCTL_GET_FLAGS, &flags) == 0, "GET_FLAGS failed", pos);
    check(static_cast<uint32_t>(flags) == st()->flags, "GET_FLAGS is not the flags", pos);
    if (request == ICVCTL_SET_FLAGS)
      check(st()->flags == static_cast<uint32_t>(arg), "SET_FLAGS did not set", pos);
    if (request <= 3 || request == 7)
      check(st()->flags == before, "a GET request changed the flags", pos);
    note_flags();
  }
};

void one_shot(const unsigned char *text, size_t n, size_t room, int flags) {
  room_buffer buf(room);
  size_t il = n, ol = room;
  errno = 0;
  const size_t r = _icv_iconvstr(reinterpret_cast<const char *>(text), &il, buf.data(), &ol, flags);
  check(buf.guard_intact(), "one-shot wrote past the room", 0);
  check(il <= n && ol <= room, "one-shot counts grew", 0);
  if (r == static_cast<size_t>(-1))
    check(errno == E2BIG || errno == EILSEQ || errno == EINVAL, "one-shot errno", 0);
  else
    check(r % 4 == 0 && r <= n - il, "one-shot result is not a count", 0);
  check(valid_euckr(std::string(buf.data(), room - ol)), "one-shot output is not EUC-KR", 0);
}

// Converts the rest of the text in calls with ample room, then flushes.
void finish(driver &d) {
  for (size_t guard = 0; d.pos < d.len; guard++) {
    check(guard <= d.len + 4, "no progress", d.pos);
    const int e = d.convert(d.len - d.pos, 256);
    if (e == EINVAL)
      break;
  }
  d.flush(FLUSH_ROOM);
}

struct whole_result {
  std::string out;
  size_t counted;
};

whole_result whole(const unsigned char *text, size_t len, uint32_t flags) {
  void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
  check(cd != ICV_OPEN_FAILED, "open failed", 0);
  driver d(text, len, cd);
  d.note_flags();
  while (d.pos < d.len) {
    const int e = d.convert(d.len - d.pos, 24 * (d.len - d.pos) / 4 + 64);
    check(e != E2BIG, "E2BIG with room for everything", d.pos);
    if (e == EINVAL)
      break;
  }
  d.flush(FLUSH_ROOM);
  _icv_close(cd);
  return {d.out, d.counted};
}

// Restores the hex strings of the output, cut between two calls at `cut`
// characters; each must give the four bytes that it spells.
void check_restoration(const std::string &out, const fuzz_model::result &m, size_t cut) {
  std::string text, expected;
  for (size_t i = 0; i < m.hex.size(); i++) {
    const std::string seq = out.substr(m.hex[i].out_at, 24);
    for (size_t k = 0; k < seq.size(); k++) {
      char c = seq[k];
      // Digits of every other string in lower case, as restoration takes both.
      if (i % 2 == 1 && k % 6 >= 4 && c >= 'A' && c <= 'F')
        c = static_cast<char>(c - 'A' + 'a');
      const char unit[4] = {c, 0, 0, 0};
      text.append(unit, 4);
    }
    expected.append(reinterpret_cast<const char *>(m.hex[i].bytes), 4);
  }
  void *cd = _icv_open_attr(CONV_UNHEX_ILLEGAL | CONV_UNHEX_NON_ID, nullptr);
  check(cd != ICV_OPEN_FAILED, "open failed", 0);
  const unsigned char *t = reinterpret_cast<const unsigned char *>(text.data());
  driver d(t, text.size(), cd);
  d.note_flags();
  const size_t at = 4 * (cut % (text.size() / 4 + 1));
  if (at > 0)
    check(d.convert(at, expected.size() + 8) == 0, "restoring call failed", 0);
  if (at < text.size())
    check(d.convert(text.size() - at, expected.size() + 8) == 0, "restoring call failed", at);
  d.flush(FLUSH_ROOM);
  _icv_close(cd);
  check(d.out == expected, "hex strings do not restore to the bytes they spell", 0);
}

// The block of 256 code points that holds the character u0, converted in
// one call without behaviour bits, against the model.  The mapping keeps no
// state, so each block is checked once per process.
void check_block(uint32_t u0) {
  constexpr uint32_t BLOCK = 256;
  static std::vector<bool> checked(0x80000000u / BLOCK);
  const euckr_model::mapping *m = fuzz_model::table();
  if (m == nullptr || u0 >= 0x80000000u || checked[u0 / BLOCK])
    return;
  checked[u0 / BLOCK] = true;
  const uint32_t first = u0 - u0 % BLOCK;
  std::string block;
  for (uint32_t u = first; u < first + BLOCK; u++) {
    if (fuzz_model::illegal(u) || u == 0xFEFF)
      continue;
    const char unit[4] = {static_cast<char>(u), static_cast<char>(u >> 8),
                          static_cast<char>(u >> 16), static_cast<char>(u >> 24)};
    block.append(unit, 4);
  }
  const auto *b = reinterpret_cast<const unsigned char *>(block.data());
  const whole_result w = whole(b, block.size(), 0);
  const fuzz_model::result expected = fuzz_model::convert(*m, b, block.size(), 0, nullptr);
  check(w.out == expected.out, "a block of code points is not converted as the model says", 0);
  check(w.counted == expected.non_id_bytes, "a block's count is not the model's", 0);
}

// The conversion in calls with room enough against the model.
void check_values(const whole_result &w, const unsigned char *text, size_t len, uint32_t flags,
                  size_t cut) {
  const euckr_model::mapping *m = fuzz_model::table();
  if (m == nullptr)
    return;
  const fuzz_model::result expected = fuzz_model::convert(*m, text, len, flags, plugin_fn);
  if (w.out != expected.out) {
    size_t at = 0;
    while (at < w.out.size() && at < expected.out.size() && w.out[at] == expected.out[at])
      at++;
    std::fprintf(stderr, "output differs from the model at output byte %zu\n", at);
    broken("output is not the model's", 0);
  }
  check(w.counted == expected.non_id_bytes, "count without counterpart is not the model's", 0);
  if (!expected.hex.empty())
    check_restoration(w.out, expected, cut);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5)
    return 0;
  const uint32_t flags =
      data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
  const size_t ncalls = data[4] & 0x0F;
  if (size < 5 + 3 * ncalls)
    return 0;
  const uint8_t *calls = data + 5;
  const unsigned char *text = data + 5 + 3 * ncalls;
  const size_t len = size - 5 - 3 * ncalls;

  void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
  check(cd != ICV_OPEN_FAILED, "open failed", 0);
  driver d(text, len, cd);
  d.note_flags();
  bool controlled = false;
  for (size_t i = 0; i < ncalls; i++) {
    const unsigned op = calls[3 * i], a = calls[3 * i + 1], b = calls[3 * i + 2];
    switch (op % 8) {
    case 4:
      d.flush(b);
      break;
    case 5:
      d.reset(a & 1);
      break;
    case 6:
      d.control(a % 10, static_cast<int>(b | (b & 3) << 8 | (op >> 3) << 10));
      controlled = true;
      break;
    case 7:
      one_shot(text + d.pos, a < len - d.pos ? a : len - d.pos, b, static_cast<int>(flags));
      break;
    default:
      if (d.pos < len) {
        // A cut-short character at the very end stays unconverted, as in
        // the conversion in one call.
        const size_t rest = len - d.pos;
        if (d.convert(a < rest ? a : rest, b) == EINVAL && a >= rest)
          d.pos = len;
      }
    }
  }
  finish(d);
  _icv_close(cd);

  if ((flags & UNHEX_BITS) == 0) {
    const whole_result w = whole(text, len, flags);
    check_values(w, text, len, flags, ncalls == 0 ? len : calls[0]);
    for (size_t at = 0; at + 4 <= len; at += 4)
      check_block(text[at] | text[at + 1] << 8 | text[at + 2] << 16 |
                  static_cast<uint32_t>(text[at + 3]) << 24);
    if (!controlled && !d.unhex_seen)
      check(d.out == w.out, "split conversion differs from one call", 0);
  }
  return 0;
}
