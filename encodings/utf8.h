// SPDX-License-Identifier: MIT
// Operations of the UTF-8 encoding and its exported descriptor.  The inc of
// a UTF-8 character is its code point, as for UCS-4.
#pragma once

#include "encoding_common.h"
#include "generic_iconv.h"

#ifdef __cplusplus
extern "C" {
#endif
ICV_EXPORT extern const encoding_desc utf8_desc;
#ifdef __cplusplus
}
#endif

ICV_HOT int read_utf8_char(generic_iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                           uint32_t *inc);
ICV_HOT int output_utf8_char(generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                             size_t outbytesleft);
ICV_HOT int ucs4_to_utf8_inc(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len);
