// SPDX-License-Identifier: MIT
// A gconv module of the C library that makes the module files converting
// to and from EUC-KR reachable through iconv(3) under a charset name of its
// own.  It converts between the C library's internal form, UCS-4 in host
// byte order (UCS-4LE on the little-endian hosts it is built for), and the
// charset by calling the modules' entry points.
//
// Each direction is a row of a small table: the module file that converts
// it, loaded from an absolute path fixed at build time.  A direction whose
// module this build lacks does not exist: opening it fails with EINVAL.
//
// It owns no conversion logic: every byte it writes comes from a module.
// What it adds is the C library's view of a conversion: no suffix stops at a
// character without counterpart or at illegal input, //IGNORE drops,
// //TRANSLIT transliterates, and every replaced or dropped character is
// counted as irreversible.
//
// Into the charset it is only ever the last step of a chain.  Out of it, it
// is mostly the first, and passes its output on to the next step.
#include <dlfcn.h>
#include <errno.h>
#include <gconv.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>

#include "first_non_id.h"
#include "generic_iconv.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
// The C library sets a step up (gconv_init included) and hands it to the
// descriptors of other threads under a lock of its own, which the thread
// sanitizer cannot see; these tell it of that order.
#define ICV_STEP_SET_UP(step) __tsan_release(step)
#define ICV_STEP_USED(step) __tsan_acquire(step)
#else
#define ICV_STEP_SET_UP(step) ((void)(step))
#define ICV_STEP_USED(step) ((void)(step))
#endif

#ifndef ICV_GCONV_ENCODE_MODULE_PATH
#error "ICV_GCONV_ENCODE_MODULE_PATH must name the module file that converts into the charset"
#endif
#ifndef ICV_GCONV_DECODE_MODULE_PATH
#error "ICV_GCONV_DECODE_MODULE_PATH must name the module file that converts out of it, or be empty"
#endif
#ifndef ICV_GCONV_CHARSET
#error "ICV_GCONV_CHARSET must name the charset"
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the C library's internal form is UCS-4LE only on little-endian hosts");

#define GCONV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t UNIT = 4; // bytes of one character of the internal form
constexpr size_t FAILED = static_cast<size_t>(-1);
// The longest output of one character under the flags used here: a
// transliteration of 8 characters of 2 bytes each.
constexpr int MAX_OUTPUT_PER_CHAR = 16;

// The directions, one row each.
struct direction {
  bool decodes;            // out of the charset, into the internal form
  const char *module_path; // empty when this build has no module for it
};
constexpr direction directions[] = {
    {false, ICV_GCONV_ENCODE_MODULE_PATH},
    {true, ICV_GCONV_DECODE_MODULE_PATH},
};
constexpr size_t DIRECTIONS = sizeof directions / sizeof directions[0];

constexpr bool loaded_by_absolute_path(size_t k) {
  return k == DIRECTIONS || ((directions[k].module_path[0] == '/' ||
                              (directions[k].module_path[0] == '\0' && directions[k].decodes)) &&
                             loaded_by_absolute_path(k + 1));
}
static_assert(loaded_by_absolute_path(0),
              "a module is loaded from an absolute path, never one found by search");

// The module's entry points, resolved once per process.
struct module_api {
  icv_open_attr_fn *open_attr;
  icv_iconv_fn *iconv;
  icv_close_fn *close;
  icv_iconvctl_fn *iconvctl;
};

// Module conversions to lend to calls, described below.
constexpr size_t IDLE_SLOTS = 32;
struct alignas(64) idle_slot {
  std::atomic<void *> cd;
};

// What the bridge has of one direction at run time.
struct loaded_direction {
  module_api api;
  std::atomic<bool> ready;
  idle_slot idle[IDLE_SLOTS];
};

pthread_mutex_t load_lock = PTHREAD_MUTEX_INITIALIZER;
loaded_direction loaded[DIRECTIONS];

template <typename F> bool resolve(void *lib, const char *name, F *&fn) {
  fn = reinterpret_cast<F *>(dlsym(lib, name));
  return fn != nullptr;
}

