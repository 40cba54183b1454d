// SPDX-License-Identifier: MIT
// The pairing of this module: UCS-4LE source, EUC-KR target.  It chooses
// the two descriptors and builds the engine's loop over them as constants,
// so that their operations inline; its open hands that loop to the engine.
// That needs the pairing compiled in one translation unit with the engine
// and the encodings: the module target's unity build, which defines
// ICV_SINGLE_UNIT.
#ifndef ICV_SINGLE_UNIT
#error "compile the module as one translation unit with ICV_SINGLE_UNIT, as icv_add_module does"
#endif
#include "euckr.h"
#include "generic_iconv.h"
#include "generic_loop.h"
#include "pairing.h"
#include "ucs_common.h"

#ifndef ICV_NO_BULK
#include "UCS-4LE_EUC-KR_bulk.h"
#endif

extern "C" ICV_EXPORT const int _lib_version = ICV_INTERFACE_VERSION;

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

const generic_engine::pairing_loop ucs4le_to_euckr = {.from_enc = &ucs4le_desc,
                                                      .to_enc = &euckr_desc,
                                                      .convert = convert_ucs4le_to_euckr,
                                                      .comp_table = NULL,
                                                      .comp_len = 0,
                                                      .comp_kind = 0};

} // namespace

extern "C" ICV_EXPORT void *_icv_open(void) {
  return generic_engine::open_pairing(ucs4le_to_euckr);
}
