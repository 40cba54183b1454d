// SPDX-License-Identifier: MIT
/*
 * The transliteration plug-in's interface: the one function a plug-in
 * exports, under the name "transliterate", and the macro that exports it.
 */
#ifndef ICV_TRANSLIT_H
#define ICV_TRANSLIT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ICV_TRANSLIT_EXPORT __attribute__((visibility("default")))
#else
#define ICV_TRANSLIT_EXPORT
#endif

/* Offers a replacement for the in_len bytes of UCS-4 values at in (one
 * character, 4 bytes): writes at most 8 UCS-4 values into out (32 bytes,
 * size not passed) and their length in bytes into *out_len, and returns
 * non-zero; returns 0 when it offers nothing.  Keeps no state: any thread
 * may call it. */
typedef int icv_translit_fn(uint32_t *out, size_t *out_len, const uint32_t *in, size_t in_len);

#ifdef __cplusplus
}
#endif

#endif