// Loads the module of direction k from its fixed path on first use and keeps
// it for the life of the process.  This bridge is linked so that it is never
// unloaded, so the loaded entry points stay valid however often the C
// library releases and reloads it.  A failed load is tried again at the next
// open.
[[gnu::noinline]] const module_api *load_module_now(size_t k) {
  loaded_direction &d = loaded[k];
  pthread_mutex_lock(&load_lock);
  if (!d.ready.load(std::memory_order_relaxed)) {
    int saved_errno = errno;
    void *lib = dlopen(directions[k].module_path, RTLD_NOW | RTLD_LOCAL);
    if (lib != nullptr) {
      module_api api{};
      const auto *version = static_cast<const int *>(dlsym(lib, "_lib_version"));
      if (version != nullptr && *version == ICV_INTERFACE_VERSION &&
          resolve(lib, "_icv_open_attr", api.open_attr) && resolve(lib, "_icv_iconv", api.iconv) &&
          resolve(lib, "_icv_close", api.close) && resolve(lib, "_icv_iconvctl", api.iconvctl)) {
        d.api = api;
        d.ready.store(true, std::memory_order_release);
      } else {
        dlclose(lib);
      }
    }
    errno = saved_errno;
  }
  pthread_mutex_unlock(&load_lock);
  return d.ready.load(std::memory_order_acquire) ? &d.api : nullptr;
}

// The loaded module, which every call after the first open finds at once.
inline const module_api *load_module(size_t k) {
  if (loaded[k].ready.load(std::memory_order_acquire))
    return &loaded[k].api;
  return load_module_now(k);
}

// Module conversions to lend to calls, a set per direction.  The C library
// gives a descriptor no destructor, so a module conversion cannot belong to a
// descriptor; instead each call borrows one and gives it back.  That is
// exact because, under the flags used here, a module conversion carries
// nothing from one call to the next: no hex restoration, and the UCS-4 byte
// order is fixed.  Out of the charset, what the module holds at the end of a
// call (the start of an eight-byte form) is taken out of it and kept in the
// descriptor's state instead.  The sets are the process's, not a step's:
// with the C library's cache every descriptor gets a step of its own, and
// opening a module conversion, which loads the transliteration plug-in,
// costs far more than a short conversion.
//
// Each slot has a cache line of its own, and a thread starts its search at
// a slot chosen by its identity: threads converting at the same time then
// take and give back on lines of their own instead of fighting over the
// first one, which made eight threads slower together than one alone.

// The slot at which the calling thread starts its searches.  Thread
// descriptors lie at least a page apart, so the bits above the page offset
// tell threads apart; the multiplication spreads them over the slots.
size_t first_slot() {
  auto self = static_cast<uint64_t>(pthread_self());
  return static_cast<size_t>(((self >> 12) * 0x9E3779B97F4A7C15u) >> 32) % IDLE_SLOTS;
}

void give_back(loaded_direction &d, void *cd, size_t first) {
  for (size_t k = 0; k < IDLE_SLOTS; k++) {
    std::atomic<void *> &slot = d.idle[(first + k) % IDLE_SLOTS].cd;
    void *expected = nullptr;
    if (slot.load(std::memory_order_relaxed) == nullptr &&
        slot.compare_exchange_strong(expected, cd, std::memory_order_release,
                                     std::memory_order_relaxed))
      return;
  }
  d.api.close(cd);
}

[[gnu::always_inline]] inline void *take_idle(loaded_direction &d, size_t first) {
  for (size_t k = 0; k < IDLE_SLOTS; k++) {
    std::atomic<void *> &slot = d.idle[(first + k) % IDLE_SLOTS].cd;
    if (slot.load(std::memory_order_relaxed) == nullptr)
      continue;
    void *cd = slot.exchange(nullptr, std::memory_order_acquire);
    if (cd != nullptr)
      return cd;
  }
  return nullptr;
}

void *open_conversion(const module_api *api) {
  int saved_errno = errno;
  void *cd = api->open_attr(0, nullptr);
  errno = saved_errno;
  return cd == ICV_OPEN_FAILED ? nullptr : cd;
}

// Conversions are closed only while all the slots are full, so once
// gconv_init has made one there is always one, idle or lent out; a call that
// cannot open another (out of memory) waits for one to come back.
[[gnu::always_inline]] inline void *borrow(loaded_direction &d, size_t first) {
  for (;;) {
    void *cd = take_idle(d, first);
    if (cd == nullptr)
      cd = open_conversion(&d.api);
    if (cd != nullptr)
      return cd;
    sched_yield();
  }
}

