// SPDX-License-Identifier: MIT
// Speed of the conversion modules against their peers and their limits.
//
// Contenders, run round-robin within each workload so that drifts of the
// machine fall on all of them alike, and reported as medians:
//   module        the installed module through its entry points (dlopen)
//   module+plugin the build-tree module, which finds its plug-in
//   glibc iconv   the system's iconv(3), UCS-4LE to EUC-KR
//   ICU           ucnv_convertEx from UTF-32LE to EUC-KR
//   iconv(3) bridge  the module through the system's iconv(3), given
//                 --gconv-path: the bridge's charset from UCS-4LE
//   bare loop     per character only the ASCII test or the table's binary
//                 search, then the bytes: the lower bound under the module's
//                 own rules, with the search as the lookup rule writes it and
//                 without a branch on the comparison (the faster one counts)
//   bare, 8 interleaved  the same searches for eight characters at once,
//                 beyond the per-character rule: what a run-at-a-time loop
//                 could reach
//   memcpy        a copy of the input: the memory-bandwidth limit
//   open floor    what every open must do at least: the state's calloc, the
//                 4-byte malloc of the UCS-4 private data and the attempt to
//                 load the plug-in, then their undoing
// The outputs of the module, the bare loops and the system converter are
// compared byte for byte before anything is timed.  Usage: see usage().
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "euckr.h"
#include "euckr_tables.h"
#include "generic_iconv.h"

#if ICV_BENCH_HAVE_ICONV
#include <iconv.h>
#endif
#if ICV_BENCH_HAVE_ICU
#include <unicode/ucnv.h>
#include <unicode/uversion.h>
#endif
#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

namespace {

// Output room of the streaming workload. It takes at most 2048 two-byte characters, so a long text
// needs many rounds, and every streaming contender uses this same size to keep their round counts
// alike.
constexpr size_t STREAM_ROOM = 4096;
// Length of a one-shot string: 256 bytes of UCS-4 in and, at two bytes per character, at most 128
// bytes of EUC-KR out. The buffer in the one-shot workload is sized from it.
constexpr size_t STRING_CHARS = 64;
// Open and close pairs in one timed run. The workload records it as its units, so the median is
// divided by it to give ns/call.
constexpr size_t OPEN_CLOSE_CALLS = 4000;
// Taken from the table itself, so that both searches below follow it when its size changes.
constexpr size_t TABLE_LEN = std::size(uni2euc_tbl);

// Raises the error as an exception. Inside run_workload it is caught and stored as the contender's
// failure text, so one contender that cannot run is left out while the others go on.
[[noreturn]] void fail(const std::string &what) { throw std::runtime_error(what); }

// Keeps the compiler from dropping work whose result the program never reads.
inline void escape(const void *p) { asm volatile("" : : "g"(p) : "memory"); }

using bytes = std::vector<unsigned char>;

// The contenders' conversions write the text's bytes and return their
// count; those given `keep` also hand it the whole output.

struct module_api {
  // Kept open for the rest of the process: the four pointers below point into the library, so
  // closing the handle would leave them dangling.
  void *handle = nullptr;
  icv_open_attr_fn *open_attr = nullptr;
  icv_iconv_fn *iconv = nullptr;
  icv_close_fn *close = nullptr;
  icv_iconvstr_fn *iconvstr = nullptr;

  // The result is inverted: a value means failure and holds the reason, nullopt means that all
  // four pointers are set. Callers therefore write `if (auto why = m.load(path))` for the error
  // case.
  std::optional<std::string> load(const std::string &path) {
    // RTLD_NOW binds every symbol here, so no lazy binding falls into a timed call. RTLD_LOCAL
    // keeps the equally named entry points of several loaded modules from resolving one another's
    // references.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
      return std::string(dlerror());
    open_attr = reinterpret_cast<decltype(open_attr)>(dlsym(handle, "_icv_open_attr"));
    iconv = reinterpret_cast<decltype(iconv)>(dlsym(handle, "_icv_iconv"));
    close = reinterpret_cast<decltype(close)>(dlsym(handle, "_icv_close"));
    iconvstr = reinterpret_cast<decltype(iconvstr)>(dlsym(handle, "_icv_iconvstr"));
    // The struct is only usable as a whole, since the workloads call the pointers without testing
    // them again.
    if (!open_attr || !iconv || !close || !iconvstr)
      return path + ": an entry point is missing";
    return std::nullopt;
  }
};

// Takes the number instead of reading errno, so that a caller can save errno, close its descriptor
// and only then build the message.
std::string errno_text(int e) {
  return std::string(strerror(e)) + " (errno " + std::to_string(e) + ")";
}

// Converts the whole text in one call, with the open and the close inside the measured work. cap
// must hold the complete output, since a full buffer (E2BIG) counts as a failure here, unlike in
// stream_through.
size_t module_convert(const module_api &m, const uint32_t *in, size_t n, unsigned char *out,
                      size_t cap) {
  void *cd = m.open_attr(0, nullptr);
  if (cd == ICV_OPEN_FAILED)
    fail("open failed: " + errno_text(errno));
  const char *ip = reinterpret_cast<const char *>(in);
  size_t il = n * 4;
  char *op = reinterpret_cast<char *>(out);
  size_t ol = cap;
  // The call with null input ends the conversion and lets the converter write whatever it still
  // holds. It runs only if the first call succeeded, so errno belongs to the call that failed.
  if (m.iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) ||
      m.iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) {
    // Saved before the close, which may change errno.
    int e = errno;
    // fail() throws, so the descriptor has to be closed first. The offset is what was consumed:
    // with n = 10 and 12 bytes left, 40 - 12 = 28, the start of the eighth character.
    m.close(cd);
    fail("conversion stopped at input byte offset " + std::to_string(n * 4 - il) + ": " +
         errno_text(e));
  }
  m.close(cd);
  // ol counts down from cap as output is written, so the difference is the number of bytes
  // produced by both calls.
  return cap - ol;
}

// Converts n characters through 4 KiB of output room at a time, ending
// with a flush, as a streaming caller does.  step(flush, &op, &ol) makes
// one call; *il is the input count it advances.
template <class Step> size_t stream_through(Step step, const size_t *il, size_t n, bytes *keep) {
  // One buffer serves all rounds and each round starts again at its beginning, so a round's bytes
  // must be taken out before the next one.
  unsigned char room[STREAM_ROOM];
  size_t total = 0;
  for (;;) {
    char *op = reinterpret_cast<char *>(room);
    size_t ol = sizeof room;
    // Decided before the step: the flush is a round of its own, made once the input count has
    // reached zero. An empty text goes straight to the flush.
    const bool flush = *il == 0;
    size_t r = step(flush, &op, &ol);
    // E2BIG is the ordinary end of a round whose room is full. If 3000 two-byte characters fill
    // the room exactly, the first call stops at 4096 bytes with E2BIG, the second writes 1904, and
    // the third is the flush.
    if (r == static_cast<size_t>(-1) && errno != E2BIG)
      fail("conversion stopped at input byte offset " + std::to_string(n * 4 - *il) + ": " +
           errno_text(errno));
    // Counted even after E2BIG, since the bytes written before the room ran out are valid output.
    const size_t got = sizeof room - ol;
    total += got;
    escape(room);
    if (keep)
      keep->insert(keep->end(), room, room + got);
    // A flush that itself ran out of room has to be repeated with an empty one, so only a
    // successful flush ends the loop.
    if (flush && r != static_cast<size_t>(-1))
      break;
  }
  return total;
}

// Streaming counterpart of module_convert: one descriptor lives through all rounds, because the
// converter's state has to carry over from one buffer to the next.
size_t module_stream(const module_api &m, const uint32_t *in, size_t n, bytes *keep) {
  void *cd = m.open_attr(0, nullptr);
  if (cd == ICV_OPEN_FAILED)
    fail("open failed: " + errno_text(errno));
  // Closes the descriptor on the normal return and also when stream_through throws. The message
  // has been built by then, so the close cannot disturb the errno it reports.
  struct closer {
    const module_api &m;
    void *cd;
    ~closer() { m.close(cd); }
  } close_at_end{m, cd};
  // The input position and count live outside the lambda, so each call resumes where the last one
  // stopped. stream_through watches il through the pointer it is given.
  const char *ip = reinterpret_cast<const char *>(in);
  size_t il = n * 4;
  return stream_through(
      [&](bool flush, char **op, size_t *ol) {
        return flush ? m.iconv(cd, nullptr, nullptr, op, ol) : m.iconv(cd, &ip, &il, op, ol);
      },
      &il, n, keep);
}

// The rule of the table lookup: lo and hi as signed indices, mid truncated.
inline bool rule_search(uint32_t key, uint32_t *value) {
  // Signed on purpose: a key below the first record drives hi to -1, which ends the loop, whereas
  // an unsigned hi would wrap to a huge index.
  long lo = 0;
  long hi = static_cast<long>(TABLE_LEN) - 1;
  while (lo <= hi) {
    // Both ends are inclusive and mid rounds down. With lo = 0 and hi = 9, mid is 4; a larger key
    // gives lo = 5 and then mid = 7. The table must be sorted by ascending key for the halving to
    // hold.
    long mid = lo + (hi - lo) / 2;
    uint32_t k = uni2euc_tbl[mid].key;
    if (key < k)
      hi = mid - 1;
    else if (key > k)
      lo = mid + 1;
    else {
      *value = uni2euc_tbl[mid].value;
      return true;
    }
  }
  // On a miss *value is left unset, so callers read it only after a true result.
  return false;
}

