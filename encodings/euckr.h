// SPDX-License-Identifier: MIT
// Operations of the EUC-KR encoding and its process code.
#pragma once

#include <wchar.h>

#include <utility>

#include "code_pair.h"
#include "encoding_common.h"
#include "euckr_tables.h"
#include "generic_iconv.h"

extern "C" {
// The EUC-KR descriptor, exported by every module that pairs it.
ICV_EXPORT extern const encoding_desc euckr_desc;

// Locale methods of the Korean EUC locale, between EUC-KR bytes and the
// process code; handle is not read.
ICV_EXPORT int __mbtowc_euc_euckr(void *handle, wchar_t *pwc, const char *s, size_t n);
ICV_EXPORT int __wctomb_euc_euckr(void *handle, char *s, wchar_t wc);
}

int read_euckr_char(generic_iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                    uint32_t *inc);
ICV_HOT int output_euckr_char(generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                              size_t outbytesleft);
ICV_HOT int ucs4_to_euckr_inc(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len);
int euckr_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc);

int read_euckr_wchar(generic_iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                     uint32_t *inc);
int output_euckr_wchar(generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                       size_t outbytesleft);
int euckr_to_wc(wchar_t *pwc, const char *s, size_t n);
int wc_to_euckr(char *s, wchar_t wc);

// The source inc of a hangul syllable composed from the eight-byte form:
// this value with the syllable's code point in the low 16 bits.  No EUC-KR
// character packs into more than 16 bits, so it stands for nothing else.
inline constexpr uint32_t EUCKR_COMPOSED_INC = 0x01000000u;

// A byte of a KS X 1001 character: lead and trail both lie in A1..FE.
constexpr bool in_ksx1001_byte_range(unsigned b) { return b >= 0xA1 && b <= 0xFE; }

// One halving step of the binary search: base moved up by half records
// when the record there is not above key.  Either outcome is as likely, so
// a branch would be mispredicted half the time: the step must be a
// conditional move.  Written portably it is not, on GCC 12: the portable
// form below compiles to a compare, a branch and an add per step, and the
// module then takes 2.3 to 3.3 times as long per character as with the
// inline form (benchmark, module contender: hangul 28.0 against 8.4
// ns/char, prose 19.9 against 7.8).  Clang 14 turns the portable form into
// cmp, lea and cmova, still 1.08 to 1.19 times the inline form (hangul 9.9
// against 8.3).  So on x86-64 the step is that pair of instructions
// itself: cmpl of the pivot in memory with the key, cmovae of the upper
// address into base.  ICV_PORTABLE_SEARCH selects the portable form on
// every target, so that a CI job builds and tests it.
template <size_t Half>
ICV_INLINE const code_pair *search_step(const code_pair *base, uint32_t key) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(ICV_PORTABLE_SEARCH)
  const code_pair *upper = base + Half;
  __asm__("cmpl %[pivot], %[key]\n\tcmovae %[upper], %[base]"
          : [base] "+r"(base)
          : [pivot] "m"(upper->key), [key] "r"(key), [upper] "r"(upper)
          : "cc");
  return base;
#else
  return base[Half].key <= key ? base + Half : base;
#endif
}

// Binary search over Len records from base, a run of a table sorted
// strictly by key.  Each step halves the range with search_step, and every
// step's size is a compile-time constant, so the search is a fixed chain
// of compare-and-select on constant offsets: at most 14 probes for the
// whole table.  Returns the last record not above key (or base).
template <size_t Len>
ICV_INLINE const code_pair *ksx1001_narrow(const code_pair *base, uint32_t key) {
  if constexpr (Len <= 1) {
    return base;
  } else {
    constexpr size_t half = Len / 2;
    return ksx1001_narrow<Len - half>(search_step<half>(base, key), key);
  }
}

// The same search for W keys at once, each over Len records from its own
// base.  The W chains advance step by step together: their loads do not
// depend on one another, so they overlap instead of waiting each for the
// one before.  Every chain is still the search above, probe for probe.
template <size_t Half, size_t W, size_t... K>
ICV_INLINE void ksx1001_step_lanes(const code_pair *(&base)[W], const uint32_t (&key)[W],
                                   std::index_sequence<K...>) {
  ((base[K] = search_step<Half>(base[K], key[K])), ...);
}

template <size_t Len, size_t W>
ICV_INLINE void ksx1001_narrow_lanes(const code_pair *(&base)[W], const uint32_t (&key)[W]) {
  if constexpr (Len > 1) {
    constexpr size_t half = Len / 2;
    ksx1001_step_lanes<half>(base, key, std::make_index_sequence<W>{});
    ksx1001_narrow_lanes<Len - half, W>(base, key);
  }
}

template <size_t Len>
ICV_INLINE bool ksx1001_search(const code_pair *base, uint32_t key, uint32_t *value) {
  base = ksx1001_narrow<Len>(base, key);
  if (base->key != key)
    return false;
  *value = base->value;
  return true;
}

template <size_t N>
ICV_INLINE bool ksx1001_lookup(const code_pair (&tbl)[N], uint32_t key, uint32_t *value) {
  return ksx1001_search<N>(tbl, key, value);
}

