// SPDX-License-Identifier: MIT
// The pairing of this module: EUC-KR source, UCS-4LE target.
// EUC-KR is read with the item table of its eight-byte composed form.
#include <errno.h>
#include <stdlib.h>

#include "euckr_compose.h"
#include "generic_iconv.h"
#include "generic_loop.h"

extern "C" ICV_EXPORT const int _lib_version = 1;

namespace {

using pairing_descs = generic_engine::fixed_descs<&euckr_desc, &ucs4le_desc, true>;

size_t convert_euckr_to_ucs4le(generic_iconv_state *st, const generic_engine::call_args &args) {
  return generic_engine::convert_loop<pairing_descs>(st, args);
}

} // namespace

const generic_engine::pairing_loop generic_pairing = {&euckr_desc, &ucs4le_desc,
                                                      convert_euckr_to_ucs4le, euckr_comp_tbl};

extern "C" ICV_EXPORT void *_icv_open(void) {
  auto *st = static_cast<generic_iconv_state *>(calloc(1, sizeof(generic_iconv_state)));
  if (st == NULL) {
    errno = ENOMEM;
    return ICV_OPEN_FAILED;
  }
  st->from_enc = &euckr_desc;
  st->to_enc = &ucs4le_desc;
  euckr_install_composition(st);
  if (_generic_iconv_open(st) == 0) {
    int saved_errno = errno;
    _icv_close(st);
    errno = saved_errno;
    return ICV_OPEN_FAILED;
  }
  return st;
}
