// The pairing of this module: UCS-4LE source, EUC-KR target.
#include <errno.h>
#include <stdlib.h>

#include "euckr.h"
#include "generic_iconv.h"
#include "generic_loop.h"
#include "pairing.h"
#include "ucs_common.h"

extern "C" ICV_EXPORT const int _lib_version = ICV_INTERFACE_VERSION;

namespace {

using pairing_descs = generic_engine::fixed_descs<&ucs4le_desc, &euckr_desc>;

size_t convert_ucs4le_to_euckr(generic_iconv_state *st, const generic_engine::call_args &args) {
  return generic_engine::convert_loop<pairing_descs>(st, args);
}

} // namespace

const generic_engine::pairing_loop generic_pairing = {&ucs4le_desc, &euckr_desc,
                                                      convert_ucs4le_to_euckr};

extern "C" ICV_EXPORT void *_icv_open(void) {
  auto *st = static_cast<generic_iconv_state *>(calloc(1, sizeof(generic_iconv_state)));
  if (st == NULL) {
    errno = ENOMEM;
    return ICV_OPEN_FAILED;
  }
  st->from_enc = &ucs4le_desc;
  st->to_enc = &euckr_desc;
  if (_generic_iconv_open(st) == 0) {
    int saved_errno = errno;
    _icv_close(st);
    errno = saved_errno;
    return ICV_OPEN_FAILED;
  }
  return st;
}