// The outcome of one module call.
struct pass {
  int err;       // 0, or the errno of a failed call
  size_t non_id; // source bytes of characters without counterpart met
};

// One module call over [*in, in_end) into [*out, out_end) with the given
// behaviour bits; advances *in and *out as the module did.  The module's
// count of characters without counterpart is read from its state, where it
// stays after a failed call too.
pass run(const module_api *api, void *cd, uint32_t flags, const unsigned char **in,
         const unsigned char *in_end, unsigned char **out, unsigned char *out_end) {
  int word = static_cast<int>(flags);
  api->iconvctl(cd, ICVCTL_SET_FLAGS, &word);
  const char *ip = reinterpret_cast<const char *>(*in);
  size_t il = static_cast<size_t>(in_end - *in);
  char *op = reinterpret_cast<char *>(*out);
  size_t ol = static_cast<size_t>(out_end - *out);
  errno = 0;
  size_t r = api->iconv(cd, &ip, &il, &op, &ol);
  pass p{r == FAILED ? errno : 0, static_cast<generic_iconv_state *>(cd)->non_id_count};
  *in = reinterpret_cast<const unsigned char *>(ip);
  *out = reinterpret_cast<unsigned char *>(op);
  return p;
}

// Whether the character at in has no counterpart: converted alone into a
// scratch area, it is counted.
bool lacks_counterpart(const module_api *api, void *cd, const unsigned char *in,
                       const unsigned char *in_end) {
  if (static_cast<size_t>(in_end - in) < UNIT)
    return false;
  unsigned char scratch[MAX_OUTPUT_PER_CHAR * 2];
  unsigned char *o = scratch;
  return run(api, cd, 0, &in, in + UNIT, &o, scratch + sizeof scratch).non_id != 0;
}

// What a descriptor asked for, from the C library's flags.
struct request {
  bool ignore;   // //IGNORE or -c
  bool translit; // //TRANSLIT
};

// A first pass without behaviour bits wrote "?" for each character without
// counterpart in [from, *in).  Finds the first of them with the search icv
// shares, converting prefixes of the range again, and leaves *in at it and
// *out after the output of the characters before it.  The redone output
// fits, as it is a prefix of what the first pass wrote.
void stop_at_first_non_id(const module_api *api, void *cd, const unsigned char *from,
                          const unsigned char **in, unsigned char **out, unsigned char *out_end) {
  unsigned char *const out_start = *out;
  unsigned char *q = out_start;
  const size_t at = icv::first_non_id(static_cast<size_t>(*in - from), [&](size_t n) {
    const unsigned char *p = from;
    q = out_start;
    const pass r = run(api, cd, 0, &p, from + n, &q, out_end);
    return icv::prefix_pass{static_cast<size_t>(p - from), r.non_id};
  });
  *in = from + at;
  *out = q;
}

