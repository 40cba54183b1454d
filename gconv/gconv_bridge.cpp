// A gconv module of the C library that makes the UCS-4LE to EUC-KR module
// reachable through iconv(3) under a charset name of its own.  It converts
// from the C library's internal form, UCS-4 in host byte order (UCS-4LE on the
// little-endian hosts it is built for), by calling the module's entry points.
//
// It owns no conversion logic: every byte it writes comes from the module.
// What it adds is the C library's view of a conversion: no suffix stops at a
// character without counterpart, //IGNORE drops, //TRANSLIT transliterates,
// and every replaced or dropped character is counted as irreversible.
//
// It is only ever the last step of a chain: it refuses at open to convert
// out of its charset, and refuses a call as a middle step, which would need
// the C library's private means of calling the next step.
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

#include "generic_iconv.h"

#ifndef ICV_GCONV_MODULE_PATH
#error "ICV_GCONV_MODULE_PATH must name the module file"
#endif
#ifndef ICV_GCONV_CHARSET
#error "ICV_GCONV_CHARSET must name the charset"
#endif

static_assert(ICV_GCONV_MODULE_PATH[0] == '/',
              "the module is loaded from an absolute path, never one found by search");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the C library's internal form is UCS-4LE only on little-endian hosts");

#define GCONV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t UNIT = 4; // bytes of one character of the internal form
constexpr size_t FAILED = static_cast<size_t>(-1);
// The longest output of one character under the flags used here: a
// transliteration of 8 characters of 2 bytes each.
constexpr int MAX_OUTPUT_PER_CHAR = 16;

// The module's entry points, resolved once per process.
struct module_api {
  icv_open_attr_fn *open_attr;
  icv_iconv_fn *iconv;
  icv_close_fn *close;
  icv_iconvctl_fn *iconvctl;
};

pthread_mutex_t load_lock = PTHREAD_MUTEX_INITIALIZER;
module_api loaded_api;
std::atomic<bool> api_ready{false};

template <typename F> bool resolve(void *lib, const char *name, F *&fn) {
  fn = reinterpret_cast<F *>(dlsym(lib, name));
  return fn != nullptr;
}

// Loads the module from its fixed path on first use and keeps it for the
// life of the process.  This bridge is linked so that it is never unloaded,
// so the loaded entry points stay valid however often the C library releases
// and reloads it.  A failed load is tried again at the next open.
const module_api *load_module() {
  if (api_ready.load(std::memory_order_acquire))
    return &loaded_api;
  pthread_mutex_lock(&load_lock);
  if (!api_ready.load(std::memory_order_relaxed)) {
    int saved_errno = errno;
    void *lib = dlopen(ICV_GCONV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib != nullptr) {
      module_api api{};
      const auto *version = static_cast<const int *>(dlsym(lib, "_lib_version"));
      if (version != nullptr && *version == ICV_INTERFACE_VERSION &&
          resolve(lib, "_icv_open_attr", api.open_attr) && resolve(lib, "_icv_iconv", api.iconv) &&
          resolve(lib, "_icv_close", api.close) && resolve(lib, "_icv_iconvctl", api.iconvctl)) {
        loaded_api = api;
        api_ready.store(true, std::memory_order_release);
      } else {
        dlclose(lib);
      }
    }
    errno = saved_errno;
  }
  pthread_mutex_unlock(&load_lock);
  return api_ready.load(std::memory_order_acquire) ? &loaded_api : nullptr;
}

// Module conversions to lend to calls.  The C library gives a descriptor no
// destructor, so a module conversion cannot belong to a descriptor; instead
// each call borrows one and gives it back.  That is exact because, under the
// flags used here, a module conversion carries nothing from one call to the
// next: no hex restoration, no item table, and the UCS-4 byte order is fixed.
// The set is the process's, not a step's: with the C library's cache every
// descriptor gets a step of its own, and opening a module conversion, which
// loads the transliteration plug-in, costs far more than a short conversion.
constexpr size_t IDLE_SLOTS = 32;
std::atomic<void *> idle[IDLE_SLOTS];