// The module's own lookup, inlined: the branch-free search, narrowed for
// hangul syllables to the records around the interpolated position.
inline bool branchless_search(uint32_t key, uint32_t *value) { return uni_to_ksx1001(key, value); }

// The bare loop: one ASCII test or one table search per character, and "?"
// where the table has no record.  out needs 2 bytes per character.
template <bool (*Search)(uint32_t, uint32_t *)>
size_t bare_convert(const uint32_t *in, size_t n, unsigned char *out) {
  // The length is found from the distance o has moved, since a character yields one byte or two
  // and the total is not known beforehand.
  unsigned char *o = out;
  for (size_t i = 0; i < n; i++) {
    uint32_t u = in[i];
    uint32_t code;
    // ASCII is written as it stands and never reaches the search, so the cost of a text depends on
    // its share of ASCII.
    if (u < 0x80) {
      *o++ = static_cast<unsigned char>(u);
    } else if (Search(u, &code)) {
      // The table's code goes out high byte first: 0xB0A1 becomes the bytes B0 A1.
      o[0] = static_cast<unsigned char>(code >> 8);
      o[1] = static_cast<unsigned char>(code);
      o += 2;
    } else {
      *o++ = '?';
    }
  }
  return static_cast<size_t>(o - out);
}

// The same searches, eight characters at a time: their loads overlap instead
// of waiting for one another.  Not a bound under the per-character rule, but
// what a loop that converts runs of characters could reach.
size_t bare_interleaved(const uint32_t *in, size_t n, unsigned char *out) {
  // Searches that run side by side. The loops over k are written against this constant, and texts
  // whose length is not a multiple of it leave a remainder for the tail below.
  constexpr size_t WIDTH = 8;
  unsigned char *o = out;
  size_t i = 0;
  for (; i + WIDTH <= n; i += WIDTH) {
    // For each of the eight characters, the first record of the range still in question. All eight
    // ranges have the same length at all times, so a single len describes them.
    const code_pair *base[WIDTH];
    for (size_t k = 0; k < WIDTH; k++)
      base[k] = uni2euc_tbl;
    // The number of rounds depends on the table's length alone, never on the characters, which
    // lets the eight searches advance in step. A range of 10 shrinks to 5, 3, 2 and 1.
    for (size_t len = TABLE_LEN; len > 1;) {
      const size_t half = len / 2;
      // Each search moves up by half if the record there is not above its character. In the end
      // base[k] is the last record whose key does not exceed the character, or the first record if
      // all of them do.
      for (size_t k = 0; k < WIDTH; k++)
        base[k] = base[k][half].key <= in[i + k] ? base[k] + half : base[k];
      // Subtracting half, instead of setting len to half, keeps the odd record in range: of 5
      // records, moving up by 2 leaves 3 to look at.
      len -= half;
    }
    // Writing is a separate pass in input order, because where a character's bytes go depends on
    // the lengths of those before it.
    for (size_t k = 0; k < WIDTH; k++) {
      // ASCII characters went through the search as well to keep the eight in step; their result
      // is ignored here. For the others the key must be compared once more, as the search ends at
      // a neighbouring record when there is no match.
      const uint32_t u = in[i + k];
      if (u < 0x80) {
        *o++ = static_cast<unsigned char>(u);
      } else if (base[k]->key == u) {
        o[0] = static_cast<unsigned char>(base[k]->value >> 8);
        o[1] = static_cast<unsigned char>(base[k]->value);
        o += 2;
      } else {
        *o++ = '?';
      }
    }
  }
  // The last n % 8 characters are converted one by one: for n = 20 the loop above handles 16 and
  // this call the remaining 4.
  o += bare_convert<branchless_search>(in + i, n - i, o);
  return static_cast<size_t>(o - out);
}

// The bare loop under the streaming rule: it writes into the small room and empties it whenever
// the next character might not fit. There is no descriptor and no flush, since the loop carries no
// state between characters.
template <bool (*Search)(uint32_t, uint32_t *)>
size_t bare_stream(const uint32_t *in, size_t n, bytes *keep) {
  unsigned char room[STREAM_ROOM];
  unsigned char *o = room;
  size_t total = 0;
  // Counts the round's bytes, hands them over if asked and rewinds o. It captures by reference, so
  // it acts on the loop's own variables.
  auto drain = [&] {
    const size_t got = static_cast<size_t>(o - room);
    total += got;
    escape(room);
    if (keep)
      keep->insert(keep->end(), room, o);
    o = room;
  };
  for (size_t i = 0; i < n; i++) {
    // Two bytes is the longest output of one character, so the test comes before the character is
    // looked at. With ASCII in the text a round may therefore end at 4095 bytes.
    if (room + sizeof room - o < 2)
      drain();
    uint32_t u = in[i];
    uint32_t code;
    if (u < 0x80) {
      *o++ = static_cast<unsigned char>(u);
    } else if (Search(u, &code)) {
      o[0] = static_cast<unsigned char>(code >> 8);
      o[1] = static_cast<unsigned char>(code);
      o += 2;
    } else {
      *o++ = '?';
    }
  }
  // Delivers the last, usually partial, round. Without it the bytes since the previous drain would
  // be missing from both the count and the kept output.
  drain();
  return total;
}

// Copies the input, not the output, so the amount is four bytes per character whatever the text
// holds. It goes through the same small room as the streaming converters.
size_t memcpy_stream(const uint32_t *in, size_t n) {
  unsigned char room[STREAM_ROOM];
  const auto *p = reinterpret_cast<const unsigned char *>(in);
  size_t left = n * 4;
  while (left != 0) {
    // The last piece is shorter when the input is not a multiple of the room.
    size_t k = std::min(left, sizeof room);
    memcpy(room, p, k);
    // Each piece overwrites the one before, so the compiler could otherwise drop the copies as
    // dead stores.
    escape(room);
    p += k;
    left -= k;
  }
  return n * 4;
}

// The least that an open and its close can cost: the same allocations as
// the module's open and the same attempt to load the plug-in.
void open_floor(const char *plugin_path) {
  void *st = calloc(1, sizeof(generic_iconv_state));
  void *word = malloc(sizeof(uint32_t));
  // Without these two the compiler may remove an allocation that is only freed again, and the
  // floor would come out too low.
  escape(st);
  escape(word);
  // A path that does not exist is an expected case: the failed search is then the cost being
  // measured, and only a successful load has something to close.
  void *lib = dlopen(plugin_path, RTLD_LAZY);
  if (lib != nullptr)
    dlclose(lib);
  free(word);
  free(st);
}

#if ICV_BENCH_HAVE_ICONV
// Owns one iconv descriptor, so that it is closed on every way out of the functions that use it,
// exceptions included.
struct glibc_cd {
  iconv_t cd;
  explicit glibc_cd(const char *to) : cd(iconv_open(to, "UCS-4LE")) {
    // The exception leaves the constructor, so the destructor does not run and the error value is
    // never passed to iconv_close.
    if (cd == reinterpret_cast<iconv_t>(-1))
      fail(std::string("iconv_open(\"") + to + "\", \"UCS-4LE\") failed: " + errno_text(errno));
  }
  ~glibc_cd() { iconv_close(cd); }
  // A copy would close the same descriptor a second time.
  glibc_cd(const glibc_cd &) = delete;
  glibc_cd &operator=(const glibc_cd &) = delete;
};

// Same shape as module_convert, with the open and close inside the measured work. The target name
// is a parameter because the plain converter, its //TRANSLIT form and the bridge's charset all run
// through here.
size_t glibc_convert(const char *to, const uint32_t *in, size_t n, unsigned char *out, size_t cap) {
  glibc_cd g(to);
  // iconv() declares its input as char ** although it only reads the text; the cast removes const
  // for that signature alone.
  char *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
  size_t il = n * 4;
  char *op = reinterpret_cast<char *>(out);
  size_t ol = cap;
  // As with the module, the flush follows only a successful conversion, and output that does not
  // fit is an error.
  if (iconv(g.cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) ||
      iconv(g.cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1))
    fail("conversion stopped at input byte offset " + std::to_string(n * 4 - il) + ": " +
         errno_text(errno));
  return cap - ol;
}

// Keeps one descriptor open through all rounds. The lambda picks the flush form or the converting
// form as stream_through tells it.
size_t glibc_stream(const char *to, const uint32_t *in, size_t n, bytes *keep) {
  glibc_cd g(to);
  char *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
  size_t il = n * 4;
  return stream_through(
      [&](bool flush, char **op, size_t *ol) {
        return flush ? iconv(g.cd, nullptr, nullptr, op, ol) : iconv(g.cd, &ip, &il, op, ol);
      },
      &il, n, keep);
}

