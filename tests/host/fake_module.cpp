// SPDX-License-Identifier: MIT
// A tiny conversion module for the host layer's tests.  Its source is
// two-byte units, high byte first; its target is one byte per unit:
//   00 xx  writes xx;
//   01 xx  has no counterpart: writes "?" and is counted (2 bytes);
//   EE xx  makes the call fail with errno xx, for the pass-through;
//   other  is illegal input (EILSEQ).
// A lone last byte is cut-short input (EINVAL).  The same source builds
// the broken variants: FAKE_VERSION sets _lib_version, FAKE_NO_VERSION and
// FAKE_NO_ICONVSTR leave out a symbol.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct fake_conv {
  int flags;
  int opened_with_attr;
};

} // namespace

#ifndef FAKE_NO_VERSION
FAKE_EXPORT const int _lib_version = FAKE_VERSION;
#endif

FAKE_EXPORT void *_icv_open(void) {
  auto *c = static_cast<fake_conv *>(calloc(1, sizeof(fake_conv)));
  if (c == nullptr) {
    errno = ENOMEM;
    return reinterpret_cast<void *>(-1);
  }
  return c;
}

// Flags of -1 make the open fail with EMFILE, for the pass-through of the
// open's errno.
FAKE_EXPORT void *_icv_open_attr(int flags, void *) {
  if (flags == -1) {
    errno = EMFILE;
    return reinterpret_cast<void *>(-1);
  }
  void *cd = _icv_open();
  if (cd != reinterpret_cast<void *>(-1))
    *static_cast<fake_conv *>(cd) = {flags, 1};
  return cd;
}

FAKE_EXPORT size_t _icv_iconv(void *cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
                              size_t *outbytesleft) {
  if (cd == nullptr) {
    errno = EBADF;
    return static_cast<size_t>(-1);
  }
  if (inbuf == nullptr || *inbuf == nullptr)
    return 0;
  size_t non_id = 0;
  while (*inbytesleft > 0) {
    if (*inbytesleft < 2) {
      errno = EINVAL;
      return static_cast<size_t>(-1);
    }
    auto hi = static_cast<unsigned char>((*inbuf)[0]);
    auto lo = static_cast<unsigned char>((*inbuf)[1]);
    if (hi == 0xEE) {
      errno = lo;
      return static_cast<size_t>(-1);
    }
    if (hi > 1) {
      errno = EILSEQ;
      return static_cast<size_t>(-1);
    }
    if (*outbytesleft == 0) {
      errno = E2BIG;
      return static_cast<size_t>(-1);
    }
    *(*outbuf)++ = hi == 0 ? static_cast<char>(lo) : '?';
    --*outbytesleft;
    non_id += hi == 1 ? 2 : 0;
    *inbuf += 2;
    *inbytesleft -= 2;
  }
  return non_id;
}

FAKE_EXPORT void _icv_close(void *cd) { free(cd); }

// 1 gives the flags, 100 whether the conversion came from _icv_open_attr.
FAKE_EXPORT int _icv_iconvctl(void *cd, int request, void *arg) {
  auto *c = static_cast<fake_conv *>(cd);
  if (request == 1 || request == 100) {
    *static_cast<int *>(arg) = request == 1 ? c->flags : c->opened_with_attr;
    return 0;
  }
  errno = ENOTSUP;
  return -1;
}

#ifndef FAKE_NO_ICONVSTR
// Returns the flags it was given, so that a test sees them arrive.
FAKE_EXPORT size_t _icv_iconvstr(const char *, size_t *, char *, size_t *, int flags) {
  return static_cast<size_t>(flags);
}
#endif
