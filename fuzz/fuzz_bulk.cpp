// SPDX-License-Identifier: MIT
// Fuzz target: each pairing's bulk converter against the pairing built
// without it.  The input is a scenario in the layout that tests/bulk/
// bulk_diff.h describes: a flags word, up to 31 calls (conversions with
// rooms from 0, flushes, resets, control requests, one-shot conversions)
// and a text in a compact form that reaches runs of every class of
// character, written in each pairing's source encoding.  Both builds make
// the same calls; the first call on which they differ, as a caller sees it
// or in the state left, is a failure.
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "bulk/bulk_diff.h"

namespace {

const bulkdiff::pairing PAIRINGS[] = {
    {"UCS-4LE to EUC-KR", bulkdiff::source::ucs4le, ICV_FUZZ_BULK_UCS4LE_EUCKR,
     ICV_FUZZ_NO_BULK_UCS4LE_EUCKR},
    {"UTF-8 to EUC-KR", bulkdiff::source::utf8, ICV_FUZZ_BULK_UTF8_EUCKR,
     ICV_FUZZ_NO_BULK_UTF8_EUCKR},
    {"EUC-KR to UTF-8", bulkdiff::source::euckr, ICV_FUZZ_BULK_EUCKR_UTF8,
     ICV_FUZZ_NO_BULK_EUCKR_UTF8},
    {"EUC-KR to UCS-4LE", bulkdiff::source::euckr, ICV_FUZZ_BULK_EUCKR_UCS4LE,
     ICV_FUZZ_NO_BULK_EUCKR_UCS4LE},
};
constexpr size_t NPAIRINGS = std::size(PAIRINGS);

struct builds {
  bulkdiff::module fast[NPAIRINGS], ref[NPAIRINGS];
  builds() {
    // Held open, the plug-in is only found again by every open.
    if (dlopen(ICV_FUZZ_PLUGIN, RTLD_NOW | RTLD_LOCAL) == nullptr)
      std::fprintf(stderr, "fuzz_bulk: plug-in not loaded: %s\n", dlerror());
    for (size_t i = 0; i < NPAIRINGS; i++)
      for (auto [m, path] :
           {std::pair{&fast[i], PAIRINGS[i].fast_path}, std::pair{&ref[i], PAIRINGS[i].ref_path}}) {
        const std::string why = m->load(path);
        if (!why.empty()) {
          std::fprintf(stderr, "fuzz_bulk: %s\n", why.c_str());
          std::abort();
        }
      }
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const builds b;
  for (size_t i = 0; i < NPAIRINGS; i++) {
    const bulkdiff::outcome o =
        bulkdiff::run_scenario(b.fast[i], b.ref[i], PAIRINGS[i].from, data, size);
    if (!o.difference.empty()) {
      std::fprintf(stderr, "%s: the builds differ: %s\n", PAIRINGS[i].name, o.difference.c_str());
      std::abort();
    }
  }
  return 0;
}
