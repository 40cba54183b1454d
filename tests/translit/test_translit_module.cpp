// The plug-in behind the module: a build of the module that loads the built
// plug-in converts every character that the plug-in has an offer for into
// that offer's EUC-KR bytes, never into "?".
#include "conv_test_util.h"
#include "generic_iconv.h"
#include "reference/euckr_model.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using open_attr_fn = void *(*)(int, void *);
using iconv_fn = size_t (*)(void *, const char **, size_t *, char **, size_t *);
using close_fn = void (*)(void *);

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
    translit_ = reinterpret_cast<generic_translit_fn>(dlsym(plugin_, "transliterate"));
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
    const testutil::call_result r = testutil::call_through(iconv_, cd_, testutil::ucs4le({c}), 64);
    *result = r.ret;
    EXPECT_EQ(r.in_left, 0u) << std::hex << c;
    return r.out;
  }

  static void *module_;
  static void *plugin_;
  static open_attr_fn open_attr_;
  static iconv_fn iconv_;
  static close_fn close_;
  static generic_translit_fn translit_;
  void *cd_ = ICV_OPEN_FAILED;
};

void *TranslitModule::module_ = nullptr;
void *TranslitModule::plugin_ = nullptr;
open_attr_fn TranslitModule::open_attr_ = nullptr;
iconv_fn TranslitModule::iconv_ = nullptr;
close_fn TranslitModule::close_ = nullptr;
generic_translit_fn TranslitModule::translit_ = nullptr;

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

} // namespace
