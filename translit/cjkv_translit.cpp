// SPDX-License-Identifier: MIT
// The transliteration plug-in of the modules that write EUC-KR.  For one
// character that EUC-KR cannot write it offers up to 8 characters that it
// can: hangul syllables outside KS X 1001 in the standard's eight-byte
// composed form, compatibility jamo for conjoining and halfwidth jamo,
// look-alikes, stand-ins for common punctuation and symbols, and
// compatibility decompositions without their marks.  Default-ignorable
// characters (zero-width space and joiners, variation selectors, bidi
// controls) are answered with no characters, which the module takes as
// "write nothing": they vanish instead of becoming "?".  It keeps no state
// and allocates nothing, so it may be called from any thread; it makes no
// offer for a character that EUC-KR writes itself.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "icv_translit.h"
#include "translit_data.h"

namespace {

constexpr uint32_t hangul_filler = 0x3164;
constexpr uint32_t syllable_base = 0xAC00;
constexpr uint32_t medial_count = 21;
constexpr uint32_t final_count = 28;
constexpr uint32_t syllable_count = 19 * medial_count * final_count;
constexpr size_t max_offer = 8;
constexpr size_t no_offer = max_offer + 1;

static_assert(sizeof(translit::initial_jamo) / sizeof(translit::initial_jamo[0]) * medial_count *
                  final_count ==
              syllable_count);
static_assert(translit::table_syllable_bits_len * 32 >= syllable_count);

constexpr const translit::translit_entry *find_entry(uint32_t c) {
  size_t lo = 0;
  size_t hi = translit::translit_tbl_len;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (translit::translit_tbl[mid].code < c)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < translit::translit_tbl_len && translit::translit_tbl[lo].code == c)
    return &translit::translit_tbl[lo];
  return nullptr;
}

// Whether c lies in one of the sorted, disjoint ranges of characters that
// are answered with nothing.
constexpr bool dropped(uint32_t c) {
  size_t lo = 0;
  size_t hi = translit::translit_drops_len;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (translit::translit_drops[mid].last < c)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < translit::translit_drops_len && translit::translit_drops[lo].first <= c;
}

constexpr bool table_has_syllable(uint32_t index) {
  return (translit::table_syllable_bits[index / 32] >> (index % 32)) & 1u;
}

// Writes the offer for c into out and returns its number of values: 0 for a
// character to drop, no_offer when there is none.
constexpr size_t offer_for(uint32_t *out, uint32_t c) {
  if (c - syllable_base < syllable_count) {
    uint32_t index = c - syllable_base;
    if (table_has_syllable(index))
      return no_offer;
    out[0] = hangul_filler;
    out[1] = translit::initial_jamo[index / (medial_count * final_count)];
    out[2] = translit::medial_jamo[index / final_count % medial_count];
    out[3] = translit::final_jamo[index % final_count];
    return 4;
  }
  const translit::translit_entry *e = find_entry(c);
  if (e == nullptr)
    return dropped(c) ? 0 : no_offer;
  if (e->length == 0 || e->length > max_offer)
    return no_offer;
  if (e->length == 1) {
    out[0] = e->data;
    return 1;
  }
  if (size_t{e->data} + e->length > translit::translit_values_len)
    return no_offer;
  for (size_t i = 0; i < e->length; ++i)
    out[i] = translit::translit_values[e->data + i];
  return e->length;
}

} // namespace

extern "C" ICV_TRANSLIT_EXPORT int transliterate(uint32_t *out, size_t *out_len, const uint32_t *in,
                                                 size_t in_len) {
  if (out == nullptr || out_len == nullptr)
    return 0;
  *out_len = 0;
  // One character is transliterated at a time; anything else is no offer.
  if (in == nullptr || in_len != sizeof(uint32_t))
    return 0;
  size_t n = offer_for(out, *in);
  if (n == no_offer)
    return 0;
  *out_len = n * sizeof(uint32_t);
  return 1;
}

static_assert(std::is_same_v<decltype(transliterate), icv_translit_fn>);
