// SPDX-License-Identifier: MIT
// The plug-in behind the module: a build of the module that loads the built
// plug-in converts every character that the plug-in has an offer for into
// that offer's EUC-KR bytes, never into "?".
#include "conv_test_util.h"
#include "euckr_tables.h"
#include "generic_iconv.h"
#include "icv_module.h"
#include "icv_translit.h"
#include "reference/euckr_model.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using open_attr_fn = icv_open_attr_fn *;
using iconv_fn = icv_iconv_fn *;
using close_fn = icv_close_fn *;

class TranslitModule : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    module_ = dlopen(ICV_TEST_TRANSLIT_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    plugin_ = dlopen(ICV_TEST_TRANSLIT_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin_, nullptr) << dlerror();
    open_attr_ = reinterpret_cast<open_attr_fn>(dlsym(module_, "_icv_open_attr"));
    iconv_ = reinterpret_cast<iconv_fn>(dlsym(module_, "_icv_iconv"));
    close_ = reinterpret_cast<close_fn>(dlsym(module_, "_icv_close"));
    translit_ = reinterpret_cast<icv_translit_fn *>(dlsym(plugin_, "transliterate"));
    ASSERT_TRUE(open_attr_ && iconv_ && close_ && translit_);
  }
  static void TearDownTestSuite() {
    if (module_ != nullptr)
      dlclose(module_);
    if (plugin_ != nullptr)
      dlclose(plugin_);
    module_ = plugin_ = nullptr;
  }

  void SetUp() override {
    cd_ = open_attr_(CONV_TRANSLIT, nullptr);
    ASSERT_NE(cd_, ICV_OPEN_FAILED);
  }
  void TearDown() override {
    if (cd_ != ICV_OPEN_FAILED)
      close_(cd_);
  }

  // Converts the one character c; *result receives the call's result.
  std::string convert(uint32_t c, size_t *result) {
    return convert(std::u32string_view(reinterpret_cast<const char32_t *>(&c), 1), result);
  }

  // Converts text in one call; *result receives the call's result.
  std::string convert(std::u32string_view text, size_t *result) {
    std::string in;
    for (char32_t c : text)
      in += testutil::ucs4le({static_cast<uint32_t>(c)});
    const testutil::call_result r = testutil::call_through(iconv_, cd_, in, 64);
    *result = r.ret;
    EXPECT_EQ(r.in_left, 0u);
    return r.out;
  }

  static void *module_;
  static void *plugin_;
  static open_attr_fn open_attr_;
  static iconv_fn iconv_;
  static close_fn close_;
  static icv_translit_fn *translit_;
  void *cd_ = ICV_OPEN_FAILED;
};

void *TranslitModule::module_ = nullptr;
void *TranslitModule::plugin_ = nullptr;
open_attr_fn TranslitModule::open_attr_ = nullptr;
iconv_fn TranslitModule::iconv_ = nullptr;
close_fn TranslitModule::close_ = nullptr;
icv_translit_fn *TranslitModule::translit_ = nullptr;

TEST_F(TranslitModule, EveryOfferConvertsWhole) {
  size_t offers = 0;
  for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are illegal input; U+FEFF is skipped by the reader before
    // it could be offered.
    if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFEFF)
      continue;
    uint32_t out[8];
    size_t out_len = 0;
    if (translit_(out, &out_len, &c, sizeof c) == 0)
      continue;
    ++offers;
    std::string expected;
    for (size_t i = 0; i < out_len / 4; ++i)
      expected += euckr_model_counterpart(out[i]).value_or("");
    size_t result = 0;
    ASSERT_EQ(convert(c, &result), expected) << std::hex << c;
    // A transliterated character still counts as one without counterpart.
    EXPECT_EQ(result, 4u) << std::hex << c;
  }
  EXPECT_GT(offers, 12000u);
}

TEST_F(TranslitModule, SyllableOutsideTheTableInItsEightByteForm) {
  size_t result = 0;
  // U+AC02 GGAGG: HANGUL FILLER, KIYEOK, A, SSANGKIYEOK.
  EXPECT_EQ(convert(0xAC02, &result), "\xA4\xD4\xA4\xA1\xA4\xBF\xA4\xA2");
  EXPECT_EQ(result, 4u);
  // U+D7A3 HIH: HANGUL FILLER, HIEUH, I, HIEUH.
  EXPECT_EQ(convert(0xD7A3, &result), "\xA4\xD4\xA4\xBE\xA4\xD3\xA4\xBE");
  // U+AC00 GA is in the table and converts as it is.
  EXPECT_EQ(convert(0xAC00, &result), "\xB0\xA1");
  EXPECT_EQ(result, 0u);
}

