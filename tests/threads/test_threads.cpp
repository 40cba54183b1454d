// SPDX-License-Identifier: MIT
// Many conversions at once: every thread opens handles of its own, streams
// its own text through them in pieces of its own sizes, runs one-shot
// conversions and the locale methods, and checks every output against the
// model of the mapping.  The module keeps no mutable data outside the
// handles, so nothing may depend on what the other threads do.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <latch>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "euckr.h"
#include "euckr_tables.h"
#include "generic_iconv.h"
#include "reference/euckr_model.h"

namespace {

constexpr int THREADS = 16;
constexpr int ROUNDS = 100;
constexpr size_t TEXT_CHARS = 400;

std::string hex_spelling(const char *prefix, uint32_t cp) {
  std::string s;
  for (int i = 0; i < 4; i++) {
    char b[8];
    std::snprintf(b, sizeof b, "%s%02X", prefix, (cp >> (8 * i)) & 0xFF);
    s += b;
  }
  return s;
}

// What the module writes for one character under `flags`.
std::string expected_for(uint32_t cp, uint32_t flags) {
  if (cp == 0xFEFF)
    return "";
  if (euckr_model_illegal(cp)) {
    if (flags & CONV_DISCARD_ILLEGAL)
      return "";
    if (flags & CONV_REPLACE_ILLEGAL)
      return "?";
    return hex_spelling("IL--", cp);
  }
  if (const std::optional<std::string> bytes = euckr_model_counterpart(cp))
    return *bytes;
  if (flags & CONV_DISCARD_NON_ID)
    return "";
  if (flags & CONV_HEX_NON_ID)
    return hex_spelling("NI--", cp);
  return "?";
}

const uint32_t FLAG_SETS[] = {
    0,
    CONV_DISCARD_ILLEGAL | CONV_DISCARD_NON_ID,
    CONV_HEX_ILLEGAL | CONV_HEX_NON_ID,
    CONV_REPLACE_ILLEGAL,
    CONV_REPLACE_ILLEGAL | CONV_HEX_NON_ID,
};

struct text {
  std::string ucs4le;
  std::vector<uint32_t> cps;
};

// A text of its own for each thread and flag set: ASCII, KS X 1001
// characters, the user-defined window, characters without counterpart,
// byte-order marks and, where the flags handle them, illegal values.
text make_text(std::mt19937 &rng, bool with_illegal) {
  static const uint32_t no_counterpart[] = {0xE9, 0x20A9, 0xAC02, 0x1F600, 0x110000};
  static const uint32_t illegal[] = {0xD800, 0xDFFF, 0xFFFE, 0xFFFF};
  text t;
  for (size_t i = 0; i < TEXT_CHARS; i++) {
    uint32_t cp;
    switch (rng() % 8) {
    case 0:
      cp = 0x20 + rng() % 0x5F;
      break;
    case 1:
      cp = 0xF700 + rng() % 188;
      break;
    case 2:
      cp = no_counterpart[rng() % 5];
      break;
    case 3:
      cp = with_illegal ? illegal[rng() % 4] : 0xFEFF;
      break;
    default:
      cp = uni2euc_tbl[rng() % uni2euc_tbl_len].key;
    }
    t.cps.push_back(cp);
    for (int k = 0; k < 4; k++)
      t.ucs4le.push_back(static_cast<char>((cp >> (8 * k)) & 0xFF));
  }
  return t;
}

std::string expected_output(const text &t, uint32_t flags) {
  std::string s;
  for (uint32_t cp : t.cps)
    s += expected_for(cp, flags);
  return s;
}

// One handle streaming a text: input offered in pieces that split
// characters, output in small rooms, then a flush.
class stream {
public:
  stream(uint32_t flags, text t, std::mt19937 &rng)
      : cd_(_icv_open_attr(static_cast<int>(flags), nullptr)), text_(std::move(t)),
        piece_(1 + rng() % 37), room_(1 + rng() % 29) {}
  ~stream() {
    if (cd_ != ICV_OPEN_FAILED)
      _icv_close(cd_);
  }
  stream(const stream &) = delete;
  stream &operator=(const stream &) = delete;
  bool opened() const { return cd_ != ICV_OPEN_FAILED; }
  bool done() const { return flushed_; }
  const std::string &output() const { return out_; }
  const std::string &failure() const { return failure_; }

