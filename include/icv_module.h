// SPDX-License-Identifier: MIT
/*
 * What a caller of a conversion module sees: the behaviour bits of the
 * flags word, the control requests, the failure handle, the interface
 * version a module declares, and the types of the module's entry points.
 * Usable from C and C++; it declares no function and names no record of
 * the engine, so that a host and its clients may include it freely.
 */
#ifndef ICV_MODULE_H
#define ICV_MODULE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version: the value of every module's int _lib_version. */
#define ICV_INTERFACE_VERSION 1

/* Behaviour bits of the flags word.  Bits not listed are kept and reported
 * back, and change nothing. */
#define CONV_SKIP_NUL 0x0001u        /* one-shot: drop a NUL instead of stopping at it */
#define CONV_REPLACE_ILLEGAL 0x0002u /* illegal input becomes the target's "?" */
#define CONV_DISCARD_ILLEGAL 0x0100u /* illegal input is dropped */
#define CONV_HEX_ILLEGAL 0x0200u     /* illegal input becomes "IL--" and two hex digits a byte */
#define CONV_UNHEX_ILLEGAL 0x0400u   /* "IL--" and two hex digits in the input become the byte */
#define CONV_DISCARD_NON_ID 0x0800u  /* a character without counterpart is dropped */
#define CONV_HEX_NON_ID 0x1000u      /* ... becomes "NI--" and two hex digits a source byte */
#define CONV_UNHEX_NON_ID 0x2000u    /* "NI--" and two hex digits in the input become the byte */
#define CONV_TRANSLIT 0x4000u        /* ... is first offered to the transliteration plug-in */

/* Control requests of _icv_iconvctl; arg always points to an int. */
#define ICVCTL_GET_FLAGS 1
#define ICVCTL_GET_DISCARD 2
#define ICVCTL_GET_TRANSLIT 3
#define ICVCTL_SET_FLAGS 4
#define ICVCTL_SET_DISCARD 5
#define ICVCTL_SET_TRANSLIT 6
#define ICVCTL_GET_AUX 7

/* Failure value of the open functions. */
#define ICV_OPEN_FAILED ((void *)-1)

/* The entry points a module exports, as function types: a loader declares
 * pointers to them (icv_iconv_fn *iconv) and casts what dlsym gives it.
 *
 * _icv_open: a new conversion with every behaviour bit clear; the handle,
 * or ICV_OPEN_FAILED with errno set. */
typedef void *icv_open_fn(void);
/* _icv_open_attr: the same with the given flags word, stored unchecked;
 * reserved is not read. */
typedef void *icv_open_attr_fn(int flags, void *reserved);
/* _icv_iconv: converts whole characters from *inbuf to *outbuf, moving both
 * pointers and counts; with inbuf or *inbuf null, flushes what is held and
 * resets.  The number of source bytes of the characters converted without
 * an identical counterpart, or (size_t)-1 with errno E2BIG, EILSEQ, EINVAL
 * or EBADF. */
typedef size_t icv_iconv_fn(void *cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
                            size_t *outbytesleft);
/* _icv_close: releases the conversion; a null cd sets errno EBADF. */
typedef void icv_close_fn(void *cd);
/* _icv_iconvctl: one ICVCTL_* request; 0, or -1 with errno ENOTSUP for an
 * unknown request (EBADF, EINVAL for a null cd or arg). */
typedef int icv_iconvctl_fn(void *cd, int request, void *arg);
/* _icv_iconvstr: converts src into dst in one go on a conversion of its own,
 * with only CONV_SKIP_NUL and CONV_REPLACE_ILLEGAL of flags; the counts are
 * updated in place.  Results as for _icv_iconv. */
typedef size_t icv_iconvstr_fn(const char *src, size_t *src_left, char *dst, size_t *dst_left,
                               int flags);

#ifdef __cplusplus
}
#endif

#endif
