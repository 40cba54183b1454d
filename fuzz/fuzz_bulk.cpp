// SPDX-License-Identifier: MIT
// Fuzz target: the module's bulk converter against the module built
// without it.  The input is a scenario in the layout that tests/bulk/
// bulk_diff.h describes: a flags word, up to 31 calls (conversions with
// rooms from 0, flushes, resets, control requests, one-shot conversions)
// and a text in a compact form that reaches runs of every class of
// character.  Both builds make the same calls; the first call on which
// they differ, as a caller sees it or in the state left, is a failure.
#include <cstdio>
#include <cstdlib>

#include "bulk/bulk_diff.h"

namespace {

struct pair_of_builds {
  bulkdiff::module fast, ref;
  pair_of_builds() {
    // Held open, the plug-in is only found again by every open.
    if (dlopen(ICV_FUZZ_PLUGIN, RTLD_NOW | RTLD_LOCAL) == nullptr)
      std::fprintf(stderr, "fuzz_bulk: plug-in not loaded: %s\n", dlerror());
    for (auto [m, path] :
         {std::pair{&fast, ICV_FUZZ_BULK_MODULE}, std::pair{&ref, ICV_FUZZ_NO_BULK_MODULE}}) {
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
  static const pair_of_builds builds;
  const bulkdiff::outcome o = bulkdiff::run_scenario(builds.fast, builds.ref, data, size);
  if (!o.difference.empty()) {
    std::fprintf(stderr, "the builds differ: %s\n", o.difference.c_str());
    std::abort();
  }
  return 0;
}
