// The pairing of this module: UCS-4LE source, EUC-KR target.
#include <errno.h>
#include <stdlib.h>

#include "generic_iconv.h"
#include "generic_loop.h"

#ifndef ICV_NO_BULK
#include "UCS-4LE_EUC-KR_bulk.h"
#endif

extern "C" ICV_EXPORT const int _lib_version = 1;

namespace {

#ifndef ICV_NO_BULK
// The pairing's constant descriptors, with the bulk converter.  A build
// with ICV_NO_BULK leaves it out and converts every character through the
// loop's body: the reference that the bulk converter is tested against.
struct pairing_descs : generic_engine::fixed_descs<&ucs4le_desc, &euckr_desc> {
  static bool bulk(generic_iconv_state *st, generic_engine::cursor &cur) {
    return ucs4le_euckr_bulk::applies(st) && ucs4le_euckr_bulk::convert(st, cur);
  }
};
#else
using pairing_descs = generic_engine::fixed_descs<&ucs4le_desc, &euckr_desc>;
#endif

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
