// SPDX-License-Identifier: MIT
// Fuzz target: every pairing's module file, loaded by path, through its
// entry points.
//
// Input layout:
//   byte 0       the pairing, % 4: UCS-4LE%EUC-KR, EUC-KR%UCS-4LE,
//                UTF-8%EUC-KR, EUC-KR%UTF-8
//   bytes 1..4   the flags word given at open (little-endian)
//   byte 5       the number of calls, low 4 bits (0..15)
//   3 bytes per call: op, a, b
//   the rest     the source text
// Calls, by op % 4:
//   0..2  convert: what the previous call left unconsumed and the next a
//         bytes of the text, with b + 1 bytes of room
//   3     flush with b bytes of room (ends the text: no comparison below)
// After the calls the rest of the text is converted and flushed.  Every
// call is checked: nothing is written past the room, the pointers and
// counts move together, success consumes everything, failures carry E2BIG,
// EILSEQ or EINVAL, and a flush with ample room succeeds.  When the flags
// never restore hex sequences and no call flushed early, the output must
// equal that of one call over the whole text followed by a flush, however
// the text and the rooms were cut; with them too in the pairings that look
// again at held hex characters.
#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "generic_iconv.h"
#include "icv_module.h"

namespace {

constexpr uint32_t UNHEX_BITS = CONV_UNHEX_ILLEGAL | CONV_UNHEX_NON_ID;
constexpr size_t GUARD = 16;
constexpr unsigned char GUARD_BYTE = 0xA5;
constexpr size_t FLUSH_ROOM = 64; // more than any held characters give

struct module {
  icv_open_attr_fn *open_attr;
  icv_iconv_fn *iconv;
  icv_close_fn *close;
};

const char *const MODULE_FILES[] = {ICV_FUZZ_MODULE_UCS4LE_EUCKR, ICV_FUZZ_MODULE_EUCKR_UCS4LE,
                                    ICV_FUZZ_MODULE_UTF8_EUCKR, ICV_FUZZ_MODULE_EUCKR_UTF8};

const module &load(size_t i) {
  static module modules[4];
  static bool loaded[4];
  if (!loaded[i]) {
    void *lib = dlopen(MODULE_FILES[i], RTLD_NOW | RTLD_LOCAL);
    check(lib != nullptr, "module loads", 0);
    modules[i].open_attr = reinterpret_cast<icv_open_attr_fn *>(dlsym(lib, "_icv_open_attr"));
    modules[i].iconv = reinterpret_cast<icv_iconv_fn *>(dlsym(lib, "_icv_iconv"));
    modules[i].close = reinterpret_cast<icv_close_fn *>(dlsym(lib, "_icv_close"));
    check(modules[i].open_attr && modules[i].iconv && modules[i].close, "entry points", 0);
    loaded[i] = true;
  }
  return modules[i];
}

struct call_outcome {
  size_t ret;
  int err;
  size_t consumed;
};

// One call with exactly `room` bytes of room; the output is appended.
call_outcome convert(const module &m, void *cd, const std::string &in, size_t room,
                     std::string *out, size_t pos) {
  std::vector<unsigned char> buf(room + GUARD, GUARD_BYTE);
  const char *ip = in.data();
  size_t il = in.size();
  char *op = reinterpret_cast<char *>(buf.data());
  size_t ol = room;
  errno = 0;
  const size_t r = m.iconv(cd, &ip, &il, &op, &ol);
  const int e = r == static_cast<size_t>(-1) ? errno : 0;
  for (size_t i = room; i < buf.size(); i++)
    check(buf[i] == GUARD_BYTE, "nothing written past the room", pos);
  const size_t consumed = static_cast<size_t>(ip - in.data());
  const size_t written = static_cast<size_t>(op - reinterpret_cast<char *>(buf.data()));
  check(consumed + il == in.size(), "input pointer and count move together", pos);
  check(written + ol == room, "output pointer and room move together", pos);
  if (r != static_cast<size_t>(-1))
    check(il == 0, "success consumes everything", pos);
  else
    check(e == E2BIG || e == EILSEQ || e == EINVAL, "a failure says why", pos);
  out->append(reinterpret_cast<char *>(buf.data()), written);
  return {r, e, consumed};
}

void flush(const module &m, void *cd, size_t room, std::string *out, size_t pos) {
  std::vector<unsigned char> buf(room + GUARD, GUARD_BYTE);
  char *op = reinterpret_cast<char *>(buf.data());
  size_t ol = room;
  const size_t r = m.iconv(cd, nullptr, nullptr, &op, &ol);
  for (size_t i = room; i < buf.size(); i++)
    check(buf[i] == GUARD_BYTE, "nothing written past the room at flush", pos);
  if (room >= FLUSH_ROOM)
    check(r == 0, "a flush with ample room succeeds", pos);
  out->append(reinterpret_cast<char *>(buf.data()), room - ol);
}

// One call over the whole text, then a flush: the reference.
std::string reference(const module &m, uint32_t flags, const std::string &text, size_t *stop,
                      int *err) {
  void *cd = m.open_attr(static_cast<int>(flags), nullptr);
  check(cd != ICV_OPEN_FAILED, "open", 0);
  std::string out;
  // A byte spelled in hex takes 24 bytes in UCS-4LE.
  call_outcome c = convert(m, cd, text, 32 * text.size() + 512, &out, 0);
  *stop = c.consumed;
  *err = c.err;
  flush(m, cd, FLUSH_ROOM, &out, text.size());
  m.close(cd);
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6)
    return 0;
  const module &m = load(data[0] % 4);
  uint32_t flags = 0;
  std::memcpy(&flags, data + 1, 4);
  const size_t calls = data[5] & 0x0F;
  size_t at = 6;
  if (size < at + 3 * calls)
    return 0;
  const uint8_t *ops = data + at;
  at += 3 * calls;
  const std::string text(reinterpret_cast<const char *>(data + at), size - at);

