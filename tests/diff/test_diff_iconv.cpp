// SPDX-License-Identifier: MIT
// Every code point from U+0000 to U+10FFFF, and a spread of values above,
// converted one character at a time through the module and through the
// system's own iconv(3) from UCS-4LE to EUC-KR.
//
// The two may differ only where a rule below says why.  A rule names the
// code points it covers and the exact outcome on each side for every one of
// them, so that a change inside a rule's range fails as surely as one
// outside it.  A code point that no rule covers must come out the same on
// both sides, or be a character that neither side can write: the module
// writes "?" for it and the system converter refuses it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iconv.h>
#include <map>
#include <string>
#include <vector>

#include "conv_test_util.h"
#include "generic_iconv.h"
#include "reference/euckr_model.h"

namespace {

enum class kind {
  bytes,    // converted into the bytes in `out`
  replaced, // written as "?", counted as without identical counterpart
  skipped,  // consumed, nothing written
  refused,  // EILSEQ, nothing consumed or written
  other,    // anything else is wrong on either side
};

struct outcome {
  kind k;
  std::string out;
  bool operator==(const outcome &) const = default;
};

outcome bytes(std::string b) { return {kind::bytes, std::move(b)}; }
outcome code(uint32_t c) {
  return bytes(std::string{static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)});
}
const outcome replaced{kind::replaced, "?"};
const outcome skipped{kind::skipped, ""};
const outcome refused{kind::refused, ""};

std::string describe(const outcome &o) {
  static const char *const names[] = {"bytes", "replaced", "skipped", "refused", "other"};
  std::string s = names[static_cast<int>(o.k)];
  for (unsigned char c : o.out) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", c);
    s += hex;
  }
  return s;
}

class module_side {
public:
  module_side() : cd_(_icv_open()) {}
  ~module_side() {
    if (ok())
      _icv_close(cd_);
  }
  module_side(const module_side &) = delete;
  module_side &operator=(const module_side &) = delete;
  bool ok() const { return cd_ != ICV_OPEN_FAILED; }

  outcome convert(uint32_t cp) {
    const testutil::call_result r = testutil::convert_call(cd_, testutil::ucs4le({cp}), 64);
    if (r.ret == testutil::FAILED)
      return r.err == EILSEQ && r.in_left == 4 && r.out.empty() ? refused
                                                                : outcome{kind::other, r.out};
    if (r.in_left != 0)
      return {kind::other, r.out};
    if (r.ret == 4 && r.out == "?")
      return replaced;
    if (r.ret != 0)
      return {kind::other, r.out};
    return r.out.empty() ? skipped : bytes(r.out);
  }

private:
  void *cd_;
};

class system_side {
public:
  system_side() : cd_(iconv_open("EUC-KR", "UCS-4LE")) {}
  ~system_side() {
    if (ok())
      iconv_close(cd_);
  }
  system_side(const system_side &) = delete;
  system_side &operator=(const system_side &) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  outcome convert(uint32_t cp) {
    std::string in = testutil::ucs4le({cp});
    char buf[64];
    char *ip = in.data();
    size_t il = in.size();
    char *op = buf;
    size_t ol = sizeof buf;
    errno = 0;
    const size_t r = iconv(cd_, &ip, &il, &op, &ol);
    const int e = errno;
    const std::string out(buf, static_cast<size_t>(op - buf));
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (r == static_cast<size_t>(-1))
      return e == EILSEQ && out.empty() ? refused : outcome{kind::other, out};
    if (il != 0)
      return {kind::other, out};
    return out.empty() ? skipped : bytes(out);
  }

private:
  iconv_t cd_;
};

// The i-th KS X 1001 hangul code in code order.
uint32_t hangul_code(uint32_t i) { return ((0xB0 + i / 94) << 8) | (0xA1 + i % 94); }

const std::map<uint32_t, uint32_t> row_c9_syllables = {
    {0xB894, 0xC9FA}, {0xC330, 0xC9FB}, {0xC3BC, 0xC9FC}, {0xC4D4, 0xC9FD}, {0xCB2C, 0xC9FE}};

