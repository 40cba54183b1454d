// SPDX-License-Identifier: MIT
// The engine built with the encodings but without any pairing: it links on
// its own, and its generic loop converts exactly as the module's loop
// specialised for its pairing, which this test loads as a host does.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "euckr.h"
#include "generic_iconv.h"
#include "icv_module.h"
#include "ucs_common.h"

namespace {

// What a conversion of the whole text and its flush did.
struct outcome {
  size_t ret;
  int err;
  std::string out;
  size_t in_left;
  bool operator==(const outcome &) const = default;
};

// Converts through a state's conversion call, given the call.
template <class Call> outcome convert(Call call, const std::string &in) {
  std::string out(in.size() * 8 + 16, '\0');
  const char *ip = in.data();
  size_t il = in.size();
  char *op = out.data();
  size_t ol = out.size();
  errno = 0;
  outcome o{call(&ip, &il, &op, &ol), 0, {}, 0};
  o.err = o.ret == static_cast<size_t>(-1) ? errno : 0;
  if (call(nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1) && o.err == 0)
    o.err = errno;
  o.out.assign(out.data(), static_cast<size_t>(op - out.data()));
  o.in_left = il;
  return o;
}

outcome through_engine(uint32_t flags, const std::string &in) {
  auto *st = static_cast<generic_iconv_state *>(calloc(1, sizeof(generic_iconv_state)));
  st->from_enc = &ucs4le_desc;
  st->to_enc = &euckr_desc;
  EXPECT_EQ(_generic_iconv_open(st), 1);
  st->flags = flags;
  outcome o = convert([st](const char **ip, size_t *il, char **op,
                           size_t *ol) { return _generic_iconv(st, ip, il, op, ol); },
                      in);
  _generic_iconv_close(st);
  free(st);
  return o;
}

struct loaded_module {
  void *lib = dlopen(ICV_TEST_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
  icv_open_attr_fn *open_attr =
      lib ? reinterpret_cast<icv_open_attr_fn *>(dlsym(lib, "_icv_open_attr")) : nullptr;
  icv_iconv_fn *iconv = lib ? reinterpret_cast<icv_iconv_fn *>(dlsym(lib, "_icv_iconv")) : nullptr;
  icv_close_fn *close = lib ? reinterpret_cast<icv_close_fn *>(dlsym(lib, "_icv_close")) : nullptr;
  ~loaded_module() {
    if (lib)
      dlclose(lib);
  }
};

outcome through_module(const loaded_module &m, uint32_t flags, const std::string &in) {
  void *cd = m.open_attr(static_cast<int>(flags), nullptr);
  EXPECT_NE(cd, ICV_OPEN_FAILED);
  outcome o = convert([&m, cd](const char **ip, size_t *il, char **op,
                               size_t *ol) { return m.iconv(cd, ip, il, op, ol); },
                      in);
  m.close(cd);
  return o;
}

// Every BMP value, surrogates and non-characters included, then the start
// of one more character cut short.
std::string bmp_text() {
  std::string s;
  for (uint32_t c = 0; c <= 0xFFFF; c++)
    for (int i = 0; i < 4; i++)
      s.push_back(static_cast<char>(c >> (8 * i)));
  return s + std::string("\x41\x00", 2);
}

TEST(EngineAlone, ConvertsAsThePairingsOwnLoop) {
  loaded_module m;
  ASSERT_TRUE(m.open_attr && m.iconv && m.close) << dlerror();
  const std::string text = bmp_text();
  for (uint32_t flags : {0u, CONV_REPLACE_ILLEGAL, CONV_DISCARD_ILLEGAL | CONV_DISCARD_NON_ID,
                         CONV_HEX_ILLEGAL | CONV_HEX_NON_ID, CONV_SKIP_NUL | CONV_TRANSLIT}) {
    const outcome engine = through_engine(flags, text);
    EXPECT_TRUE(engine == through_module(m, flags, text)) << "flags " << flags;
    EXPECT_GT(engine.out.size(), 0x80u) << "flags " << flags;
  }
}

} // namespace
