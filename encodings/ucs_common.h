// SPDX-License-Identifier: MIT
// Operations of the UCS-4 encoding, shared by the UCS-4 descriptors and by
// every encoding that carries the same hex-digit reader.
#pragma once

#include "encoding_common.h"
#include "generic_iconv.h"

// Private data of a UCS-4 direction: one 32-bit word, three 4-bit fields.
inline constexpr uint32_t UCS4_ORDER_SETTLED = 0x00Fu;
inline constexpr uint32_t UCS4_LITTLE_ENDIAN = 0x0F0u;
inline constexpr uint32_t UCS4_MARK_DONE = 0xF00u;
inline constexpr uint32_t UCS4_FIELDS = 0xFFFu;
// A field holding 1: the lowest bit of its mask.
constexpr uint32_t ucs4_field_one(uint32_t field) { return field & (~field + 1); }
// The word once the order is settled: each field 1, so little-endian and no
// mark to write.
inline constexpr uint32_t UCS4_SETTLED_LE_WORD = ucs4_field_one(UCS4_ORDER_SETTLED) |
                                                 ucs4_field_one(UCS4_LITTLE_ENDIAN) |
                                                 ucs4_field_one(UCS4_MARK_DONE);
static_assert(UCS4_SETTLED_LE_WORD == 0x111u);

// The UCS-4LE descriptor, exported by every module that pairs it.
extern "C" {
ICV_EXPORT extern const encoding_desc ucs4le_desc;
}

int ascii_hex_to_int(uint32_t c);
int init_unicode_udata(void **udata);
void assign_endianness(uint32_t *word);
void set_endianness(uint32_t *word, const unsigned char *inbuf);
ICV_HOT int read_ucs4_char(generic_iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                           uint32_t *inc);
int output_ucs4_char(generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                     size_t outbytesleft);
ICV_HOT int dummy_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc);
int dummy_ucs4_to_inc(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len);
