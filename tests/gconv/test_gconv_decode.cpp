// SPDX-License-Identifier: MIT
// The bridge out of its charset: EUC-KR text decoded through iconv(3) and
// iconv(1) as the C library's own EUC-KR decoder does it, the eight-byte
// form composed whatever the output room or the split of the input, illegal
// bytes stopped at or dropped, and a build without the decoding module
// refusing the direction by name; the steps after it, built into the C
// library or loaded from files, fed as the C library's own modules feed them.
#include "gconv_test_util.h"
#include "icv_module.h"

#include <dlfcn.h>

#include <string>
#include <vector>

using namespace gconvtest;

namespace {

// The decoding module called directly: one call over the whole input, then
// the flush.  Loaded on its own, as the encoding module is linked in.
struct decoded {
  int err = 0;         // errno of the call, 0 when it converted everything
  size_t consumed = 0; // input bytes
  std::string ucs4;    // the characters written, UCS-4LE
};

decoded module_decode(const std::string &in, uint32_t flags = 0) {
  using open_fn = icv_open_attr_fn *;
  using iconv_fn = icv_iconv_fn *;
  using close_fn = icv_close_fn *;
  using ctl_fn = icv_iconvctl_fn *;
  static void *lib = dlopen(ICV_GCONV_DECODE_MODULE, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(lib, nullptr) << dlerror();
  decoded d;
  if (lib == nullptr)
    return d;
  auto open = reinterpret_cast<open_fn>(dlsym(lib, "_icv_open_attr"));
  auto conv = reinterpret_cast<iconv_fn>(dlsym(lib, "_icv_iconv"));
  auto close = reinterpret_cast<close_fn>(dlsym(lib, "_icv_close"));
  auto ctl = reinterpret_cast<ctl_fn>(dlsym(lib, "_icv_iconvctl"));
  void *cd = open(0, nullptr);
  int word = static_cast<int>(flags);
  ctl(cd, ICVCTL_SET_FLAGS, &word);
  std::vector<char> buf(in.size() * 4 + 64);
  const char *ip = in.data();
  size_t il = in.size();
  char *op = buf.data();
  size_t ol = buf.size();
  if (conv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1))
    d.err = errno;
  else
    conv(cd, nullptr, nullptr, &op, &ol);
  d.consumed = in.size() - il;
  d.ucs4.assign(buf.data(), static_cast<size_t>(op - buf.data()));
  close(cd);
  return d;
}

// A text converted by the C library's own converters, as the independent
// side of a comparison.
std::string system_convert(const char *to, const char *from, const std::string &in) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from << " -> " << to;
  if (cd == reinterpret_cast<iconv_t>(-1))
    return "";
  std::vector<char> buf(in.size() * 4 + 64);
  char *ip = const_cast<char *>(in.data());
  size_t il = in.size();
  char *op = buf.data();
  size_t ol = buf.size();
  EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << from << " -> " << to;
  iconv_close(cd);
  return std::string(buf.data(), static_cast<size_t>(op - buf.data()));
}

std::string sample_euckr() { return system_convert("EUC-KR", "UTF-8", sample_utf8()); }

// Every character that the C library's EUC-KR converter and the module
// write alike, in code point order, as EUC-KR.  (The C library also writes
// U+0080..U+009F as the bytes 80..9F, which are not EUC-KR to the module,
// and has a few codes of later editions of KS X 1001 that the module's
// table lacks.)
std::string every_system_code() {
  std::string text;
  void *module = _icv_open();
  iconv_t cd = iconv_open("EUC-KR", "UCS-4LE");
  for (uint32_t c = 1; c < 0x10000; c++) {
    std::string u = ucs4le({c});
    char buf[8];
    char *ip = u.data();
    size_t il = u.size();
    char *op = buf;
    size_t ol = sizeof buf;
    if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1)) {
      std::string code(buf, static_cast<size_t>(op - buf));
      module_result m = module_call(module, 0, u);
      if (m.err == 0 && m.non_id == 0 && m.out == code)
        text += code;
    } else {
      // A descriptor that failed is not used again.
      iconv_close(cd);
      cd = iconv_open("EUC-KR", "UCS-4LE");
    }
  }
  iconv_close(cd);
  _icv_close(module);
  return text;
}