// The first record of tbl whose key is not below key, found at compile time.
template <size_t N> constexpr size_t ksx1001_lower_bound(const code_pair (&tbl)[N], uint32_t key) {
  size_t lo = 0, hi = N;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (tbl[mid].key < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// A run of table records whose keys all lie in [first, last] and spread
// evenly enough over that range that the position of a key, guessed by
// linear interpolation, is never more than max_error records off.  The
// bound is proved at compile time from the table itself.
struct interpolated_run {
  uint32_t first;
  uint32_t last;
  size_t begin;     // first record of the run
  size_t end;       // one past its last record
  size_t max_error; // worst distance between guess and true position
};

template <size_t N>
constexpr interpolated_run make_interpolated_run(const code_pair (&tbl)[N], uint32_t first,
                                                 uint32_t last) {
  interpolated_run run{first, last, ksx1001_lower_bound(tbl, first),
                       ksx1001_lower_bound(tbl, last + 1), 0};
  const size_t n = run.end - run.begin;
  const size_t span = static_cast<size_t>(last - first) + 1;
  for (size_t i = run.begin; i < run.end; i++) {
    size_t guess = static_cast<size_t>(tbl[i].key - first) * n / span;
    size_t at = i - run.begin;
    size_t off = guess > at ? guess - at : at - guess;
    if (off > run.max_error)
      run.max_error = off;
  }
  return run;
}

// Looks key (which must lie in [R.first, R.last]) up by a binary search
// over the window of 2 * max_error + 1 records around its interpolated
// position: the window's size is a constant, so the search unrolls, and it
// holds the key whenever the table does.
template <interpolated_run R>
constexpr size_t run_window =
    2 * R.max_error + 1 < R.end - R.begin ? 2 * R.max_error + 1 : R.end - R.begin;

// The first record of the window of run_window<R> records that holds key
// whenever the table does.
template <interpolated_run R, size_t N>
ICV_INLINE const code_pair *run_window_base(const code_pair (&tbl)[N], uint32_t key) {
  constexpr size_t n = R.end - R.begin;
  constexpr size_t span = static_cast<size_t>(R.last - R.first) + 1;
  constexpr size_t window = run_window<R>;
  size_t guess = static_cast<size_t>(key - R.first) * n / span;
  size_t lo = guess > R.max_error ? guess - R.max_error : 0;
  lo = lo < n - window ? lo : n - window;
  return tbl + R.begin + lo;
}

template <interpolated_run R, size_t N>
ICV_INLINE bool ksx1001_lookup_run(const code_pair (&tbl)[N], uint32_t key, uint32_t *value) {
  return ksx1001_search<run_window<R>>(run_window_base<R>(tbl, key), key, value);
}

constexpr uint32_t HANGUL_FIRST = 0xAC00u; // the Hangul Syllables block
constexpr uint32_t HANGUL_LAST = 0xD7A3u;
constexpr interpolated_run HANGUL_RUN =
    make_interpolated_run(uni2euc_tbl, HANGUL_FIRST, HANGUL_LAST);
constexpr size_t KSX1001_SYLLABLES = 2350; // rows B0..C8, 25 rows of 94 cells
constexpr size_t ADDED_SYLLABLES = 5;      // C9FA..C9FE
static_assert(HANGUL_RUN.end - HANGUL_RUN.begin == KSX1001_SYLLABLES + ADDED_SYLLABLES,
              "the table holds the KS X 1001 syllables and five more");
static_assert(2 * HANGUL_RUN.max_error + 1 <= 256,
              "the syllables spread evenly: 8 halvings of a window hold each");

// The hangul codes B0A1..C8FE, a run of the reverse table that fills rows
// of 94 cells: their search covers only the records around the
// interpolated position.
constexpr uint32_t HANGUL_CODE_FIRST = 0xB0A1u;
constexpr uint32_t HANGUL_CODE_LAST = 0xC8FEu;
constexpr interpolated_run HANGUL_CODE_RUN =
    make_interpolated_run(euc2uni_tbl, HANGUL_CODE_FIRST, HANGUL_CODE_LAST);
static_assert(HANGUL_CODE_RUN.end - HANGUL_CODE_RUN.begin == 2350,
              "the table holds the KS X 1001 syllables' codes");
static_assert(2 * HANGUL_CODE_RUN.max_error + 1 <= 128,
              "the codes spread evenly: 7 halvings of a window hold each");

// The KS X 1001 code of a Unicode value, by the forward table.  Hangul
// syllables, most of Korean text, sit in one run of the table and spread
// evenly over their block: their search covers only the records around the
// interpolated position, 8 probes instead of 14.  Same result either way.
ICV_INLINE bool uni_to_ksx1001(uint32_t u, uint32_t *code) {
  if (u >= HANGUL_FIRST && u <= HANGUL_LAST)
    return ksx1001_lookup_run<HANGUL_RUN>(uni2euc_tbl, u, code);
  return ksx1001_lookup(uni2euc_tbl, u, code);
}