// Converts [*in, in_end) into [*out, out_end) on the module conversion cd and
// returns the C library's status; *lost grows by the characters replaced or
// dropped.  As the C library's own converters do, a call that dropped
// something under //IGNORE still reports illegal input once it has converted
// all it could, so that iconv(3) and iconv(1) give the same results as with
// them.
int convert(const module_api *api, void *cd, request req, const unsigned char **in,
            const unsigned char *in_end, unsigned char **out, unsigned char *out_end,
            size_t *lost) {
  uint32_t flags = req.translit ? CONV_TRANSLIT : req.ignore ? CONV_DISCARD_NON_ID : 0;
  bool strict = !req.ignore && !req.translit;
  bool dropped = false;
  for (;;) {
    const unsigned char *start = *in;
    unsigned char *out_start = *out;
    pass p = run(api, cd, flags, in, in_end, out, out_end);
    // A character whose replacement did not fit was counted, but it stays in
    // the input and is counted again by the next call.  When the room ran out
    // exactly instead, the character at *in was never read.
    if (p.err == E2BIG && *out != out_end && p.non_id != 0 &&
        lacks_counterpart(api, cd, *in, in_end))
      p.non_id -= UNIT;
    if (p.non_id != 0 && strict) {
      *out = out_start;
      stop_at_first_non_id(api, cd, start, in, out, out_end);
      return __GCONV_ILLEGAL_INPUT;
    }
    *lost += p.non_id / UNIT;
    dropped = dropped || (req.ignore && !req.translit && p.non_id != 0);
    switch (p.err) {
    case 0:
      return dropped ? __GCONV_ILLEGAL_INPUT : __GCONV_EMPTY_INPUT;
    case E2BIG:
      return __GCONV_FULL_OUTPUT;
    case EINVAL:
      return __GCONV_INCOMPLETE_INPUT;
    case EILSEQ:
      break;
    default:
      return __GCONV_ILLEGAL_INPUT;
    }
    // An illegal value (a surrogate, U+FFFE, U+FFFF): stop, or have the
    // module replace it with "?" or drop it, alone.
    if (strict || static_cast<size_t>(in_end - *in) < UNIT)
      return __GCONV_ILLEGAL_INPUT;
    uint32_t illegal = req.translit ? CONV_REPLACE_ILLEGAL : CONV_DISCARD_ILLEGAL;
    pass q = run(api, cd, illegal, in, *in + UNIT, out, out_end);
    if (q.err == E2BIG)
      return __GCONV_FULL_OUTPUT;
    if (q.err != 0)
      return __GCONV_ILLEGAL_INPUT;
    ++*lost;
    dropped = dropped || !req.translit;
    if (*in == in_end)
      return dropped ? __GCONV_ILLEGAL_INPUT : __GCONV_EMPTY_INPUT;
  }
}

// Out of the charset.  The module holds values only at the end of its input:
// the start of an eight-byte form, which the next bytes may complete.  Each
// held value was read from one two-byte code, the last bytes the call
// consumed.  They are kept in the descriptor's state and put back in front
// of the next call's input, or written as the characters they are at the
// end of the text.
constexpr size_t CODE_BYTES = 2;
constexpr size_t MAX_HELD = 3 * CODE_BYTES; // the filler, an initial and a medial

struct held_bytes {
  size_t len = 0;
  unsigned char b[MAX_HELD] = {};
};

static_assert(sizeof(__mbstate_t) >= 1 + MAX_HELD, "the held bytes fit in the state");

held_bytes load_held(const __mbstate_t *state) {
  unsigned char raw[sizeof *state];
  memcpy(raw, state, sizeof raw);
  held_bytes h;
  h.len = raw[0] <= MAX_HELD ? raw[0] : 0;
  memcpy(h.b, raw + 1, MAX_HELD);
  return h;
}

void store_held(__mbstate_t *state, const held_bytes &h) {
  unsigned char raw[sizeof *state] = {};
  raw[0] = static_cast<unsigned char>(h.len);
  memcpy(raw + 1, h.b, h.len);
  memcpy(state, raw, sizeof raw);
}

// The input bytes the module holds after a call: flushed into a scratch
// area, each held value comes out as one character.  The flush also leaves
// the module conversion clean for its next borrower.  SIZE_MAX when more is
// held than one form can be.
size_t held_input(const module_api *api, void *cd) {
  unsigned char scratch[(MAX_HELD / CODE_BYTES + 1) * UNIT];
  char *op = reinterpret_cast<char *>(scratch);
  size_t ol = sizeof scratch;
  if (api->iconv(cd, nullptr, nullptr, &op, &ol) == FAILED)
    return SIZE_MAX;
  size_t held = (sizeof scratch - ol) / UNIT * CODE_BYTES;
  return held <= MAX_HELD ? held : SIZE_MAX;
}