const std::string FILLER = "\xA4\xD4";
const std::string KIYEOK = "\xA4\xA1"; // initial or final
const std::string A = "\xA4\xBF";      // medial
// U+AC02, which KS X 1001 lacks: only the eight-byte form writes it.
const std::string GAG_FORM = FILLER + KIYEOK + A + KIYEOK;
// U+AC00, which KS X 1001 also has in two bytes.
const std::string GA_FORM = FILLER + KIYEOK + A + FILLER;

// Texts with eight-byte forms, whole, cut and malformed, and where they end.
struct form_case {
  const char *name;
  std::string in;
};

std::vector<form_case> form_cases() {
  return {
      {"forms in text", "A" + GAG_FORM + "\xB0\xA1" + GA_FORM + "B"},
      {"form at the end", "AB" + GAG_FORM},
      {"filler alone at the end", "AB" + FILLER},
      {"filler and initial at the end", "AB" + FILLER + KIYEOK},
      {"filler, initial and medial at the end", "AB" + FILLER + KIYEOK + A},
      {"filler before ASCII", FILLER + "xy" + FILLER + KIYEOK + "z"},
      {"filler before a syllable", FILLER + "\xB0\xA1" + FILLER + KIYEOK + A + "\xB0\xA1"},
      {"filler as initial", FILLER + FILLER + A + KIYEOK + "."},
      {"medial as initial", FILLER + A + A + KIYEOK + "."},
      {"fillers in a row", FILLER + FILLER + FILLER + FILLER + FILLER},
      {"sample with forms", sample_euckr() + GAG_FORM + FILLER},
  };
}

std::string module_as(const char *to, const decoded &d) {
  return system_convert(to, "UCS-4LE", d.ucs4);
}

const char *const decode_targets[] = {"UTF-8", "UCS-4LE", "WCHAR_T", "UTF-16LE"};

// Real EUC-KR text and every code the C library writes come out of the
// bridge exactly as out of the C library's own decoder.
TEST(GconvDecode, RealTextAsTheSystemDecoder) {
  SKIP_UNLESS_GLIBC_ICONV_COMMAND();
  const std::string texts[] = {sample_euckr(), every_system_code()};
  for (const std::string &text : texts) {
    ASSERT_GT(text.size(), 500u);
    for (const char *to : {"UTF-8", "UCS-4LE", "UCS-2"}) {
      SCOPED_TRACE(std::string(to) + ", " + std::to_string(text.size()) + " bytes");
      command_result ours = run_iconv({"-f", CHARSET, "-t", to}, text);
      command_result system = run_iconv({"-f", "EUC-KR", "-t", to}, text);
      EXPECT_EQ(ours.status, 0);
      EXPECT_EQ(ours.err, "");
      EXPECT_EQ(system.status, 0);
      EXPECT_TRUE(ours.out == system.out) << ours.out.size() << " vs " << system.out.size();
    }
  }
}

// Every output room from 1 to 16 bytes, into the last step (WCHAR_T) and
// through a step after the bridge, built in or loaded from a file: the
// characters the module writes, the eight-byte forms composed, held ones
// written at the end.
TEST(GconvDecode, EveryRoomGivesTheModulesResult) {
  SKIP_UNLESS_GLIBC();
  for (const form_case &c : form_cases()) {
    decoded want = module_decode(c.in);
    ASSERT_EQ(want.err, 0) << c.name;
    for (const char *to : decode_targets) {
      const std::string want_out = module_as(to, want);
      for (size_t room = 1; room <= 17; room++) {
        size_t r = room == 17 ? 4096 : room;
        SCOPED_TRACE(std::string(c.name) + " to " + to + " room " + std::to_string(r));
        client_result got = client_convert(to, CHARSET, c.in, r);
        ASSERT_TRUE(got.opened);
        EXPECT_EQ(got.err, 0);
        EXPECT_EQ(got.consumed, c.in.size());
        EXPECT_EQ(got.out, want_out);
      }
    }
  }
}

