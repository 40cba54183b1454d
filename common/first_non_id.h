// SPDX-License-Identifier: MIT
// Finds the first character without counterpart in a range of input that a
// conversion has read, from nothing but the module's count of such bytes:
// a conversion of the first n bytes counts something exactly when the first
// such character ends within them, so the shortest counted prefix is found
// by halving.  Header-only, allocation-free and independent of any encoding;
// the caller supplies the conversion of a prefix through the module's entry
// points.
#pragma once

#include <cstddef>

namespace icv {

// What the conversion of a prefix of the range gave.
struct prefix_pass {
  size_t consumed; // bytes taken: fewer than asked when the last character is cut
  size_t non_id;   // the module's count of bytes of characters without counterpart
};

// convert(n) converts the first n bytes of the range, always from the state
// in which the range began, and reports how far it got; convert(length)
// must count something.  Returns the offset in the range of the first
// character without counterpart.  The last call made is convert(k) with
// that offset's character cut or left out, so the output it wrote is the
// output of the characters before it.  About log2(length) + 1 calls.
template <typename Convert> size_t first_non_id(size_t length, Convert &&convert) {
  // Invariant: the first lo bytes count nothing, the first hi bytes count.
  size_t lo = 0, hi = length;
  while (hi - lo > 1) {
    size_t mid = lo + (hi - lo) / 2;
    if (convert(mid).non_id != 0)
      hi = mid;
    else
      lo = mid;
  }
  // The character ends at hi; the prefix one byte shorter cuts it, so a
  // conversion of it stops where the character starts.
  return convert(hi - 1).consumed;
}

} // namespace icv
