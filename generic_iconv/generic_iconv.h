// SPDX-License-Identifier: MIT
/*
 * The contract between the conversion engine and the encodings: the
 * encoding descriptor, the conversion state, and the functions through
 * which a pairing opens, converts and closes.  Usable from C and C++.
 *
 * The engine works only through these two records.  An encoding is a
 * constant `encoding_desc` whose members are functions; a conversion is one
 * `generic_iconv_state`, allocated zero-filled at open and freed at close.
 * A pairing is a module's choice of two descriptors: its _icv_open
 * allocates the state, names them, and calls _generic_iconv_open.
 *
 * The internal code.  An encoding reads and writes each character as an
 * `inc`, an unsigned 32-bit value whose meaning the encoding chooses (the
 * code point, the bytes packed first byte most significant, ...).  Two
 * ranges mean something to the engine: GENERIC_NO_CHAR_INC from a reader,
 * and target incs from GENERIC_EXPAND_INC_BASE up while the state carries
 * an item table of kind GENERIC_EXPAND_ON_OUTPUT.
 *
 * Status.  An operation that fails sets the state's `err` to an errno
 * value and returns as its comment says; it never sets errno itself.
 *   EINVAL  the input ends inside a character (readers)
 *   EILSEQ  the bytes are no character of the encoding (readers)
 *   E2BIG   the output room is too small (writers)
 * An operation that succeeds leaves `err` alone: the engine clears it
 * before a call and after every failure it handles, so `err` is 0 on entry
 * to every operation.  At the end of a call the engine copies `err` to
 * errno.  Positions are byte pointers; lengths and rooms count bytes;
 * UCS-4 sequences and inc sequences count 4 bytes per value.
 */
#ifndef GENERIC_ICONV_H
#define GENERIC_ICONV_H

#include <stddef.h>
#include <stdint.h>

#include "icv_module.h"
#include "icv_translit.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ICV_EXPORT __attribute__((visibility("default")))
#else
#define ICV_EXPORT
#endif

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

typedef struct generic_iconv_state generic_iconv_state;

/* One encoding, as the engine sees it: constant, shared by every
 * conversion, never written.  The engine calls a member that may be null
 * only when it is present.  Every operation that takes `st` touches of it
 * only `err` and the private data of its own side; none allocates except
 * init_udata. */
typedef struct encoding_desc {
  /* The replacement written by this encoding as a target, in UCS-4 values:
   * taken as target incs as they stand for a character without
   * counterpart, passed one by one through ucs4_to_inc for illegal input
   * under CONV_REPLACE_ILLEGAL.  Length in bytes; at most 128 values are
   * used. */
  const uint32_t *non_id_chars;
  size_t non_id_chars_len;
  /* The four UCS-4 values that begin a hex sequence in this encoding as a
   * source ("NI--" for a character without counterpart, "IL--" for
   * illegal input), compared with source incs by CONV_UNHEX_*.  Exactly
   * four values are read; the lengths (16) are not. */
  const uint32_t *non_id_prefix;
  size_t non_id_prefix_len;
  const uint32_t *illegal_prefix;
  size_t illegal_prefix_len;
  /* Receives a source inc; returns the value 0..15 of a hex digit, of
   * either case, or -1. */
  int (*hex_to_int)(uint32_t c);
  /* May be null.  Receives the address of the state's private-data slot of
   * this side (null after open, the earlier block at a reset); creates the
   * block when the slot is null, stores it there and puts it into its
   * initial state.  Returns more than 0; on failure 0 or less with errno
   * set (ENOMEM), the slot left null.  The block must come from malloc:
   * the engine frees it with free at close. */
  int (*init_udata)(void **udata);
  /* May be null, both or neither.  save_udata takes a checkpoint of the
   * private data; restore_udata returns it to the last checkpoint.  The
   * engine saves before every source character and every output step and
   * restores when the character is not consumed. */
  void (*save_udata)(void *udata);
  void (*restore_udata)(void *udata);
  /* Reads one character from the inbytesleft bytes (at least 1) at inbuf;
   * returns the bytes it occupies and stores its inc.  GENERIC_NO_CHAR_INC
   * means the bytes are consumed and nothing is written (a byte-order
   * mark).  Too few bytes for the character: returns 0, err EINVAL.
   * Illegal bytes: returns their length, err EILSEQ.  On failure *inc is
   * left untouched.  read_wchar, which may be null, reads the process code
   * instead and is called when the state's from_wchar is set. */
  int (*read_char)(generic_iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                   uint32_t *inc);
  int (*read_wchar)(generic_iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                    uint32_t *inc);
  /* Writes one target inc at outbuf within outbytesleft bytes of room;
   * returns the bytes written, at least 1.  Too little room: returns 0, err
   * E2BIG, nothing written.  output_wchar, which may be null, writes the
   * process code instead and is called when the state's to_wchar is set. */
  int (*output_char)(generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                     size_t outbytesleft);
  int (*output_wchar)(generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                      size_t outbytesleft);
  /* May be null.  Called by the flush: writes what returns the output to
   * its initial shift state and returns the bytes written; too little
   * room: 0 with err E2BIG. */
  int (*output_reset)(generic_iconv_state *st, unsigned char *outbuf, size_t outbytesleft);
  /* Source side: stores the UCS-4 form of a source inc (at most 8 values)
   * at ucs4 and its length in bytes at *ucs4_len; returns more than 0, or 0
   * or less when the inc has no UCS-4 form (then treated as illegal),
   * writing nothing.  Never touches err. */
  int (*inc_to_ucs4)(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc);
  /* Target side: stores the target incs of the ucs4_len bytes of UCS-4 at
   * ucs4 (at most 128 values) at inc; returns the bytes of incs stored, 4
   * per inc, or 0 or less when the target has no counterpart, leaving *inc
   * untouched.  Never touches err. */
  int (*ucs4_to_inc)(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len);
} encoding_desc;