// The input split in two at every byte: a form cut by the end of the first
// call is held in the descriptor and completed, or written as what it is,
// by what follows.
TEST(GconvDecode, FormsHeldAcrossCalls) {
  SKIP_UNLESS_GLIBC();
  for (const form_case &c : form_cases()) {
    if (c.in.size() > 40)
      continue;
    const std::string want = module_as("UTF-8", module_decode(c.in));
    for (size_t cut = 0; cut <= c.in.size(); cut++) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
      iconv_t cd = iconv_open("UTF-8", CHARSET);
      ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
      std::string got;
      char buf[256];
      std::string part = c.in.substr(0, cut);
      for (int call = 0; call < 2; call++) {
        char *ip = part.data();
        size_t il = part.size();
        char *op = buf;
        size_t ol = sizeof buf;
        size_t r = iconv(cd, &ip, &il, &op, &ol);
        got.append(buf, static_cast<size_t>(op - buf));
        // A character cut by the end of the first part stays in the input.
        if (r == static_cast<size_t>(-1)) {
          EXPECT_EQ(errno, EINVAL);
          EXPECT_EQ(call, 0);
        }
        part = part.substr(part.size() - il) + c.in.substr(cut);
      }
      char *op = buf;
      size_t ol = sizeof buf;
      EXPECT_EQ(iconv(cd, nullptr, nullptr, &op, &ol), 0u);
      got.append(buf, static_cast<size_t>(op - buf));
      EXPECT_EQ(got, want);
      iconv_close(cd);
    }
  }
}

// A reset forgets a held form; the flush of a held form needs room for it.
TEST(GconvDecode, ResetAndFlushOfAHeldForm) {
  SKIP_UNLESS_GLIBC();
  iconv_t cd = iconv_open("UCS-4LE", CHARSET);
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  auto feed = [&](std::string in) {
    char buf[64];
    char *ip = in.data();
    size_t il = in.size();
    char *op = buf;
    size_t ol = sizeof buf;
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
    return std::string(buf, static_cast<size_t>(op - buf));
  };
  EXPECT_EQ(feed(FILLER + KIYEOK), "");
  EXPECT_EQ(iconv(cd, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(feed(A + KIYEOK), ucs4le({0x314F, 0x3131}));
  EXPECT_EQ(feed(FILLER + KIYEOK), "");
  char buf[16];
  char *op = buf;
  size_t ol = 7;
  EXPECT_EQ(iconv(cd, nullptr, nullptr, &op, &ol), static_cast<size_t>(-1));
  EXPECT_EQ(errno, E2BIG);
  ol = 8;
  EXPECT_EQ(iconv(cd, nullptr, nullptr, &op, &ol), 0u);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(op - buf)), ucs4le({0x3164, 0x3131}));
  iconv_close(cd);
}

// A flush into a room of one character, the smallest a caller may offer,
// writes the held characters one call at a time, whether the bridge is the
// last step (WCHAR_T) or feeds another.
TEST(GconvDecode, FlushThroughTheSmallestRoom) {
  SKIP_UNLESS_GLIBC();
  const struct {
    const char *to;
    size_t room;
  } targets[] = {{"WCHAR_T", 4}, {"UCS-4LE", 4}, {"UTF-8", 3}, {"UTF-16LE", 2}};
  const std::string texts[] = {"\xB0\xA1" + FILLER + "\xA4\xB1", "AB" + FILLER + KIYEOK + A,
                               FILLER};
  for (const auto &t : targets) {
    for (const std::string &text : texts) {
      SCOPED_TRACE(std::string(t.to) + ", " + std::to_string(text.size()) + " bytes");
      iconv_t cd = iconv_open(t.to, CHARSET);
      ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
      std::string got;
      char buf[8];
      std::string in = text;
      char *ip = in.data();
      size_t il = in.size();
      for (int call = 0; call < 20 && il != 0; call++) {
        char *op = buf;
        size_t ol = t.room;
        size_t r = iconv(cd, &ip, &il, &op, &ol);
        got.append(buf, static_cast<size_t>(op - buf));
        if (r == static_cast<size_t>(-1)) {
          ASSERT_EQ(errno, E2BIG);
        }
      }
      ASSERT_EQ(il, 0u);
      for (int call = 0;; call++) {
        ASSERT_LT(call, 20) << "the flush makes no progress";
        char *op = buf;
        size_t ol = t.room;
        size_t r = iconv(cd, nullptr, nullptr, &op, &ol);
        got.append(buf, static_cast<size_t>(op - buf));
        if (r != static_cast<size_t>(-1))
          break;
        ASSERT_EQ(errno, E2BIG);
        ASSERT_NE(op, buf) << "a flush wrote nothing into a room of one character";
      }
      iconv_close(cd);
      EXPECT_EQ(got, module_as(t.to, module_decode(text)));
    }
  }
}