void give_back(const module_api *api, void *cd) {
  for (auto &slot : idle) {
    void *expected = nullptr;
    if (slot.load(std::memory_order_relaxed) == nullptr &&
        slot.compare_exchange_strong(expected, cd, std::memory_order_release,
                                     std::memory_order_relaxed))
      return;
  }
  api->close(cd);
}

void *take_idle() {
  for (auto &slot : idle) {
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
void *borrow(const module_api *api) {
  for (;;) {
    void *cd = take_idle();
    if (cd == nullptr)
      cd = open_conversion(api);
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
// counterpart in [from, *in).  Finds the first of them by halving the range
// and converting its clean half again, and leaves *in at it and *out after
// the output of the characters before it.  The redone output fits, as it is a
// prefix of what the first pass wrote.
void stop_at_first_non_id(const module_api *api, void *cd, const unsigned char *from,
                          const unsigned char **in, unsigned char **out, unsigned char *out_end) {
  const unsigned char *lo = from;
  const unsigned char *hi = *in;
  unsigned char *o = *out;
  while (static_cast<size_t>(hi - lo) > UNIT) {
    const unsigned char *mid = lo + static_cast<size_t>(hi - lo) / (2 * UNIT) * UNIT;
    const unsigned char *p = lo;
    unsigned char *q = o;
    pass half = run(api, cd, 0, &p, mid, &q, out_end);
    if (half.err == 0 && half.non_id == 0 && p == mid) {
      lo = mid;
      o = q;
    } else {
      hi = mid;
    }
  }
  *in = lo;
  *out = o;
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

bool names_charset(const char *name) {
  static const char ours[] = ICV_GCONV_CHARSET "//";
  return name != nullptr && strcasecmp(name, ours) == 0;
}

} // namespace

GCONV_EXPORT int gconv_init(struct __gconv_step *step) {
  if (step->__from_name == nullptr || strcasecmp(step->__from_name, "INTERNAL") != 0 ||
      !names_charset(step->__to_name))
    return __GCONV_NOCONV;
  const module_api *api = load_module();
  if (api == nullptr)
    return __GCONV_NOCONV;
  void *cd = take_idle();
  if (cd == nullptr)
    cd = open_conversion(api);
  if (cd == nullptr)
    return __GCONV_NOMEM;
  give_back(api, cd);
  step->__min_needed_from = UNIT;
  step->__max_needed_from = UNIT;
  step->__min_needed_to = 1;
  step->__max_needed_to = MAX_OUTPUT_PER_CHAR;
  step->__stateful = 0;
  return __GCONV_OK;
}

// The module and the idle conversions stay for the next step.
GCONV_EXPORT void gconv_end(struct __gconv_step *) {}

GCONV_EXPORT int gconv(struct __gconv_step *, struct __gconv_step_data *data,
                       const unsigned char **inptrp, const unsigned char *inend,
                       unsigned char **outbufstart, size_t *irreversible, int do_flush,
                       int /* consume_incomplete */) {
  // A middle step would have to call the next one, which the C library
  // reaches only through its private interfaces.
  if ((data->__flags & __GCONV_IS_LAST) == 0)
    return __GCONV_ILLEGAL_DESCRIPTOR;
  // gconv_init of this step has loaded the module; the step itself carries
  // nothing, as it is shared and the C library may set it up again.
  const module_api *api = load_module();
  if (api == nullptr)
    return __GCONV_ILLEGAL_DESCRIPTOR;
  unsigned char *out = outbufstart != nullptr ? *outbufstart : data->__outbuf;
  unsigned char *out_end = data->__outbufend;
  int saved_errno = errno;
  void *cd = borrow(api);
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
  give_back(api, cd);
  errno = saved_errno;
  if (outbufstart != nullptr)
    *outbufstart = out;
  else
    data->__outbuf = out;
  return status;
}
