/*
 * The interface of a conversion module: the conversion state, the encoding
 * descriptor, the behaviour bits, the control requests and the exported
 * entry points.  Usable from C and C++.
 *
 * The engine works only through these two records.  An encoding is a
 * constant `encoding_desc` whose members are functions; a conversion is one
 * `generic_iconv_state`, allocated at open and freed at close.
 */
#ifndef GENERIC_ICONV_H
#define GENERIC_ICONV_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ICV_EXPORT __attribute__((visibility("default")))
#else
#define ICV_EXPORT
#endif

/* Behaviour bits of the flags word. */
#define CONV_SKIP_NUL 0x0001u
#define CONV_REPLACE_ILLEGAL 0x0002u
#define CONV_DISCARD_ILLEGAL 0x0100u
#define CONV_HEX_ILLEGAL 0x0200u
#define CONV_UNHEX_ILLEGAL 0x0400u
#define CONV_DISCARD_NON_ID 0x0800u
#define CONV_HEX_NON_ID 0x1000u
#define CONV_UNHEX_NON_ID 0x2000u
#define CONV_TRANSLIT 0x4000u

/* Control requests of _icv_iconvctl; arg always points to an int. */
#define ICVCTL_GET_FLAGS 1
#define ICVCTL_GET_DISCARD 2
#define ICVCTL_GET_TRANSLIT 3
#define ICVCTL_SET_FLAGS 4
#define ICVCTL_SET_DISCARD 5
#define ICVCTL_SET_TRANSLIT 6
#define ICVCTL_GET_AUX 7

/* A target inc at or above this value is expanded on output when the state
 * carries an item table of kind 1. */
#define GENERIC_EXPAND_INC_BASE 0xFFFF0000u
/* A reader's inc for bytes that form no character to be written. */
#define GENERIC_NO_CHAR_INC 0xFFFFFFFFu

/* Item table kinds (comp_kind). */
#define GENERIC_COMP_ON_INPUT 0
#define GENERIC_EXPAND_ON_OUTPUT 1
/* Added to GENERIC_COMP_ON_INPUT: the table is in ascending order of seq,
 * compared value by value with a seq before the longer ones it begins, and
 * is searched by bisection, with the result of a scan in table order. */
#define GENERIC_COMP_SORTED 0x100

/* Failure value of the open functions. */
#define ICV_OPEN_FAILED ((void *)-1)

typedef struct generic_iconv_state generic_iconv_state;

/* One encoding, as the engine sees it.  Members that may be null are
 * called only when present. */
typedef struct encoding_desc {
  const uint32_t *non_id_chars; /* replacement for a character without counterpart */
  size_t non_id_chars_len;      /* in bytes, 4 per value */
  const uint32_t *non_id_prefix;
  size_t non_id_prefix_len;
  const uint32_t *illegal_prefix;
  size_t illegal_prefix_len;
  int (*hex_to_int)(uint32_t c);
  int (*init_udata)(void **udata);
  void (*save_udata)(void *udata);
  void (*restore_udata)(void *udata);
  int (*read_char)(generic_iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                   uint32_t *inc);
  int (*read_wchar)(generic_iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                    uint32_t *inc);
  int (*output_char)(generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                     size_t outbytesleft);
  int (*output_wchar)(generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                      size_t outbytesleft);
  int (*output_reset)(generic_iconv_state *st, unsigned char *outbuf, size_t outbytesleft);
  int (*inc_to_ucs4)(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc);
  int (*ucs4_to_inc)(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len);
} encoding_desc;

/* One record of an item table: composition on input (seq -> code) or
 * expansion on output (code -> seq). */
typedef struct comp_entry {
  uint32_t seq[4];
  size_t seq_len; /* valid values in seq, at most 4 */
  uint32_t code;
} comp_entry;

/* The transliteration plug-in's function: writes at most 8 UCS-4 values
 * into out (32 bytes, size not passed) and their length in bytes into
 * *out_len; returns 0 when it offers nothing. */
typedef int (*generic_translit_fn)(uint32_t *out, size_t *out_len, const uint32_t *in,
                                   size_t in_len);

/* A direct converter: -1 illegal, 0 no counterpart, otherwise one target
 * inc written at *out. */
typedef int (*generic_inc_to_inc_fn)(uint32_t *out, uint32_t inc);

struct generic_iconv_state {
  int err;
  uint32_t flags;
  size_t non_id_count;
  int from_wchar;
  int to_wchar;
  int aux_word;
  const encoding_desc *from_enc;
  const encoding_desc *to_enc;
  generic_translit_fn translit_fn;
  generic_inc_to_inc_fn inc_to_inc;
  void *from_enc_udata;
  void *to_enc_udata;
  void *translit_lib;
  int via_iconvstr;
  int comp_kind;
  const comp_entry *comp_table;
  size_t comp_len;
  uint32_t comp_buf[4];
  size_t comp_buf_len;
  uint32_t hex_seq_buf[6];
  size_t hex_seq_count;
  unsigned char char_bytes[24];
  size_t char_bytes_len;
};

/* Entry points of a pairing. */
ICV_EXPORT void *_icv_open(void);
ICV_EXPORT void *_icv_open_attr(int flags, void *reserved);
ICV_EXPORT size_t _icv_iconv(void *cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
                             size_t *outbytesleft);
ICV_EXPORT void _icv_close(void *cd);
ICV_EXPORT int _icv_iconvctl(void *cd, int request, void *arg);
ICV_EXPORT size_t _icv_iconvstr(const char *src, size_t *src_left, char *dst, size_t *dst_left,
                                int flags);

/* The engine. */
ICV_EXPORT int _generic_iconv_open(generic_iconv_state *st);
ICV_EXPORT size_t _generic_iconv(generic_iconv_state *st, const char **inbuf, size_t *inbytesleft,
                                 char **outbuf, size_t *outbytesleft);
ICV_EXPORT void _generic_iconv_close(generic_iconv_state *st);

ICV_EXPORT extern const int _lib_version;
ICV_EXPORT extern const encoding_desc ucs4le_desc;
ICV_EXPORT extern const encoding_desc euckr_desc;

/* Locale methods of the Korean EUC locale. */
ICV_EXPORT int __mbtowc_euc_euckr(void *handle, wchar_t *pwc, const char *s, size_t n);
ICV_EXPORT int __wctomb_euc_euckr(void *handle, char *s, wchar_t wc);

#ifdef __cplusplus
}
#endif

#endif
