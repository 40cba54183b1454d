// SPDX-License-Identifier: MIT
// Runs of ASCII in UCS-4LE input, tested and packed eight units at a time.
// SSE2 is part of every x86-64 processor, so the vector code needs neither a
// check at run time nor code run at load; elsewhere the same functions work
// one unit at a time.  They only read the input and write the output they
// are given, and keep nothing between calls.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "encoding_common.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ascii_runs {

// A UCS-4LE unit, whatever the byte order of the machine.
ICV_INLINE uint32_t load_ucs4le(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Whether u is a character that goes out as its own byte.  NUL counts only
// when nul_plain: a one-shot conversion has its own rule for it.
ICV_INLINE bool plain_ascii(uint32_t u, bool nul_plain) {
  return u <= 0x7F && (u != 0 || nul_plain);
}

// The classes of eight units, one bit per unit in each mask.
struct block8 {
  unsigned ascii; // plain ASCII (as plain_ascii)
  unsigned stop;  // U+D800 and above, or NUL when it is not plain
};

#if defined(__SSE2__)
// One bit per 32-bit lane of a comparison's result.
ICV_INLINE unsigned lane_mask(__m128i m) {
  return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(m)));
}
#endif

// Classifies the eight units at p.
ICV_INLINE block8 classify8(const unsigned char *p, bool nul_plain) {
#if defined(__SSE2__) && (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
  const __m128i zero = _mm_setzero_si128();
  // A value is at most 7F exactly when no bit above the low seven is set;
  // (v - 1) & ~7F would let 80 through as well.
  const __m128i high = _mm_set1_epi32(~0x7F);
  __m128i asc_a = _mm_cmpeq_epi32(_mm_and_si128(a, high), zero);
  __m128i asc_b = _mm_cmpeq_epi32(_mm_and_si128(b, high), zero);
  // Unsigned comparison with D7FF, through the sign bit.
  const __m128i sign = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i limit = _mm_set1_epi32(static_cast<int>(0xD7FFu ^ 0x80000000u));
  __m128i stop_a = _mm_cmpgt_epi32(_mm_xor_si128(a, sign), limit);
  __m128i stop_b = _mm_cmpgt_epi32(_mm_xor_si128(b, sign), limit);
  if (!nul_plain) {
    const __m128i nul_a = _mm_cmpeq_epi32(a, zero);
    const __m128i nul_b = _mm_cmpeq_epi32(b, zero);
    asc_a = _mm_andnot_si128(nul_a, asc_a);
    asc_b = _mm_andnot_si128(nul_b, asc_b);
    stop_a = _mm_or_si128(stop_a, nul_a);
    stop_b = _mm_or_si128(stop_b, nul_b);
  }
  return {lane_mask(asc_a) | lane_mask(asc_b) << 4, lane_mask(stop_a) | lane_mask(stop_b) << 4};
#else
  block8 c{0, 0};
  for (unsigned k = 0; k < 8; k++) {
    const uint32_t u = load_ucs4le(p + 4 * k);
    c.ascii |= static_cast<unsigned>(plain_ascii(u, nul_plain)) << k;
    c.stop |= static_cast<unsigned>(u >= 0xD800u || (u == 0 && !nul_plain)) << k;
  }
  return c;
#endif
}

// Writes the eight units at p, all of them ASCII, as eight bytes at out.
ICV_INLINE void pack8(const unsigned char *p, unsigned char *out) {
#if defined(__SSE2__) && (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
  // Values of at most 7F pass both saturating packs unchanged.
  const __m128i words = _mm_packs_epi32(a, b);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(words, words));
#else
  for (unsigned k = 0; k < 8; k++)
    out[k] = p[4 * k];
#endif
}

// Writes the plain ASCII prefix of the n units at in as bytes at out (room
// for n bytes) and returns its length in units.
ICV_INLINE size_t ascii_prefix_ucs4le(const unsigned char *in, size_t n, unsigned char *out,
                                      bool nul_plain) {
  size_t i = 0;
  while (i + 8 <= n && classify8(in + 4 * i, nul_plain).ascii == 0xFFu) {
    pack8(in + 4 * i, out + i);
    i += 8;
  }
  while (i < n) {
    const uint32_t u = load_ucs4le(in + 4 * i);
    if (!plain_ascii(u, nul_plain))
      break;
    out[i++] = static_cast<unsigned char>(u);
  }
  return i;
}

} // namespace ascii_runs
