// SPDX-License-Identifier: MIT
// The pairing of this module: UTF-8 source, EUC-KR target.  It chooses the two
// descriptors and builds the engine's loop over them as constants, so that
// their operations inline; its open hands that loop to the engine.
#include "euckr.h"
#include "generic_iconv.h"
#include "generic_loop.h"
#include "pairing.h"
#include "utf8.h"

#ifndef ICV_NO_BULK
#include "UTF-8_EUC-KR_bulk.h"
#endif

extern "C" ICV_EXPORT const int _lib_version = ICV_INTERFACE_VERSION;

namespace {

#ifndef ICV_NO_BULK
// The pairing's constant descriptors, with the bulk converter.  A build
// with ICV_NO_BULK leaves it out and converts every character through the
// loop's body: the reference that the bulk converter is tested against.
struct pairing_descs : generic_engine::fixed_descs<&utf8_desc, &euckr_desc> {
  static bool bulk(generic_iconv_state *st, generic_engine::cursor &cur) {
    return utf8_euckr_bulk::applies(st) && utf8_euckr_bulk::convert(st, cur);
  }
};
#else
using pairing_descs = generic_engine::fixed_descs<&utf8_desc, &euckr_desc>;
#endif

size_t convert_utf8_to_euckr(generic_iconv_state *st, const generic_engine::call_args &args) {
  return generic_engine::convert_loop<pairing_descs>(st, args);
}

const generic_engine::pairing_loop the_pairing = {.from_enc = &utf8_desc,
                                                  .to_enc = &euckr_desc,
                                                  .convert = convert_utf8_to_euckr,
                                                  .comp_table = NULL,
                                                  .comp_len = 0,
                                                  .comp_kind = 0,
                                                  .rescan_held_hex = true};

} // namespace

extern "C" ICV_EXPORT void *_icv_open(void) { return generic_engine::open_pairing(the_pairing); }
