// SPDX-License-Identifier: MIT
// Drives two builds of a pairing's module, the shipped one and the one
// without the bulk converter, through the same scenario and compares every call as a
// caller sees it: return value, errno, input consumed, output bytes and
// room left, the guard bytes after the room, and the state left for the
// next call.  Shared by the differential test and its fuzz target.
//
// A scenario is a byte string:
//   bytes 0..3   the flags word given at open (little-endian)
//   byte 4       the number of calls, low 5 bits
//   4 bytes per call: op, a, b, c
//   the rest     the text, in the compact form that decode_text reads,
//                written in the pairing's source encoding
// Calls, by op % 8:
//   0, 1  convert the next a | b << 8 bytes of the text (all of it for
//         FFFF) with room_of(c) bytes of room
//   2     convert the rest of the text with a | b << 8 bytes of room
//   3     flush with room_of(c)
//   4     reset without an output area, in one of three spellings
//   5     control request a % 9 (8 and 0 are unknown) with b | c << 8
//   6, 7  one-shot conversion of the next a | b << 8 bytes with room_of(c)
//         and flags made of c and op
// After the calls the rest of the text is converted with ample room, and
// the conversion is flushed.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "euckr_compose.h"
#include "euckr_tables.h"
#include "generic_iconv.h"

namespace bulkdiff {

// The source encodings of the pairings, which the text is written in.
enum class source { ucs4le, utf8, euckr };

// A pairing under test: its two builds.
struct pairing {
  const char *name;
  source from;
  const char *fast_path; // the shipped build
  const char *ref_path;  // the build without the bulk converter
};

struct module {
  void *handle = nullptr;
  void *(*open_attr)(int, void *) = nullptr;
  size_t (*iconv)(void *, const char **, size_t *, char **, size_t *) = nullptr;
  void (*close)(void *) = nullptr;
  int (*ctl)(void *, int, void *) = nullptr;
  size_t (*iconvstr)(const char *, size_t *, char *, size_t *, int) = nullptr;

  // An empty string, or why the module cannot be used.
  std::string load(const char *path) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
      return dlerror();
    open_attr = reinterpret_cast<decltype(open_attr)>(dlsym(handle, "_icv_open_attr"));
    iconv = reinterpret_cast<decltype(iconv)>(dlsym(handle, "_icv_iconv"));
    close = reinterpret_cast<decltype(close)>(dlsym(handle, "_icv_close"));
    ctl = reinterpret_cast<decltype(ctl)>(dlsym(handle, "_icv_iconvctl"));
    iconvstr = reinterpret_cast<decltype(iconvstr)>(dlsym(handle, "_icv_iconvstr"));
    if (!open_attr || !iconv || !close || !ctl || !iconvstr)
      return std::string(path) + ": an entry point is missing";
    return "";
  }
};

// Values where the classes of characters change, and their neighbours.
inline constexpr uint32_t EDGES[] = {
    0x0,        0x1,         0x7E,        0x7F,   0x80,   0x81,   0xA0,     0xA1,
    0xABFF,     0xAC00,      0xD7A3,      0xD7A4, 0xD7FF, 0xD800, 0xF6FF,   0xF700,
    0xF7BB,     0xF7BC,      0xF8FF,      0xF900, 0xFEFF, 0xFFE6, 0xFFE7,   0xFFFE,
    0xFFFF,     0x10000,     0x3400,      0x3D2D, 0x3D2E, 0x33FF, 0xAC01,   0xAC02,
    0xB894,     0xD79D,      0xDFFF,      0xE000, 0xFF01, 0xFFFD, 0x10FFFF, 0x110000,
    0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0x20AC, 0x4E00, 0x3000, 0xE9,     0x1F600,
    0xF759,     0xF75D,      0xFEFE,      0x2F,   0x3A,   0x41,   0x49,     0x4C,
    0x4E,       0x2D,        0x61,        0x66,   0x46,   0x30,   0x39,     0x3164};
inline constexpr size_t NEDGES = std::size(EDGES);
static_assert(EDGES[9] == 0xAC00 && NEDGES <= 64, "the compact text names U+AC00 89");