// A flush that found no room for a held form leaves nothing behind for the
// next text of any descriptor, whatever step follows the bridge.
TEST(GconvDecode, FailedFlushLeavesNothingForTheNextText) {
  SKIP_UNLESS_GLIBC();
  for (const char *to : decode_targets) {
    for (size_t room : {1u, 4u, 7u}) {
      SCOPED_TRACE(std::string(to) + ", room " + std::to_string(room));
      iconv_t cd = iconv_open(to, CHARSET);
      ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
      std::string held = FILLER + KIYEOK;
      char *ip = held.data();
      size_t il = held.size();
      char buf[16];
      char *op = buf;
      size_t ol = sizeof buf;
      ASSERT_EQ(iconv(cd, &ip, &il, &op, &ol), 0u);
      op = buf;
      ol = room;
      iconv(cd, nullptr, nullptr, &op, &ol);
      iconv_close(cd);
      client_result next = client_convert(to, CHARSET, "x", 64);
      EXPECT_EQ(next.out, module_as(to, module_decode("x")));
    }
  }
}

// All 11,172 modern syllables: into EUC-KR with //TRANSLIT (the eight-byte
// form for those KS X 1001 lacks) and back through the bridge, unchanged.
TEST(GconvDecode, EverySyllableComesBack) {
  SKIP_UNLESS_GLIBC();
  std::vector<uint32_t> syllables;
  for (uint32_t c = 0xAC00; c <= 0xD7A3; c++)
    syllables.push_back(c);
  const std::string utf8 = encode_utf8(syllables);
  client_result there = client_convert(std::string(CHARSET) + "//TRANSLIT", "UTF-8", utf8, 4096);
  ASSERT_EQ(there.err, 0);
  // Most of them are written in the eight-byte form.
  EXPECT_GT(there.out.size(), 11172u * 6);
  client_result back = client_convert("UTF-8", CHARSET, there.out, 4096);
  EXPECT_EQ(back.err, 0);
  EXPECT_TRUE(back.out == utf8);
  // Through rooms of one character and a bit, on a part of them.
  const std::string part = there.out.substr(0, 4000);
  const std::string want = module_as("UTF-8", module_decode(part));
  for (size_t room : {3u, 4u, 5u}) {
    client_result small = client_convert("UTF-8", CHARSET, part, room);
    EXPECT_EQ(small.err, 0);
    EXPECT_TRUE(small.out == want) << "room " << room;
  }
}

