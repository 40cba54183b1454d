// SPDX-License-Identifier: MIT
// Decoding EUC-KR: every record of the reverse table, every code that the
// encoder writes, the system's own decoder with each difference under a
// rule, the eight-byte composed form of hangul for every syllable, and its
// malformed and cut forms in one call, split at every byte and at flush.
#include <gtest/gtest.h>

#include <iconv.h>

#include <functional>
#include <map>
#include <random>

#include "euckr_compose.h"
#include "euckr_tables.h"
#include "pairing_util.h"
#include "ucs_common.h"

namespace {

using pt::FAILED;

// Text from code points, bytes and ASCII, as the tables write it.
constexpr auto u4 = testutil::ucs4le;
constexpr auto b = testutil::bytes;
constexpr auto asc = testutil::ucs4le_text;

// What the module makes of one text: all calls' output and the flush's.
struct decoded {
  std::string out;
  int err;
  size_t consumed;
  size_t ret;
};

decoded decode(const std::string &in, uint32_t flags = 0) {
  void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
  std::string out(32 * in.size() + 64, '\0');
  const char *ip = in.data();
  size_t il = in.size();
  char *op = out.data();
  size_t ol = out.size();
  errno = 0;
  size_t r = _icv_iconv(cd, &ip, &il, &op, &ol);
  int e = r == FAILED ? errno : 0;
  size_t fr = _icv_iconv(cd, nullptr, nullptr, &op, &ol);
  EXPECT_EQ(fr, 0u);
  _icv_close(cd);
  out.resize(out.size() - ol);
  return {out, e, static_cast<size_t>(ip - in.data()), r};
}

TEST(EucKrDecode, EveryReverseRecord) {
  ASSERT_EQ(euc2uni_tbl_len, 8231u);
  std::string in, want;
  for (const code_pair &p : euc2uni_tbl) {
    in += pt::code2(p.key);
    want += pt::ucs4le(p.value);
    decoded one = decode(pt::code2(p.key));
    ASSERT_EQ(one.out, pt::ucs4le(p.value)) << std::hex << p.key;
  }
  decoded all = decode(in);
  EXPECT_EQ(all.err, 0);
  EXPECT_EQ(all.out, want);
  // The hangul codes give the modern syllables.
  EXPECT_EQ(decode(b({0xB0, 0xA1, 0xC8, 0xFE})).out, u4({0xAC00, 0xD79D}));
}

// Whatever the encoder writes reads back as the character it came from,
// except where the encoder maps several characters to one code.
TEST(EucKrDecode, EveryCodeTheEncoderWrites) {
  const pt::module &enc = pt::load(ICV_TEST_MODULE_UCS4LE_EUCKR);
  ASSERT_TRUE(enc.ok());
  pt::conv to_euckr(enc, 0);
  size_t written = 0, many_to_one = 0;
  for (uint32_t u = 0; u <= 0xFFFF; u++) {
    if ((u >= 0xD800 && u <= 0xDFFF) || u == 0xFFFE || u == 0xFFFF)
      continue;
    pt::result e = to_euckr.convert(pt::ucs4le(u), 16);
    ASSERT_NE(e.ret, FAILED) << u;
    if (e.ret != 0 || e.out.empty())
      continue; // no counterpart, or the mark
    written++;
    decoded d = decode(e.out);
    ASSERT_EQ(d.err, 0) << std::hex << u;
    if (d.out == pt::ucs4le(u))
      continue;
    // U+3400..U+3D2D, the hangul of Unicode 1.1, are written as the modern
    // syllables' codes; U+F759..U+F75D as the five syllables of row C9.
    const bool old_hangul = u >= 0x3400 && u <= 0x3D2D;
    const bool row_c9 = u >= 0xF759 && u <= 0xF75D;
    EXPECT_TRUE(old_hangul || row_c9) << std::hex << u << " comes back as " << pt::hex(d.out);
    many_to_one++;
  }
  EXPECT_EQ(many_to_one, 2350u + 5u);
  EXPECT_EQ(written, 128u + uni2euc_tbl_len + 188u) << "ASCII, the table, the user-defined rows";
}

// Illegal and unusual input of every class, through the flags.
using class_case = pt::call_case;

class EucKrClasses : public ::testing::TestWithParam<class_case> {};

TEST_P(EucKrClasses, Decode) { pt::expect_call(GetParam(), 1024); }

INSTANTIATE_TEST_SUITE_P(
    Cases, EucKrClasses,
    ::testing::Values(
        class_case{"ascii", 0, "Az\x7F", 0, 0, asc("Az\x7F"), 3},
        class_case{"user_defined_rows", 0, b({0xC9, 0xA1, 0xC9, 0xF9, 0xFE, 0xA1, 0xFE, 0xFE}), 0,
                   0, u4({0xF700, 0xF758, 0xF75E, 0xF7BB}), 8},
        class_case{"row_c9_syllables", 0, b({0xC9, 0xFA, 0xC9, 0xFE}), 0, 0, u4({0xB894, 0xCB2C}),
                   4},
        class_case{"lead_80_stops", 0,
                   "A\x80"
                   "B",
                   FAILED, EILSEQ, asc("A"), 1},
        class_case{"lead_a0_stops", 0, "A\xA0\xA1", FAILED, EILSEQ, asc("A"), 1},
        class_case{"lead_ff_stops", 0, "A\xFF", FAILED, EILSEQ, asc("A"), 1},
        class_case{"trail_ascii_spelled", CONV_HEX_ILLEGAL,
                   "\xB0"
                   "A",
                   0, 0, asc("IL--B0A"), 2},
        class_case{"trail_a0_spelled", CONV_HEX_ILLEGAL, "\xB0\xA0", 0, 0, asc("IL--B0IL--A0"), 2},
        class_case{"trail_ff_replaced", CONV_REPLACE_ILLEGAL, "\xB0\xFF\xB0\xA1", 0, 0,
                   asc("??") + u4({0xAC00}), 4},
        class_case{"lacking_code_stops", 0, b({0x41, 0xA2, 0xE8}), FAILED, EILSEQ, asc("A"), 1},
        class_case{"lacking_code_spelled", CONV_HEX_ILLEGAL, b({0xA2, 0xE8, 0xAD, 0xA1}), 0, 0,
                   asc("IL--A2IL--E8IL--ADIL--A1"), 4},
        class_case{"lacking_code_dropped", CONV_DISCARD_ILLEGAL, b({0xA1, 0xFF, 0xA2, 0xE8, 0x41}),
                   0, 0, asc("A"), 5},
        class_case{"cut_lead", 0, "A\xB0", FAILED, EINVAL, asc("A"), 1},
        class_case{"nul", 0, std::string("\0A", 2), 0, 0, u4({0, 'A'}), 2},
        class_case{"restored", CONV_UNHEX_ILLEGAL, "IL--b0A", 0, 0, "\xB0" + asc("A"), 7}),
    [](const ::testing::TestParamInfo<class_case> &info) { return info.param.name; });

// The system's decoder on every pair of bytes with a lead 80..FF, and on
// every single byte: the same characters, or both refusing, except where a
// rule says why.
TEST(EucKrDecode, AgainstTheSystemDecoder) {
  iconv_t sys = iconv_open("UCS-4LE", "EUC-KR");
  if (sys == reinterpret_cast<iconv_t>(-1))
    GTEST_SKIP() << "the system has no EUC-KR converter";
  // One character's outcome: its UCS-4LE value, or "refused".
  auto system_side = [&](const std::string &in) -> std::string {
    std::string copy = in;
    char out[16];
    char *ip = copy.data();
    size_t il = copy.size();
    char *op = out;
    size_t ol = sizeof out;
    size_t r = iconv(sys, &ip, &il, &op, &ol);
    iconv(sys, nullptr, nullptr, nullptr, nullptr);
    if (r == FAILED || il != 0)
      return "refused";
    return std::string(out, static_cast<size_t>(op - out));
  };
  auto module_side = [](const std::string &in) -> std::string {
    decoded d = decode(in);
    if (d.err != 0 || d.consumed != in.size())
      return "refused";
    return d.out;
  };
  std::map<std::string, size_t> by_rule;
  for (uint32_t lead = 0x80; lead <= 0xFF; lead++) {
    for (uint32_t trail = 0x00; trail <= 0x100; trail++) {
      // trail 0x100 stands for the lead byte alone.
      const std::string in =
          trail == 0x100 ? std::string(1, static_cast<char>(lead)) : pt::code2(lead << 8 | trail);
      if (trail < 0xA1 && lead >= 0xA1 && lead <= 0xFE && trail != 0x100) {
        // A lead byte before a byte that cannot follow it: the module
        // refuses the lead alone and reads the follower afresh.
        continue;
      }
      const std::string m = module_side(in), s = system_side(in);
      const uint32_t code = lead << 8 | trail;
      const char *rule = nullptr;
      if (lead >= 0x80 && lead <= 0x9F) {
        // The system reads C1 controls, which the encoder never writes.
        rule = "C1 controls";
        EXPECT_EQ(m, "refused");
        if (trail == 0x100) {
          EXPECT_EQ(s, pt::ucs4le(lead));
        }
      } else if ((lead == 0xC9 || lead == 0xFE) && trail >= 0xA1 && trail <= 0xFE) {
        rule = "user-defined rows";
        uint32_t want = lead == 0xC9 ? 0xF700 + trail - 0xA1 : 0xF75E + trail - 0xA1;
        const std::map<uint32_t, uint32_t> syllables = {{0xC9FA, 0xB894},
                                                        {0xC9FB, 0xC330},
                                                        {0xC9FC, 0xC3BC},
                                                        {0xC9FD, 0xC4D4},
                                                        {0xC9FE, 0xCB2C}};
        if (syllables.count(code))
          want = syllables.at(code);
        EXPECT_EQ(m, pt::ucs4le(want)) << std::hex << code;
        EXPECT_EQ(s, "refused") << std::hex << code;
      } else if (code == 0xA2E8) {
        rule = "KS X 1001:2002 addition";
        EXPECT_EQ(m, "refused");
        EXPECT_EQ(s, pt::ucs4le(0x327E));
      } else if (trail == 0x100 && lead >= 0xA1 && lead <= 0xFE) {
        rule = "lead byte alone";
        // Both take it as cut short; neither writes anything.
        EXPECT_EQ(m, "refused");
        EXPECT_EQ(s, "refused");
      } else {
        EXPECT_EQ(pt::hex(m), pt::hex(s)) << std::hex << code;
        continue;
      }
      by_rule[rule]++;
    }
  }
  iconv_close(sys);
  EXPECT_EQ(by_rule["user-defined rows"], 2u * 94u);
  EXPECT_EQ(by_rule["KS X 1001:2002 addition"], 1u);
  EXPECT_EQ(by_rule["C1 controls"], 32u * 257u);
}

// The eight-byte composed form of a syllable, from its jamo by Unicode's
// arithmetic: the conjoining jamo of its sounds, which the plug-in turns
// into compatibility jamo, written by the encoder.
std::string eight_byte_form(uint32_t syllable, const pt::conv &to_euckr) {
  const uint32_t s = syllable - 0xAC00;
  std::string jamo = pt::ucs4le(0x1100 + s / 588) + pt::ucs4le(0x1161 + s % 588 / 28);
  jamo += s % 28 ? pt::ucs4le(0x11A7 + s % 28) : pt::ucs4le(0x3164);
  return "\xA4\xD4" + to_euckr.convert(jamo, 64).out;
}

TEST(EightByteForm, EverySyllable) {
  const pt::module &enc = pt::load(ICV_TEST_MODULE_UCS4LE_EUCKR);
  ASSERT_TRUE(enc.ok());
  pt::conv to_euckr(enc, CONV_TRANSLIT);
  std::string all, want;
  for (uint32_t u = 0xAC00; u <= 0xD7A3; u++) {
    const std::string form = eight_byte_form(u, to_euckr);
    ASSERT_EQ(form.size(), 8u) << std::hex << u;
    decoded d = decode(form);
    ASSERT_EQ(d.out, pt::ucs4le(u)) << std::hex << u << ": " << pt::hex(form);
    all += form;
    want += pt::ucs4le(u);
  }
  EXPECT_EQ(decode(all).out, want);
}

// Every syllable written with transliteration, through the two-byte code
// or the eight-byte form, comes back as itself, into UCS-4LE and UTF-8.
TEST(EightByteForm, TransliteratedSyllablesComeBack) {
  const pt::module &enc = pt::load(ICV_TEST_MODULE_UCS4LE_EUCKR);
  const pt::module &to_utf8 = pt::load(ICV_TEST_MODULE_EUCKR_UTF8);
  ASSERT_TRUE(enc.ok() && to_utf8.ok());
  pt::conv to_euckr(enc, CONV_TRANSLIT);
  std::string text, want, want_utf8;
  size_t eight = 0;
  for (uint32_t u = 0xAC00; u <= 0xD7A3; u++) {
    text += pt::ucs4le(u);
    want += pt::ucs4le(u);
    want_utf8 += pt::utf8(u);
    pt::result r = to_euckr.convert(pt::ucs4le(u), 16);
    eight += r.out.size() == 8;
  }
  // All but the KS X 1001 syllables and the five of row C9.
  EXPECT_EQ(eight, 11172u - 2350u - 5u);
  pt::result euckr = to_euckr.convert(text, 8 * text.size());
  ASSERT_EQ(euckr.err, 0);
  EXPECT_EQ(decode(euckr.out).out, want);
  pt::conv back(to_utf8, 0);
  EXPECT_EQ(back.whole(euckr.out).out, want_utf8);
}

// Anything that does not complete a form is read as what it is.
struct form_case {
  const char *name;
  std::string in;
  std::string out; // UCS-4LE, after the flush
  int err;         // how the conversion ends
  size_t left;     // bytes it leaves unconsumed
};

const std::string FILLER = "\xA4\xD4";
const std::string G = "\xA4\xA1";   // KIYEOK
const std::string A = "\xA4\xBF";   // A
const std::string GS = "\xA4\xA3";  // KIYEOK-SIOS, a final only
const std::string DD = "\xA4\xA8";  // SSANGTIKEUT, an initial only
const std::string OLD = "\xA4\xD5"; // an old jamo, U+3165

const std::vector<form_case> &form_cases() {
  static const std::vector<form_case> v = {
      {"complete", FILLER + G + A + G, u4({0xAC01}), 0, 0},
      {"no_final", FILLER + G + A + FILLER, u4({0xAC00}), 0, 0},
      {"filler_alone", FILLER, u4({0x3164}), 0, 0},
      {"filler_at_the_end", "x" + FILLER, u4({'x', 0x3164}), 0, 0},
      {"then_1_byte", FILLER + "\xA4", u4({0x3164}), EINVAL, 1},
      {"then_2_bytes", FILLER + G, u4({0x3164, 0x3131}), 0, 0},
      {"then_3_bytes", FILLER + G + "\xA4", u4({0x3164, 0x3131}), EINVAL, 1},
      {"then_4_bytes", FILLER + G + A, u4({0x3164, 0x3131, 0x314F}), 0, 0},
      {"then_5_bytes", FILLER + G + A + "\xA4", u4({0x3164, 0x3131, 0x314F}), EINVAL, 1},
      {"then_ascii", FILLER + "x", u4({0x3164, 'x'}), 0, 0},
      {"then_syllable", FILLER + "\xB0\xA1", u4({0x3164, 0xAC00}), 0, 0},
      {"initial_then_ascii", FILLER + G + "x", u4({0x3164, 0x3131, 'x'}), 0, 0},
      {"medial_then_ascii", FILLER + G + A + "x", u4({0x3164, 0x3131, 0x314F, 'x'}), 0, 0},
      {"filler_as_initial", FILLER + FILLER + A + FILLER, u4({0x3164, 0x3164, 0x314F, 0x3164}), 0,
       0},
      {"filler_as_medial", FILLER + G + FILLER + G, u4({0x3164, 0x3131, 0x3164, 0x3131}), 0, 0},
      {"final_only_as_initial", FILLER + GS + A + FILLER, u4({0x3164, 0x3133, 0x314F, 0x3164}), 0,
       0},
      {"consonant_as_medial", FILLER + G + G + FILLER, u4({0x3164, 0x3131, 0x3131, 0x3164}), 0, 0},
      {"initial_only_as_final", FILLER + G + A + DD, u4({0x3164, 0x3131, 0x314F, 0x3138}), 0, 0},
      {"old_jamo_as_final", FILLER + G + A + OLD, u4({0x3164, 0x3131, 0x314F, 0x3165}), 0, 0},
      {"filler_before_a_form", FILLER + FILLER + G + A + G, u4({0x3164, 0xAC01}), 0, 0},
      {"two_forms", FILLER + G + A + FILLER + FILLER + G + A + G, u4({0xAC00, 0xAC01}), 0, 0},
      {"illegal_inside", FILLER + G + "\xFF" + "x", u4({0x3164, 0x3131}), EILSEQ, 2},
      {"lacking_code_inside", FILLER + "\xA2\xE8", u4({0x3164}), EILSEQ, 2},
  };
  return v;
}

// Feeds pieces as a caller does: what a call leaves unconsumed goes before
// the next piece; rooms come from room_of, doubled while nothing moves.
decoded feed(const std::vector<std::string> &pieces, const std::function<size_t()> &room_of) {
  void *cd = _icv_open_attr(0, nullptr);
  decoded o{"", 0, 0, 0};
  std::string pending;
  size_t room = room_of();
  int guard = 0;
  for (size_t i = 0; i < pieces.size() && o.err == 0; i++) {
    pending += pieces[i];
    while (!pending.empty() && ++guard < 10000) {
      std::string out(room, '\0');
      const char *ip = pending.data();
      size_t il = pending.size();
      char *op = out.data();
      size_t ol = room;
      size_t r = _icv_iconv(cd, &ip, &il, &op, &ol);
      int e = r == FAILED ? errno : 0;
      const size_t used = static_cast<size_t>(ip - pending.data());
      o.out.append(out.data(), room - ol);
      o.consumed += used;
      pending.erase(0, used);
      room = used || ol != room ? room_of() : room * 2;
      if (e == E2BIG)
        continue;
      if (e == EINVAL && i + 1 < pieces.size())
        break;
      o.err = e;
      break;
    }
  }
  for (;;) {
    std::string out(room, '\0');
    char *op = out.data();
    size_t ol = room;
    size_t r = _icv_iconv(cd, nullptr, nullptr, &op, &ol);
    o.out.append(out.data(), room - ol);
    if (r != FAILED || ++guard > 10000)
      break;
    room *= 2;
  }
  _icv_close(cd);
  return o;
}

TEST(EightByteForm, MalformedAndCutFormsWhateverTheSplit) {
  for (const form_case &c : form_cases()) {
    SCOPED_TRACE(c.name);
    decoded one = decode(c.in);
    EXPECT_EQ(pt::hex(one.out), pt::hex(c.out));
    EXPECT_EQ(one.err, c.err);
    EXPECT_EQ(c.in.size() - one.consumed, c.left);
    for (size_t cut = 0; cut <= c.in.size(); cut++) {
      SCOPED_TRACE("split at " + std::to_string(cut));
      decoded two = feed({c.in.substr(0, cut), c.in.substr(cut)}, [] { return 4096; });
      EXPECT_EQ(pt::hex(two.out), pt::hex(c.out));
      EXPECT_EQ(two.err, c.err);
      EXPECT_EQ(c.in.size() - two.consumed, c.left);
    }
    // Every byte in its own call, with rooms of 1 to 5 bytes.
    std::vector<std::string> bytes;
    for (char ch : c.in)
      bytes.emplace_back(1, ch);
    size_t k = 0;
    decoded tight = feed(bytes, [&k] { return 1 + k++ % 5; });
    EXPECT_EQ(pt::hex(tight.out), pt::hex(c.out));
    EXPECT_EQ(tight.err, c.err);
  }
}

// What a cut form holds is written at the flush, and only with room for
// all of it; a reset without an output area keeps it.
TEST(EightByteForm, HeldFormAtTheFlush) {
  void *cd = _icv_open_attr(0, nullptr);
  const std::string in = FILLER + G + A;
  const char *ip = in.data();
  size_t il = in.size();
  char out[64];
  char *op = out;
  size_t ol = sizeof out;
  ASSERT_EQ(_icv_iconv(cd, &ip, &il, &op, &ol), 0u);
  EXPECT_EQ(il, 0u);
  EXPECT_EQ(op, out);
  EXPECT_EQ(static_cast<generic_iconv_state *>(cd)->comp_buf_len, 3u);
  ASSERT_EQ(_icv_iconv(cd, nullptr, nullptr, nullptr, nullptr), 0u);
  ol = 11;
  EXPECT_EQ(_icv_iconv(cd, nullptr, nullptr, &op, &ol), FAILED);
  EXPECT_EQ(errno, E2BIG);
  EXPECT_EQ(op, out);
  ol = 12;
  EXPECT_EQ(_icv_iconv(cd, nullptr, nullptr, &op, &ol), 0u);
  EXPECT_EQ(pt::hex(std::string(out, static_cast<size_t>(op - out))),
            pt::hex(u4({0x3164, 0x3131, 0x314F})));
  _icv_close(cd);
}

// The one-shot conversion ends the text with its flush.
TEST(EightByteForm, OneShotConversion) {
  const std::string in = "x" + FILLER + G;
  char out[64];
  size_t il = in.size(), ol = sizeof out;
  EXPECT_EQ(_icv_iconvstr(in.data(), &il, out, &ol, 0), 0u);
  EXPECT_EQ(pt::hex(std::string(out, sizeof out - ol)), pt::hex(u4({'x', 0x3164, 0x3131})));
  // A cut byte after held values: they go out first, then its replacement.
  const std::string cut = FILLER + G + "\xA4";
  il = cut.size();
  ol = sizeof out;
  EXPECT_EQ(_icv_iconvstr(cut.data(), &il, out, &ol, CONV_REPLACE_ILLEGAL), 0u);
  EXPECT_EQ(pt::hex(std::string(out, sizeof out - ol)), pt::hex(u4({0x3164, 0x3131, '?'})));
}

} // namespace