  void *cd = m.open_attr(static_cast<int>(flags), nullptr);
  if (cd == ICV_OPEN_FAILED)
    return 0;
  std::string out, pending;
  size_t pos = 0, consumed = 0;
  int stopped = 0;
  bool flushed_early = false;
  for (size_t i = 0; i < calls && !stopped; i++) {
    const uint8_t op = ops[3 * i], a = ops[3 * i + 1], b = ops[3 * i + 2];
    if (op % 4 == 3) {
      flush(m, cd, b, &out, pos);
      flushed_early = true;
      continue;
    }
    const size_t take = a < text.size() - pos ? a : text.size() - pos;
    pending += text.substr(pos, take);
    pos += take;
    if (pending.empty())
      continue;
    call_outcome c = convert(m, cd, pending, size_t{b} + 1, &out, consumed);
    pending.erase(0, c.consumed);
    consumed += c.consumed;
    if (c.err == EILSEQ)
      stopped = EILSEQ;
  }
  if (!stopped) {
    pending += text.substr(pos);
    pos = text.size();
    // The rest in calls with room enough, retried while the room runs out.
    for (int guard = 0; !pending.empty() && guard < 100000; guard++) {
      call_outcome c = convert(m, cd, pending, 64, &out, consumed);
      pending.erase(0, c.consumed);
      consumed += c.consumed;
      if (c.err == E2BIG)
        continue;
      stopped = c.err;
      break;
    }
  }
  flush(m, cd, FLUSH_ROOM, &out, consumed);
  m.close(cd);

  // The pairings out of EUC-KR and UTF-8 look again at held hex characters,
  // so there the cuts never matter; UCS-4LE%EUC-KR keeps its rule.
  const bool cuts_never_matter = (flags & UNHEX_BITS) == 0 || data[0] % 4 != 0;
  if (cuts_never_matter && !flushed_early) {
    size_t stop = 0;
    int err = 0;
    const std::string want = reference(m, flags, text, &stop, &err);
    check(out == want, "the output does not depend on the cuts", consumed);
    check(consumed == stop, "the conversion stops at the same byte", consumed);
    check(stopped == err, "for the same reason", consumed);
  }
  return 0;
}
