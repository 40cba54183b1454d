// SPDX-License-Identifier: MIT
// Packing of a multibyte character into an inc and back: at most 4 bytes,
// the first byte most significant.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "icv_assert.h"

// Marks the few encoding operations that sit on every character's path, so
// that a loop which reaches them through constant descriptors inlines them.
// Only a build that compiles the module as one translation unit can inline
// them everywhere; any other build keeps them ordinary functions.
#if defined(ICV_SINGLE_UNIT) && defined(__GNUC__)
#define ICV_HOT __attribute__((always_inline)) inline
#elif defined(ICV_SINGLE_UNIT)
#define ICV_HOT inline
#else
#define ICV_HOT
#endif

// For small functions defined in headers that a lookup is built from:
// inlined wherever they are used, so that their constants fold.
#if defined(__GNUC__)
#define ICV_INLINE __attribute__((always_inline)) inline
#else
#define ICV_INLINE inline
#endif

inline uint32_t mb_to_inc(const unsigned char *mb, size_t len) {
  ICV_ASSERT(len <= 4, "mb_to_inc");
  uint32_t inc = 0;
  for (size_t i = 0; i < len; i++)
    inc = (inc << 8) + mb[i];
  return inc;
}

// Unpacks inc into mb (room for 4 bytes) and returns the byte count.  The
// lowest byte always counts, so inc 0 is the single byte 00.
inline size_t inc_to_mb(unsigned char *mb, uint32_t inc) {
  size_t len = (inc >> 24) ? 4 : (inc >> 16) ? 3 : (inc >> 8) ? 2 : 1;
  for (size_t i = 0; i < len; i++)
    mb[i] = static_cast<unsigned char>(inc >> (8 * (len - 1 - i)));
  return len;
}
