// SPDX-License-Identifier: MIT
// The bulk converter of the EUC-KR pairings, for UTF-8 and UCS-4LE output:
// converts at once a prefix of the input that the loop's body would convert
// in exactly one way, and leaves the rest to the body.  It takes plain
// ASCII and the two-byte codes that the reverse table or the user-defined
// rows give a character; it stops before anything else (an illegal byte, a
// cut or unassigned code, a NUL of a one-shot conversion) and before HANGUL
// FILLER, which may begin the eight-byte composed form that the body reads
// through the item table.  It stops too before any character that does not
// fit; the body then takes that character exactly as it always does.
//
// How: at an ASCII byte, sixteen bytes are tested at once and copied
// (UTF-8) or widened (UCS-4LE) when they are all plain ASCII and fit;
// otherwise characters go one by one.  The hangul codes B0A1..C8FE fill 25 rows of 94
// cells, and the table holds them in order, one record each: a code's
// record is found at its row and cell, a window of one record proved at
// compile time, and its key is still compared.  Other codes are looked up
// as the body looks them up.  Nothing is allocated, kept or built.
#pragma once

#include <string.h>

#include "euckr.h"
#include "euckr_compose.h"
#include "generic_loop.h"
#include "ucs_common.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace euckr_bulk {

constexpr uint32_t CELLS = 94;
constexpr uint32_t FILLER_CODE = 0xA4D4u; // HANGUL FILLER

// The hangul codes, row by row, are consecutive records of the table.
constexpr bool hangul_codes_in_cells() {
  const size_t begin = HANGUL_CODE_RUN.begin;
  for (uint32_t i = 0; i < 25 * CELLS; i++) {
    const uint32_t code = (0xB0u + i / CELLS) << 8 | (0xA1u + i % CELLS);
    if (euc2uni_tbl[begin + i].key != code)
      return false;
  }
  return true;
}
static_assert(hangul_codes_in_cells(), "each hangul code's record is at its row and cell");
static_assert(euckr_compose::code_of(euckr_compose::FILLER) == FILLER_CODE);

// Every value of the table is a character below U+10000 outside the
// surrogates, which both targets write in one way.
constexpr bool plain_values() {
  for (const code_pair &p : euc2uni_tbl)
    if (p.value >= 0x10000u || (p.value >= 0xD800u && p.value <= 0xDFFFu) || p.value < 0x80u)
      return false;
  return true;
}
static_assert(plain_values(), "the table maps to characters of the basic plane");

// The character of a hangul code B0A1..C8FE whose trail byte lies in
// A1..FE: its record, at its row and cell, with the key compared.
ICV_INLINE uint32_t hangul_char_of(uint32_t code) {
  const uint32_t cell = ((code >> 8) - 0xB0u) * CELLS + ((code & 0xFFu) - 0xA1u);
  const code_pair &p = euc2uni_tbl[HANGUL_CODE_RUN.begin + cell];
  return p.key == code ? p.value : 0;
}

// The character of a two-byte code, both bytes in A1..FE and not the
// filler; 0 when the body must decide (a code without a character).
ICV_INLINE uint32_t char_of(uint32_t code) {
  if (code - HANGUL_CODE_FIRST <= HANGUL_CODE_LAST - HANGUL_CODE_FIRST)
    return hangul_char_of(code);
  uint32_t ucs4[generic_engine::UCS4_AREA];
  size_t len = 0;
  return euckr_inc_to_ucs4(ucs4, &len, code) > 0 ? ucs4[0] : 0;
}

// The UTF-8 target.
struct to_utf8 {
  static constexpr size_t MAX = 3;
  ICV_INLINE static void ascii(unsigned b, unsigned char *out) {
    out[0] = static_cast<unsigned char>(b);
  }
  static constexpr size_t ascii_width() { return 1; }
#if defined(__SSE2__)
  ICV_INLINE static void ascii16(__m128i v, unsigned char *out) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
  }
#endif
  ICV_INLINE static size_t width(uint32_t u) { return u < 0x800u ? 2 : 3; }
  ICV_INLINE static void write(uint32_t u, unsigned char *out) {
    if (u < 0x800u) {
      out[0] = static_cast<unsigned char>(0xC0u | u >> 6);
      out[1] = static_cast<unsigned char>(0x80u | (u & 0x3Fu));
    } else {
      out[0] = static_cast<unsigned char>(0xE0u | u >> 12);
      out[1] = static_cast<unsigned char>(0x80u | (u >> 6 & 0x3Fu));
      out[2] = static_cast<unsigned char>(0x80u | (u & 0x3Fu));
    }
  }
};

