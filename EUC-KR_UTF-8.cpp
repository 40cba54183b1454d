// SPDX-License-Identifier: MIT
// The pairing of this module: EUC-KR source, UTF-8 target.  It chooses the two
// descriptors and builds the engine's loop over them as constants, so that
// their operations inline; its open hands that loop to the engine.
// EUC-KR is read with the item table of its eight-byte composed form.
#include "euckr.h"
#include "euckr_compose.h"
#include "generic_iconv.h"
#include "generic_loop.h"
#include "pairing.h"
#include "utf8.h"

#ifndef ICV_NO_BULK
#include "EUC-KR_bulk.h"
#endif

extern "C" ICV_EXPORT const int _lib_version = ICV_INTERFACE_VERSION;

namespace {

#ifndef ICV_NO_BULK
// The pairing's constant descriptors, with the bulk converter.  A build
// with ICV_NO_BULK leaves it out and converts every character through the
// loop's body: the reference that the bulk converter is tested against.
struct pairing_descs : generic_engine::fixed_descs<&euckr_desc, &utf8_desc, true> {
  static bool bulk(generic_iconv_state *st, generic_engine::cursor &cur) {
    return euckr_bulk::applies_to(st) && euckr_bulk::convert<euckr_bulk::to_utf8>(st, cur);
  }
};
#else
using pairing_descs = generic_engine::fixed_descs<&euckr_desc, &utf8_desc, true>;
#endif

size_t convert_euckr_to_utf8(generic_iconv_state *st, const generic_engine::call_args &args) {
  return generic_engine::convert_loop<pairing_descs>(st, args);
}

const generic_engine::pairing_loop the_pairing = {.from_enc = &euckr_desc,
                                                  .to_enc = &utf8_desc,
                                                  .convert = convert_euckr_to_utf8,
                                                  .comp_table = euckr_comp_tbl,
                                                  .comp_len = euckr_comp_tbl_len,
                                                  .comp_kind = EUCKR_COMP_KIND,
                                                  .rescan_held_hex = true};

} // namespace

extern "C" ICV_EXPORT void *_icv_open(void) { return generic_engine::open_pairing(the_pairing); }