// Kinds of runs of the compact text.
enum run_class : unsigned {
  RUN_ASCII,    // printable ASCII
  RUN_CONTROL,  // 0..7F with NULs and controls
  RUN_SYLLABLE, // hangul syllables that the table holds
  RUN_HANGUL,   // any hangul syllable
  RUN_TABLE,    // any key of the table
  RUN_USER,     // the user-defined window
  RUN_PRIVATE,  // private use past it
  RUN_EDGE,     // the edge values
  RUN_NEAR,     // the edge values, one off
  RUN_NON_ID,   // without counterpart
  RUN_ILLEGAL,  // surrogates, FFFE, FFFF, values with the top bit; in
                // UTF-8 also ill-formed sequences
  RUN_MARK,     // byte-order marks
  RUN_MIXED,    // any of the above
  RUN_HEX,      // hex sequences, complete and broken
  RUN_CLASSES
};

struct lcg {
  uint32_t s;
  uint32_t next() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  }
};

// Values from this one up stand, in UTF-8, for ill-formed sequences.
constexpr uint32_t UTF8_BROKEN = 0x200000u;
// Values C0000000 | cut << 16 | s stand, in EUC-KR, for the eight-byte
// composed form of the syllable U+AC00 + s % 11172, whole (cut 0) or its
// first cut bytes.
constexpr uint32_t EUCKR_COMPOSED = 0xC0000000u;

// The EUC-KR code of a character of the table, or 0.
inline uint32_t euckr_code(uint32_t u) {
  const code_pair *end = uni2euc_tbl + uni2euc_tbl_len;
  const code_pair *p = std::lower_bound(uni2euc_tbl, end, u,
                                        [](const code_pair &c, uint32_t k) { return c.key < k; });
  return p != end && p->key == u ? p->value : 0;
}

// Writes u in EUC-KR: ASCII, a code of the table or of the user-defined
// rows, a composed form; a value without a code becomes one of the ways
// EUC-KR goes wrong (a byte that begins nothing, a lead byte before ASCII,
// a code of an empty row, any two bytes A1..FE).
inline void put_euckr(std::string &t, uint32_t u) {
  const auto byte = [&t](uint32_t b) { t.push_back(static_cast<char>(b & 0xFF)); };
  const auto code = [&byte](uint32_t c) { byte(c >> 8), byte(c); };
  if (u < 0x80) {
    byte(u);
  } else if ((u & 0xF0000000u) == EUCKR_COMPOSED) {
    using namespace euckr_compose;
    const uint32_t s = (u & 0xFFFF) % SYLLABLES;
    const uint32_t seq[4] = {FILLER, INITIALS[s / (21 * 28)], MEDIALS[s / 28 % 21], FINALS[s % 28]};
    std::string form;
    for (uint32_t j : seq)
      form.push_back(static_cast<char>(euckr_code(j) >> 8)),
          form.push_back(static_cast<char>(euckr_code(j)));
    const size_t cut = u >> 16 & 7;
    t += form.substr(0, cut == 0 ? 8 : cut);
  } else if (const uint32_t c = euckr_code(u)) {
    code(c);
  } else if (u >= 0xF700 && u <= 0xF7BB) {
    const uint32_t k = u - 0xF700;
    code(k < 94 ? 0xC9A1 + k : 0xFEA1 + k - 94);
  } else {
    const uint32_t x = u >> 3;
    switch (u % 5) {
    case 0:
      byte(0x80 + x % 0x21);
      break;
    case 1:
      byte(0xFF);
      break;
    case 2:
      byte(0xA1 + x % 94), byte(0x41 + (x >> 7) % 26);
      break;
    case 3:
      byte(0xAD + x % 3), byte(0xA1 + (x >> 2) % 94);
      break;
    default:
      byte(0xA1 + x % 94), byte(0xA1 + (x >> 7) % 94);
    }
  }
}

