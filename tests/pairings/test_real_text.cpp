// SPDX-License-Identifier: MIT
// Real text through the four pairings against the system's iconv(3): the
// bundled sample and corpora of the benchmark's kinds, in UCS-4LE, UTF-8
// and EUC-KR.  Characters that EUC-KR cannot write are dropped on both
// sides (the system converter's //IGNORE); the system's additions to
// KS X 1001, which these texts do not use, are the only other difference
// its decoder and encoder have on text.
#include <gtest/gtest.h>

#include <iconv.h>

#include <fstream>

#include "pairing_util.h"

namespace {

using pt::FAILED;

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The system's conversion of a whole text, the characters it cannot
// write dropped; false when it refuses anything else.
bool system_convert(const char *to, const char *from, const std::string &in, std::string *out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return false;
  std::string copy = in;
  out->assign(4 * in.size() + 16, '\0');
  char *ip = copy.data();
  size_t il = copy.size();
  char *op = out->data();
  size_t ol = out->size();
  // With //IGNORE the system converter reports the characters it dropped
  // with EILSEQ, and may stop early doing so: call again until it has
  // taken everything or makes no progress.
  for (;;) {
    const size_t before = il;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    if (r != FAILED || errno != EILSEQ || il == 0 || il == before)
      break;
  }
  iconv_close(cd);
  out->resize(out->size() - ol);
  return il == 0;
}

std::string module_convert(const char *path, uint32_t flags, const std::string &in) {
  const pt::module &m = pt::load(path);
  EXPECT_TRUE(m.ok()) << path;
  pt::conv c(m, flags);
  pt::result r = c.whole(in);
  EXPECT_EQ(r.err, 0) << path;
  EXPECT_EQ(r.consumed, in.size()) << path;
  return r.out;
}

class RealText : public ::testing::TestWithParam<const char *> {};

TEST_P(RealText, AsTheSystemConverts) {
  const std::string ucs4 = read_file(GetParam());
  ASSERT_GT(ucs4.size(), 1000u);
  std::string utf8, euckr, back_ucs4, back_utf8;
  ASSERT_TRUE(system_convert("UTF-8", "UCS-4LE", ucs4, &utf8));
  ASSERT_TRUE(system_convert("EUC-KR//IGNORE", "UCS-4LE", ucs4, &euckr));

  // Into EUC-KR from either Unicode form.
  EXPECT_TRUE(module_convert(ICV_TEST_MODULE_UCS4LE_EUCKR, CONV_DISCARD_NON_ID, ucs4) == euckr);
  EXPECT_TRUE(module_convert(ICV_TEST_MODULE_UTF8_EUCKR, CONV_DISCARD_NON_ID, utf8) == euckr);

  // And back.
  ASSERT_TRUE(system_convert("UCS-4LE", "EUC-KR", euckr, &back_ucs4));
  ASSERT_TRUE(system_convert("UTF-8", "EUC-KR", euckr, &back_utf8));
  EXPECT_TRUE(module_convert(ICV_TEST_MODULE_EUCKR_UCS4LE, 0, euckr) == back_ucs4);
  EXPECT_TRUE(module_convert(ICV_TEST_MODULE_EUCKR_UTF8, 0, euckr) == back_utf8);
}

const char *const TEXT_NAMES[] = {"sample", "prose", "hangul", "nocp"};

INSTANTIATE_TEST_SUITE_P(Texts, RealText,
                         ::testing::Values(ICV_TEST_SAMPLE, ICV_TEST_CORPUS_DIR "/prose.ucs4",
                                           ICV_TEST_CORPUS_DIR "/hangul.ucs4",
                                           ICV_TEST_CORPUS_DIR "/nocp.ucs4"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return std::string(TEXT_NAMES[info.index]);
                         });

} // namespace