// Converts one string of STRING_CHARS characters, opening and closing a descriptor each time, so
// the one-shot figure includes the cost of opening. Its signature is the one the one-shot workload
// calls directly.
size_t glibc_string(const uint32_t *in, unsigned char *out, size_t cap) {
  iconv_t cd = iconv_open("EUC-KR", "UCS-4LE");
  if (cd == reinterpret_cast<iconv_t>(-1))
    fail("iconv_open failed: " + errno_text(errno));
  char *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
  size_t il = STRING_CHARS * 4;
  char *op = reinterpret_cast<char *>(out);
  size_t ol = cap;
  // r carries the first failure through: the flush is tried only after a success, and the test
  // waits until the descriptor is closed.
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  if (r != static_cast<size_t>(-1))
    r = iconv(cd, nullptr, nullptr, &op, &ol);
  // iconv_close may overwrite errno, so the value is taken first; it is used only if r reports a
  // failure.
  int e = errno;
  iconv_close(cd);
  if (r == static_cast<size_t>(-1))
    fail("string conversion failed: " + errno_text(e));
  return cap - ol;
}
#endif

#if ICV_BENCH_HAVE_ICU
// The two converters that ucnv_convertEx needs: ICU converts from the source charset to UTF-16 and
// from there to the target.
struct icu_pair {
  UConverter *from = nullptr;
  UConverter *to = nullptr;
  icu_pair() {
    // One error code runs through all the calls. ICU functions return at once when it already
    // holds a failure, so a single test at the end covers both opens and the substitute.
    UErrorCode e = U_ZERO_ERROR;
    from = ucnv_open("UTF-32LE", &e);
    to = ucnv_open("EUC-KR", &e);
    if (U_SUCCESS(e))
      ucnv_setSubstChars(to, "?", 1, &e);
    if (U_FAILURE(e))
      fail(std::string("ucnv_open failed: ") + u_errorName(e));
  }
  ~icu_pair() {
    ucnv_close(from);
    ucnv_close(to);
  }
  // The struct closes both converters, so a copy would close them twice.
  icu_pair(const icu_pair &) = delete;
  icu_pair &operator=(const icu_pair &) = delete;
};

size_t icu_convert(const uint32_t *in, size_t n, unsigned char *out, size_t cap) {
  icu_pair c;
  // UTF-16 units on their way between the two converters. ICU refills it as often as needed, so
  // its size does not limit the text.
  UChar pivot[1024];
  // Read and write position in the pivot buffer; both at its start means that it is empty.
  UChar *ps = pivot, *pt = pivot;
  const char *ip = reinterpret_cast<const char *>(in);
  char *op = reinterpret_cast<char *>(out);
  UErrorCode e = U_ZERO_ERROR;
  // The two true arguments are reset and flush: the call starts from a clean state and is told
  // that the input is complete, since the whole text is given at once.
  ucnv_convertEx(c.to, c.from, &op, op + cap, &ip, ip + n * 4, pivot, &ps, &pt, pivot + 1024, true,
                 true, &e);
  // U_FAILURE covers an output buffer that is too small, so cap must hold everything here.
  // Warnings are not failures and pass.
  if (U_FAILURE(e))
    fail(std::string("ucnv_convertEx failed: ") + u_errorName(e));
  // ICU advances op past the last byte it wrote, so its distance from the start is the output
  // length.
  return static_cast<size_t>(op - reinterpret_cast<char *>(out));
}

// Streaming form with the same room as the others. It needs no separate flush round: every call is
// marked as having the final input, and the loop repeats only while the output overflows.
size_t icu_stream(const uint32_t *in, size_t n, bytes *keep) {
  icu_pair c;
  unsigned char room[STREAM_ROOM];
  UChar pivot[1024];
  // These outlive the rounds: when the room is full, characters already read may still wait in the
  // pivot, and the next call has to take them from there.
  UChar *ps = pivot, *pt = pivot;
  const char *ip = reinterpret_cast<const char *>(in);
  const char *const end = ip + n * 4;
  size_t total = 0;
  // first is passed as the reset argument. Resetting again in a later round would discard what the
  // converters and the pivot still hold.
  for (bool first = true;; first = false) {
    char *op = reinterpret_cast<char *>(room);
    // A fresh code each round, because the overflow of the previous round would make the next call
    // return without doing anything.
    UErrorCode e = U_ZERO_ERROR;
    ucnv_convertEx(c.to, c.from, &op, op + sizeof room, &ip, end, pivot, &ps, &pt, pivot + 1024,
                   first, true, &e);
    // An overflow only says that this room is full; its bytes are still counted and kept below.
    if (U_FAILURE(e) && e != U_BUFFER_OVERFLOW_ERROR)
      fail(std::string("ucnv_convertEx failed: ") + u_errorName(e));
    const size_t got = static_cast<size_t>(op - reinterpret_cast<char *>(room));
    total += got;
    escape(room);
    if (keep)
      keep->insert(keep->end(), room, room + got);
    // Anything but an overflow that gets here means the input is used up and written out.
    if (e != U_BUFFER_OVERFLOW_ERROR)
      break;
  }
  return total;
}

// Uses ucnv_convert, which opens and closes the converters by name within the call, so the cost of
// opening is included as it is in glibc_string.
size_t icu_string(const uint32_t *in, unsigned char *out, size_t cap) {
  UErrorCode e = U_ZERO_ERROR;
  // The lengths are int32_t in this interface, which the short strings and their small buffer fit
  // easily.
  int32_t len =
      ucnv_convert("EUC-KR", "UTF-32LE", reinterpret_cast<char *>(out), static_cast<int32_t>(cap),
                   reinterpret_cast<const char *>(in), STRING_CHARS * 4, &e);
  if (U_FAILURE(e))
    fail(std::string("ucnv_convert failed: ") + u_errorName(e));
  return static_cast<size_t>(len);
}

// The constructor and destructor of the pair are the measured work: two opens, the setting of the
// substitute and two closes.
void icu_open_close() {
  icu_pair c;
  escape(c.from);
}
#endif

// The other pairings: byte texts converted at once by the module of the
// pairing, the system converter and ICU, each between the two encodings
// named.

// The text in UTF-8.
bytes to_utf8(const std::vector<uint32_t> &text) {
  bytes b;
  // Three bytes cover every character up to U+FFFF, so only text with many characters beyond that
  // makes the vector grow.
  b.reserve(text.size() * 3);
  for (uint32_t u : text) {
    if (u < 0x80) {
      b.push_back(static_cast<unsigned char>(u));
    } else if (u < 0x800) {
      b.push_back(static_cast<unsigned char>(0xC0 | u >> 6));
      b.push_back(static_cast<unsigned char>(0x80 | (u & 0x3F)));
    } else if (u < 0x10000) {
      // The shifts bind tighter than & and |, so the top four bits join 0xE0 and the rest follow
      // in groups of six. U+AC00 becomes EA B0 80.
      b.push_back(static_cast<unsigned char>(0xE0 | u >> 12));
      b.push_back(static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F)));
      b.push_back(static_cast<unsigned char>(0x80 | (u & 0x3F)));
    } else {
      b.push_back(static_cast<unsigned char>(0xF0 | u >> 18));
      b.push_back(static_cast<unsigned char>(0x80 | (u >> 12 & 0x3F)));
      b.push_back(static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F)));
      b.push_back(static_cast<unsigned char>(0x80 | (u & 0x3F)));
    }
  }
  return b;
}

// Same steps as module_convert, but n is a count of bytes, not of characters, so the error offset
// is simply n - il.
size_t module_convert_bytes(const module_api &m, const unsigned char *in, size_t n,
                            unsigned char *out, size_t cap) {
  void *cd = m.open_attr(0, nullptr);
  if (cd == ICV_OPEN_FAILED)
    fail("open failed: " + errno_text(errno));
  const char *ip = reinterpret_cast<const char *>(in);
  size_t il = n;
  char *op = reinterpret_cast<char *>(out);
  size_t ol = cap;
  if (m.iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) ||
      m.iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) {
    int e = errno;
    m.close(cd);
    fail("conversion stopped at input byte offset " + std::to_string(n - il) + ": " +
         errno_text(e));
  }
  m.close(cd);
  return cap - ol;
}

#if ICV_BENCH_HAVE_ICONV
// Takes the charsets in the order from, to, while iconv_open wants the target first.
size_t glibc_convert_bytes(const char *from, const char *to, const unsigned char *in, size_t n,
                           unsigned char *out, size_t cap) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1))
    fail(std::string("iconv_open(\"") + to + "\", \"" + from + "\") failed: " + errno_text(errno));
  char *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
  size_t il = n;
  char *op = reinterpret_cast<char *>(out);
  size_t ol = cap;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  if (r != static_cast<size_t>(-1))
    r = iconv(cd, nullptr, nullptr, &op, &ol);
  // Saved ahead of iconv_close for the message below, which is built only after the descriptor is
  // closed.
  const int e = errno;
  iconv_close(cd);
  if (r == static_cast<size_t>(-1))
    fail("conversion stopped at input byte offset " + std::to_string(n - il) + ": " +
         errno_text(e));
  return cap - ol;
}
#endif

