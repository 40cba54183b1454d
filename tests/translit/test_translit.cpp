// SPDX-License-Identifier: MIT
// The transliteration plug-in as the module loads it: the built shared object,
// opened with dlopen and called through "transliterate" for every code point.
// What EUC-KR can write is taken from the module's own KS X 1001 table; the
// hangul and jamo expectations are computed here from the jamo of each sound.
#include "euckr_tables.h"
#include "generic_iconv.h"
#include "icv_translit.h"
#include "reference/euckr_model.h"
#include "translit/translit_data.h"

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

using offer = std::vector<uint32_t>;

constexpr uint32_t kFiller = 0x3164;
constexpr uint32_t kSyllableFirst = 0xAC00;
constexpr uint32_t kSyllableCount = 11172;
constexpr uint32_t kSentinel = 0xDEADBEEF;

bool euckr_maps(uint32_t u) { return euckr_model_counterpart(u).has_value(); }

// U+3400..U+3D2D convert only by the Unicode 1.1 rule, so no offer uses them.
bool offerable(uint32_t u) { return euckr_maps(u) && !(u >= 0x3400 && u <= 0x3D2D); }

bool is_syllable(uint32_t u) { return u - kSyllableFirst < kSyllableCount; }

// The default-ignorable code points (Unicode 15.0) that EUC-KR cannot write
// and that have no other offer: answered with no characters.  SOFT HYPHEN
// and HANGUL FILLER are in the table; the conjoining and halfwidth fillers
// become HANGUL FILLER.
struct code_range {
  uint32_t first, last;
};
constexpr code_range kIgnorables[] = {
    {0x034F, 0x034F},   {0x061C, 0x061C},   {0x17B4, 0x17B5},   {0x180B, 0x180F}, {0x200B, 0x200F},
    {0x202A, 0x202E},   {0x2060, 0x206F},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFF8},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

bool is_ignorable(uint32_t u) {
  return std::any_of(std::begin(kIgnorables), std::end(kIgnorables),
                     [u](const code_range &r) { return r.first <= u && u <= r.last; });
}

// Hangul Compatibility Jamo of the initial, medial and final sounds in the
// order of the Hangul Syllables block; final 0 is no final.
constexpr uint32_t kInitial[19] = {0x3131, 0x3132, 0x3134, 0x3137, 0x3138, 0x3139, 0x3141,
                                   0x3142, 0x3143, 0x3145, 0x3146, 0x3147, 0x3148, 0x3149,
                                   0x314A, 0x314B, 0x314C, 0x314D, 0x314E};
constexpr uint32_t kFinal[28] = {0,      0x3131, 0x3132, 0x3133, 0x3134, 0x3135, 0x3136,
                                 0x3137, 0x3139, 0x313A, 0x313B, 0x313C, 0x313D, 0x313E,
                                 0x313F, 0x3140, 0x3141, 0x3142, 0x3144, 0x3145, 0x3146,
                                 0x3147, 0x3148, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E};
uint32_t medial(uint32_t v) { return 0x314F + v; }

offer composed_form(uint32_t s) {
  uint32_t i = s - kSyllableFirst;
  uint32_t t = i % 28;
  return {kFiller, kInitial[i / (21 * 28)], medial(i / 28 % 21), t ? kFinal[t] : kFiller};
}

class Translit : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    handle_ = dlopen(ICV_TEST_TRANSLIT_PLUGIN, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    fn_ = reinterpret_cast<icv_translit_fn *>(dlsym(handle_, "transliterate"));
    ASSERT_NE(fn_, nullptr);
  }
  static void TearDownTestSuite() {
    if (handle_ != nullptr)
      dlclose(handle_);
    handle_ = nullptr;
    fn_ = nullptr;
  }

  // The plug-in's offer for c, checked against the call's contract on the way.
  static std::optional<offer> call(uint32_t c) {
    uint32_t out[16];
    std::fill(std::begin(out), std::end(out), kSentinel);
    size_t out_len = 12345;
    int r = fn_(out, &out_len, &c, sizeof c);
    if (r == 0)
      return std::nullopt;
    EXPECT_EQ(out_len % 4, 0u) << std::hex << c;
    EXPECT_LE(out_len, 32u) << std::hex << c;
    size_t n = std::min<size_t>(out_len, 32) / 4;
    for (size_t i = n; i < 16; ++i)
      EXPECT_EQ(out[i], kSentinel) << std::hex << c;
    return offer(out, out + n);
  }

  static void *handle_;
  static icv_translit_fn *fn_;
};

