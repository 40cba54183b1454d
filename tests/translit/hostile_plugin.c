// SPDX-License-Identifier: MIT
// Transliteration plug-ins that misbehave, for the tests of the module that
// loads them.  Built in two ways:
//   HOSTILE_OVERRUN     writes 256 bytes into the area, whatever it answers
//   HOSTILE_UNRESOLVED  calls a function that no library defines
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(HOSTILE_OVERRUN)
// The answer that the plug-in claims, by the character asked for:
//   U+1F600  one value 'X', 4 bytes
//   U+1F601  all 64 values, 256 bytes: more than the engine takes
//   U+1F602  6 bytes: not whole values
int transliterate(uint32_t *out, size_t *out_len, const uint32_t *in, size_t in_len) {
  if (in_len < 4)
    return 0;
  // Values that, if they landed on a return address, would crash at once.
  for (size_t i = 0; i < 64; i++)
    out[i] = 0x41414141u;
  out[0] = 'X';
  switch (in[0]) {
  case 0x1F600:
    *out_len = 4;
    return 1;
  case 0x1F601:
    *out_len = 256;
    return 1;
  case 0x1F602:
    *out_len = 6;
    return 1;
  default:
    return 0;
  }
}
#elif defined(HOSTILE_UNRESOLVED)
// Defined nowhere: the plug-in cannot be bound.
extern int hostile_missing_function(uint32_t);

int transliterate(uint32_t *out, size_t *out_len, const uint32_t *in, size_t in_len) {
  if (in_len < 4)
    return 0;
  out[0] = (uint32_t)hostile_missing_function(in[0]);
  *out_len = 4;
  return 1;
}
#else
#error "build with HOSTILE_OVERRUN or HOSTILE_UNRESOLVED"
#endif