  // One call; returns false on an unexpected result.
  bool step() {
    char buf[64];
    char *op = buf;
    // A character whose output does not fit the usual room gets the whole
    // buffer in the next call.
    const size_t room = grow_ ? sizeof buf : room_;
    size_t ol = room;
    grow_ = false;
    if (pos_ == text_.ucs4le.size()) {
      if (_icv_iconv(cd_, nullptr, nullptr, &op, &ol) != 0)
        return fail("flush");
      flushed_ = true;
    } else {
      const size_t offer = std::min(piece_ + carry_, text_.ucs4le.size() - pos_);
      const char *ip = text_.ucs4le.data() + pos_;
      size_t il = offer;
      errno = 0;
      const size_t r = _icv_iconv(cd_, &ip, &il, &op, &ol);
      const int e = errno;
      const size_t used = offer - il;
      if (static_cast<size_t>(ip - text_.ucs4le.data()) != pos_ + used || used % 4 != 0)
        return fail("input pointer and count disagree");
      pos_ += used;
      carry_ = il;
      if (r == static_cast<size_t>(-1) && e != E2BIG && !(e == EINVAL && il < 4))
        return fail("errno " + std::to_string(e));
      grow_ = r == static_cast<size_t>(-1) && e == E2BIG && used == 0 && op == buf;
    }
    if (static_cast<size_t>(op - buf) + ol != room)
      return fail("output pointer and room disagree");
    out_.append(buf, static_cast<size_t>(op - buf));
    return true;
  }

private:
  bool fail(const std::string &why) {
    failure_ = why + " at byte " + std::to_string(pos_);
    return false;
  }

  void *cd_;
  text text_;
  size_t piece_, room_;
  size_t pos_ = 0;
  size_t carry_ = 0; // bytes of a cut-short character offered again
  std::string out_;
  bool flushed_ = false;
  bool grow_ = false;
  std::string failure_;
};

struct thread_result {
  size_t conversions = 0;
  size_t checked_bytes = 0;
  std::vector<std::string> faults;
};

void run_thread(int id, std::latch &start, thread_result &res) {
  std::mt19937 rng(static_cast<unsigned>(id) * 7919u + 17u);
  auto fault = [&](const std::string &f) {
    if (res.faults.size() < 5)
      res.faults.push_back("thread " + std::to_string(id) + ": " + f);
  };
  start.arrive_and_wait();
  for (int round = 0; round < ROUNDS; round++) {
    // Two handles of different flags, their calls interleaved.
    const uint32_t fa = FLAG_SETS[(id + round) % 5];
    const uint32_t fb = FLAG_SETS[(id + round + 2) % 5];
    text ta = make_text(rng, fa != 0);
    text tb = make_text(rng, fb != 0);
    const std::string want_a = expected_output(ta, fa);
    const std::string want_b = expected_output(tb, fb);
    stream a(fa, ta, rng), b(fb, tb, rng);
    if (!a.opened() || !b.opened()) {
      fault("open failed");
      continue;
    }
    bool ok = true;
    while (ok && (!a.done() || !b.done())) {
      if (!a.done())
        ok = a.step() || (fault(a.failure()), false);
      if (ok && !b.done())
        ok = b.step() || (fault(b.failure()), false);
    }
    if (ok && a.output() != want_a)
      fault("stream output differs, flags " + std::to_string(fa));
    if (ok && b.output() != want_b)
      fault("stream output differs, flags " + std::to_string(fb));
    res.conversions += 2;
    res.checked_bytes += want_a.size() + want_b.size();

    // A one-shot conversion, with the flags it admits.
    const uint32_t fts = fa & (CONV_SKIP_NUL | CONV_REPLACE_ILLEGAL);
    const text ts = make_text(rng, fts != 0);
    std::string out(ts.cps.size() * 24, '\0');
    size_t il = ts.ucs4le.size(), ol = out.size();
    const size_t r = _icv_iconvstr(ts.ucs4le.data(), &il, out.data(), &ol, static_cast<int>(fts));
    out.resize(out.size() - ol);
    const std::string want = expected_output(ts, fts);
    if (r == static_cast<size_t>(-1) || il != 0 || out != want)
      fault("one-shot output differs, flags " + std::to_string(fts));
    res.conversions++;
    res.checked_bytes += want.size();

    // The locale methods over that output, which is all EUC-KR.
    for (size_t i = 0; i < out.size();) {
      wchar_t wc = 0;
      const int n = __mbtowc_euc_euckr(nullptr, &wc, out.data() + i, out.size() - i);
      char back[2];
      if (n <= 0 || __wctomb_euc_euckr(nullptr, back, wc) != n ||
          std::string(back, static_cast<size_t>(n)) != out.substr(i, static_cast<size_t>(n))) {
        fault("locale methods disagree at byte " + std::to_string(i));
        break;
      }
      i += static_cast<size_t>(n);
    }
  }
}

TEST(Threads, ConcurrentConversionsOnOwnHandlesGiveExactOutput) {
  std::vector<thread_result> results(THREADS);
  std::latch start(THREADS);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; i++)
    threads.emplace_back(run_thread, i, std::ref(start), std::ref(results[i]));
  for (std::thread &t : threads)
    t.join();
  size_t conversions = 0, bytes = 0;
  for (const thread_result &r : results) {
    conversions += r.conversions;
    bytes += r.checked_bytes;
    for (const std::string &f : r.faults)
      ADD_FAILURE() << f;
  }
  std::printf("%d threads, %zu conversions, %zu output bytes checked\n", THREADS, conversions,
              bytes);
  EXPECT_GE(conversions, static_cast<size_t>(THREADS * ROUNDS * 2));
}

} // namespace