// Characters that the system converter writes although KS X 1001:1998,
// which the module follows, has no code for them.
const std::map<uint32_t, std::pair<uint32_t, const char *>> system_additions = {
    {0x20A9, {0xA3DC, "WON SIGN, written one way as FULLWIDTH WON SIGN"}},
    {0x327E, {0xA2E8, "CIRCLED HANGUL IEUNG U, added in KS X 1001:2002"}},
};

struct rule {
  const char *name;
  const char *reason;
  std::function<bool(uint32_t)> covers;
  std::function<outcome(uint32_t)> module;
  std::function<outcome(uint32_t)> system;
};

const std::vector<rule> &rules() {
  static const std::vector<rule> list = {
      {"unicode 1.1 hangul",
       "U+3400..U+3D2D, the hangul block of Unicode 1.1, map to the KS X 1001 "
       "syllables in code order; the system converter gives these code points "
       "their later meaning (CJK Extension A), which EUC-KR cannot write",
       [](uint32_t cp) { return cp >= 0x3400 && cp <= 0x3D2D; },
       [](uint32_t cp) { return code(hangul_code(cp - 0x3400)); },
       [](uint32_t) { return refused; }},
      {"user-defined window",
       "U+F700..U+F7BB map by arithmetic to the user-defined rows C9 and FE, "
       "which the system converter does not use",
       [](uint32_t cp) { return cp >= 0xF700 && cp <= 0xF7BB; },
       [](uint32_t cp) { return code(euckr_model_user_defined_code(cp)); },
       [](uint32_t) { return refused; }},
      {"row C9 syllables",
       "five hangul syllables that KS X 1001 lacks are placed in the last cells "
       "of the user-defined row C9",
       [](uint32_t cp) { return row_c9_syllables.count(cp) != 0; },
       [](uint32_t cp) { return code(row_c9_syllables.at(cp)); }, [](uint32_t) { return refused; }},
      {"byte-order mark",
       "the module skips U+FEFF wherever it stands; the system converter takes "
       "it as a character EUC-KR cannot write",
       [](uint32_t cp) { return cp == 0xFEFF; }, [](uint32_t) { return skipped; },
       [](uint32_t) { return refused; }},
      {"C1 controls",
       "the system converter passes U+0080..U+009F through as single bytes, "
       "which are not EUC-KR; the module has no code for them",
       [](uint32_t cp) { return cp >= 0x80 && cp <= 0x9F; }, [](uint32_t) { return replaced; },
       [](uint32_t cp) { return bytes(std::string(1, static_cast<char>(cp))); }},
      {"system additions",
       "the system converter writes U+20A9 as the fullwidth won sign and "
       "U+327E, added in KS X 1001:2002; KS X 1001:1998, which the module "
       "follows, has no code for either",
       [](uint32_t cp) { return system_additions.count(cp) != 0; },
       [](uint32_t) { return replaced; },
       [](uint32_t cp) { return code(system_additions.at(cp).first); }},
      {"tag characters",
       "the system converter drops the tag characters U+E0000..U+E007F; the "
       "module writes \"?\" for them as for any character without counterpart",
       [](uint32_t cp) { return cp >= 0xE0000 && cp <= 0xE007F; },
       [](uint32_t) { return replaced; }, [](uint32_t) { return skipped; }},
      {"illegal UCS-4",
       "surrogates, U+FFFE, U+FFFF and values with bit 31 set are illegal "
       "input: both sides refuse them",
       euckr_model_illegal, [](uint32_t) { return refused; }, [](uint32_t) { return refused; }},
  };
  return list;
}

