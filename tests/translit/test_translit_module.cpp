// The plug-in behind the module: a build of the module that loads the built
// plug-in converts every character that the plug-in has an offer for into
// that offer's EUC-KR bytes, never into "?".
#include "euckr_tables.h"
#include "icv_module.h"
#include "icv_translit.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

namespace {

using open_attr_fn = icv_open_attr_fn *;
using iconv_fn = icv_iconv_fn *;
using close_fn = icv_close_fn *;

// The EUC-KR bytes of a character that EUC-KR writes, from the module's table.
std::string euckr_bytes(uint32_t u) {
  if (u < 0x80)
    return std::string(1, static_cast<char>(u));
  uint32_t code = 0;
  if (u >= 0xF700 && u <= 0xF7BB) {
    uint32_t k = u - 0xF700;
    code = k < 94 ? (0xC9A1 + k) : (0xFEA1 + k - 94);
  } else {
    auto it = std::lower_bound(std::begin(uni2euc_tbl), std::end(uni2euc_tbl), u,
                               [](const code_pair &p, uint32_t key) { return p.key < key; });
    if (it == std::end(uni2euc_tbl) || it->key != u)
      return {};
    code = it->value;
  }
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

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
    unsigned char in[4] = {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                           static_cast<unsigned char>(c >> 16),
                           static_cast<unsigned char>(c >> 24)};
    char out[64];
    const char *inp = reinterpret_cast<const char *>(in);
    size_t in_left = sizeof in;
    char *outp = out;
    size_t out_left = sizeof out;
    *result = iconv_(cd_, &inp, &in_left, &outp, &out_left);
    EXPECT_EQ(in_left, 0u) << std::hex << c;
    return std::string(out, outp);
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
    if (c >= 0xD800 && c <= 0xDFFF)
      continue;
    uint32_t out[8];
    size_t out_len = 0;
    if (translit_(out, &out_len, &c, sizeof c) == 0)
      continue;
    ++offers;
    std::string expected;
    for (size_t i = 0; i < out_len / 4; ++i)
      expected += euckr_bytes(out[i]);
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

} // namespace
