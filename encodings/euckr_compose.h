// SPDX-License-Identifier: MIT
// The item table that reads the eight-byte composed form of hangul in
// EUC-KR: HANGUL FILLER (A4D4), then the compatibility jamo of the initial,
// the medial and the final sound, with the filler again in the final place
// for a syllable without one.  Each of the 11,172 modern syllables has one
// entry, whose code is the syllable's composed inc (EUCKR_COMPOSED_INC).
// The table is built at compile time from the jamo of the syllables and the
// KS X 1001 table, in the order of its sequences, so that the engine
// searches it by bisection.  Nothing else about the form lives here: a
// sequence that completes no entry is read as the characters it is.
#pragma once

#include "euckr.h"
#include "generic_iconv.h"

namespace euckr_compose {

constexpr uint32_t FILLER = 0x3164; // HANGUL FILLER

// The compatibility jamo of each sound, in the order of the syllables.
constexpr uint32_t INITIALS[19] = {0x3131, 0x3132, 0x3134, 0x3137, 0x3138, 0x3139, 0x3141,
                                   0x3142, 0x3143, 0x3145, 0x3146, 0x3147, 0x3148, 0x3149,
                                   0x314A, 0x314B, 0x314C, 0x314D, 0x314E};
constexpr uint32_t MEDIALS[21] = {0x314F, 0x3150, 0x3151, 0x3152, 0x3153, 0x3154, 0x3155,
                                  0x3156, 0x3157, 0x3158, 0x3159, 0x315A, 0x315B, 0x315C,
                                  0x315D, 0x315E, 0x315F, 0x3160, 0x3161, 0x3162, 0x3163};
constexpr uint32_t FINALS[28] = {FILLER, 0x3131, 0x3132, 0x3133, 0x3134, 0x3135, 0x3136,
                                 0x3137, 0x3139, 0x313A, 0x313B, 0x313C, 0x313D, 0x313E,
                                 0x313F, 0x3140, 0x3141, 0x3142, 0x3144, 0x3145, 0x3146,
                                 0x3147, 0x3148, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E};

constexpr size_t SYLLABLES = 19 * 21 * 28;

// The KS X 1001 code of a character the table is known to hold.
constexpr uint32_t code_of(uint32_t u) {
  size_t lo = 0, hi = uni2euc_tbl_len;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (uni2euc_tbl[mid].key < u)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < uni2euc_tbl_len && uni2euc_tbl[lo].key == u ? uni2euc_tbl[lo].value : 0;
}

constexpr bool before(const comp_entry &a, const comp_entry &b) {
  for (size_t i = 0; i < 4; i++)
    if (a.seq[i] != b.seq[i])
      return a.seq[i] < b.seq[i];
  return false;
}

// The table as one record, so that it is a plain array of entries.
struct comp_table {
  comp_entry entries[SYLLABLES];
};

constexpr comp_table make_table() {
  comp_table t{};
  // The jamo codes, looked up once.
  const uint32_t filler = code_of(FILLER);
  uint32_t initials[19] = {}, medials[21] = {}, finals[28] = {};
  for (size_t k = 0; k < 19; k++)
    initials[k] = code_of(INITIALS[k]);
  for (size_t k = 0; k < 21; k++)
    medials[k] = code_of(MEDIALS[k]);
  for (size_t k = 0; k < 28; k++)
    finals[k] = code_of(FINALS[k]);
  // The jamo codes rise with the order of the syllables, except the filler
  // that stands for no final, which comes after every consonant: taking
  // the finals in the order of their codes gives the table in order.
  size_t k = 0;
  uint32_t syllable = HANGUL_FIRST;
  for (size_t i = 0; i < 19; i++)
    for (size_t m = 0; m < 21; m++, syllable += 28)
      for (size_t n = 1; n <= 28; n++) {
        const size_t f = n % 28;
        t.entries[k++] = {{filler, initials[i], medials[m], finals[f]},
                          4,
                          EUCKR_COMPOSED_INC | static_cast<uint32_t>(syllable + f)};
      }
  return t;
}

constexpr bool in_order(const comp_table &t) {
  for (size_t k = 1; k < SYLLABLES; k++)
    if (!before(t.entries[k - 1], t.entries[k]))
      return false;
  for (const comp_entry &e : t.entries)
    for (uint32_t v : e.seq)
      if (v == 0)
        return false;
  return true;
}

} // namespace euckr_compose

inline constexpr euckr_compose::comp_table euckr_comp = euckr_compose::make_table();
static_assert(euckr_compose::in_order(euckr_comp),
              "every jamo has a code and the sequences rise strictly");
inline constexpr const comp_entry *euckr_comp_tbl = euckr_comp.entries;
inline constexpr size_t euckr_comp_tbl_len = euckr_compose::SYLLABLES;

// The kind of the table: composition on input, searched by bisection.
inline constexpr int EUCKR_COMP_KIND = GENERIC_COMP_ON_INPUT | GENERIC_COMP_SORTED;