TEST_F(TranslitModule, NoOfferStillGivesTheReplacement) {
  size_t result = 0;
  for (uint32_t c : {0x1F600u, 0x0301u, 0x0384u}) {
    EXPECT_EQ(convert(c, &result), "?") << std::hex << c;
    EXPECT_EQ(result, 4u);
  }
}

// Punctuation and symbols of everyday text that EUC-KR lacks come out as
// their customary stand-in; invisible characters (zero-width space and
// joiners, variation selectors, bidi controls, tags) vanish instead of
// becoming "?", and still count as characters without counterpart.  The
// expected bytes are those of CPython's euc_kr codec for the stand-in.
TEST_F(TranslitModule, EverydayPunctuationAndInvisibleCharacters) {
  struct row {
    std::u32string_view in;
    std::string_view out;
    size_t result;
  };
  const row rows[] = {
      {U"\u00A9", "(C)", 4},
      {U"\u2117", "(P)", 4},
      // Registered and trade mark are in the table.
      {U"\u00AE\u2122", "\xA2\xE7\xA2\xE2", 0},
      {U"1\u20135", "1-5", 4},
      // Hyphen, non-breaking hyphen, figure dash, hyphen bullet.
      {U"\u2010\u2011\u2012\u2043", "----", 16},
      // Two-em dash: two horizontal bars, as the em dash is one.
      {U"\u2E3A", "\xA1\xAA\xA1\xAA", 4},
      // Low-9 quotation marks open as the left ones.
      {U"\u201E.\u201C", "\xA1\xB0.\xA1\xB0", 4},
      {U"\u201A.\u2019", "\xA1\xAE.\xA1\xAF", 4},
      {U"\u00ABa\u00BB \u2039b\u203A", "<<a>> <b>", 16},
      // Modifier letter apostrophe.
      {U"l\u02BC.", "l\xA1\xAF.", 4},
      // Bullet, white bullet, black small square.
      {U"\u2022\u25E6\u25AA", "\xA1\xA4\xA1\xDB\xA1\xE1", 12},
      // Long arrow; emoji arrow with its variation selector.
      {U"\u27F6\u2B05\uFE0F", "\xA1\xE6\xA1\xE7", 12},
      // Check mark, ballot x.
      {U"\u2713\u2717", "\xA1\xEE\xA1\xBF", 8},
      // The red heart emoji; the heart suit itself is in the table.
      {U"\u2764\uFE0F", "\xA2\xBE", 8},
      {U"\u2665\uFE0F", "\xA2\xBE", 4},
      // Cent and pound: their fullwidth forms.
      {U"\u00A2\u00A3", "\xA1\xCB\xA1\xCC", 8},
      // Midline ellipsis.
      {U"\u22EF", "\xA1\xA6", 4},
      // D with stroke: the table's capital eth, the same letter.
      {U"\u0110", "\xA8\xA2", 4},
      // En space, thin, hair, narrow no-break, medium mathematical, ogham.
      {U"a\u2002\u2009\u200A\u202F\u205F\u1680b", "a      b", 24},
      // Zero-width space, non-joiner, joiner, word joiner.
      {U"a\u200Bb\u200Cc\u200Dd\u2060e", "abcde", 16},
      // Bidi marks, embeddings, overrides, isolates.
      {U"a\u200E\u202B\u202E\u2066\u2069b", "ab", 20},
      // Variation selectors of both blocks, the grapheme joiner.
      {U"a\uFE00\U000E0100\U000E01EF\u034Fb", "ab", 16},
      // A flag's tag sequence leaves one "?" for its base.
      {U"\U0001F3F4\U000E0067\U000E0062\U000E007F", "?", 16},
      // The soft hyphen and the hangul filler are in the table; the
      // conjoining filler becomes the hangul filler.
      {U"a\u00AD.", "a\xA1\xA9.", 0},
      {U"a\u3164\u1160.", "a\xA4\xD4\xA4\xD4.", 4},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    size_t result = 0;
    EXPECT_EQ(convert(rows[i].in, &result), rows[i].out);
    EXPECT_EQ(result, rows[i].result);
  }
}

} // namespace
