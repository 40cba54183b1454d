// SPDX-License-Identifier: MIT
// The pairing of this module: UTF-8 source, EUC-KR target.
#include <errno.h>
#include <stdlib.h>

#include "generic_iconv.h"
#include "generic_loop.h"
#include "utf8.h"

extern "C" ICV_EXPORT const int _lib_version = 1;

namespace {

using pairing_descs = generic_engine::fixed_descs<&utf8_desc, &euckr_desc>;

size_t convert_utf8_to_euckr(generic_iconv_state *st, const generic_engine::call_args &args) {
  return generic_engine::convert_loop<pairing_descs>(st, args);
}

} // namespace

const generic_engine::pairing_loop generic_pairing = {&utf8_desc, &euckr_desc,
                                                      convert_utf8_to_euckr, NULL};

extern "C" ICV_EXPORT void *_icv_open(void) {
  auto *st = static_cast<generic_iconv_state *>(calloc(1, sizeof(generic_iconv_state)));
  if (st == NULL) {
    errno = ENOMEM;
    return ICV_OPEN_FAILED;
  }
  st->from_enc = &utf8_desc;
  st->to_enc = &euckr_desc;
  if (_generic_iconv_open(st) == 0) {
    int saved_errno = errno;
    _icv_close(st);
    errno = saved_errno;
    return ICV_OPEN_FAILED;
  }
  return st;
}