// Converts [*in, in_end) out of the charset into [*out, out_end), after the
// bytes *pending held from the previous call, and returns the C library's
// status; *pending becomes what is held at the end.  Illegal input stops the
// conversion, or under //IGNORE is dropped one sequence at a time and counted
// in *lost, the call then reporting illegal input once it has converted all
// it could, as the C library's own decoders do.
int decode(const module_api *api, void *cd, bool ignore, held_bytes *pending,
           const unsigned char **in, const unsigned char *in_end, unsigned char **out,
           unsigned char *out_end, size_t *lost) {
  if (pending->len != 0) {
    // The held bytes and the first of the input, converted together: a form
    // begun in the held bytes ends in the scratch area.
    unsigned char scratch[16];
    const size_t n = pending->len;
    const size_t avail = static_cast<size_t>(in_end - *in);
    const size_t k = avail < sizeof scratch - n ? avail : sizeof scratch - n;
    memcpy(scratch, pending->b, n);
    memcpy(scratch + n, *in, k);
    const unsigned char *p = scratch;
    pass r = run(api, cd, 0, &p, scratch + n + k, out, out_end);
    const size_t c = static_cast<size_t>(p - scratch);
    if (r.err == 0 || r.err == EINVAL) {
      const size_t h = held_input(api, cd);
      if (h == SIZE_MAX || c < n || c < h)
        return __GCONV_ILLEGAL_INPUT;
      if (k == avail) {
        // All the input is in the scratch area: hold again what the
        // module holds, wherever it came from.
        held_bytes again;
        again.len = h;
        memcpy(again.b, scratch + c - h, h);
        *pending = again;
        *in += c - n;
        return r.err == EINVAL ? __GCONV_INCOMPLETE_INPUT : __GCONV_EMPTY_INPUT;
      }
      // More input follows: what the module holds lies in it, and is read
      // again from there.
      if (c - h < n)
        return __GCONV_ILLEGAL_INPUT;
      *in += c - h - n;
      pending->len = 0;
    } else {
      const size_t h = held_input(api, cd);
      if (h != 0)
        return __GCONV_ILLEGAL_INPUT;
      if (c < n) {
        // Only part of the held bytes was written.
        memmove(pending->b, pending->b + c, n - c);
        pending->len = n - c;
        return r.err == E2BIG ? __GCONV_FULL_OUTPUT : __GCONV_ILLEGAL_INPUT;
      }
      *in += c - n;
      pending->len = 0;
      if (r.err == E2BIG)
        return __GCONV_FULL_OUTPUT;
    }
  }
  bool dropped = false;
  for (;;) {
    const unsigned char *start = *in;
    pass r = run(api, cd, 0, in, in_end, out, out_end);
    const size_t h = held_input(api, cd);
    if (h == SIZE_MAX || h > static_cast<size_t>(*in - start))
      return __GCONV_ILLEGAL_INPUT;
    if (r.err == 0 || r.err == EINVAL) {
      pending->len = h;
      memcpy(pending->b, *in - h, h);
      if (r.err == EINVAL)
        return __GCONV_INCOMPLETE_INPUT;
      return dropped ? __GCONV_ILLEGAL_INPUT : __GCONV_EMPTY_INPUT;
    }
    *in -= h; // nothing is held after a call stopped early, but be exact
    if (r.err == E2BIG)
      return __GCONV_FULL_OUTPUT;
    if (r.err != EILSEQ || !ignore)
      return __GCONV_ILLEGAL_INPUT;
    // Drop the illegal sequence at *in: the shortest stretch from which the
    // module drops it, a byte or a code.
    const unsigned char *at = *in;
    for (size_t w = 1; w <= CODE_BYTES && *in == at && w <= static_cast<size_t>(in_end - at);
         w++) {
      pass q = run(api, cd, CONV_DISCARD_ILLEGAL, in, at + w, out, out_end);
      *in -= held_input(api, cd) == 0 ? 0 : static_cast<size_t>(*in - at);
      if (q.err == E2BIG && *in == at)
        return __GCONV_FULL_OUTPUT;
    }
    if (*in == at)
      return __GCONV_ILLEGAL_INPUT;
    ++*lost;
    dropped = true;
    if (*in == in_end)
      return __GCONV_ILLEGAL_INPUT;
  }
}

bool names_charset(const char *name) {
  static const char ours[] = ICV_GCONV_CHARSET "//";
  return name != nullptr && strcasecmp(name, ours) == 0;
}

bool names_internal(const char *name) {
  return name != nullptr && strcasecmp(name, "INTERNAL") == 0;
}

