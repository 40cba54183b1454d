// SPDX-License-Identifier: MIT
// Checks shared by the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// Stops the run at a broken invariant, naming it and the byte of the text
// where it broke; the abort makes the fuzzer keep the input.
[[noreturn]] inline void broken(const char *what, size_t pos) {
  std::fprintf(stderr, "invariant broken: %s (text byte %zu)\n", what, pos);
  std::abort();
}

inline void check(bool ok, const char *what, size_t pos) {
  if (!ok)
    broken(what, pos);
}

// ASCII bytes and two-byte codes with both bytes in A1..FE, nothing else.
inline bool valid_euckr(const std::string &s) {
  for (size_t i = 0; i < s.size(); i++) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80)
      continue;
    if (b < 0xA1 || b > 0xFE || i + 1 >= s.size())
      return false;
    const auto t = static_cast<unsigned char>(s[++i]);
    if (t < 0xA1 || t > 0xFE)
      return false;
  }
  return true;
}
