// SPDX-License-Identifier: MIT
// Entry points shared by every pairing: open with flags, convert, close,
// control requests and the one-shot string conversion.  A pairing supplies
// only _icv_open, which names its two descriptors.
#include <errno.h>
#include <stdlib.h>

#include "generic_iconv.h"

namespace {

// Setting discard through _icv_iconvctl writes both bits, but the query answers 1 when either is
// set, so reading 1 and writing it back can turn on the second bit.
constexpr uint32_t DISCARD_BITS = CONV_DISCARD_ILLEGAL | CONV_DISCARD_NON_ID;
// The only flags a one-shot conversion honours; _icv_iconvstr masks off the rest without reporting
// an error.
constexpr int ICONVSTR_FLAGS = CONV_SKIP_NUL | CONV_REPLACE_ILLEGAL;

} // namespace

extern "C" ICV_EXPORT void *_icv_open_attr(int flags, void *) {
  void *cd = _icv_open();
  // The failure value must be ruled out before the cast, since there is no state to write to; it
  // goes back to the caller unchanged.
  if (cd != ICV_OPEN_FAILED)
    static_cast<generic_iconv_state *>(cd)->flags = static_cast<uint32_t>(flags);
  return cd;
}

extern "C" ICV_EXPORT size_t _icv_iconv(void *cd, const char **inbuf, size_t *inbytesleft,
                                        char **outbuf, size_t *outbytesleft) {
  return _generic_iconv(static_cast<generic_iconv_state *>(cd), inbuf, inbytesleft, outbuf,
                        outbytesleft);
}

extern "C" ICV_EXPORT void _icv_close(void *cd) {
  if (cd == NULL) {
    errno = EBADF;
    return;
  }
  // The shared cleanup needs the state intact, so it runs before the block is freed. Since free
  // releases the block, _icv_open has to allocate it with malloc or a relative.
  _generic_iconv_close(static_cast<generic_iconv_state *>(cd));
  free(cd);
}

extern "C" ICV_EXPORT int _icv_iconvctl(void *cd, int request, void *arg) {
  // The host never passes a null handle or argument; a caller that does
  // gets an error rather than a crash.
  if (cd == NULL) {
    errno = EBADF;
    return -1;
  }
  if (arg == NULL) {
    errno = EINVAL;
    return -1;
  }
  auto *st = static_cast<generic_iconv_state *>(cd);
  int *value = static_cast<int *>(arg);
  switch (static_cast<unsigned>(request)) {
  case ICVCTL_GET_FLAGS:
    *value = static_cast<int>(st->flags);
    return 0;
  case ICVCTL_GET_DISCARD:
    *value = (st->flags & DISCARD_BITS) != 0;
    return 0;
  case ICVCTL_GET_TRANSLIT:
    *value = (st->flags & CONV_TRANSLIT) != 0;
    return 0;
  case ICVCTL_SET_FLAGS:
    st->flags = static_cast<uint32_t>(*value);
    return 0;
  case ICVCTL_SET_DISCARD:
    st->flags = *value ? st->flags | DISCARD_BITS : st->flags & ~DISCARD_BITS;
    return 0;
  case ICVCTL_SET_TRANSLIT:
    st->flags = *value ? st->flags | CONV_TRANSLIT : st->flags & ~CONV_TRANSLIT;
    return 0;
  case ICVCTL_GET_AUX:
    *value = st->aux_word;
    return 0;
  default:
    errno = ENOTSUP;
    return -1;
  }
}

extern "C" ICV_EXPORT size_t _icv_iconvstr(const char *src, size_t *src_left, char *dst,
                                           size_t *dst_left, int flags) {
  void *cd = _icv_open_attr(flags & ICONVSTR_FLAGS, NULL);
  if (cd == ICV_OPEN_FAILED)
    return static_cast<size_t>(-1);
  auto *st = static_cast<generic_iconv_state *>(cd);
  st->via_iconvstr = 1;
  // Local copies take the pointer updates, so the caller can learn of progress only through the
  // two counts.
  const char *in = src;
  char *out = dst;
  size_t r = _icv_iconv(cd, &in, src_left, &out, dst_left);
  // Read now, because the flush below reuses the state and _icv_close frees it.
  int status = st->err;
  // A null input asks for a flush. After a clean run its failure becomes the result; after EILSEQ
  // or EINVAL its result is ignored and the first error is put back in errno. Any other status,
  // such as E2BIG, skips the flush.
  if (status == 0) {
    if (_icv_iconv(cd, NULL, src_left, &out, dst_left) == static_cast<size_t>(-1))
      r = static_cast<size_t>(-1);
  } else if (status == EILSEQ || status == EINVAL) {
    (void)_icv_iconv(cd, NULL, src_left, &out, dst_left);
    errno = status;
  }
  // Closing may change errno, so the value meant for the caller is kept across it.
  int saved_errno = errno;
  _icv_close(cd);
  errno = saved_errno;
  return r;
}