void *Translit::handle_ = nullptr;
icv_translit_fn *Translit::fn_ = nullptr;

TEST(TranslitData, EntriesAreSortedAndInRange) {
  std::span<const translit::translit_entry> tbl{translit::translit_tbl};
  ASSERT_FALSE(tbl.empty());
  for (size_t i = 1; i < tbl.size(); ++i)
    EXPECT_LT(tbl[i - 1].code, tbl[i].code) << i;
  for (const auto &e : tbl) {
    EXPECT_LE(e.code, 0x10FFFFu);
    EXPECT_FALSE(is_syllable(e.code)) << std::hex << e.code;
    EXPECT_GE(e.length, 1u) << std::hex << e.code;
    EXPECT_LE(e.length, 8u) << std::hex << e.code;
    if (e.length > 1) {
      EXPECT_LE(size_t{e.data} + e.length, translit::translit_values_len);
    }
  }
}

TEST(TranslitData, SyllableBitmapIsTheTablesSyllables) {
  for (uint32_t i = 0; i < kSyllableCount; ++i) {
    bool bit = (translit::table_syllable_bits[i / 32] >> (i % 32)) & 1u;
    EXPECT_EQ(bit, euckr_maps(kSyllableFirst + i)) << std::hex << kSyllableFirst + i;
  }
}

// Every offer holds 1 to 8 characters that EUC-KR writes, or none for the
// ignorables alone, and a character that EUC-KR writes itself gets none.
TEST_F(Translit, EveryCodePointKeepsTheContract) {
  size_t offers = 0;
  size_t syllable_offers = 0;
  size_t drops = 0;
  for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
    std::optional<offer> got = call(c);
    if (!got) {
      EXPECT_FALSE(is_ignorable(c)) << std::hex << c;
      continue;
    }
    ++offers;
    if (is_syllable(c))
      ++syllable_offers;
    EXPECT_FALSE(euckr_maps(c)) << std::hex << c;
    EXPECT_EQ(got->empty(), is_ignorable(c)) << std::hex << c;
    if (got->empty())
      ++drops;
    for (uint32_t v : *got)
      EXPECT_TRUE(offerable(v)) << std::hex << c << " -> " << v;
  }
  size_t table_syllables = std::count_if(std::begin(uni2euc_tbl), std::end(uni2euc_tbl),
                                         [](const code_pair &p) { return is_syllable(p.key); });
  EXPECT_EQ(table_syllables, 2355u);
  EXPECT_EQ(syllable_offers, kSyllableCount - table_syllables);
  size_t ignorables = 0;
  for (const code_range &r : kIgnorables)
    ignorables += r.last - r.first + 1;
  EXPECT_EQ(drops, ignorables);
  EXPECT_EQ(offers, translit::translit_tbl_len + syllable_offers + drops);
}

TEST_F(Translit, NothingBeyondUnicodeOrForSurrogates) {
  for (uint32_t c : {0xD800u, 0xDFFFu, 0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu})
    EXPECT_FALSE(call(c)) << std::hex << c;
}

TEST_F(Translit, SyllablesOutsideTheTableComeInTheirComposedForm) {
  for (uint32_t s = kSyllableFirst; s < kSyllableFirst + kSyllableCount; ++s) {
    std::optional<offer> got = call(s);
    if (euckr_maps(s)) {
      EXPECT_FALSE(got) << std::hex << s;
    } else {
      ASSERT_TRUE(got) << std::hex << s;
      EXPECT_EQ(*got, composed_form(s)) << std::hex << s;
    }
  }
  // U+AC02 GGAGG: initial KIYEOK, medial A, final SSANGKIYEOK.
  EXPECT_EQ(call(0xAC02), (offer{kFiller, 0x3131, 0x314F, 0x3132}));
  // U+B894 RWAE is one of the five syllables in the user-defined row C9.
  EXPECT_FALSE(call(0xB894));
}