// Code points above U+10FFFF: the boundaries and an even spread up to
// 0xFFFFFFFF.
std::vector<uint32_t> beyond_unicode() {
  std::vector<uint32_t> v = {0x110000,   0x110001,   0x7FFFFFFE, 0x7FFFFFFF, 0x80000000,
                             0x80000001, 0xFFFE0000, 0xFFFEFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
  for (uint64_t cp = 0x110000 + 0x10001; cp < 0xFFFFFFFF; cp += 0x10001)
    v.push_back(static_cast<uint32_t>(cp));
  return v;
}

struct tally {
  size_t compared = 0;
  size_t identical = 0;
  size_t no_counterpart = 0;
  std::map<std::string, size_t> by_rule;
  std::vector<std::string> faults;
};

void compare(uint32_t cp, module_side &mod, system_side &sys, tally &t) {
  const outcome m = mod.convert(cp);
  const outcome s = sys.convert(cp);
  t.compared++;
  char where[16];
  std::snprintf(where, sizeof where, "U+%04X", cp);
  for (const rule &r : rules()) {
    if (!r.covers(cp))
      continue;
    const outcome want_m = r.module(cp);
    const outcome want_s = r.system(cp);
    if (m == want_m && s == want_s) {
      t.by_rule[r.name]++;
    } else if (t.faults.size() < 50) {
      t.faults.push_back(std::string(where) + " (" + r.name + "): module " + describe(m) +
                         ", expected " + describe(want_m) + "; system " + describe(s) +
                         ", expected " + describe(want_s));
    }
    return;
  }
  if (m == s && (m.k == kind::bytes || m.k == kind::skipped)) {
    t.identical++;
  } else if (m == replaced && s == refused) {
    t.no_counterpart++;
  } else if (t.faults.size() < 50) {
    t.faults.push_back(std::string(where) + ": module " + describe(m) + ", system " + describe(s) +
                       ", and no rule explains the difference");
  }
}

void report(const char *title, const tally &t) {
  std::printf("%s: %zu code points compared, %zu identical, %zu without counterpart on "
              "either side (module \"?\", system EILSEQ)\n",
              title, t.compared, t.identical, t.no_counterpart);
  for (const rule &r : rules()) {
    auto it = t.by_rule.find(r.name);
    if (it != t.by_rule.end())
      std::printf("  %-20s %7zu  %s\n", r.name, it->second, r.reason);
  }
}

class DiffSystemIconv : public ::testing::Test {
protected:
  void SetUp() override {
    if (!sys.ok())
      GTEST_SKIP() << "the system iconv(3) has no UCS-4LE to EUC-KR converter";
    ASSERT_TRUE(mod.ok());
  }
  module_side mod;
  system_side sys;
};

TEST_F(DiffSystemIconv, EveryUnicodeCodePointDiffersOnlyByAStatedRule) {
  tally t;
  for (uint32_t cp = 0; cp <= 0x10FFFF; cp++)
    compare(cp, mod, sys, t);
  report("U+0000..U+10FFFF", t);
  for (const std::string &f : t.faults)
    ADD_FAILURE() << f;
  EXPECT_EQ(t.compared, 0x110000u);
  // Every code point of each rule's range showed exactly its outcome.
  EXPECT_EQ(t.by_rule["unicode 1.1 hangul"], 2350u);
  EXPECT_EQ(t.by_rule["user-defined window"], 188u);
  EXPECT_EQ(t.by_rule["row C9 syllables"], 5u);
  EXPECT_EQ(t.by_rule["byte-order mark"], 1u);
  EXPECT_EQ(t.by_rule["C1 controls"], 32u);
  EXPECT_EQ(t.by_rule["system additions"], system_additions.size());
  EXPECT_EQ(t.by_rule["tag characters"], 128u);
  EXPECT_EQ(t.by_rule["illegal UCS-4"], 2048u + 2u);
  // The mapping both sides share: ASCII and the KS X 1001:1998 repertoire
  // without the syllables placed in row C9.
  EXPECT_EQ(t.identical, 128u + 8226u);
}

TEST_F(DiffSystemIconv, ValuesAboveUnicodeAreReplacedOrRefused) {
  tally t;
  const std::vector<uint32_t> values = beyond_unicode();
  for (uint32_t cp : values)
    compare(cp, mod, sys, t);
  report("above U+10FFFF", t);
  for (const std::string &f : t.faults)
    ADD_FAILURE() << f;
  EXPECT_EQ(t.identical, 0u);
  EXPECT_EQ(t.no_counterpart + t.by_rule["illegal UCS-4"], values.size());
}

} // namespace
