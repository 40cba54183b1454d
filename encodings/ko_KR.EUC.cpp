// SPDX-License-Identifier: MIT
// The Korean EUC locale's process code: ASCII as itself (code set 0) and a
// KS X 1001 character as 0x30000000 | (lead & 0x7F) << 7 | (trail & 0x7F)
// (code set 1).  A process-code stream holds each code in 4 bytes in the
// host's byte order.
#include <errno.h>
#include <string.h>

#include "encoding_common.h"
#include "euckr.h"
#include "icv_assert.h"

namespace euckr_process_code {

constexpr uint32_t CODE_SET_1 = 0x30000000u;

} // namespace euckr_process_code

extern "C" ICV_EXPORT int __mbtowc_euc_euckr(void *, wchar_t *pwc, const char *s, size_t n) {
  if (s == NULL)
    return 0;
  if (n == 0)
    return -1;
  unsigned b0 = static_cast<unsigned char>(s[0]);
  if (b0 <= 0x7F) {
    if (pwc != NULL)
      *pwc = static_cast<wchar_t>(b0);
    return b0 == 0 ? 0 : 1;
  }
  if (!in_ksx1001_byte_range(b0)) {
    errno = EILSEQ;
    return -1;
  }
  if (n < 2)
    return -1;
  unsigned b1 = static_cast<unsigned char>(s[1]);
  if (!in_ksx1001_byte_range(b1)) {
    errno = EILSEQ;
    return -1;
  }
  if (pwc != NULL)
    *pwc = static_cast<wchar_t>(euckr_process_code::CODE_SET_1 | (b0 & 0x7F) << 7 | (b1 & 0x7F));
  return 2;
}

extern "C" ICV_EXPORT int __wctomb_euc_euckr(void *, char *s, wchar_t wc) {
  if (s == NULL)
    return 0;
  uint32_t w = static_cast<uint32_t>(wc);
  if (w == 0xFFFFFFFFu)
    return -1;
  if (w <= 0x7F) {
    s[0] = static_cast<char>(w);
    return 1;
  }
  if ((w & euckr_process_code::CODE_SET_1) != euckr_process_code::CODE_SET_1)
    return -1;
  unsigned lead = ((w >> 7) & 0x7F) | 0x80;
  s[0] = static_cast<char>(lead);
  if (!in_ksx1001_byte_range(lead))
    return -1;
  unsigned trail = (w & 0x7F) | 0x80;
  s[1] = static_cast<char>(trail);
  if (!in_ksx1001_byte_range(trail))
    return -1;
  return 2;
}

int euckr_to_wc(wchar_t *pwc, const char *s, size_t n) {
  return __mbtowc_euc_euckr(NULL, pwc, s, n);
}

int wc_to_euckr(char *s, wchar_t wc) { return __wctomb_euc_euckr(NULL, s, wc); }

int read_euckr_wchar(generic_iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                     uint32_t *inc) {
  ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0, "read_euckr_wchar");
  if (inbytesleft < 4) {
    st->err = EINVAL;
    return 0;
  }
  uint32_t code;
  memcpy(&code, inbuf, sizeof(code));
  if (code == 0) {
    *inc = 0;
    return 4;
  }
  char mb[2];
  int n = wc_to_euckr(mb, static_cast<wchar_t>(code));
  if (n <= 0) {
    st->err = EILSEQ;
    return 4;
  }
  *inc = mb_to_inc(reinterpret_cast<const unsigned char *>(mb), static_cast<size_t>(n));
  return 4;
}

int output_euckr_wchar(generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                       size_t outbytesleft) {
  if (outbytesleft < 4) {
    st->err = E2BIG;
    return 0;
  }
  unsigned char mb[4];
  size_t n = inc_to_mb(mb, inc);
  wchar_t wc = 0;
  // An inc that is no EUC-KR code has no process code; it is written as 0
  // rather than as whatever a partial decode would leave, and the caller's
  // errno is left as it was.
  int saved_errno = errno;
  if (euckr_to_wc(&wc, reinterpret_cast<const char *>(mb), n) < 0)
    wc = 0;
  errno = saved_errno;
  uint32_t code = static_cast<uint32_t>(wc);
  memcpy(outbuf, &code, sizeof(code));
  return 4;
}