TEST_F(Translit, ConjoiningAndHalfwidthJamo) {
  for (uint32_t l = 0; l < 19; ++l)
    EXPECT_EQ(call(0x1100 + l), offer{kInitial[l]});
  for (uint32_t v = 0; v < 21; ++v)
    EXPECT_EQ(call(0x1161 + v), offer{medial(v)});
  for (uint32_t t = 1; t < 28; ++t)
    EXPECT_EQ(call(0x11A7 + t), offer{kFinal[t]});
  struct run {
    uint32_t first, last, jamo;
  };
  for (run r :
       {run{0xFFA1, 0xFFBE, 0x3131}, run{0xFFC2, 0xFFC7, 0x314F}, run{0xFFCA, 0xFFCF, 0x3155},
        run{0xFFD2, 0xFFD7, 0x315B}, run{0xFFDA, 0xFFDC, 0x3161}})
    for (uint32_t c = r.first; c <= r.last; ++c)
      EXPECT_EQ(call(c), offer{r.jamo + c - r.first}) << std::hex << c;
  struct pair {
    uint32_t from, to;
  };
  for (pair p : {pair{0x115F, kFiller}, pair{0x1160, kFiller}, pair{0xFFA0, kFiller},
                 pair{0x1140, 0x317F}, pair{0x11EB, 0x317F}, pair{0x119E, 0x318D}})
    EXPECT_EQ(call(p.from), offer{p.to}) << std::hex << p.from;
  // CHOSEONG NIEUN-KIYEOK has no compatibility letter.
  EXPECT_FALSE(call(0x1113));
}

TEST_F(Translit, LookAlikesGiveTheVariantsCharacter) {
  struct pair {
    uint32_t from, to;
  };
  for (pair p :
       {pair{0x2014, 0x2015}, pair{0x30FB, 0x00B7}, pair{0x301C, 0xFF5E}, pair{0x2212, 0xFF0D},
        pair{0x00A5, 0xFFE5}, pair{0x20A9, 0xFFE6}, pair{0x203E, 0xFFE3}, pair{0x2016, 0x2225},
        pair{0x02DC, 0xFF5E}, pair{0x00A0, 0x0020}}) {
    EXPECT_FALSE(euckr_maps(p.from)) << std::hex << p.from;
    EXPECT_TRUE(euckr_maps(p.to)) << std::hex << p.to;
    EXPECT_EQ(call(p.from), offer{p.to}) << std::hex << p.from;
  }
}

TEST_F(Translit, DecompositionsWithoutMarks) {
  struct row {
    uint32_t from;
    offer to;
  };
  const row rows[] = {
      {0x00E9, {'e'}},                      // e with acute
      {0x01D5, {'U'}},                      // U with diaeresis and macron
      {0xFB01, {'f', 'i'}},                 // ligature fi
      {0xFB03, {'f', 'f', 'i'}},            // ligature ffi
      {0x2075, {'5'}},                      // superscript five
      {0x2000, {' '}},                      // en quad, through en space
      {0x1D400, {'A'}},                     // mathematical bold A
      {0x212A, {'K'}},                      // Kelvin sign
      {0x01FE, {0x00D8}},                   // O with stroke and acute: O with stroke
      {0x1FED, {0x00A8}},                   // dialytika and varia: the diaeresis
      {0xFE58, {0x2015}},                   // small em dash, through its look-alike
      {0xFF65, {0x00B7}},                   // halfwidth katakana middle dot
      {0x3280, {0x4E00}},                   // circled ideograph one
      {0x321D, {'(', 0xC624, 0xC804, ')'}}, // parenthesised OJEON, jamo composed
      {0x2100, {'a', '/', 'c'}},            // account of
      {0x327E, {0xC6B0}},                   // circled IEUNG U, not in the table
  };
  for (const row &r : rows) {
    EXPECT_FALSE(euckr_maps(r.from)) << std::hex << r.from;
    EXPECT_EQ(call(r.from), r.to) << std::hex << r.from;
  }
  // A lone mark, a spacing accent, the halfwidth voiced sound mark (whose
  // decomposition is a combining mark), a fraction with a fraction slash, an
  // emoji: nothing would keep the character.
  for (uint32_t c : {0x0301u, 0x0384u, 0xFF9Eu, 0x2155u, 0x1F600u})
    EXPECT_FALSE(call(c)) << std::hex << c;
}