namespace {

// Every piece in turn, what a call leaves unconsumed handed over again
// before the next piece, then the flush: the output.
std::string feed_state(generic_iconv_state *st, const std::vector<std::string> &pieces) {
  std::string result, pending;
  for (const std::string &piece : pieces) {
    pending += piece;
    std::string out(16 * pending.size() + 64, '\0');
    const char *ip = pending.data();
    size_t il = pending.size();
    char *op = out.data();
    size_t ol = out.size();
    _generic_iconv(st, &ip, &il, &op, &ol);
    result.append(out.data(), out.size() - ol);
    pending.erase(0, pending.size() - il);
  }
  char out[64];
  char *op = out;
  size_t ol = sizeof out;
  EXPECT_EQ(_generic_iconv(st, nullptr, nullptr, &op, &ol), 0u);
  result.append(out, sizeof out - ol);
  return result;
}

// The bisection of the sorted table and the pairing's own loop against a
// state that scans the same table in order through the engine's general
// loop: the same output for random texts of jamo, fillers and errors,
// whole and byte by byte.
TEST(EightByteForm, BisectionAndOwnLoopAsTheScanInOrder) {
  const std::vector<std::string> vocabulary = {FILLER,
                                               G,
                                               A,
                                               GS,
                                               DD,
                                               OLD,
                                               "\xB0\xA1",
                                               "x",
                                               "\x80",
                                               "\xA2\xE8",
                                               FILLER + G + A + G,
                                               FILLER + G + A + FILLER,
                                               "IL--41"};
  std::mt19937 rng(3);
  for (int n = 0; n < 400; n++) {
    std::string text;
    for (size_t i = rng() % 30; i > 0; i--)
      text += vocabulary[rng() % vocabulary.size()];
    SCOPED_TRACE(pt::hex(text));
    std::vector<std::string> bytes;
    for (char ch : text)
      bytes.emplace_back(1, ch);
    const uint32_t flags = n % 2 ? CONV_HEX_ILLEGAL : CONV_REPLACE_ILLEGAL | CONV_UNHEX_ILLEGAL;
    std::string scanned[2], own[2];
    for (int split = 0; split < 2; split++) {
      auto *st = static_cast<generic_iconv_state *>(calloc(1, sizeof(generic_iconv_state)));
      st->from_enc = &euckr_desc;
      st->to_enc = &ucs4le_desc;
      st->flags = flags;
      st->comp_table = euckr_comp_tbl;
      st->comp_len = euckr_comp_tbl_len;
      st->comp_kind = GENERIC_COMP_ON_INPUT;
      ASSERT_EQ(_generic_iconv_open(st), 1);
      scanned[split] = feed_state(st, split ? bytes : std::vector<std::string>{text});
      _generic_iconv_close(st);
      free(st);
      void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
      own[split] = feed_state(static_cast<generic_iconv_state *>(cd),
                              split ? bytes : std::vector<std::string>{text});
      _icv_close(cd);
    }
    ASSERT_EQ(pt::hex(own[0]), pt::hex(scanned[0]));
    if (flags & CONV_UNHEX_ILLEGAL)
      continue; // a restoration split inside a character breaks by design
    ASSERT_EQ(pt::hex(own[1]), pt::hex(scanned[1]));
    ASSERT_EQ(pt::hex(own[1]), pt::hex(own[0]));
  }
}

} // namespace