// The row of the direction a step converts, or null.
const direction *find_direction(const __gconv_step *step) {
  bool decodes;
  if (names_internal(step->__from_name) && names_charset(step->__to_name))
    decodes = false;
  else if (names_charset(step->__from_name) && names_internal(step->__to_name))
    decodes = true;
  else
    return nullptr;
  for (const direction &d : directions)
    if (d.decodes == decodes)
      return &d;
  return nullptr;
}

// The row of a step that gconv_init accepted.  It accepts only the two pairs
// of names, whose first letters differ, so the first letter of the source
// tells them apart, and the step itself carries nothing of the bridge's.
static_assert(ICV_GCONV_CHARSET[0] != 'I' && ICV_GCONV_CHARSET[0] != 'i',
              "the charset's name does not begin as INTERNAL does");

size_t index_of(const __gconv_step *step) {
  const bool decodes = step->__from_name[0] != 'I' && step->__from_name[0] != 'i';
  size_t k = 0;
  while (k + 1 < DIRECTIONS && directions[k].decodes != decodes)
    k++;
  return k;
}

// Into the charset, as the last step.
[[gnu::always_inline]] inline int encode_step(size_t k, __gconv_step_data *data, const unsigned char **inptrp,
                const unsigned char *inend, unsigned char **outbufstart, size_t *irreversible,
                int do_flush) {
  loaded_direction &d = loaded[k];
  const module_api *api = &d.api;
  unsigned char *out = outbufstart != nullptr ? *outbufstart : data->__outbuf;
  unsigned char *out_end = data->__outbufend;
  size_t first = first_slot();
  void *cd = borrow(d, first);
  int status;
  if (do_flush != 0) {
    // 1: end the text into the output; 2: reset without output.
    status = __GCONV_OK;
    if (do_flush == 1 && out != nullptr) {
      char *op = reinterpret_cast<char *>(out);
      size_t ol = static_cast<size_t>(out_end - out);
      if (api->iconv(cd, nullptr, nullptr, &op, &ol) == FAILED)
        status = __GCONV_FULL_OUTPUT;
      out = reinterpret_cast<unsigned char *>(op);
    } else {
      api->iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    memset(data->__statep, 0, sizeof *data->__statep);
  } else {
    size_t lost = 0;
    request req{(data->__flags & __GCONV_IGNORE_ERRORS) != 0,
                (data->__flags & __GCONV_TRANSLIT) != 0};
    status = convert(api, cd, req, inptrp, inend, &out, out_end, &lost);
    if (irreversible != nullptr)
      *irreversible += lost;
    ++data->__invocation_counter;
  }
  give_back(d, cd, first);
  if (outbufstart != nullptr)
    *outbufstart = out;
  else
    data->__outbuf = out;
  return status;
}

// The held bytes written as the characters they are, at the end of the text:
// one code at a time, each the character it is, so that a room of one
// character takes them in as many calls.  What did not fit stays held.
int write_held(const module_api *api, void *cd, held_bytes *pending, unsigned char **out,
               unsigned char *out_end) {
  while (pending->len != 0) {
    const size_t n = pending->len < CODE_BYTES ? pending->len : CODE_BYTES;
    const unsigned char *p = pending->b;
    unsigned char *o = *out;
    pass r = run(api, cd, 0, &p, pending->b + n, &o, out_end);
    char *op = reinterpret_cast<char *>(o);
    size_t ol = static_cast<size_t>(out_end - o);
    if (r.err != 0 || p != pending->b + n ||
        api->iconv(cd, nullptr, nullptr, &op, &ol) == FAILED) {
      // A reset without an output area keeps what the module holds, which
      // would reach the next borrower's text: flush it away instead.
      held_input(api, cd);
      return __GCONV_FULL_OUTPUT;
    }
    *out = reinterpret_cast<unsigned char *>(op);
    pending->len -= n;
    memmove(pending->b, pending->b + n, pending->len);
  }
  return __GCONV_OK;
}

// The conversion function of the step after this one.  A built-in step's
// is stored as it is.  A step loaded from a file stores it in a form only
// the C library can read; its function is then looked up in that file,
// which the C library has loaded from an absolute path: dlopen with
// RTLD_NOLOAD finds it among the loaded objects and never loads anything.
// The look-up is made at each call, as the C library may unload the file
// once the step is released.
__gconv_fct next_function(const __gconv_step *next_step) {
  if (next_step->__shlib_handle == nullptr)
    return next_step->__fct;
  const char *file = next_step->__modname;
  if (file == nullptr || file[0] != '/')
    return nullptr;
  int saved_errno = errno;
  void *lib = dlopen(file, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  __gconv_fct fct = nullptr;
  if (lib != nullptr) {
    fct = reinterpret_cast<__gconv_fct>(dlsym(lib, "gconv"));
    // The C library holds the file for as long as the step is in use.
    dlclose(lib);
  }
  errno = saved_errno;
  return fct;
}

// Out of the charset, as the last step or before another step, which it
// calls as the C library's own modules do: the
// output goes through this step's buffer to the next step, and when that one
// takes only part of it, the conversion is done again up to that point.
int decode_step(size_t k, __gconv_step *step, __gconv_step_data *data,
                const unsigned char **inptrp, const unsigned char *inend,
                unsigned char **outbufstart, size_t *irreversible, int do_flush,
                int consume_incomplete) {
  loaded_direction &d = loaded[k];
  const module_api *api = &d.api;
  const bool last = outbufstart != nullptr || (data->__flags & __GCONV_IS_LAST) != 0;
  __gconv_step *next_step = step + 1;
  __gconv_step_data *next_data = data + 1;
  __gconv_fct next = nullptr;
  if (!last) {
    next = next_function(next_step);
    if (next == nullptr)
      return __GCONV_ILLEGAL_DESCRIPTOR;
  }
  // What the next step did not take is given back by converting again.
  auto pass_on = [&](unsigned char *from, unsigned char *to, const unsigned char **taken) {
    *taken = from;
    return next(next_step, next_data, taken, to, nullptr, irreversible, 0, consume_incomplete);
  };

  size_t first = first_slot();
  void *cd = borrow(d, first);
  held_bytes pending = load_held(data->__statep);
  int status;
  if (do_flush != 0) {
    status = __GCONV_OK;
    if (do_flush == 1) {
      unsigned char *out = outbufstart != nullptr ? *outbufstart : data->__outbuf;
      unsigned char *start = out;
      const held_bytes before = pending;
      status = write_held(api, cd, &pending, &out, data->__outbufend);
      if (last) {
        if (outbufstart != nullptr)
          *outbufstart = out;
        else
          data->__outbuf = out;
      } else if (status == __GCONV_OK || out > start) {
        // What was written goes on even when the rest did not fit.
        if (out > start) {
          const unsigned char *taken;
          int result = pass_on(start, out, &taken);
          if (result != __GCONV_EMPTY_INPUT) {
            // Each held code was written as one character: what the next
            // step did not take is held for the next flush.
            size_t written = static_cast<size_t>(taken - start) / UNIT * CODE_BYTES;
            if (written < before.len) {
              pending.len = before.len - written;
              memcpy(pending.b, before.b + written, pending.len);
            }
            status = result;
          }
        }
        if (status == __GCONV_OK)
          status = next(next_step, next_data, nullptr, nullptr, nullptr, irreversible, 1,
                        consume_incomplete);
      }
    } else {
      pending.len = 0;
      if (!last)
        status = next(next_step, next_data, nullptr, nullptr, nullptr, irreversible, do_flush,
                      consume_incomplete);
    }
    store_held(data->__statep, pending);
    give_back(d, cd, first);
    return status;
  }

  const bool ignore = (data->__flags & __GCONV_IGNORE_ERRORS) != 0;
  unsigned char *out = outbufstart != nullptr ? *outbufstart : data->__outbuf;
  for (;;) {
    const unsigned char *round_in = *inptrp;
    const held_bytes round_pending = pending;
    unsigned char *round_out = out;
    // Before a last step, no more than its room can take: what it does not
    // take would only be converted again, and a caller with a small room
    // would have the rest of the text converted at every call.
    unsigned char *round_end = data->__outbufend;
    if (!last && (next_data->__flags & __GCONV_IS_LAST) != 0 && next_step->__min_needed_to > 0) {
      size_t room = static_cast<size_t>(next_data->__outbufend - next_data->__outbuf);
      size_t chars = room / static_cast<size_t>(next_step->__min_needed_to) + 1;
      if (chars < static_cast<size_t>(round_end - out) / UNIT)
        round_end = out + chars * UNIT;
    }
    size_t lost = 0;
    status = decode(api, cd, ignore, &pending, inptrp, inend, &out, round_end, &lost);
    ++data->__invocation_counter;
    if (last) {
      *irreversible += lost;
      break;
    }
    if (out > round_out) {
      const unsigned char *taken;
      int result = pass_on(round_out, out, &taken);
      if (result != __GCONV_EMPTY_INPUT) {
        if (taken != out) {
          // Convert again from the start of the round, with no more room
          // than the next step took.
          *inptrp = round_in;
          pending = round_pending;
          out = round_out;
          lost = 0;
          decode(api, cd, ignore, &pending, inptrp, inend, &out,
                 const_cast<unsigned char *>(taken), &lost);
        }
        status = result;
      } else if (status == __GCONV_FULL_OUTPUT) {
        status = __GCONV_OK;
      }
    }
    *irreversible += lost;
    if (status != __GCONV_OK)
      break;
    out = data->__outbuf;
  }
  store_held(data->__statep, pending);
  give_back(d, cd, first);
  if (outbufstart != nullptr)
    *outbufstart = out;
  else if (last)
    data->__outbuf = out;
  return status;
}

} // namespace

GCONV_EXPORT int gconv_init(struct __gconv_step *step) {
  const direction *dir = find_direction(step);
  if (dir == nullptr)
    return __GCONV_NOCONV;
  if (dir->module_path[0] == '\0') {
    // A direction this build has no module for: the C library reports
    // EINVAL, and iconv(1) names the charset it cannot convert from.
    errno = EINVAL;
    return __GCONV_NOCONV;
  }
  const size_t k = static_cast<size_t>(dir - directions);
  const module_api *api = load_module(k);
  if (api == nullptr)
    return __GCONV_NOCONV;
  size_t first = first_slot();
  void *cd = take_idle(loaded[k], first);
  if (cd == nullptr)
    cd = open_conversion(api);
  if (cd == nullptr)
    return __GCONV_NOMEM;
  give_back(loaded[k], cd, first);
  if (dir->decodes) {
    // A character is read from 1 to 8 bytes (the eight-byte form).  Held
    // values are released one character at a time, so a character needs
    // one unit of room; the C library sizes the buffer between this step and
    // the next by it, and a larger one would only be converted again when
    // the next step's room is smaller.
    step->__min_needed_from = 1;
    step->__max_needed_from = 8;
    step->__min_needed_to = UNIT;
    step->__max_needed_to = UNIT;
    step->__stateful = 1;
  } else {
    step->__min_needed_from = UNIT;
    step->__max_needed_from = UNIT;
    step->__min_needed_to = 1;
    step->__max_needed_to = MAX_OUTPUT_PER_CHAR;
    step->__stateful = 0;
  }
  ICV_STEP_SET_UP(step);
  return __GCONV_OK;
}

// The modules and the idle conversions stay for the next step.
GCONV_EXPORT void gconv_end(struct __gconv_step *) {}

GCONV_EXPORT int gconv(struct __gconv_step *step, struct __gconv_step_data *data,
                       const unsigned char **inptrp, const unsigned char *inend,
                       unsigned char **outbufstart, size_t *irreversible, int do_flush,
                       int consume_incomplete) {
  ICV_STEP_USED(step);
  const size_t k = index_of(step);
  const direction *dir = &directions[k];
  // gconv_init of this step has loaded the module.
  if (load_module(k) == nullptr)
    return __GCONV_ILLEGAL_DESCRIPTOR;
  size_t ignored = 0;
  if (irreversible == nullptr)
    irreversible = &ignored;
  int saved_errno = errno;
  int status;
  if (dir->decodes) {
    status = decode_step(k, step, data, inptrp, inend, outbufstart, irreversible, do_flush,
                         consume_incomplete);
  } else if ((data->__flags & __GCONV_IS_LAST) == 0) {
    // A middle step would have to call the next one, which the C library
    // reaches only through its private interfaces.
    status = __GCONV_ILLEGAL_DESCRIPTOR;
  } else {
    status = encode_step(k, data, inptrp, inend, outbufstart, irreversible, do_flush);
  }
  errno = saved_errno;
  return status;
}