TEST_F(Translit, MalformedCallsGetNoOffer) {
  uint32_t out[8];
  size_t out_len = 99;
  uint32_t in[2] = {0x00E9, 0x00E9};
  EXPECT_EQ(fn_(out, &out_len, in, 0), 0);
  EXPECT_EQ(out_len, 0u);
  EXPECT_EQ(fn_(out, &out_len, in, 3), 0);
  EXPECT_EQ(fn_(out, &out_len, in, sizeof in), 0);
  EXPECT_EQ(fn_(out, &out_len, nullptr, 4), 0);
  EXPECT_EQ(fn_(out, nullptr, in, 4), 0);
  EXPECT_EQ(fn_(nullptr, &out_len, in, 4), 0);
  EXPECT_NE(fn_(out, &out_len, in, 4), 0);
  EXPECT_EQ(out_len, 4u);
}

// The plug-in must load into any process: it may need the C library and
// nothing else (a sanitizer's runtime aside), and export only "transliterate".
struct elf_dynamic {
  std::vector<std::string> needed;
  std::set<std::string> defined;
};

std::optional<elf_dynamic> read_elf_dynamic(const char *path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Elf64_Ehdr eh;
  if (bytes.size() < sizeof eh)
    return std::nullopt;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_shoff + size_t{eh.e_shnum} * sizeof(Elf64_Shdr) > bytes.size())
    return std::nullopt;
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  std::memcpy(sections.data(), bytes.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
  auto string_at = [&](const Elf64_Shdr &strtab, size_t offset) {
    return std::string(bytes.data() + strtab.sh_offset + offset);
  };
  elf_dynamic d;
  for (const Elf64_Shdr &s : sections) {
    if (s.sh_offset + s.sh_size > bytes.size() || s.sh_link >= sections.size())
      continue;
    const Elf64_Shdr &strtab = sections[s.sh_link];
    if (s.sh_type == SHT_DYNAMIC) {
      for (size_t off = 0; off + sizeof(Elf64_Dyn) <= s.sh_size; off += sizeof(Elf64_Dyn)) {
        Elf64_Dyn dyn;
        std::memcpy(&dyn, bytes.data() + s.sh_offset + off, sizeof dyn);
        if (dyn.d_tag == DT_NEEDED)
          d.needed.push_back(string_at(strtab, dyn.d_un.d_val));
      }
    } else if (s.sh_type == SHT_DYNSYM) {
      for (size_t off = sizeof(Elf64_Sym); off + sizeof(Elf64_Sym) <= s.sh_size;
           off += sizeof(Elf64_Sym)) {
        Elf64_Sym sym;
        std::memcpy(&sym, bytes.data() + s.sh_offset + off, sizeof sym);
        int bind = ELF64_ST_BIND(sym.st_info);
        if (sym.st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK))
          d.defined.insert(string_at(strtab, sym.st_name));
      }
    }
  }
  return d;
}

TEST(TranslitObject, NeedsOnlyLibcAndExportsOnlyTransliterate) {
  std::optional<elf_dynamic> d = read_elf_dynamic(ICV_TEST_TRANSLIT_PLUGIN);
  ASSERT_TRUE(d);
  for (const std::string &lib : d->needed) {
    bool sanitizer = lib.rfind("libasan", 0) == 0 || lib.rfind("libubsan", 0) == 0 ||
                     lib.rfind("libtsan", 0) == 0;
    EXPECT_TRUE(lib == "libc.so.6" || sanitizer) << lib;
  }
  EXPECT_EQ(d->defined, std::set<std::string>{"transliterate"});
}

} // namespace