/* One record of an item table: composition on input (seq -> code) or
 * expansion on output (code -> seq). */
typedef struct comp_entry {
  uint32_t seq[4];
  size_t seq_len; /* valid values in seq, at most 4 */
  uint32_t code;
} comp_entry;

/* The plug-in's function, as the state holds it. */
typedef icv_translit_fn *generic_translit_fn;

/* A direct converter: -1 illegal, 0 no counterpart, otherwise one target
 * inc written at *out. */
typedef int (*generic_inc_to_inc_fn)(uint32_t *out, uint32_t inc);

/* One open conversion, owned by its handle from open to close and used by
 * one call at a time.  Allocated zero-filled: a field that nothing sets
 * stays 0 or null.  "Open" below is the pairing's _icv_open with
 * _generic_iconv_open; "hook" marks what no pairing of this tree sets,
 * honoured by the engine whenever a state carries it. */
struct generic_iconv_state {
  /* Status of the last step (see Status above); 0 after a successful call,
   * equal to errno after a failed one, kept until the next call. */
  int err;
  /* Behaviour bits (CONV_*): set by _icv_open_attr and the control
   * requests, read afresh by the engine for every character. */
  uint32_t flags;
  /* Source bytes of the characters without an identical counterpart met in
   * the current call: cleared when a call with input begins, the result of
   * a successful call; a flush leaves it alone. */
  size_t non_id_count;
  /* Hooks: non-zero reads the source with read_wchar, writes the target
   * with output_wchar (never both). */
  int from_wchar;
  int to_wchar;
  /* Reported by ICVCTL_GET_AUX; nothing else reads or writes it. */
  int aux_word;
  /* The two descriptors, set by open and never changed; the same record on
   * both sides means the same encoding, and the inc is passed on as it is. */
  const encoding_desc *from_enc;
  const encoding_desc *to_enc;
  /* The plug-in's function, or null: set by open when the plug-in loads. */
  generic_translit_fn translit_fn;
  /* Hook: when present and the encodings differ, converts a source inc in
   * place of the route through UCS-4. */
  generic_inc_to_inc_fn inc_to_inc;
  /* The private data of each side, made by its init_udata at open and at
   * every reset, freed at close. */
  void *from_enc_udata;
  void *to_enc_udata;
  /* The plug-in library's handle, or null: loaded at open, closed at close. */
  void *translit_lib;
  /* Non-zero while the state serves _icv_iconvstr: a NUL ends the input
   * unless CONV_SKIP_NUL, and a character cut short by the end of the input
   * is handled as illegal. */
  int via_iconvstr;
  /* Hook: an item table of comp_len records; comp_kind selects composition
   * of source incs on input or expansion of target incs on output. */
  int comp_kind;
  const comp_entry *comp_table;
  size_t comp_len;
  /* Engine: the source incs of a composition under way, kept between calls
   * and written by the flush. */
  uint32_t comp_buf[4];
  size_t comp_buf_len;
  /* Engine: the source incs of a hex sequence being gathered by
   * CONV_UNHEX_*, at most 5 between calls, written by the flush. */
  uint32_t hex_seq_buf[6];
  size_t hex_seq_count;
  /* Hook: when char_bytes_len is not 0, a hex replacement spells these
   * bytes instead of the character's input bytes; the engine sets the
   * length to 0 whenever it commits a character that was output. */
  unsigned char char_bytes[24];
  size_t char_bytes_len;
};

/* Entry points of a module.  A pairing defines _icv_open: it allocates a
 * zero-filled state, sets from_enc and to_enc, and calls
 * _generic_iconv_open; on failure it releases the state as _icv_close does
 * and returns ICV_OPEN_FAILED with errno as the failing step left it.  The
 * engine's shared entry points define the rest on top of it. */
ICV_EXPORT icv_open_fn _icv_open;
ICV_EXPORT icv_open_attr_fn _icv_open_attr;
ICV_EXPORT icv_iconv_fn _icv_iconv;
ICV_EXPORT icv_close_fn _icv_close;
ICV_EXPORT icv_iconvctl_fn _icv_iconvctl;
ICV_EXPORT icv_iconvstr_fn _icv_iconvstr;

/* The engine.  _generic_iconv_open receives a state as the pairing's open
 * leaves it; it creates both sides' private data and loads the plug-in.
 * Returns 1, or 0 when an init_udata failed (the state is then to be
 * closed).  It aborts when both from_wchar and to_wchar are set or a side
 * lacks the process-code operation its flag asks for. */
ICV_EXPORT int _generic_iconv_open(generic_iconv_state *st);
/* The conversion itself, with the arguments and results of _icv_iconv. */
ICV_EXPORT size_t _generic_iconv(generic_iconv_state *st, const char **inbuf, size_t *inbytesleft,
                                 char **outbuf, size_t *outbytesleft);
/* Frees the private data and unloads the plug-in; the state itself stays
 * the caller's to free. */
ICV_EXPORT void _generic_iconv_close(generic_iconv_state *st);

#ifdef __cplusplus
}
#endif

#endif