// The UCS-4LE target.
struct to_ucs4le {
  static constexpr size_t MAX = 4;
  ICV_INLINE static void ascii(unsigned b, unsigned char *out) { write(b, out); }
  static constexpr size_t ascii_width() { return 4; }
#if defined(__SSE2__)
  ICV_INLINE static void ascii16(__m128i v, unsigned char *out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    auto *o = reinterpret_cast<__m128i *>(out);
    _mm_storeu_si128(o, _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(hi, zero));
  }
#endif
  ICV_INLINE static size_t width(uint32_t) { return 4; }
  ICV_INLINE static void write(uint32_t u, unsigned char *out) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(out, &u, 4);
#else
    out[0] = static_cast<unsigned char>(u);
    out[1] = static_cast<unsigned char>(u >> 8);
    out[2] = static_cast<unsigned char>(u >> 16);
    out[3] = static_cast<unsigned char>(u >> 24);
#endif
  }
};

// Converts from cur what it can; returns whether it converted anything.
template <class Out>
[[gnu::noinline]] bool convert(generic_iconv_state *st, generic_engine::cursor &cur) {
  const bool nul_plain = !st->via_iconvstr;
  const unsigned char *in = cur.in;
  const unsigned char *const in_end = cur.in + cur.inleft;
  unsigned char *out = cur.out;
  unsigned char *const out_end = cur.out + cur.outleft;
  constexpr size_t W = Out::ascii_width();
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
#endif

  while (in != in_end) {
    const unsigned b0 = in[0];
    const size_t room = static_cast<size_t>(out_end - out);
    if (b0 < 0x80) {
#if defined(__SSE2__)
      // At an ASCII byte, sixteen at once when they are all plain and fit.
      if (in_end - in >= 16 && room >= 16 * W) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (!nul_plain)
          stop |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
        if (stop == 0) {
          Out::ascii16(v, out);
          in += 16;
          out += 16 * W;
          continue;
        }
      }
#endif
      if ((b0 == 0 && !nul_plain) || room < W)
        break;
      Out::ascii(b0, out);
      out += W;
      in++;
      continue;
    }
    if (in_end - in < 2)
      break;
    const unsigned b1 = in[1];
    const uint32_t code = b0 << 8 | b1;
    uint32_t u;
    if (code - HANGUL_CODE_FIRST <= HANGUL_CODE_LAST - HANGUL_CODE_FIRST &&
        in_ksx1001_byte_range(b1)) {
      // Most of Korean text: a hangul code, tested first and on its own.
      u = hangul_char_of(code);
    } else {
      if (!in_ksx1001_byte_range(b0) || !in_ksx1001_byte_range(b1) || code == FILLER_CODE)
        break;
      u = char_of(code);
    }
    if (u == 0)
      break;
    const size_t width = Out::width(u);
    if (room < width)
      break;
    Out::write(u, out);
    out += width;
    in += 2;
  }

  if (in == cur.in)
    return false;
  st->char_bytes_len = 0;
  cur.inleft -= static_cast<size_t>(in - cur.in);
  cur.in = in;
  cur.outleft = static_cast<size_t>(out_end - out);
  cur.out = out;
  return true;
}

// Whether the state lets the bulk converter run at this point of the call:
// no hex sequence can start a restoration, no values are held for a
// composition, and the composition, if any, is the pairing's own.
ICV_INLINE bool applies_to(const generic_iconv_state *st) {
  return (st->flags & generic_engine::UNHEX_BITS) == 0 && st->comp_buf_len == 0 &&
         (st->comp_table == NULL ||
          (st->comp_table == euckr_comp_tbl && st->comp_kind == EUCKR_COMP_KIND));
}

// For UCS-4LE output, also once the output's byte order is settled (the
// first character after open or reset settles it).
ICV_INLINE bool applies_to_ucs4le(const generic_iconv_state *st) {
  const auto *word = static_cast<const uint32_t *>(st->to_enc_udata);
  return applies_to(st) && word != NULL && (*word & UCS4_ORDER_SETTLED) != 0;
}

} // namespace euckr_bulk