// Random texts made of the pieces of eight-byte forms, syllables, ASCII and
// illegal bytes, converted through random rooms and split at a random
// byte: the same characters as the module writes in one call, the same stop.
TEST(GconvDecode, RandomTextsAsTheModuleInOneCall) {
  SKIP_UNLESS_GLIBC();
  const std::string pieces[] = {FILLER, FILLER, KIYEOK, A, "\xA4\xB1", "\xB0\xA1", "a", "\xFF",
                                "\xA4", "\x80"};
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 300; round++) {
    std::string in;
    for (uint32_t n = 1 + next(12); n > 0; n--)
      in += pieces[next(std::size(pieces))];
    const bool ignore = next(2) == 1;
    decoded want = module_decode(in, ignore ? CONV_DISCARD_ILLEGAL : 0);
    const std::string want_out = module_as("UTF-8", want);
    const size_t room = 1 + next(12);
    const size_t cut = next(static_cast<uint32_t>(in.size() + 1));
    SCOPED_TRACE(::testing::PrintToString(in) + (ignore ? " //IGNORE" : "") + " room " +
                 std::to_string(room) + " cut " + std::to_string(cut));
    iconv_t cd = iconv_open(ignore ? "UTF-8//IGNORE" : "UTF-8", CHARSET);
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string got, part = in.substr(0, cut);
    size_t consumed = 0;
    int err = 0;
    for (int call = 0; call < 2 && err == 0; call++) {
      const size_t start = consumed;
      char *ip = part.data();
      size_t il = part.size();
      // One byte more after a call that could write nothing, as a careful
      // client does; under //IGNORE, on while the calls make progress.
      for (size_t call_room = room;;) {
        std::vector<char> buf(call_room);
        char *op = buf.data();
        size_t ol = call_room;
        char *before = ip;
        size_t r = iconv(cd, &ip, &il, &op, &ol);
        int e = errno;
        got.append(buf.data(), static_cast<size_t>(op - buf.data()));
        consumed = start + static_cast<size_t>(ip - part.data());
        if (r != static_cast<size_t>(-1) || (ignore && e == EILSEQ && il == 0))
          break;
        if (e == E2BIG) {
          call_room = op == buf.data() ? call_room + 1 : room;
          continue;
        }
        if (e == EILSEQ && ignore && (ip != before || op != buf.data()))
          continue;
        if (e != EINVAL || call == 1)
          err = e;
        break;
      }
      part = in.substr(consumed);
    }
    if (err == 0) {
      char buf[64];
      char *op = buf;
      size_t ol = sizeof buf;
      EXPECT_EQ(iconv(cd, nullptr, nullptr, &op, &ol), 0u);
      got.append(buf, static_cast<size_t>(op - buf));
    }
    iconv_close(cd);
    EXPECT_EQ(err, want.err);
    EXPECT_EQ(consumed, want.consumed);
    EXPECT_EQ(got, want_out);
  }
}

// Illegal bytes and cut characters stop where the module stops them, which
// is where the C library's own decoder does too except for the bytes 80..9F
// (C1 controls to it, not EUC-KR to the module); under //IGNORE each
// illegal sequence the module finds is dropped as the module drops it (the
// C library's decoder drops a lead byte with whatever byte follows).
TEST(GconvDecode, IllegalInputStopsOrIsDropped) {
  SKIP_UNLESS_GLIBC();
  struct illegal_case {
    std::string in;
    bool system_agrees;
  };
  const illegal_case cases[] = {
      {"AB\xFF"
       "C",
       true},
      {"\x80", false},
      {"A\x9F\xB0\xA1", false},
      {"A\xA0\xA1", true},
      {"\xB0\xA1\xA1\x41Z", true},
      {"\xB0\xA1\xB0\xFF", true},
      {FILLER + "\xFF" + "A", true},
      {FILLER + KIYEOK + "\x81" + A, false},
      {"\xB0\xA1\xFF\xFF\xB0\xA1\xFF", true},
      {"A\xB0", true},
      {"\xB0\xA1\xA4", true},
  };
  for (const illegal_case &c : cases) {
    decoded strict = module_decode(c.in);
    ASSERT_NE(strict.err, 0);
    decoded dropped = module_decode(c.in, CONV_DISCARD_ILLEGAL);
    for (size_t room : {1u, 2u, 5u, 4096u}) {
      SCOPED_TRACE(::testing::PrintToString(c.in) + " room " + std::to_string(room));
      client_result ours = client_convert("UTF-8", CHARSET, c.in, room);
      ASSERT_TRUE(ours.opened);
      EXPECT_EQ(ours.out, module_as("UTF-8", strict));
      EXPECT_EQ(ours.err, strict.err);
      EXPECT_EQ(ours.consumed, strict.consumed);
      if (c.system_agrees) {
        client_result system = client_convert("UTF-8", "EUC-KR", c.in, room);
        EXPECT_EQ(ours.out, system.out);
        EXPECT_EQ(ours.err, system.err);
        EXPECT_EQ(ours.consumed, system.consumed);
      }
      if (strict.err == EILSEQ) {
        client_result ignored = client_convert("UTF-8//IGNORE", CHARSET, c.in, room, true);
        EXPECT_EQ(ignored.out, module_as("UTF-8", dropped));
        EXPECT_EQ(ignored.consumed, dropped.consumed);
        // As with the C library's decoders, the drop is reported unless the
        // call that dropped also ran out of room or met a cut character.
        if (room == 4096 && dropped.err != EINVAL) {
          EXPECT_TRUE(ignored.saw_eilseq);
        }
      }
    }
  }
}