#if ICV_BENCH_HAVE_ICU
// Opens and closes its own converters on every run, so their cost is part of the figure as with
// the module and the system converter.
size_t icu_convert_bytes(const char *from, const char *to, const unsigned char *in, size_t n,
                         unsigned char *out, size_t cap) {
  UErrorCode e = U_ZERO_ERROR;
  UConverter *src = ucnv_open(from, &e);
  // ICU's name of UCS-4LE.
  UConverter *dst = ucnv_open(strcmp(to, "UCS-4LE") == 0 ? "UTF-32LE" : to, &e);
  // The substitute matters only when writing EUC-KR, where a character may have no counterpart.
  // "?" keeps the replacement the same as in icu_convert.
  if (U_SUCCESS(e) && strcmp(to, "EUC-KR") == 0)
    ucnv_setSubstChars(dst, "?", 1, &e);
  if (U_FAILURE(e)) {
    // Closed by hand before the exception. One of them may be null after a failed open, which
    // ucnv_close accepts.
    ucnv_close(src);
    ucnv_close(dst);
    fail(std::string("ucnv_open failed: ") + u_errorName(e));
  }
  UChar pivot[1024];
  UChar *ps = pivot, *pt = pivot;
  const char *ip = reinterpret_cast<const char *>(in);
  char *op = reinterpret_cast<char *>(out);
  ucnv_convertEx(dst, src, &op, op + cap, &ip, ip + n, pivot, &ps, &pt, pivot + 1024, true, true,
                 &e);
  // The error is in e, not in errno, so closing before testing it loses nothing.
  ucnv_close(src);
  ucnv_close(dst);
  if (U_FAILURE(e))
    fail(std::string("ucnv_convertEx failed: ") + u_errorName(e));
  return static_cast<size_t>(op - reinterpret_cast<char *>(out));
}
#endif

// The role decides how the summary uses a contender: module is the one being judged, the fastest
// peer and the fastest bare loop are what it is judged against, and a reference is excluded from
// both choices.
enum class role { module, peer, bare, reference };

struct contender {
  contender(std::string n, role k, bool plugin, std::function<size_t(bytes *)> r)
      : name(std::move(n)), kind(k), with_plugin(plugin), run(std::move(r)) {}
  // More than a label: find() and --contender match it exactly, and the output check picks the
  // loops to compare by the word "bare" in it.
  std::string name;
  role kind;
  // The summary makes one pass for each value, so a module with the plug-in is compared only with
  // a floor that loads it too.
  bool with_plugin;
  // Performs one complete run and returns its byte count. A null argument means a timed run, in
  // which no output is copied out.
  std::function<size_t(bytes *)> run;
  // Duration of each timed run as a whole; dividing by characters or calls is left to the reports.
  std::vector<double> ns;
  // Filled by the untimed first run and read only by the comparisons at the end. It stays empty
  // for contenders that produce no text, such as memcpy.
  bytes output;
  // Non-empty once a run has thrown; from then on the contender is skipped in the timing, the
  // ratios and the checks.
  std::string failure;
};

struct workload {
  workload(std::string n, std::string t) : name(std::move(n)), title(std::move(t)) {}
  std::string name;
  std::string title;
  bool per_call = false; // one-shot strings and open plus close: per call
  size_t units = 0;      // characters, or calls
  size_t chars = 0;      // characters converted in one run
  std::vector<contender> contenders;
  std::string check_note; // what the glibc comparison means here
  bool check_glibc = true;
};

// Takes a copy because sorting would destroy the run order in which the samples go to the JSON. v
// must not be empty. Nine samples give v[4]; four give the mean of v[1] and v[2].
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Also returns null for a contender that exists but failed, so a caller needs one test before
// using its samples or output. The pointer is valid only while the contender list stays unchanged.
contender *find(workload &w, const std::string &name) {
  for (auto &c : w.contenders)
    if (c.name == name && c.failure.empty())
      return &c;
  return nullptr;
}

void run_workload(workload &w, int reps) {
  // An untimed pass comes first. It collects the output for the comparisons, brings code and data
  // into memory and weeds out contenders that cannot run.
  for (auto &c : w.contenders) {
    try {
      c.output.clear();
      c.run(&c.output);
    } catch (const std::exception &e) {
      c.failure = e.what();
    }
  }
  const size_t n = w.contenders.size();
  for (int r = 0; r < reps; r++) {
    for (size_t k = 0; k < n; k++) {
      // The starting contender moves on by one each repetition, so none is always first: three
      // contenders run as 0 1 2, then 1 2 0, then 2 0 1.
      contender &c = w.contenders[(k + static_cast<size_t>(r)) % n];
      if (!c.failure.empty())
        continue;
      try {
        const auto t0 = std::chrono::steady_clock::now();
        // Null keeps the copying of the output out of the measured time.
        size_t written = c.run(nullptr);
        const auto t1 = std::chrono::steady_clock::now();
        escape(&written);
        c.ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
      } catch (const std::exception &e) {
        // Samples from earlier rounds remain in ns, but the failure text keeps them out of every
        // report.
        c.failure = e.what();
      }
    }
  }
}

// The first byte offset at which two outputs differ, or none.
std::optional<size_t> first_difference(const bytes &a, const bytes &b) {
  // Only the common length is compared byte by byte, so neither vector is read beyond its end.
  const size_t n = std::min(a.size(), b.size());
  auto m = std::mismatch(a.begin(), a.begin() + static_cast<long>(n), b.begin());
  if (m.first != a.begin() + static_cast<long>(n))
    return static_cast<size_t>(m.first - a.begin());
  // One output is the beginning of the other, so they part where the shorter one ends: 100 against
  // 104 equal bytes gives offset 100.
  if (a.size() != b.size())
    return n;
  return std::nullopt;
}

// ok is only ever lowered, never set back to true, so one flag can be passed through all the
// checks and tells at the end whether any of them failed.
std::string compare(const bytes &mine, const bytes &theirs, const char *what, bool &ok) {
  auto d = first_difference(mine, theirs);
  if (!d)
    return std::string("identical to ") + what + " (" + std::to_string(mine.size()) + " bytes)";
  ok = false;
  char buf[160];
  snprintf(buf, sizeof buf, "DIFFERS from %s at output byte offset %zu (%zu vs %zu bytes)", what,
           *d, mine.size(), theirs.size());
  return buf;
}

struct options {
  std::string module_path;
  std::string plugin_module_path;
  std::string utf8_module_path;       // UTF-8 to EUC-KR, if given
  std::string euckr_utf8_module_path; // EUC-KR to UTF-8, if given
  std::string euckr_ucs4_module_path; // EUC-KR to UCS-4LE, if given
  std::string plugin_path;
  // Path that the floor without plug-in tries to load. The default is meant to be absent, so that
  // the floor measures a failed attempt; main reports whether the file exists after all.
  std::string missing_plugin_path = "/nonexistent/cjkv_translit.so.1";
  std::string corpus_dir;
  std::vector<std::string> only_workloads;
  std::vector<std::string> only_contenders;
  std::string gconv_path; // where the iconv(3) bridge is, or empty
  std::string bridge_charset = "EUC-KR-ICV";
  int reps = 9;
  std::string json_path; // where the results go as JSON, if anywhere
};

// Leaves with status 2, which sets a wrong command line apart from the status 1 of a failed load
// or of differing outputs.
[[noreturn]] void usage(const char *why) {
  fprintf(stderr,
          "%s\nusage: icv_bench --module SO --corpus DIR [--plugin-module SO --plugin SO]\n"
          "                 [--utf8-module SO] [--euckr-utf8-module SO] [--euckr-ucs4-module SO]\n"
          "                 [--missing-plugin PATH] [--reps N] [--only WORKLOAD]...\n"
          "                 [--contender NAME]... [--json FILE]\n"
          "                 [--gconv-path DIR [--bridge-charset NAME]]\n",
          why);
  exit(2);
}

options parse(int argc, char **argv) {
  options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Takes the argument after the option and advances i with it, so the loop does not read the
    // value as an option of its own.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc)
        usage((a + " needs a value").c_str());
      return argv[++i];
    };
    if (a == "--module")
      o.module_path = value();
    else if (a == "--utf8-module")
      o.utf8_module_path = value();
    else if (a == "--euckr-utf8-module")
      o.euckr_utf8_module_path = value();
    else if (a == "--euckr-ucs4-module")
      o.euckr_ucs4_module_path = value();
    else if (a == "--plugin-module")
      o.plugin_module_path = value();
    else if (a == "--plugin")
      o.plugin_path = value();
    else if (a == "--missing-plugin")
      o.missing_plugin_path = value();
    else if (a == "--corpus")
      o.corpus_dir = value();
    else if (a == "--only")
      o.only_workloads.push_back(value());
    else if (a == "--contender")
      o.only_contenders.push_back(value());
    else if (a == "--json")
      o.json_path = value();
    else if (a == "--gconv-path")
      o.gconv_path = value();
    else if (a == "--bridge-charset")
      o.bridge_charset = value();
    else if (a == "--reps") {
      std::string v = value();
      char *end = nullptr;
      long n = strtol(v.c_str(), &end, 10);
      // *end catches trailing text such as "9x". An empty value parses as 0 and falls to the lower
      // limit, and an overflowing one is clamped by strtol to a number outside the range.
      if (*end != '\0' || n < 1 || n > 1000)
        usage("--reps takes a number from 1 to 1000");
      o.reps = static_cast<int>(n);
    } else
      usage(("unknown argument " + a).c_str());
  }
  if (o.module_path.empty() || o.corpus_dir.empty())
    usage("--module and --corpus are required");
  return o;
}

