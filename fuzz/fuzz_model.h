// SPDX-License-Identifier: MIT
// What a conversion must write, from the model of the mapping
// (tests/reference/euckr_model.h) and the rules of the behaviour bits,
// computed without the module's code: the fuzz targets compare the
// module's output and count of characters without counterpart with it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "euckr_model.h"
#include "generic_iconv.h"

namespace fuzz_model {

// The model of the mapping, loaded once.  Without the system charmap the
// replay programs go on without the value checks; a fuzzing program, whose
// findings depend on them, stops.
inline const euckr_model::mapping *table() {
  static const euckr_model::mapping *const loaded = [] {
    auto *m = new euckr_model::mapping;
    std::string why;
    if (m->load(&why))
      return static_cast<const euckr_model::mapping *>(m);
    delete m;
#ifdef ICV_FUZZ_NEEDS_MODEL
    std::fprintf(stderr, "no model of the mapping: %s\n", why.c_str());
    std::abort();
#else
    std::fprintf(stderr, "values not checked, no model of the mapping: %s\n", why.c_str());
    return static_cast<const euckr_model::mapping *>(nullptr);
#endif
  }();
  return loaded;
}

// A character written as a hex string: where its 24 bytes begin in the
// output, and the four input bytes that they spell.
struct spelled {
  size_t out_at;
  unsigned char bytes[4];
};

struct result {
  std::string out;
  size_t non_id_bytes = 0; // source bytes of the characters without counterpart
  std::vector<spelled> hex;
  // Byte offset of the first character that stops a call (illegal input
  // with no bit to handle it, or a cut-short tail); len when none does.
  size_t first_stop = 0;
};

inline bool illegal(uint32_t u) {
  return u == 0xFFFE || u == 0xFFFF || (u >= 0xD800 && u <= 0xDFFF) || (u & 0x80000000u) != 0;
}

inline void append_hex(const char *prefix, const unsigned char *b, result *r) {
  static const char digits[] = "0123456789ABCDEF";
  r->hex.push_back({r->out.size(), {b[0], b[1], b[2], b[3]}});
  for (int i = 0; i < 4; i++) {
    r->out += prefix;
    r->out += digits[b[i] >> 4];
    r->out += digits[b[i] & 0x0F];
  }
}

// The plug-in's offer for u, as the bytes it converts to; false when it
// offers nothing usable (no answer, an answer longer than 8 values or not
// made of whole values, a value without counterpart).
inline bool offer(const euckr_model::mapping &m, generic_translit_fn fn, uint32_t u,
                  std::string *bytes) {
  uint32_t area[1024];
  size_t len = SIZE_MAX;
  if (fn == nullptr || fn(area, &len, &u, sizeof u) == 0)
    return false;
  if (len > 32 || len % 4 != 0)
    return false;
  bytes->clear();
  for (size_t i = 0; i < len / 4; i++)
    if (!m.append(area[i], bytes))
      return false;
  return true;
}

// The conversion of the UCS-4LE text under flags (no restoration bits), in
// calls with room enough, by a caller that steps over each character that
// stops a call with EILSEQ and goes on, and ends at a cut-short tail.
inline result convert(const euckr_model::mapping &m, const unsigned char *text, size_t len,
                      uint32_t flags, generic_translit_fn translit) {
  result r;
  r.first_stop = len - len % 4;
  bool stopped = false;
  for (size_t at = 0; at + 4 <= len; at += 4) {
    const unsigned char *b = text + at;
    const uint32_t u = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    if (u == 0xFEFF)
      continue; // byte-order mark: consumed, nothing written
    if (illegal(u)) {
      if (flags & CONV_DISCARD_ILLEGAL)
        continue;
      if (flags & CONV_REPLACE_ILLEGAL)
        r.out += '?';
      else if (flags & CONV_HEX_ILLEGAL)
        append_hex("IL--", b, &r);
      else if (!stopped) {
        r.first_stop = at;
        stopped = true;
      }
      continue;
    }
    if (m.append(u, &r.out))
      continue;
    r.non_id_bytes += 4;
    std::string bytes;
    if (flags & CONV_DISCARD_NON_ID)
      continue;
    if (flags & CONV_HEX_NON_ID)
      append_hex("NI--", b, &r);
    else if ((flags & CONV_TRANSLIT) && offer(m, translit, u, &bytes))
      r.out += bytes;
    else
      r.out += '?';
  }
  return r;
}

} // namespace fuzz_model
