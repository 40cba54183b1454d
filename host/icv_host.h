// SPDX-License-Identifier: MIT
/*
 * The host layer: opens a conversion by its two encoding names, finding the
 * module "<FROM>%<TO>.so" in a module directory, and forwards the iconv
 * calls to the module's entry points.  Each module is loaded once per
 * process and stays loaded; any thread may open, convert and close, one
 * call at a time on one conversion.
 *
 * Conversion calls pass the module's result and errno through unchanged.
 * The functions that find a module (open, the one-shot conversion, the
 * list) also leave a message for the calling thread, icv_host_error().
 */
#ifndef ICV_HOST_H
#define ICV_HOST_H

#include <stddef.h>

/* The behaviour bits (CONV_*), the control requests (ICVCTL_*), the
 * interface version a module must declare in _lib_version
 * (ICV_INTERFACE_VERSION) and the module's failure handle. */
#include "icv_module.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ICV_HOST_API __attribute__((visibility("default")))
#else
#define ICV_HOST_API
#endif

/* Longest encoding name accepted. */
#define ICV_HOST_NAME_MAX 64

typedef struct icv_host_conv icv_host_conv;

/* The module directory configured when the library was built, searched
 * when the caller names none.  A program running with privileges its
 * caller lacks (getauxval(AT_SECURE) non-zero: set-user-ID, set-group-ID,
 * file capabilities) searches only this directory, whatever directory the
 * functions below are given. */
ICV_HOST_API const char *icv_host_default_module_dir(void);

/* 1 if name may be an encoding name: 1 to ICV_HOST_NAME_MAX letters,
 * digits, '-', '_' and '.', without "..". */
ICV_HOST_API int icv_host_valid_name(const char *name);

/* The one spelling under which a module file names an encoding: the name
 * in upper case, or, for an alias, the name it stands for ("utf8" gives
 * "UTF-8").  Written to buf with its terminating NUL; 0, or -1 with errno
 * EINVAL for an invalid name, ERANGE when size is too small
 * (ICV_HOST_NAME_MAX + 1 always suffices). */
ICV_HOST_API int icv_host_canonical_name(const char *name, char *buf, size_t size);

/* Call fn for every alias, in upper case, with the name it stands for;
 * stop early when fn returns non-zero.  0. */
ICV_HOST_API int icv_host_aliases(int (*fn)(const char *alias, const char *name, void *arg),
                                  void *arg);

/* Open a conversion from fromcode to tocode with the module's _icv_open.
 * module_dir NULL means icv_host_default_module_dir(); an empty one is an
 * error.  The module's file is "<FROM>%<TO>.so" with both names in their
 * canonical spelling (icv_host_canonical_name), and no other file is
 * tried: "ucs-4le" and "UTF-32LE" both find "UCS-4LE%EUC-KR.so".  On
 * failure NULL, errno: EINVAL for a bad name or an empty module_dir, a
 * module that cannot be loaded, lacks an entry point or declares another
 * interface version; ENOENT when there is no such module; otherwise the
 * errno of the module's open. */
ICV_HOST_API icv_host_conv *icv_host_open(const char *fromcode, const char *tocode,
                                          const char *module_dir);

/* The same with the module's _icv_open_attr and the behaviour bits. */
ICV_HOST_API icv_host_conv *icv_host_open_attr(const char *fromcode, const char *tocode,
                                               const char *module_dir, int flags);

/* The module's _icv_iconv: convert, or flush and reset when inbuf or
 * *inbuf is NULL.  A NULL cd gives (size_t)-1 with errno EBADF.
 * A conversion returns the module's count of input bytes, not characters,
 * taken up by characters without a counterpart in the target in this call
 * (4 per character from UCS-4LE), whatever the flags made of them:
 * replaced, dropped, spelled in hex or transliterated.  Illegal input is
 * not counted.  Unlike iconv(3), which counts irreversibly converted
 * characters, the count is in bytes; it starts afresh with each call and
 * is not returned when the call fails with (size_t)-1.  A flush returns 0. */
ICV_HOST_API size_t icv_host_iconv(icv_host_conv *cd, const char **inbuf, size_t *inbytesleft,
                                   char **outbuf, size_t *outbytesleft);

/* The module's _icv_iconvctl.  A NULL cd or arg gives -1 with EBADF or
 * EINVAL without reaching the module. */
ICV_HOST_API int icv_host_ctl(icv_host_conv *cd, int request, void *arg);

/* Close with the module's _icv_close.  0, or -1 with EBADF for NULL. */
ICV_HOST_API int icv_host_close(icv_host_conv *cd);

/* The module's _icv_iconvstr: a one-shot conversion of src into dst, the
 * counts updated in place.  Failures to find the module as for the open. */
ICV_HOST_API size_t icv_host_iconvstr(const char *fromcode, const char *tocode,
                                      const char *module_dir, const char *src, size_t *srcleft,
                                      char *dst, size_t *dstleft, int flags);

/* Call fn for every module in module_dir (NULL: the default) whose file
 * name is "<FROM>%<TO>.so" with two valid names in their canonical
 * spelling, the files an open can reach, in name order; stop early when fn
 * returns non-zero.  0, or -1 with errno when the directory cannot be read
 * (EINVAL for an empty module_dir). */
ICV_HOST_API int icv_host_list(const char *module_dir,
                               int (*fn)(const char *fromcode, const char *tocode, void *arg),
                               void *arg);

/* The message of the last failure of an open, a one-shot conversion or a
 * list on the calling thread; "" when there was none. */
ICV_HOST_API const char *icv_host_error(void);

#ifdef __cplusplus
}
#endif

#endif