std::vector<uint32_t> read_corpus(const std::string &path) {
  // Opened at the end, so that tellg() gives the size; the position is set back before reading.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f)
    fail(path + ": cannot be read");
  const auto size = static_cast<size_t>(f.tellg());
  // An empty corpus is refused as well: the reports divide by the number of characters.
  if (size == 0 || size % 4 != 0)
    fail(path + ": " + std::to_string(size) + " bytes, not a whole number of UCS-4 characters");
  std::vector<uint32_t> v(size / 4);
  f.seekg(0);
  // The bytes go into the array unconverted, so the file's byte order must be that of the machine.
  // The converters are given the same memory as UCS-4LE, which assumes a little-endian one.
  f.read(reinterpret_cast<char *>(v.data()), static_cast<std::streamsize>(size));
  if (!f)
    fail(path + ": read failed");
  return v;
}

// An empty list means no restriction; otherwise the name must match one entry exactly.
bool wanted(const std::vector<std::string> &only, const std::string &name) {
  return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
}

std::string machine_line() {
  std::string model = "unknown CPU";
  std::ifstream cpu("/proc/cpuinfo");
  for (std::string line; std::getline(cpu, line);)
    if (line.rfind("model name", 0) == 0) {
      // The value starts two places after the colon, past the colon and the blank. If the file or
      // the line is missing, the default text stays.
      model = line.substr(line.find(':') + 2);
      break;
    }
  return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores online";
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  // The first three fields are the averages over 1, 5 and 15 minutes; the rest of the line is not
  // needed.
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The glibc version is asked of the running library, while the ICU version is that of the headers
// used for the build.
std::string versions() {
  std::string v;
#if defined(__GLIBC__)
  v += std::string("glibc ") + gnu_get_libc_version();
#endif
#if ICV_BENCH_HAVE_ICU
  v += std::string(", ICU ") + U_ICU_VERSION;
#else
  v += ", ICU not found at build time";
#endif
  return v;
}

const char *role_name(role r) {
  switch (r) {
  case role::module:
    return "module";
  case role::peer:
    return "peer";
  case role::bare:
    return "bare";
  default:
    return "reference";
  }
}

// Returns the text with its quotes. Quotes and backslashes are escaped, control characters are
// dropped, and all other bytes, UTF-8 sequences included, pass unchanged.
std::string json_string(const std::string &v) {
  std::string q = "\"";
  for (char ch : v) {
    if (ch == '"' || ch == '\\')
      q.push_back('\\');
    // The cast matters where char is signed: a byte from 0x80 up would be negative there, and so
    // below 0x20 and dropped.
    if (static_cast<unsigned char>(ch) < 0x20)
      continue;
    q.push_back(ch);
  }
  return q + "\"";
}

// Six significant digits; large values come out as 1.23457e+06, which JSON allows.
std::string json_number(double v) {
  char buf[40];
  snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// One ratio of the run, as the summary table prints it.
struct ratio_row {
  // module and against are contender names and ratio is the first one's median divided by the
  // second's, so below 1 the first is faster. kind tells which comparison the row belongs to.
  std::string workload, module, against, kind;
  double ratio;
  double goal; // 0 when there is none
};

// The run as JSON: the machine, every contender's samples and medians, and
// the ratios, for scripts (bench/plot_results.py draws the chart).
bool write_json(const std::string &path, const std::vector<workload> &workloads,
                const std::vector<ratio_row> &ratios, const options &opt, size_t corpus_chars,
                const std::string &load_start, const std::string &load_end) {
  FILE *f = fopen(path.c_str(), "w");
  if (f == nullptr)
    return false;
  fprintf(f, "{\n  \"benchmark\": \"EUC-KR conversions\",\n");
  fprintf(f, "  \"machine\": %s,\n", json_string(machine_line()).c_str());
  fprintf(f, "  \"peers\": %s,\n", json_string(versions()).c_str());
  fprintf(f, "  \"load_average_start\": %s,\n", json_string(load_start).c_str());
  fprintf(f, "  \"load_average_end\": %s,\n", json_string(load_end).c_str());
  fprintf(f, "  \"repetitions\": %d,\n  \"corpus_chars\": %zu,\n", opt.reps, corpus_chars);
  fprintf(f, "  \"results\": [");
  // The comma is written before an entry instead of after it, because contenders may be skipped
  // and the last one is not known in advance.
  bool first = true;
  for (const auto &w : workloads)
    for (const auto &c : w.contenders) {
      // Left-out contenders get no entry. The test for samples also protects median(), which needs
      // at least one.
      if (!c.failure.empty() || c.ns.empty())
        continue;
      const double med = median(c.ns);
      fprintf(f, "%s\n    {\"workload\": %s, \"title\": %s, \"contender\": %s, \"role\": \"%s\"",
              first ? "" : ",", json_string(w.name).c_str(), json_string(w.title).c_str(),
              json_string(c.name).c_str(), role_name(c.kind));
      first = false;
      fprintf(f, ", \"with_plugin\": %s, \"median_ns\": %s", c.with_plugin ? "true" : "false",
              json_number(med).c_str());
      // The open and close workload converts no characters, so this figure would divide by zero
      // there.
      if (w.chars != 0)
        fprintf(f, ", \"ns_per_char\": %s",
                json_number(med / static_cast<double>(w.chars)).c_str());
      if (w.per_call)
        fprintf(f, ", \"ns_per_call\": %s",
                json_number(med / static_cast<double>(w.units)).c_str());
      fprintf(f, ", \"samples_ns\": [");
      for (size_t k = 0; k < c.ns.size(); k++)
        fprintf(f, "%s%s", k ? ", " : "", json_number(c.ns[k]).c_str());
      fprintf(f, "]}");
    }
  fprintf(f, "\n  ],\n  \"ratios\": [");
  for (size_t k = 0; k < ratios.size(); k++) {
    const ratio_row &r = ratios[k];
    fprintf(f,
            "%s\n    {\"workload\": %s, \"module\": %s, \"against\": %s, \"kind\": %s, "
            "\"ratio\": %s",
            k ? "," : "", json_string(r.workload).c_str(), json_string(r.module).c_str(),
            json_string(r.against).c_str(), json_string(r.kind).c_str(),
            json_number(r.ratio).c_str());
    // Only rows with a goal carry these two fields, so a script must not expect them in every
    // ratio.
    if (r.goal > 0)
      fprintf(f, ", \"target\": %s, \"met\": %s", json_number(r.goal).c_str(),
              r.ratio <= r.goal ? "true" : "false");
    fprintf(f, "}");
  }
  fprintf(f, "\n  ]\n}\n");
  // fclose writes out what is still buffered, so its result has to be part of the answer.
  return fclose(f) == 0;
}

} // namespace

int main(int argc, char **argv) {
  const options opt = parse(argc, argv);
  // The C library reads GCONV_PATH at its first iconv_open.
  const bool have_bridge = ICV_BENCH_HAVE_ICONV && !opt.gconv_path.empty() &&
                           setenv("GCONV_PATH", opt.gconv_path.c_str(), 1) == 0;
  // Points into opt, which lives until main returns, so the contenders may hold the pointer.
  const char *bridge_to = opt.bridge_charset.c_str();

  module_api plain;
  // Only this module is indispensable. Failing to load one of the others costs its rows and a
  // message, not the run.
  if (auto why = plain.load(opt.module_path)) {
    fprintf(stderr, "icv_bench: cannot load the module: %s\n", why->c_str());
    return 1;
  }
  module_api plugged;
  bool have_plugged = false;
  // Both the module and its plug-in must be named, and the plug-in must be readable; otherwise
  // these rows would measure the module without it.
  if (!opt.plugin_module_path.empty() && !opt.plugin_path.empty() &&
      access(opt.plugin_path.c_str(), R_OK) == 0) {
    if (auto why = plugged.load(opt.plugin_module_path))
      fprintf(stderr, "icv_bench: module with plug-in left out: %s\n", why->c_str());
    else
      have_plugged = true;
  }
  const bool missing_exists = access(opt.missing_plugin_path.c_str(), F_OK) == 0;

  std::vector<uint32_t> prose, hangul, nocp;
  try {
    prose = read_corpus(opt.corpus_dir + "/prose.ucs4");
    hangul = read_corpus(opt.corpus_dir + "/hangul.ucs4");
    nocp = read_corpus(opt.corpus_dir + "/nocp.ucs4");
  } catch (const std::exception &e) {
    fprintf(stderr, "icv_bench: %s\n", e.what());
    return 1;
  }
  // Room for the longest output, and for the copy of the input.
  const size_t cap = 4 * std::max({prose.size(), hangul.size(), nocp.size()}) + 64;
  // Shared by all the whole-text contenders, which run one after another. It is filled here,
  // before the timing, so no contender pays for touching its pages first.
  bytes out(cap);

  std::vector<workload> workloads;
  // Builds one whole-text workload. The contenders keep pointers into text, so the corpus must
  // stay alive and unchanged until the last run.
  auto bulk = [&](const char *name, const char *title, const std::vector<uint32_t> &text,
                  const char *glibc_to, bool bridge = false) {
    workload w{name, title};
    w.units = w.chars = text.size();
    const uint32_t *in = text.data();
    const size_t n = text.size();
    // Copies the result out of the shared buffer when asked to and passes the length through. The
    // copy is needed because the next contender overwrites out.
    auto keep_out = [&out](bytes *keep, size_t len) {
      if (keep)
        keep->assign(out.begin(), out.begin() + static_cast<long>(len));
      return len;
    };
    // The capture lists keep to one rule: what belongs to this lambda (in, n, keep_out and its
    // arguments) is captured by value, as it is gone when the function runs, while plain, out and
    // cap belong to main and are taken by reference.
    w.contenders.push_back({"module", role::module, false, [&, in, n, keep_out](bytes *k) {
                              return keep_out(k, module_convert(plain, in, n, out.data(), cap));
                            }});
#if ICV_BENCH_HAVE_ICONV
    w.contenders.push_back(
        {"glibc iconv", role::peer, false, [&, in, n, keep_out, glibc_to](bytes *k) {
           return keep_out(k, glibc_convert(glibc_to, in, n, out.data(), cap));
         }});
    if (bridge && have_bridge)
      w.contenders.push_back(
          {"iconv(3) bridge", role::reference, false, [&, in, n, keep_out, bridge_to](bytes *k) {
             return keep_out(k, glibc_convert(bridge_to, in, n, out.data(), cap));
           }});
#endif
#if ICV_BENCH_HAVE_ICU
    w.contenders.push_back({"ICU", role::peer, false, [&, in, n, keep_out](bytes *k) {
                              return keep_out(k, icu_convert(in, n, out.data(), cap));
                            }});
#endif
    w.contenders.push_back({"bare loop", role::bare, false, [&, in, n, keep_out](bytes *k) {
                              return keep_out(k, bare_convert<rule_search>(in, n, out.data()));
                            }});
    // Same loop with the other search. Both have the role bare, and the summary takes whichever
    // has the lower median as the bound.
    w.contenders.push_back({"bare, branchless", role::bare, false, [&, in, n, keep_out](bytes *k) {
                              return keep_out(k,
                                              bare_convert<branchless_search>(in, n, out.data()));
                            }});
    // A reference by role, so it never becomes the lower bound, yet its name contains "bare" and
    // its output is checked like that of the other loops.
    w.contenders.push_back(
        {"bare, 8 interleaved", role::reference, false, [&, in, n, keep_out](bytes *k) {
           return keep_out(k, bare_interleaved(in, n, out.data()));
         }});
    // Copies the UCS-4 input of four bytes per character, which is what fixes the size of cap. It
    // returns no text, so its output stays empty.
    w.contenders.push_back({"memcpy", role::reference, false, [&, in, n](bytes *) {
                              memcpy(out.data(), in, n * 4);
                              escape(out.data());
                              return n * 4;
                            }});
    (void)glibc_to;
    (void)bridge;
    return w;
  };

  workloads.push_back(bulk("prose", "Korean prose mixed with ASCII", prose, "EUC-KR", true));
  workloads.push_back(bulk("hangul", "hangul-dense text", hangul, "EUC-KR", true));
  {
    // Here the system converter needs //TRANSLIT, since it would otherwise stop with an error at
    // the first character that EUC-KR lacks. No bridge is asked for.
    workload w =
        bulk("nocp", "prose with characters without counterpart", nocp, "EUC-KR//TRANSLIT");
    w.check_note = "glibc in replace mode (//TRANSLIT, C locale), ICU with \"?\" as "
                   "substitute; the module replaces by \"?\" by default";
    workloads.push_back(std::move(w));
  }
  // UTF-8 to EUC-KR, when its module is given: the same texts in UTF-8.
  module_api utf8_module;
  bool have_utf8 = false;
  if (!opt.utf8_module_path.empty()) {
    if (auto why = utf8_module.load(opt.utf8_module_path))
      fprintf(stderr, "icv_bench: UTF-8 workloads left out: %s\n", why->c_str());
    else
      have_utf8 = true;
  }
  // Converted once, outside any timing. The contenders point into these vectors, so they have to
  // live as long as the workloads.
  const bytes prose8 = to_utf8(prose), hangul8 = to_utf8(hangul);
  // Like bulk, for input given as bytes. The character count is passed separately because the
  // figures are per character, which the byte length does not tell.
  auto from_bytes = [&](const char *name, const char *title, const bytes &text, size_t chars,
                        const module_api &m, const char *from, const char *to) {
    workload w{name, title};
    w.units = w.chars = chars;
    const unsigned char *in = text.data();
    const size_t n = text.size();
    auto keep_out = [&out](bytes *keep, size_t len) {
      if (keep)
        keep->assign(out.begin(), out.begin() + static_cast<long>(len));
      return len;
    };
    // m refers to a module_api of main, not to a copy, so it must outlive the workload.
    w.contenders.push_back({"module", role::module, false, [&, in, n, keep_out](bytes *k) {
                              return keep_out(k, module_convert_bytes(m, in, n, out.data(), cap));
                            }});
#if ICV_BENCH_HAVE_ICONV
    w.contenders.push_back(
        {"glibc iconv", role::peer, false, [&, in, n, keep_out, from, to](bytes *k) {
           return keep_out(k, glibc_convert_bytes(from, to, in, n, out.data(), cap));
         }});
#endif
#if ICV_BENCH_HAVE_ICU
    w.contenders.push_back({"ICU", role::peer, false, [&, in, n, keep_out, from, to](bytes *k) {
                              return keep_out(k,
                                              icu_convert_bytes(from, to, in, n, out.data(), cap));
                            }});
#endif
    // Copies as many bytes as this input really has. There are no bare loops in these workloads,
    // since those read UCS-4, and so no lower bound is reported for them.
    w.contenders.push_back({"memcpy", role::reference, false, [&, in, n](bytes *) {
                              memcpy(out.data(), in, n);
                              escape(out.data());
                              return n;
                            }});
    (void)from;
    (void)to;
    return w;
  };
  if (have_utf8) {
    workloads.push_back(from_bytes("u8-prose", "UTF-8 to EUC-KR: prose", prose8, prose.size(),
                                   utf8_module, "UTF-8", "EUC-KR"));
    workloads.push_back(from_bytes("u8-hangul", "UTF-8 to EUC-KR: hangul-dense text", hangul8,
                                   hangul.size(), utf8_module, "UTF-8", "EUC-KR"));
  }
  // EUC-KR to UTF-8 and to UCS-4LE, when their modules are given: the same
  // texts in EUC-KR, as this module writes them.
  module_api euckr_utf8, euckr_ucs4;
  bool have_euckr_utf8 = false, have_euckr_ucs4 = false;
  // The tuples hold pointers, so the loop loads into main's own variables and sets main's own
  // flags instead of copies.
  for (auto [m, path, have] :
       {std::tuple{&euckr_utf8, &opt.euckr_utf8_module_path, &have_euckr_utf8},
        std::tuple{&euckr_ucs4, &opt.euckr_ucs4_module_path, &have_euckr_ucs4}}) {
    if (path->empty())
      continue;
    if (auto why = m->load(*path))
      fprintf(stderr, "icv_bench: EUC-KR workloads left out: %s\n", why->c_str());
    else
      *have = true;
  }
  bytes prose_kr, hangul_kr;
  if (have_euckr_utf8 || have_euckr_ucs4) {
    // Runs the already loaded plain module once to make the EUC-KR input. Pointers again, so that
    // the results land in the two vectors above.
    for (auto [text, kr] : {std::pair{&prose, &prose_kr}, std::pair{&hangul, &hangul_kr}}) {
      // Two bytes per character is the most EUC-KR needs, with a little to spare; 1000 characters
      // get 2016 bytes. The next line cuts the vector to the length actually written.
      kr->resize(2 * text->size() + 16);
      kr->resize(module_convert(plain, text->data(), text->size(), kr->data(), kr->size()));
    }
  }
  if (have_euckr_utf8) {
    workloads.push_back(from_bytes("kr-u8-prose", "EUC-KR to UTF-8: prose", prose_kr, prose.size(),
                                   euckr_utf8, "EUC-KR", "UTF-8"));
    workloads.push_back(from_bytes("kr-u8-hangul", "EUC-KR to UTF-8: hangul-dense text", hangul_kr,
                                   hangul.size(), euckr_utf8, "EUC-KR", "UTF-8"));
  }
  if (have_euckr_ucs4) {
    workloads.push_back(from_bytes("kr-u4-prose", "EUC-KR to UCS-4LE: prose", prose_kr,
                                   prose.size(), euckr_ucs4, "EUC-KR", "UCS-4LE"));
    workloads.push_back(from_bytes("kr-u4-hangul", "EUC-KR to UCS-4LE: hangul-dense text",
                                   hangul_kr, hangul.size(), euckr_ucs4, "EUC-KR", "UCS-4LE"));
  }
  {
    workload w{"stream", "prose through a 4 KiB output buffer"};
    w.units = w.chars = prose.size();
    const uint32_t *in = prose.data();
    const size_t n = prose.size();
    // The streaming functions append to keep round by round, so these contenders need neither the
    // shared buffer nor keep_out.
    w.contenders.push_back({"module", role::module, false,
                            [&, in, n](bytes *k) { return module_stream(plain, in, n, k); }});
#if ICV_BENCH_HAVE_ICONV
    w.contenders.push_back({"glibc iconv", role::peer, false,
                            [in, n](bytes *k) { return glibc_stream("EUC-KR", in, n, k); }});
    if (have_bridge)
      w.contenders.push_back({"iconv(3) bridge", role::reference, false,
                              [in, n, bridge_to](bytes *k) {
                                return glibc_stream(bridge_to, in, n, k);
                              }});
#endif
#if ICV_BENCH_HAVE_ICU
    w.contenders.push_back(
        {"ICU", role::peer, false, [in, n](bytes *k) { return icu_stream(in, n, k); }});
#endif
    w.contenders.push_back({"bare loop", role::bare, false,
                            [in, n](bytes *k) { return bare_stream<rule_search>(in, n, k); }});
    w.contenders.push_back({"bare, branchless", role::bare, false, [in, n](bytes *k) {
                              return bare_stream<branchless_search>(in, n, k);
                            }});
    w.contenders.push_back(
        {"memcpy", role::reference, false, [in, n](bytes *) { return memcpy_stream(in, n); }});
    workloads.push_back(std::move(w));
  }

  const std::string missing = opt.missing_plugin_path;
  const std::string present = opt.plugin_path;
  {
    workload w{"oneshot", "one-shot conversions of 64-character strings"};
    w.per_call = true;
    // The division drops an incomplete last string: 1000 characters make 15 calls, and chars
    // becomes 960 so that the figure per character counts only what was converted.
    w.units = prose.size() / STRING_CHARS;
    w.chars = w.units * STRING_CHARS;
    const uint32_t *in = prose.data();
    const size_t calls = w.units;
    // Cuts the prose into strings and converts each with the given function, which takes the
    // string, the destination and its room and returns the bytes written. It is captured by value
    // because this block ends before it runs.
    auto each = [in, calls](bytes *keep, auto &&convert) {
      // 144 bytes, against the 128 that 64 two-byte characters can fill.
      unsigned char dst[STRING_CHARS * 2 + 16];
      size_t total = 0;
      for (size_t i = 0; i < calls; i++) {
        size_t len = convert(in + i * STRING_CHARS, dst, sizeof dst);
        total += len;
        escape(dst);
        if (keep)
          keep->insert(keep->end(), dst, dst + len);
      }
      return total;
    };
    // Returns a function of the form each() expects, bound to one module. The whole conversion is
    // a single iconvstr call, with no descriptor for the caller to open or close.
    auto module_string = [](const module_api &m) {
      return [&m](const uint32_t *s, unsigned char *d, size_t room) {
        // iconvstr counts both sizes down. dl starts at the room and ends as what is left of it,
        // so room - dl is the output length.
        size_t sl = STRING_CHARS * 4, dl = room;
        if (m.iconvstr(reinterpret_cast<const char *>(s), &sl, reinterpret_cast<char *>(d), &dl,
                       0) == static_cast<size_t>(-1))
          fail("string conversion failed: " + errno_text(errno));
        return room - dl;
      };
    };
    w.contenders.push_back({"module", role::module, false, [each, module_string, &plain](bytes *k) {
                              return each(k, module_string(plain));
                            }});
    if (have_plugged)
      w.contenders.push_back(
          {"module+plugin", role::module, true,
           [each, module_string, &plugged](bytes *k) { return each(k, module_string(plugged)); }});
#if ICV_BENCH_HAVE_ICONV
    w.contenders.push_back(
        {"glibc iconv", role::peer, false, [each](bytes *k) { return each(k, glibc_string); }});
#endif
#if ICV_BENCH_HAVE_ICU
    w.contenders.push_back(
        {"ICU", role::peer, false, [each](bytes *k) { return each(k, icu_string); }});
#endif
    // Builds the lower bound for one string: the unavoidable work of opening, then the bare loop
    // over the same characters. The room argument goes unused because the loop writes at most 128
    // bytes.
    auto floor = [](const std::string &lib) {
      return [lib](const uint32_t *s, unsigned char *d, size_t) {
        open_floor(lib.c_str());
        return bare_convert<branchless_search>(s, STRING_CHARS, d);
      };
    };
    w.contenders.push_back({"open floor + bare", role::bare, false,
                            [each, floor, missing](bytes *k) { return each(k, floor(missing)); }});
    if (have_plugged)
      w.contenders.push_back(
          {"open floor + bare, plugin", role::bare, true,
           [each, floor, present](bytes *k) { return each(k, floor(present)); }});
    workloads.push_back(std::move(w));
  }
  {
    // chars stays 0 here, which makes the reports print "-" for the figures per character.
    workload w{"openclose", "open plus close"};
    w.per_call = true;
    w.units = OPEN_CLOSE_CALLS;
    // Nothing is converted, so there is no output to hold against the system converter.
    w.check_glibc = false;
    // Runs op the fixed number of times and reports zero bytes, as size_t to fit the type of run.
    auto repeat = [](auto &&op) {
      for (size_t i = 0; i < OPEN_CLOSE_CALLS; i++)
        op();
      return size_t{0};
    };
    auto module_open = [](const module_api &m) {
      return [&m] {
        void *cd = m.open_attr(0, nullptr);
        if (cd == ICV_OPEN_FAILED)
          fail("open failed: " + errno_text(errno));
        m.close(cd);
      };
    };
    w.contenders.push_back({"module", role::module, false, [repeat, module_open, &plain](bytes *) {
                              return repeat(module_open(plain));
                            }});
    if (have_plugged)
      w.contenders.push_back(
          {"module+plugin", role::module, true,
           [repeat, module_open, &plugged](bytes *) { return repeat(module_open(plugged)); }});
#if ICV_BENCH_HAVE_ICONV
    // The temporary g does both halves: its constructor opens and its destructor closes at the end
    // of the lambda's body.
    w.contenders.push_back({"glibc iconv", role::peer, false,
                            [repeat](bytes *) { return repeat([] { glibc_cd g("EUC-KR"); }); }});
#endif
#if ICV_BENCH_HAVE_ICU
    w.contenders.push_back(
        {"ICU", role::peer, false, [repeat](bytes *) { return repeat(icu_open_close); }});
#endif
    // Has the role bare and so serves as the bound, but its name lacks the word "bare", which
    // keeps it out of the output comparison.
    w.contenders.push_back({"open floor", role::bare, false, [repeat, missing](bytes *) {
                              return repeat([&missing] { open_floor(missing.c_str()); });
                            }});
    if (have_plugged)
      w.contenders.push_back({"open floor, plugin", role::bare, true, [repeat, present](bytes *) {
                                return repeat([&present] { open_floor(present.c_str()); });
                              }});
    workloads.push_back(std::move(w));
  }

  printf("EUC-KR conversions: medians of %d round-robin repetitions\n", opt.reps);
  const std::string load_start = load_average();
  printf("machine: %s; load average at start %s\n", machine_line().c_str(), load_start.c_str());
  printf("peers: %s\n", versions().c_str());
  // The multiplication comes before the shift: 1048576 characters take 4194304 bytes, printed as 4
  // MiB.
  printf("corpora: %zu characters each (%zu MiB of UCS-4)\n", prose.size(), prose.size() * 4 >> 20);
  printf("plug-in: without = %s (%s); with = %s\n", missing.c_str(),
         missing_exists ? "EXISTS: the 'without' rows load it" : "absent",
         have_plugged ? present.c_str() : "not built, rows left out");
  // The measurements take a while, so the header is pushed out first, even when the output goes to
  // a pipe.
  fflush(stdout);

  for (auto &w : workloads) {
    if (!wanted(opt.only_workloads, w.name)) {
      // An empty contender list is how a deselected workload drops out: all the later loops then
      // find nothing in it.
      w.contenders.clear();
      continue;
    }
    // Filtering happens before the run, so deselected contenders cost no time. They are then also
    // missing from the ratios and checks, which skip what they cannot find.
    std::erase_if(w.contenders,
                  [&](const contender &c) { return !wanted(opt.only_contenders, c.name); });
    run_workload(w, opt.reps);
  }

  printf("\n%-10s %-26s %12s %12s %10s %7s\n", "workload", "contender", "ns/char", "MB/s",
         "ns/call", "spread");
  for (auto &w : workloads) {
    for (auto &c : w.contenders) {
      if (!c.failure.empty()) {
        printf("%-10s %-26s left out: %s\n", w.name.c_str(), c.name.c_str(), c.failure.c_str());
        continue;
      }
      // Each contender without a failure has one sample per repetition, and there is at least one
      // repetition, so the median and the extremes are defined.
      const double med = median(c.ns);
      const double lo = *std::min_element(c.ns.begin(), c.ns.end());
      const double hi = *std::max_element(c.ns.begin(), c.ns.end());
      // The dash remains wherever a figure makes no sense for the workload.
      char per_char[32] = "-", mbs[32] = "-", per_call[32] = "-";
      if (w.chars != 0) {
        snprintf(per_char, sizeof per_char, "%.3f", med / static_cast<double>(w.chars));
        // Counts four bytes per character for every workload, whatever its real input encoding, so
        // that the rows can be compared. One million characters in 2,000,000 ns are 4e6 * 1e3 /
        // 2e6 = 2000 MB/s.
        snprintf(mbs, sizeof mbs, "%.0f", static_cast<double>(w.chars) * 4 * 1e3 / med);
      }
      if (w.per_call)
        snprintf(per_call, sizeof per_call, "%.0f", med / static_cast<double>(w.units));
      // Spread is the distance from the fastest to the slowest run relative to the median: samples
      // of 90, 100 and 130 give 40%.
      printf("%-10s %-26s %12s %12s %10s %6.1f%%\n", w.name.c_str(), c.name.c_str(), per_char, mbs,
             per_call, (hi - lo) / med * 100);
    }
  }

  // Targets: module / best peer, and module / bare loop (or the open floor).
  struct target {
    const char *workload;
    double peer;
  };
  // Highest allowed ratio of the module's median to that of the fastest peer: 0.45 asks for at
  // most 45% of its time. Workloads not listed, such as nocp and oneshot, still get a peer ratio
  // but no target.
  const target targets[] = {{"prose", 0.45},       {"stream", 0.5},      {"hangul", 0.7},
                            {"u8-prose", 0.5},     {"u8-hangul", 0.5},   {"kr-u8-prose", 1.0},
                            {"kr-u8-hangul", 1.0}, {"kr-u4-prose", 1.0}, {"kr-u4-hangul", 1.0}};
  std::vector<ratio_row> ratios;
  // Only colours the summary line at the end; a missed target does not change the exit status.
  bool all_met = true;
  auto verdict = [](double ratio, double goal) {
    char cell[32];
    snprintf(cell, sizeof cell, "%s <= %.2f", ratio <= goal ? "ok  " : "MISS", goal);
    return std::string(cell);
  };
  printf("\n%-10s %-14s %-12s %6s %-11s %-26s %6s %-11s\n", "workload", "module", "best peer",
         "ratio", "target", "lower bound", "ratio", "target");
  for (auto &w : workloads) {
    // The first pass looks at contenders without the plug-in, the second at those with it. A
    // workload with no module in a pass prints no row for it.
    for (int plug = 0; plug < 2; plug++) {
      const contender *mod = nullptr;
      const contender *bound = nullptr;
      const contender *best = nullptr;
      for (auto &c : w.contenders) {
        if (!c.failure.empty() || c.with_plugin != (plug == 1))
          continue;
        if (c.kind == role::module)
          mod = &c;
        // The lowest median among the bare loops becomes the bound, which is the stricter choice
        // for the module.
        if (c.kind == role::bare && (bound == nullptr || median(c.ns) < median(bound->ns)))
          bound = &c;
      }
      // Peers are searched without regard to the pass: they have no plug-in variant, so both
      // modules face the same ones.
      for (auto &c : w.contenders)
        if (c.failure.empty() && c.kind == role::peer &&
            (best == nullptr || median(c.ns) < median(best->ns)))
          best = &c;
      if (mod == nullptr)
        continue;
      const double m = median(mod->ns);
      char peer_ratio[16] = "-", bound_ratio[16] = "-";
      std::string peer_goal = "-", bound_goal = "-";
      if (best) {
        const double ratio = m / median(best->ns);
        snprintf(peer_ratio, sizeof peer_ratio, "%.2f", ratio);
        // Stays 0 if no target applies, and write_json then leaves the target fields out.
        double goal = 0;
        // Peer targets are meant for the module without the plug-in only, hence the test on the
        // pass.
        for (auto &t : targets)
          if (w.name == t.workload && plug == 0) {
            all_met &= ratio <= t.peer;
            peer_goal = verdict(ratio, t.peer);
            goal = t.peer;
          }
        ratios.push_back({w.name, mod->name, best->name, "best peer", ratio, goal});
      }
      if (bound) {
        const double ratio = m / median(bound->ns);
        snprintf(bound_ratio, sizeof bound_ratio, "%.2f", ratio);
        // One limit for every workload that has a bound, in both passes: at most 30% above the
        // fastest bare loop or the open floor.
        all_met &= ratio <= 1.3;
        bound_goal = verdict(ratio, 1.3);
        ratios.push_back({w.name, mod->name, bound->name, "lower bound", ratio, 1.3});
      }
      printf("%-10s %-14s %-12s %6s %-11s %-26s %6s %-11s\n", w.name.c_str(), mod->name.c_str(),
             best ? best->name.c_str() : "-", peer_ratio, peer_goal.c_str(),
             bound ? bound->name.c_str() : "-", bound_ratio, bound_goal.c_str());
    }
  }

  // The bridge against the C library's own EUC-KR converter, on the same text.
  for (auto &w : workloads) {
    // Both are null-checked because the bridge takes part in only some of the workloads, and
    // either may have failed or been deselected.
    contender *b = find(w, "iconv(3) bridge");
    contender *g = find(w, "glibc iconv");
    if (b == nullptr || g == nullptr)
      continue;
    const double ratio = median(b->ns) / median(g->ns);
    // The bridge must not be slower than the system's converter, so the limit is exactly 1.
    all_met &= ratio <= 1.0;
    printf("%-10s %-14s %-12s %6.2f %-11s\n", w.name.c_str(), "bridge", "glibc iconv", ratio,
           verdict(ratio, 1.0).c_str());
    ratios.push_back({w.name, b->name, g->name, "C library's converter", ratio, 1.0});
  }

  // The distance to the physical limit: the module against a copy of its
  // input.
  printf("\n");
  for (auto &w : workloads) {
    const contender *mod = find(w, "module");
    const contender *copy = find(w, "memcpy");
    if (mod == nullptr || copy == nullptr)
      continue;
    // Means anything only where both handle the same input; the one-shot and the open and close
    // workloads have no memcpy contender and are skipped above.
    const double ratio = median(mod->ns) / median(copy->ns);
    printf("%-10s module / memcpy %.1f\n", w.name.c_str(), ratio);
    // The goal of 0 marks this ratio as information, without a target.
    ratios.push_back({w.name, mod->name, copy->name, "memcpy", ratio, 0});
  }

  // Starts true and is lowered by compare() at the first difference. A comparison that cannot be
  // made leaves it as it is.
  bool identical = true;
  printf("\n");
  for (auto &w : workloads) {
    // Looks for exactly "module", so the output of the variant with the plug-in is not part of
    // these checks.
    contender *mod = find(w, "module");
    if (mod == nullptr)
      continue;
    // Chosen by name, not by role, so that the interleaved loop and the floor with its bare loop
    // are compared as well.
    for (auto &b : w.contenders)
      if (b.name.find("bare") != std::string::npos && !b.with_plugin && b.failure.empty())
        printf("check %-9s module output %s\n", w.name.c_str(),
               compare(mod->output, b.output, b.name.c_str(), identical).c_str());
    if (!w.check_glibc) {
      printf("check %-9s nothing to compare (no output)\n", w.name.c_str());
      continue;
    }
    contender *g = find(w, "glibc iconv");
    if (g == nullptr) {
      printf("check %-9s glibc iconv not available: not compared\n", w.name.c_str());
      continue;
    }
    printf("check %-9s module output %s\n", w.name.c_str(),
           compare(mod->output, g->output, "glibc iconv", identical).c_str());
    if (contender *b = find(w, "iconv(3) bridge"))
      printf("check %-9s module output %s\n", w.name.c_str(),
             compare(mod->output, b->output, "iconv(3) bridge", identical).c_str());
    if (!w.check_note.empty())
      printf("      %-9s (%s)\n", "", w.check_note.c_str());
  }
  const std::string load_end = load_average();
  printf("\nload average at end %s\n", load_end.c_str());
  if (!opt.json_path.empty()) {
    // A failure to write the file is reported but leaves the exit status alone, since the results
    // are already on the terminal.
    if (write_json(opt.json_path, workloads, ratios, opt, prose.size(), load_start, load_end))
      printf("results written to %s\n", opt.json_path.c_str());
    else
      fprintf(stderr, "icv_bench: cannot write %s: %s\n", opt.json_path.c_str(), strerror(errno));
  }
  printf("targets %s; outputs %s\n", all_met ? "all met" : "NOT all met",
         identical ? "identical where compared" : "DIFFER");
  // The status speaks for correctness alone: 1 if any compared output differs, 0 otherwise, even
  // when targets were missed.
  return identical ? 0 : 1;
}
