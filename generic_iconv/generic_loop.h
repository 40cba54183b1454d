// The engine's per-character loop, written once as a template over where the
// two descriptors come from.  The engine itself instantiates it with the
// state's descriptors; a pairing may instantiate it with its own constant
// descriptors, so that the calls through them resolve at compile time and
// the character's whole life inlines.  The loop is the same either way.
#pragma once

#include <errno.h>

#include "generic_iconv.h"

namespace generic_engine {

constexpr size_t REPLACEMENT_INCS = 128; // the per-character output area
constexpr size_t UCS4_AREA = 8;          // UCS-4 form of one character
constexpr uint32_t UNHEX_BITS = CONV_UNHEX_ILLEGAL | CONV_UNHEX_NON_ID;

// The caller's four pointers as the hex restoration moves them.
struct cursor {
  const unsigned char *in;
  size_t inleft;
  unsigned char *out;
  size_t outleft;
};

enum class unhex_outcome { restored, held, failed, none };

// The slower paths of the loop, shared by every instantiation.
void output_incs(generic_iconv_state *st, const uint32_t *incs, size_t n, unsigned char **out,
                 size_t *outleft);
bool handle_illegal_into(generic_iconv_state *st, const unsigned char *chr, size_t consumed,
                         uint32_t *rep, size_t *rep_len);
size_t handle_non_id(generic_iconv_state *st, const unsigned char *chr, size_t consumed,
                     const uint32_t *ucs4, size_t ucs4_len, uint32_t *rep);

// An illegal character: false for a stop, otherwise its replacement is in
// rep with rep_len bytes.
inline bool handle_illegal(generic_iconv_state *st, const unsigned char *chr, size_t consumed,
                           uint32_t *rep, size_t &rep_len) {
  size_t len = 0;
  bool go_on = handle_illegal_into(st, chr, consumed, rep, &len);
  rep_len = len;
  return go_on;
}
int compose_read(generic_iconv_state *st, const unsigned char *in, size_t inleft, uint32_t *inc);
unhex_outcome unhex(generic_iconv_state *st, cursor &cur);

// Descriptors as the state names them, with every optional hook honoured.
struct state_descs {
  static constexpr bool hooks = true;
  static bool same(const generic_iconv_state *st) { return st->from_enc == st->to_enc; }
  static const encoding_desc *from(const generic_iconv_state *st) { return st->from_enc; }
  static const encoding_desc *to(const generic_iconv_state *st) { return st->to_enc; }
};

// A pairing's own constant descriptors, for states that carry none of the
// optional hooks (no process code, no item table, no direct converter).
template <const encoding_desc *From, const encoding_desc *To> struct fixed_descs {
  static constexpr bool hooks = false;
  static constexpr bool same_v = From == To;
  static constexpr bool same(const generic_iconv_state *) { return same_v; }
  static const encoding_desc *from(const generic_iconv_state *) { return From; }
  static const encoding_desc *to(const generic_iconv_state *) { return To; }
};

// The caller's four arguments, passed on by reference: the loop reads them
// at entry and writes them at the end, and keeps its registers for the
// characters in between.
struct call_args {
  const char **inbuf;
  size_t *inbytesleft;
  char **outbuf;
  size_t *outbytesleft;
};

// A pairing's specialised loop, offered to the engine for states whose
// descriptors are the pairing's own and which carry no hooks.
struct pairing_loop {
  const encoding_desc *from_enc;
  const encoding_desc *to_enc;
  size_t (*convert)(generic_iconv_state *st, const call_args &args);
};

inline bool has_hooks(const generic_iconv_state *st) {
  return st->from_wchar || st->to_wchar || st->comp_table != NULL || st->inc_to_inc != NULL;
}

// A conversion call with input: checkpoint, read, convert, output, commit,
// character by character.  The caller has refused a null state and sent
// calls without input to the flush.
template <class D> size_t convert_loop(generic_iconv_state *st, const call_args &args) {
  st->non_id_count = 0;
  st->err = 0;
  errno = 0;

  const encoding_desc *const from = D::from(st);
  const encoding_desc *const to = D::to(st);
  const bool from_wchar = D::hooks && st->from_wchar;
  const bool to_wchar = D::hooks && st->to_wchar;
  const bool compose = D::hooks && st->comp_table != NULL && st->comp_kind == GENERIC_COMP_ON_INPUT;
  const bool expand =
      D::hooks && st->comp_table != NULL && st->comp_kind == GENERIC_EXPAND_ON_OUTPUT;
  const generic_inc_to_inc_fn inc_to_inc = D::hooks ? st->inc_to_inc : NULL;

  // The caller's pointers live in locals for the call and are written back
  // at every way out.
  const unsigned char *in = reinterpret_cast<const unsigned char *>(*args.inbuf);
  size_t inleft = *args.inbytesleft;
  unsigned char *out = reinterpret_cast<unsigned char *>(*args.outbuf);
  size_t outleft = *args.outbytesleft;

  uint32_t rep[REPLACEMENT_INCS];
  uint32_t ucs4[UCS4_AREA];
  // Characters held from an earlier call did not fit: the call fails as it
  // stands, without going back to a checkpoint.
  bool held_no_room = false;

  while (inleft != 0 && outleft != 0) {
    // A pairing's policy may offer a bulk converter: it takes a prefix of
    // the input that this body would convert in exactly one way, and the
    // loop then starts over with the character it stopped before.
    if constexpr (requires { &D::bulk; }) {
      cursor moved{in, inleft, out, outleft};
      if (D::bulk(st, moved)) {
        in = moved.in;
        inleft = moved.inleft;
        out = moved.out;
        outleft = moved.outleft;
        continue;
      }
    }

    if (from->save_udata)
      from->save_udata(st->from_enc_udata);

    if (st->flags & UNHEX_BITS) {
      // Only this path needs the cursor in memory; the hot path keeps it
      // in registers.
      cursor moved{in, inleft, out, outleft};
      unhex_outcome o = unhex(st, moved);
      in = moved.in;
      inleft = moved.inleft;
      out = moved.out;
      outleft = moved.outleft;
      if (o == unhex_outcome::restored)
        continue;
      if (o == unhex_outcome::held)
        break;
      if (o == unhex_outcome::failed) {
        held_no_room = true;
        break;
      }
    }

    uint32_t inc = 0;
    int consumed;
    if (compose)
      consumed = compose_read(st, in, inleft, &inc);
    else if (from_wchar)
      consumed = from->read_wchar(st, in, inleft, &inc);
    else
      consumed = from->read_char(st, in, inleft, &inc);
    size_t nbytes = consumed > 0 ? static_cast<size_t>(consumed) : 0;

    size_t rep_len = 0;
    if (__builtin_expect(st->err != 0, 0)) {
      const bool cut_short = st->err == EINVAL && st->via_iconvstr;
      if (st->err != EILSEQ && !cut_short)
        break;
      if (!handle_illegal(st, in, nbytes, rep, rep_len))
        break;
      // A cut-short final character goes with its replacement.
      if (cut_short)
        nbytes = inleft;
    } else if (__builtin_expect(inc == 0, 0)) {
      rep_len = 0;
      if (!st->via_iconvstr) {
        rep[0] = 0;
        rep_len = sizeof(uint32_t);
      } else if (!(st->flags & CONV_SKIP_NUL)) {
        break;
      }
    } else if (__builtin_expect(inc == GENERIC_NO_CHAR_INC, 0)) {
      in += nbytes;
      inleft -= nbytes;
      continue;
    } else if (D::same(st)) {
      rep[0] = inc;
      rep_len = sizeof(uint32_t);
    } else if (inc_to_inc != NULL) {
      int r = inc_to_inc(rep, inc);
      if (r == -1) {
        if (!handle_illegal(st, in, nbytes, rep, rep_len))
          break;
      } else if (r == 0) {
        size_t ucs4_len = 0;
        if (from->inc_to_ucs4(ucs4, &ucs4_len, inc) <= 0)
          ucs4_len = 0;
        rep_len = handle_non_id(st, in, nbytes, ucs4, ucs4_len, rep);
      } else {
        rep_len = sizeof(uint32_t);
      }
    } else {
      size_t ucs4_len = 0;
      if (__builtin_expect(from->inc_to_ucs4(ucs4, &ucs4_len, inc) <= 0, 0)) {
        if (!handle_illegal(st, in, nbytes, rep, rep_len))
          break;
      } else {
        int r = to->ucs4_to_inc(rep, ucs4, ucs4_len);
        if (__builtin_expect(r > 0, 1))
          rep_len = static_cast<size_t>(r);
        else
          rep_len = handle_non_id(st, in, nbytes, ucs4, ucs4_len, rep);
      }
    }

    if (__builtin_expect(rep_len == sizeof(uint32_t) && !expand && !to->save_udata, 1)) {
      // One inc, nothing to expand and no checkpoint to take: the output
      // step reduces to one write, which either fits or leaves no trace.
      int r = to_wchar ? to->output_wchar(st, rep[0], out, outleft)
                       : to->output_char(st, rep[0], out, outleft);
      if (__builtin_expect(r > 0, 1)) {
        out += r;
        outleft -= static_cast<size_t>(r);
      } else {
        if (to->restore_udata)
          to->restore_udata(st->to_enc_udata);
        if (st->err == E2BIG)
          break;
      }
    } else {
      // Through copies, so that the pointer and room themselves never
      // need an address and stay in registers.
      unsigned char *o = out;
      size_t ol = outleft;
      output_incs(st, rep, rep_len / sizeof(uint32_t), &o, &ol);
      out = o;
      outleft = ol;
      if (st->err == E2BIG)
        break;
    }
    st->char_bytes_len = 0;
    in += nbytes;
    inleft -= nbytes;
  }

  *args.inbuf = reinterpret_cast<const char *>(in);
  *args.inbytesleft = inleft;
  *args.outbuf = reinterpret_cast<char *>(out);
  *args.outbytesleft = outleft;

  if (__builtin_expect(held_no_room, 0)) {
    errno = E2BIG;
    return static_cast<size_t>(-1);
  }
  if (st->err != 0) {
    if (from->restore_udata)
      from->restore_udata(st->from_enc_udata);
    errno = st->err;
    return static_cast<size_t>(-1);
  }
  if (inleft != 0 && outleft == 0) {
    st->err = E2BIG;
    errno = E2BIG;
    return static_cast<size_t>(-1);
  }
  return st->non_id_count;
}

} // namespace generic_engine

// Supplied by the module's pairing.
extern const generic_engine::pairing_loop generic_pairing;