// Writes the value u in the source encoding: as itself in UCS-4LE; in
// UTF-8 in the longest form its bits fill (surrogates and values up to
// 1FFFFF thus ill-formed), or for UTF8_BROKEN and up one of the ways a
// sequence goes wrong.
inline void put(std::string &t, uint32_t u, source from = source::ucs4le) {
  const auto byte = [&t](uint32_t b) { t.push_back(static_cast<char>(b & 0xFF)); };
  if (from == source::ucs4le) {
    for (int i = 0; i < 4; i++)
      byte(u >> (8 * i));
    return;
  }
  if (from == source::euckr) {
    put_euckr(t, u);
    return;
  }
  if (u < 0x80) {
    byte(u);
  } else if (u < 0x800) {
    byte(0xC0 | u >> 6), byte(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    byte(0xE0 | u >> 12), byte(0x80 | (u >> 6 & 0x3F)), byte(0x80 | (u & 0x3F));
  } else if (u < UTF8_BROKEN) {
    byte(0xF0 | u >> 18), byte(0x80 | (u >> 12 & 0x3F)), byte(0x80 | (u >> 6 & 0x3F)),
        byte(0x80 | (u & 0x3F));
  } else {
    const uint32_t x = u >> 3;
    switch (u % 8) {
    case 0: // a stray continuation byte
      byte(0x80 | (x & 0x3F));
      break;
    case 1: // an overlong two-byte form
      byte(0xC0 | (x & 1)), byte(0x80 | (x >> 1 & 0x3F));
      break;
    case 2: // a lead byte whose sequence breaks off before an ASCII letter
      byte(0xC2 + x % 0x33), byte(0x80 | (x >> 6 & 0x3F)), byte('g');
      break;
    case 3: // a byte that begins nothing
      byte(0xF5 + x % 11);
      break;
    case 4: // overlong three- and four-byte forms
      byte(0xE0), byte(0x80 | (x & 0x1F)), byte(0x80 | (x >> 5 & 0x3F));
      break;
    case 5:
      byte(0xF0), byte(0x80 | (x & 0x0F)), byte(0x80), byte(0x80 | (x >> 4 & 0x3F));
      break;
    case 6: // past U+10FFFF
      byte(0xF4), byte(0x90 | (x & 0x2F)), byte(0x80), byte(0x80);
      break;
    default: // a three-byte lead before a second lead
      byte(0xE1 + x % 15), byte(0x80 | (x >> 4 & 0x3F)), byte(0xEA), byte(0xB0), byte(0x80);
    }
  }
}

inline uint32_t draw(run_class k, lcg &r, source from = source::ucs4le) {
  static constexpr uint32_t illegal[] = {0xD800, 0xDBFF, 0xDC00,      0xDFFF,
                                         0xFFFE, 0xFFFF, 0x80000000u, 0xFFFFFFFFu};
  static constexpr uint32_t non_id[] = {0xE9,   0x1F600,    0x110000, 0xF7BC, 0xF8FF, 0xAC02,
                                        0x20AC, 0x7FFFFFFF, 0x10000,  0xD7A4, 0xFFE7, 0x80};
  const uint32_t x = r.next();
  switch (k) {
  case RUN_ASCII:
    return 0x20 + x % 0x5F;
  case RUN_CONTROL:
    return x % 4 == 0 ? 0 : x % 0x80;
  case RUN_SYLLABLE: {
    // Keys of the table in the syllable block: the 2350 after U+AC00.
    static const size_t first = [] {
      size_t lo = 0;
      while (uni2euc_tbl[lo].key < 0xAC00)
        lo++;
      return lo;
    }();
    return uni2euc_tbl[first + x % 2350].key;
  }
  case RUN_HANGUL:
    return 0xAC00 + x % (0xD7A4 - 0xAC00);
  case RUN_TABLE:
    return uni2euc_tbl[x % uni2euc_tbl_len].key;
  case RUN_USER:
    return 0xF700 + x % 0xBC;
  case RUN_PRIVATE:
    return 0xF7BC + x % (0xF900 - 0xF7BC);
  case RUN_EDGE:
    return EDGES[x % NEDGES];
  case RUN_NEAR:
    return EDGES[x % NEDGES] + (x & 0x100 ? 1u : -1u);
  case RUN_NON_ID:
    return non_id[x % std::size(non_id)];
  case RUN_ILLEGAL:
    if (from == source::utf8 && x % 2 == 0)
      return UTF8_BROKEN + (r.next() & 0xFFFFF);
    return illegal[x % std::size(illegal)];
  case RUN_MARK:
    // EUC-KR has no mark: there, the composed forms.
    if (from == source::euckr)
      return EUCKR_COMPOSED | (x % 3 == 0 ? (x >> 4) % 8 : 0) << 16 | (r.next() & 0xFFFF);
    return 0xFEFF;
  default:
    return draw(static_cast<run_class>(x % RUN_MIXED), r, from);
  }
}

// A hex sequence as the restoration reads it, or one broken off or
// misspelt somewhere.
inline void put_hex(std::string &t, lcg &r, source from) {
  static const char *const starts[] = {"IL--", "NI--", "IL-", "NI", "IL--4", "I", "NI--c"};
  static const char digits[] = "0123456789ABCDEFabcdefgG";
  const uint32_t x = r.next();
  std::string s = starts[x % 7];
  if (s.size() == 4 || x % 5 == 0) {
    s.push_back(digits[r.next() % 24]);
    s.push_back(digits[r.next() % 24]);
  }
  for (char ch : s)
    put(t, static_cast<unsigned char>(ch), from);
}

// The text of a scenario, in the source encoding:
//   00..7F       that character
//   80..BF       EDGES[(b - 80) % NEDGES]
//   C0..EF x y   the value (b - C0) << 16 | y << 8 | x
//   F0..FD n s   a run of class b - F0, n + 1 characters, drawn from seed s
//   FE w x y z   the value z << 24 | y << 16 | x << 8 | w
//   FF x         the single byte x: breaks the text out of step
inline std::string decode_text(const uint8_t *p, size_t n, source from) {
  std::string t;
  size_t i = 0;
  auto byte = [&]() -> uint32_t { return i < n ? p[i++] : 0; };
  while (i < n) {
    const uint32_t b = p[i++];
    if (b < 0x80) {
      put(t, b, from);
    } else if (b < 0xC0) {
      put(t, EDGES[(b - 0x80) % NEDGES], from);
    } else if (b < 0xF0) {
      const uint32_t lo = byte();
      const uint32_t hi = byte();
      put(t, (b - 0xC0) << 16 | hi << 8 | lo, from);
    } else if (b < 0xFE) {
      const uint32_t count = byte() + 1;
      lcg r{byte() * 2654435761u + b};
      const auto k = static_cast<run_class>(b - 0xF0);
      for (uint32_t c = 0; c < count; c++) {
        if (k == RUN_HEX)
          put_hex(t, r, from);
        else
          put(t, draw(k, r, from), from);
      }
    } else if (b == 0xFE) {
      uint32_t u = 0;
      for (int k = 0; k < 4; k++)
        u |= byte() << (8 * k);
      put(t, u, from);
    } else {
      t.push_back(static_cast<char>(byte()));
    }
  }
  return t;
}

// Output room: small rooms often, up to a few KiB.
inline size_t room_of(uint32_t c) {
  if (c < 64)
    return c;
  if (c < 160)
    return 64 + (c - 64) * 8;
  return 832 + (c - 160) * 96;
}

constexpr size_t GUARD = 32;
constexpr unsigned char GUARD_BYTE = 0xC5;

// What a call did, seen from the caller, and the state it left.
struct observed {
  size_t ret = 0;
  int err = 0;
  size_t consumed = 0;
  size_t in_left = 0;
  size_t out_left = 0;
  std::string out;
  bool guard_intact = true;
  // The state
  int st_err = 0;
  uint32_t st_flags = 0;
  size_t non_id = 0;
  size_t held = 0;
  std::string held_values;
  size_t char_bytes = 0;
  std::string composing; // values held for a composition
  uint32_t order_word = 0;
  uint32_t out_order_word = 0;
  int ctl_value = 0;

  bool operator==(const observed &) const = default;
};

inline void note_state(observed &o, void *cd) {
  const auto *st = static_cast<const generic_iconv_state *>(cd);
  o.st_err = st->err;
  o.st_flags = st->flags;
  o.non_id = st->non_id_count;
  o.held = st->hex_seq_count;
  o.held_values.assign(reinterpret_cast<const char *>(st->hex_seq_buf),
                       sizeof(uint32_t) * (st->hex_seq_count < 6 ? st->hex_seq_count : 6));
  o.char_bytes = st->char_bytes_len;
  o.composing.assign(reinterpret_cast<const char *>(st->comp_buf),
                     sizeof(uint32_t) * (st->comp_buf_len < 4 ? st->comp_buf_len : 4));
  o.order_word = st->from_enc_udata ? *static_cast<const uint32_t *>(st->from_enc_udata) : 0;
  o.out_order_word = st->to_enc_udata ? *static_cast<const uint32_t *>(st->to_enc_udata) : 0;
}

// Errno before each call: a value that no call sets.
constexpr int ERRNO_BEFORE = 12345;

inline observed convert(const module &m, void *cd, const std::string &text, size_t pos,
                        size_t offer, size_t room) {
  observed o;
  std::vector<unsigned char> buf(room + GUARD, GUARD_BYTE);
  const char *ip = text.data() + pos;
  size_t il = offer;
  char *op = reinterpret_cast<char *>(buf.data());
  size_t ol = room;
  errno = ERRNO_BEFORE;
  o.ret = m.iconv(cd, &ip, &il, &op, &ol);
  o.err = errno;
  o.consumed = static_cast<size_t>(ip - (text.data() + pos));
  o.in_left = il;
  o.out_left = ol;
  o.out.assign(reinterpret_cast<char *>(buf.data()),
               static_cast<size_t>(op - reinterpret_cast<char *>(buf.data())));
  for (size_t k = room; k < buf.size(); k++)
    o.guard_intact &= buf[k] == GUARD_BYTE;
  note_state(o, cd);
  return o;
}

inline observed flush(const module &m, void *cd, size_t room) {
  observed o;
  std::vector<unsigned char> buf(room + GUARD, GUARD_BYTE);
  char *op = reinterpret_cast<char *>(buf.data());
  size_t ol = room;
  errno = ERRNO_BEFORE;
  o.ret = m.iconv(cd, nullptr, nullptr, &op, &ol);
  o.err = errno;
  o.out_left = ol;
  o.out.assign(reinterpret_cast<char *>(buf.data()),
               static_cast<size_t>(op - reinterpret_cast<char *>(buf.data())));
  for (size_t k = room; k < buf.size(); k++)
    o.guard_intact &= buf[k] == GUARD_BYTE;
  note_state(o, cd);
  return o;
}

inline observed reset(const module &m, void *cd, unsigned how) {
  observed o;
  const char *no_in = nullptr;
  char *no_out = nullptr;
  size_t left = 7;
  errno = ERRNO_BEFORE;
  switch (how % 3) {
  case 0:
    o.ret = m.iconv(cd, nullptr, nullptr, nullptr, nullptr);
    break;
  case 1:
    o.ret = m.iconv(cd, &no_in, &left, nullptr, nullptr);
    break;
  default:
    o.ret = m.iconv(cd, nullptr, nullptr, &no_out, &left);
  }
  o.err = errno;
  o.out_left = left;
  note_state(o, cd);
  return o;
}

inline observed control(const module &m, void *cd, int request, int arg) {
  observed o;
  int value = arg;
  errno = ERRNO_BEFORE;
  o.ret = static_cast<size_t>(m.ctl(cd, request, &value));
  o.err = errno;
  o.ctl_value = value;
  note_state(o, cd);
  return o;
}

inline observed one_shot(const module &m, const std::string &text, size_t pos, size_t len,
                         size_t room, int flags) {
  observed o;
  std::vector<unsigned char> buf(room + GUARD, GUARD_BYTE);
  size_t il = len, ol = room;
  errno = ERRNO_BEFORE;
  o.ret = m.iconvstr(text.data() + pos, &il, reinterpret_cast<char *>(buf.data()), &ol, flags);
  o.err = errno;
  o.in_left = il;
  o.out_left = ol;
  o.out.assign(reinterpret_cast<char *>(buf.data()), room - (ol <= room ? ol : room));
  for (size_t k = room; k < buf.size(); k++)
    o.guard_intact &= buf[k] == GUARD_BYTE;
  return o;
}

inline std::string hex_of(const std::string &s, size_t limit = 48) {
  static const char d[] = "0123456789abcdef";
  std::string h;
  for (size_t i = 0; i < s.size() && i < limit; i++) {
    h.push_back(d[static_cast<unsigned char>(s[i]) >> 4]);
    h.push_back(d[static_cast<unsigned char>(s[i]) & 15]);
  }
  return h + (s.size() > limit ? "..." : "");
}

inline std::string describe(const observed &o) {
  return "ret " + std::to_string(static_cast<long long>(o.ret)) + " errno " +
         std::to_string(o.err) + " consumed " + std::to_string(o.consumed) + " in_left " +
         std::to_string(o.in_left) + " out_left " + std::to_string(o.out_left) + " out " +
         hex_of(o.out) + (o.guard_intact ? "" : " GUARD BROKEN") + " | err " +
         std::to_string(o.st_err) + " flags " + std::to_string(o.st_flags) + " non_id " +
         std::to_string(o.non_id) + " held " + std::to_string(o.held) + " char_bytes " +
         std::to_string(o.char_bytes) + " composing " + hex_of(o.composing) + " order " +
         std::to_string(o.order_word) + "/" + std::to_string(o.out_order_word) + " ctl " +
         std::to_string(o.ctl_value);
}

struct outcome {
  size_t calls = 0;
  std::string difference; // empty when every call agreed
};

// Runs the scenario on both builds of a pairing whose source is `from`,
// stopping at the first call on which they differ.
inline outcome run_scenario(const module &fast, const module &ref, source from, const uint8_t *data,
                            size_t size) {
  outcome res;
  if (size < 5)
    return res;
  const uint32_t open_flags =
      data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
  const size_t ncalls = data[4] & 0x1F;
  if (size < 5 + 4 * ncalls)
    return res;
  const uint8_t *calls = data + 5;
  const std::string text = decode_text(data + 5 + 4 * ncalls, size - 5 - 4 * ncalls, from);
  // What a caller steps over after an illegal character: a unit.
  const size_t unit = from == source::ucs4le ? 4 : 1;

  void *cf = fast.open_attr(static_cast<int>(open_flags), nullptr);
  void *cr = ref.open_attr(static_cast<int>(open_flags), nullptr);
  if (cf == ICV_OPEN_FAILED || cr == ICV_OPEN_FAILED) {
    res.difference = cf == cr ? "" : "one of the opens failed";
    if (cf != ICV_OPEN_FAILED)
      fast.close(cf);
    if (cr != ICV_OPEN_FAILED)
      ref.close(cr);
    return res;
  }
  size_t pos = 0;
  auto agree = [&](const char *what, const observed &a, const observed &b) {
    res.calls++;
    if (a == b && a.guard_intact)
      return true;
    res.difference = std::string(what) + " call " + std::to_string(res.calls) + " at text byte " +
                     std::to_string(pos) + "\n  bulk:    " + describe(a) +
                     "\n  no bulk: " + describe(b);
    return false;
  };
  auto step_convert = [&](size_t offer, size_t room) {
    const observed a = convert(fast, cf, text, pos, offer, room);
    const observed b = convert(ref, cr, text, pos, offer, room);
    if (!agree("convert", a, b))
      return false;
    pos += a.consumed;
    // A caller that is told of an illegal character steps over it.
    if (a.ret == static_cast<size_t>(-1) && a.err == EILSEQ && text.size() - pos >= unit)
      pos += unit;
    return true;
  };

  bool same = true;
  for (size_t i = 0; i < ncalls && same; i++) {
    const unsigned op = calls[4 * i], a = calls[4 * i + 1], b = calls[4 * i + 2],
                   c = calls[4 * i + 3];
    const size_t want = a | b << 8;
    const size_t rest = text.size() - pos;
    const size_t offer = want == 0xFFFF || want > rest ? rest : want;
    switch (op % 8) {
    case 3:
      same = agree("flush", flush(fast, cf, room_of(c)), flush(ref, cr, room_of(c)));
      break;
    case 4:
      same = agree("reset", reset(fast, cf, a), reset(ref, cr, a));
      break;
    case 5: {
      const int arg = static_cast<int>(b | c << 8);
      same = agree("control", control(fast, cf, static_cast<int>(a % 9), arg),
                   control(ref, cr, static_cast<int>(a % 9), arg));
      break;
    }
    case 6:
    case 7: {
      const int flags = static_cast<int>(c | (op >> 3) << 8);
      same = agree("one-shot", one_shot(fast, text, pos, offer, room_of(c), flags),
                   one_shot(ref, text, pos, offer, room_of(c), flags));
      break;
    }
    case 2:
      if (rest != 0)
        same = step_convert(rest, want);
      break;
    default:
      if (rest != 0)
        same = step_convert(offer, room_of(c));
    }
  }
  // The rest with ample room (up to 64 KiB a call: a byte may become six
  // characters of hex spelling), then a flush.
  for (size_t guard = 0; same && pos < text.size() && guard < text.size() + 8; guard++) {
    const size_t before = pos;
    const size_t rest = text.size() - pos;
    same = step_convert(rest, rest < 2700 ? 24 * rest + 64 : 65536);
    if (pos == before)
      break;
  }
  if (same)
    same = agree("final flush", flush(fast, cf, 64), flush(ref, cr, 64));
  fast.close(cf);
  ref.close(cr);
  return res;
}

} // namespace bulkdiff
