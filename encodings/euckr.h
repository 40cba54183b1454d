// Operations of the EUC-KR encoding and its process code.
#pragma once

#include <wchar.h>

#include "code_pair.h"
#include "encoding_common.h"
#include "generic_iconv.h"

int read_euckr_char(generic_iconv_state *st, const unsigned char *inbuf,
                    size_t inbytesleft, uint32_t *inc);
ICV_HOT int output_euckr_char(generic_iconv_state *st, uint32_t inc,
                      unsigned char *outbuf, size_t outbytesleft);
ICV_HOT int ucs4_to_euckr_inc(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len);
int euckr_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc);

int read_euckr_wchar(generic_iconv_state *st, const unsigned char *inbuf,
                     size_t inbytesleft, uint32_t *inc);
int output_euckr_wchar(generic_iconv_state *st, uint32_t inc,
                       unsigned char *outbuf, size_t outbytesleft);
int euckr_to_wc(wchar_t *pwc, const char *s, size_t n);
int wc_to_euckr(char *s, wchar_t wc);

// A byte of a KS X 1001 character: lead and trail both lie in A1..FE.
inline bool in_ksx1001_byte_range(unsigned b) { return b >= 0xA1 && b <= 0xFE; }

// Binary search over tbl[lo, hi), a run of a table sorted strictly by key.
// Each step halves the range without a branch on the comparison; with the
// bounds known at compile time the steps unroll into a fixed chain of at
// most 14 probes.  Returns true and stores the value when the key is
// present.
template <size_t N>
inline bool ksx1001_lookup_in(const code_pair (&tbl)[N], size_t lo, size_t hi,
                              uint32_t key, uint32_t *value) {
  const code_pair *base = tbl + lo;
  size_t n = hi - lo;
  while (n > 1) {
    size_t half = n / 2;
    base = (base[half].key <= key) ? base + half : base;
    n -= half;
  }
  if (base->key != key)
    return false;
  *value = base->value;
  return true;
}

template <size_t N>
inline bool ksx1001_lookup(const code_pair (&tbl)[N], uint32_t key, uint32_t *value) {
  return ksx1001_lookup_in(tbl, 0, N, key, value);
}

// The first record of tbl whose key is not below key, found at compile time.
template <size_t N>
constexpr size_t ksx1001_lower_bound(const code_pair (&tbl)[N], uint32_t key) {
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
