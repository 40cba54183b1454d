// SPDX-License-Identifier: MIT
// The engine's internal interface and its per-character loop, written once
// as a template over where the two descriptors come from.  The engine
// itself instantiates it with the state's descriptors; a pairing may
// instantiate it with its own constant descriptors, so that the calls
// through them resolve at compile time and the character's whole life
// inlines, and hand that instance to the engine when it opens.  The loop is
// the same either way.
#pragma once

#include <errno.h>

#include "generic_iconv.h"

namespace generic_engine {

constexpr size_t REPLACEMENT_INCS = 128; // the per-character output area
constexpr size_t UCS4_AREA = 8;          // UCS-4 form of one character
constexpr uint32_t UNHEX_BITS = CONV_UNHEX_ILLEGAL | CONV_UNHEX_NON_ID;

// A hex sequence: the four values of the prefix, then two hex digits that
// spell one byte.
constexpr size_t HEX_PREFIX_LEN = 4;
constexpr size_t HEX_DIGITS_LEN = 2;
constexpr size_t HEX_SEQ_LEN = HEX_PREFIX_LEN + HEX_DIGITS_LEN;
static_assert(sizeof(generic_iconv_state::hex_seq_buf) == HEX_SEQ_LEN * sizeof(uint32_t),
              "the state gathers one whole hex sequence");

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
int compose_read(generic_iconv_state *st, const unsigned char *in, size_t inleft, uint32_t *inc,
                 size_t *held_used);
void drop_held(generic_iconv_state *st, size_t n);
unhex_outcome unhex(generic_iconv_state *st, cursor &cur);

// An illegal character: false for a stop, otherwise its replacement is in
// rep with rep_len bytes.
inline bool handle_illegal(generic_iconv_state *st, const unsigned char *chr, size_t consumed,
                           uint32_t *rep, size_t &rep_len) {
  size_t len = 0;
  bool go_on = handle_illegal_into(st, chr, consumed, rep, &len);
  rep_len = len;
  return go_on;
}

// Descriptors as the state names them, with every optional hook honoured.
struct state_descs {
  static constexpr bool hooks = true;
  static constexpr bool composes = true;
  static bool same(const generic_iconv_state *st) { return st->from_enc == st->to_enc; }
  static const encoding_desc *from(const generic_iconv_state *st) { return st->from_enc; }
  static const encoding_desc *to(const generic_iconv_state *st) { return st->to_enc; }
};

// A pairing's own constant descriptors, for states that carry none of the
// optional hooks (no process code, no item table, no direct converter), or
// with Composes only the pairing's own item table for composition on input.
template <const encoding_desc *From, const encoding_desc *To, bool Composes = false>
struct fixed_descs {
  static constexpr bool hooks = false;
  static constexpr bool composes = Composes;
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

// A pairing's specialised loop, for states whose descriptors are the
// pairing's own and which carry no hooks.
struct pairing_loop {
  const encoding_desc *from_enc;
  const encoding_desc *to_enc;
  size_t (*convert)(generic_iconv_state *st, const call_args &args);
  // The item table for composition on input that the loop reads, or none;
  // the pairing's open installs it on every state.
  const comp_entry *comp_table;
  size_t comp_len;
  int comp_kind;
  // Characters of a hex sequence held from an earlier call that the next
  // call's input breaks: true, they are looked at again as starts of a
  // sequence, from the second on, as within one call; false, they all go
  // out as text and the next character is not looked at as a start.
  bool rescan_held_hex = false;
};

// A pairing's _icv_open: allocates a zero-filled state with the loop's two
// descriptors and item table, makes the loop the engine's for such states
// and opens the state with _generic_iconv_open.  The handle, or ICV_OPEN_FAILED with
// errno set and nothing left behind.  Every open of a module passes the
// same record.
void *open_pairing(const pairing_loop &loop);

// Whether the state needs a hook that the pairing's loop does not honour:
// only the composition by the pairing's own table, own_table, is its own.
inline bool has_hooks(const generic_iconv_state *st, const comp_entry *own_table = NULL) {
  const bool own_composition = st->comp_table == own_table &&
                               (st->comp_kind & ~GENERIC_COMP_SORTED) == GENERIC_COMP_ON_INPUT;
  return st->from_wchar || st->to_wchar || (st->comp_table != NULL && !own_composition) ||
         st->inc_to_inc != NULL;
}

// What one call takes from the state once: the hooks in use.  Under a
// policy without hooks every member is a constant false or null.
struct call_hooks {
  bool from_wchar;
  bool to_wchar;
  bool compose;
  bool expand;
  generic_inc_to_inc_fn inc_to_inc;
  // A sorted item table for composition: the values its first and last
  // entries begin with bound the characters that may begin a composition.
  bool sorted;
  uint32_t table_first;
  uint32_t table_last;
};

template <class D>
[[gnu::always_inline]] inline call_hooks hooks_of(const generic_iconv_state *st) {
  const bool compose = D::composes && st->comp_table != NULL &&
                       (st->comp_kind & ~GENERIC_COMP_SORTED) == GENERIC_COMP_ON_INPUT;
  const bool sorted = compose && (st->comp_kind & GENERIC_COMP_SORTED) != 0 && st->comp_len != 0;
  return {D::hooks && st->from_wchar,
          D::hooks && st->to_wchar,
          compose,
          D::hooks && st->comp_table != NULL && st->comp_kind == GENERIC_EXPAND_ON_OUTPUT,
          D::hooks ? st->inc_to_inc : NULL,
          sorted,
          sorted ? st->comp_table[0].seq[0] : 0,
          sorted ? st->comp_table[st->comp_len - 1].seq[0] : 0};
}

// What the conversion of one character asks of the loop.
enum class step_kind : unsigned char {
  emit_one, // output the one target inc of the step, then commit
  emit,     // output the replacement area, then commit the character
  skip,     // commit the character without output: its bytes write nothing
  stop,     // end the call before the character; err tells why, 0 for a NUL
};

struct step {
  step_kind kind;
  size_t in_len;    // source bytes the character occupies
  size_t rep_len;   // bytes of target incs in the replacement area (emit)
  uint32_t inc = 0; // the target inc (emit_one): most characters make one, kept
                    // out of the area so that it stays in a register
};

// Hex restoration at the input position.  Only this path needs the cursor
// in memory; the hot path keeps it in registers.
[[gnu::always_inline]] inline unhex_outcome unhex_at(generic_iconv_state *st,
                                                     const unsigned char *&in, size_t &inleft,
                                                     unsigned char *&out, size_t &outleft) {
  cursor moved{in, inleft, out, outleft};
  const unhex_outcome o = unhex(st, moved);
  in = moved.in;
  inleft = moved.inleft;
  out = moved.out;
  outleft = moved.outleft;
  return o;
}

// Reads one source character; returns the bytes it occupies, err and *inc
// as the reader leaves them, and in *held_used how many values held for a
// composition it uses, which leave the state when it is committed.
[[gnu::always_inline]] inline int read_step(generic_iconv_state *st, const encoding_desc *from,
                                            const call_hooks &h, const unsigned char *in,
                                            size_t inleft, uint32_t *inc, size_t *held_used) {
  *held_used = 0;
  if (h.compose && (st->comp_buf_len != 0 || !h.sorted))
    return compose_read(st, in, inleft, inc, held_used);
  const int consumed =
      h.from_wchar ? from->read_wchar(st, in, inleft, inc) : from->read_char(st, in, inleft, inc);
  // With nothing held, a character that no entry of a sorted table begins
  // with goes on alone, as the composition read would decide; any other is
  // read again from the character's checkpoint.
  if (h.sorted && st->err == 0 && *inc >= h.table_first && *inc <= h.table_last &&
      *inc != GENERIC_NO_CHAR_INC) {
    if (from->restore_udata)
      from->restore_udata(st->from_enc_udata);
    return compose_read(st, in, inleft, inc, held_used);
  }
  return consumed;
}

// Carries one read character over into target incs in rep, or decides
// that it writes nothing or stops the call.
template <class D>
[[gnu::always_inline]] inline step convert_step(generic_iconv_state *st, const encoding_desc *from,
                                                const encoding_desc *to, const call_hooks &h,
                                                const unsigned char *in, size_t inleft,
                                                uint32_t inc, int consumed, uint32_t *rep) {
  constexpr size_t ONE_INC = sizeof(uint32_t);
  const size_t nbytes = consumed > 0 ? static_cast<size_t>(consumed) : 0;
  size_t rep_len = 0;
  if (__builtin_expect(st->err != 0, 0)) {
    const bool cut_short = st->err == EINVAL && st->via_iconvstr;
    if (st->err != EILSEQ && !cut_short)
      return {step_kind::stop, 0, 0};
    if (!handle_illegal(st, in, nbytes, rep, rep_len))
      return {step_kind::stop, 0, 0};
    // A cut-short final character goes with its replacement.
    return {step_kind::emit, cut_short ? inleft : nbytes, rep_len};
  }
  if (__builtin_expect(inc == 0, 0)) {
    if (!st->via_iconvstr) {
      // Rare: through the area, so as not to join the common path.
      rep[0] = 0;
      return {step_kind::emit, nbytes, ONE_INC};
    }
    if (!(st->flags & CONV_SKIP_NUL))
      return {step_kind::stop, 0, 0};
    return {step_kind::emit, nbytes, 0};
  }
  if (__builtin_expect(inc == GENERIC_NO_CHAR_INC, 0))
    return {step_kind::skip, nbytes, 0};
  if (D::same(st))
    return {step_kind::emit_one, nbytes, ONE_INC, inc};
  uint32_t ucs4[UCS4_AREA];
  size_t ucs4_len = 0;
  if (h.inc_to_inc != NULL) {
    const int r = h.inc_to_inc(rep, inc);
    if (r == -1) {
      if (!handle_illegal(st, in, nbytes, rep, rep_len))
        return {step_kind::stop, 0, 0};
      return {step_kind::emit, nbytes, rep_len};
    }
    if (r == 0) {
      if (from->inc_to_ucs4(ucs4, &ucs4_len, inc) <= 0)
        ucs4_len = 0;
      return {step_kind::emit, nbytes, handle_non_id(st, in, nbytes, ucs4, ucs4_len, rep)};
    }
    return {step_kind::emit_one, nbytes, ONE_INC, rep[0]};
  }
  if (__builtin_expect(from->inc_to_ucs4(ucs4, &ucs4_len, inc) <= 0, 0)) {
    if (!handle_illegal(st, in, nbytes, rep, rep_len))
      return {step_kind::stop, 0, 0};
    return {step_kind::emit, nbytes, rep_len};
  }
  const int r = to->ucs4_to_inc(rep, ucs4, ucs4_len);
  if (__builtin_expect(r == static_cast<int>(ONE_INC), 1))
    return {step_kind::emit_one, nbytes, ONE_INC, rep[0]};
  if (r > 0)
    return {step_kind::emit, nbytes, static_cast<size_t>(r)};
  rep_len = handle_non_id(st, in, nbytes, ucs4, ucs4_len, rep);
  if (rep_len == ONE_INC)
    return {step_kind::emit_one, nbytes, ONE_INC, rep[0]};
  return {step_kind::emit, nbytes, rep_len};
}

// Writes the rep_len bytes of target incs in rep, all or nothing; false
// when the call must stop for lack of room.
[[gnu::always_inline]] inline bool output_step(generic_iconv_state *st, const uint32_t *rep,
                                               size_t rep_len, unsigned char *&out,
                                               size_t &outleft) {
  // Through copies, so that the pointer and room themselves never need an
  // address and stay in registers.
  unsigned char *o = out;
  size_t ol = outleft;
  output_incs(st, rep, rep_len / sizeof(uint32_t), &o, &ol);
  out = o;
  outleft = ol;
  return st->err != E2BIG;
}

// Writes one target inc, all or nothing, as output_step does.
[[gnu::always_inline]] inline bool output_one(generic_iconv_state *st, const encoding_desc *to,
                                              const call_hooks &h, uint32_t inc, uint32_t *rep,
                                              unsigned char *&out, size_t &outleft) {
  if (__builtin_expect(h.expand || to->save_udata, 0)) {
    rep[0] = inc;
    return output_step(st, rep, 1 * sizeof(uint32_t), out, outleft);
  }
  // Nothing to expand and no checkpoint to take: the output step reduces
  // to one write, which either fits or leaves no trace.
  const int r =
      h.to_wchar ? to->output_wchar(st, inc, out, outleft) : to->output_char(st, inc, out, outleft);
  if (__builtin_expect(r > 0, 1)) {
    out += r;
    outleft -= static_cast<size_t>(r);
    return true;
  }
  if (to->restore_udata)
    to->restore_udata(st->to_enc_udata);
  return st->err != E2BIG;
}

// The one way out of a conversion call: writes the caller's pointers back
// and turns the status into the result and errno.  held_no_room: held
// characters did not fit, which fails the call as it stands, without going
// back to a checkpoint.
[[gnu::always_inline]] inline size_t end_call(generic_iconv_state *st, const encoding_desc *from,
                                              const call_args &args, const unsigned char *in,
                                              size_t inleft, unsigned char *out, size_t outleft,
                                              bool held_no_room) {
  *args.inbuf = reinterpret_cast<const char *>(in);
  *args.inbytesleft = inleft;
  *args.outbuf = reinterpret_cast<char *>(out);
  *args.outbytesleft = outleft;

  int status = 0;
  if (__builtin_expect(held_no_room, 0)) {
    status = E2BIG;
  } else if (st->err != 0) {
    if (from->restore_udata)
      from->restore_udata(st->from_enc_udata);
    status = st->err;
  } else if (inleft != 0 && outleft == 0) {
    st->err = E2BIG;
    status = E2BIG;
  }
  errno = status;
  return status != 0 ? static_cast<size_t>(-1) : st->non_id_count;
}

// A conversion call with input: checkpoint, read, convert, output, commit,
// character by character.  The caller has refused a null state and sent
// calls without input to the flush.
template <class D> size_t convert_loop(generic_iconv_state *st, const call_args &args) {
  st->non_id_count = 0;
  st->err = 0;

  const encoding_desc *const from = D::from(st);
  const encoding_desc *const to = D::to(st);
  const call_hooks h = hooks_of<D>(st);

  // The caller's pointers live in locals for the call.
  const unsigned char *in = reinterpret_cast<const unsigned char *>(*args.inbuf);
  size_t inleft = *args.inbytesleft;
  unsigned char *out = reinterpret_cast<unsigned char *>(*args.outbuf);
  size_t outleft = *args.outbytesleft;
  bool held_no_room = false;
  uint32_t rep[REPLACEMENT_INCS];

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

    // Checkpoint, and the hex restoration that may take the place of the
    // character.
    if (from->save_udata)
      from->save_udata(st->from_enc_udata);

    // Values held for a composition come before any hex sequence after them.
    if ((st->flags & UNHEX_BITS) && !(h.compose && st->comp_buf_len != 0)) {
      const unhex_outcome o = unhex_at(st, in, inleft, out, outleft);
      if (o == unhex_outcome::restored)
        continue;
      if (o == unhex_outcome::held)
        break;
      if (o == unhex_outcome::failed) {
        held_no_room = true;
        break;
      }
    }

    // Read, convert, output, commit.
    uint32_t inc = 0;
    size_t held_used = 0;
    const int consumed = read_step(st, from, h, in, inleft, &inc, &held_used);
    const step s = convert_step<D>(st, from, to, h, in, inleft, inc, consumed, rep);
    if (__builtin_expect(s.kind == step_kind::emit_one, 1)) {
      if (!output_one(st, to, h, s.inc, rep, out, outleft))
        break;
      st->char_bytes_len = 0;
    } else if (s.kind == step_kind::emit) {
      if (!output_step(st, rep, s.rep_len, out, outleft))
        break;
      st->char_bytes_len = 0;
    } else if (s.kind == step_kind::stop) {
      break;
    }
    if (held_used != 0)
      drop_held(st, held_used);
    in += s.in_len;
    inleft -= s.in_len;
  }
  return end_call(st, from, args, in, inleft, out, outleft, held_no_room);
}

} // namespace generic_engine