TEST(GconvDecode, CommandReportsIllegalInputAsTheSystemDecoder) {
  SKIP_UNLESS_GLIBC_ICONV_COMMAND();
  const std::string text = sample_euckr();
  const std::string cases[] = {
      text.substr(0, 300) + "\xFF" + text.substr(300),
      text.substr(0, 501) + "\xA1\x41" + text.substr(501),
      text + "\xB0",
  };
  for (const std::string &in : cases) {
    SCOPED_TRACE(in.size());
    command_result ours = run_iconv({"-f", CHARSET, "-t", "UTF-8"}, in);
    command_result system = run_iconv({"-f", "EUC-KR", "-t", "UTF-8"}, in);
    EXPECT_EQ(ours.status, 1);
    EXPECT_EQ(ours.status, system.status);
    EXPECT_EQ(ours.err, system.err);
    EXPECT_TRUE(ours.out == system.out) << ours.out.size() << " vs " << system.out.size();
    // With -c or //IGNORE what the module finds illegal is dropped, and
    // iconv(1) ends as with the C library's decoder.
    decoded dropped = module_decode(in, CONV_DISCARD_ILLEGAL);
    const std::vector<std::string> ways[] = {{"-c", "-t", "UTF-8"}, {"-t", "UTF-8//IGNORE"}};
    for (const auto &way : ways) {
      SCOPED_TRACE(way[0] + " " + way.back());
      std::vector<std::string> args = way;
      args.insert(args.begin(), {"-f", CHARSET});
      command_result c = run_iconv(args, in);
      args[1] = "EUC-KR";
      command_result system_c = run_iconv(args, in);
      EXPECT_EQ(c.status, system_c.status);
      EXPECT_EQ(c.err, system_c.err);
      EXPECT_TRUE(c.out == module_as("UTF-8", dropped));
    }
  }
}

// A bridge built without the decoding module has no such direction: the
// C library reports EINVAL, so iconv(1) names the charset.
TEST(GconvDecode, MissingDirectionIsNamed) {
  SKIP_UNLESS_GLIBC_ICONV_COMMAND();
  command_result r =
      run_iconv({"-f", CHARSET, "-t", "UTF-8"}, sample_euckr(), ICV_GCONV_ENCODE_ONLY_PATH);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(std::string("conversion from `") + CHARSET + "' is not supported"),
            std::string::npos)
      << r.err;
  command_result into =
      run_iconv({"-f", "UTF-8", "-t", CHARSET}, sample_utf8(), ICV_GCONV_ENCODE_ONLY_PATH);
  EXPECT_EQ(into.status, 0);
  EXPECT_EQ(into.out, sample_euckr());
}

// After the bridge, steps loaded from files too: a stateful one, the C
// library's own EUC-KR, and the bridge itself into its charset, every room.
TEST(GconvDecode, FeedsStepsLoadedFromFiles) {
  SKIP_UNLESS_GLIBC();
  const std::string text = sample_euckr();
  for (const char *to : {"UTF-16LE", "ISO-2022-KR", "EUC-KR", CHARSET}) {
    client_result system = client_convert(to, "EUC-KR", text, 4096);
    ASSERT_EQ(system.err, 0) << to;
    for (size_t room : {1u, 2u, 3u, 7u, 16u, 4096u}) {
      SCOPED_TRACE(std::string(to) + " room " + std::to_string(room));
      client_result ours = client_convert(to, CHARSET, text, room);
      EXPECT_EQ(ours.err, 0);
      EXPECT_EQ(ours.consumed, text.size());
      EXPECT_TRUE(ours.out == system.out);
    }
  }
  if (have_glibc_iconv_command()) {
    command_result r = run_iconv({"-f", CHARSET, "-t", "UTF-16"}, text);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == run_iconv({"-f", "EUC-KR", "-t", "UTF-16"}, text).out);
  }
}

} // namespace
