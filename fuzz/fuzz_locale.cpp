// SPDX-License-Identifier: MIT
// Fuzz target: the Korean EUC locale methods and the EUC-KR descriptor's
// process-code slots.
//
// The input is read twice: as bytes, from every position, by
// __mbtowc_euc_euckr with every count from 0 to the bytes left (at most 3),
// each time from an area of exactly that many bytes; and as 32-bit process
// codes, every 4 bytes, by __wctomb_euc_euckr and the descriptor's
// read_wchar.  Every result must be one of the promised ones, errno must
// change only where it is promised to, and what converts must convert
// back to the same bytes or the same code.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "euckr.h"
#include "generic_iconv.h"

namespace {

constexpr int UNTOUCHED = 0x7EADBEEF;

[[noreturn]] void broken(const char *what, size_t pos) {
  std::fprintf(stderr, "invariant broken: %s (input byte %zu)\n", what, pos);
  std::abort();
}

void check(bool ok, const char *what, size_t pos) {
  if (!ok)
    broken(what, pos);
}

bool row_byte(unsigned char b) { return b >= 0xA1 && b <= 0xFE; }

// Areas of exactly 1, 2 and 3 bytes, so that a read past the count is
// caught; index 0 serves the count 0.
struct areas {
  std::unique_ptr<char[]> of[4] = {std::make_unique<char[]>(1), std::make_unique<char[]>(1),
                                   std::make_unique<char[]>(2), std::make_unique<char[]>(3)};
};

void bytes_to_code(areas &a, const unsigned char *p, size_t left, size_t pos) {
  for (size_t n = 0; n <= left && n <= 3; n++) {
    char *area = a.of[n].get();
    std::memcpy(area, p, n);
    wchar_t wc = static_cast<wchar_t>(UNTOUCHED);
    errno = UNTOUCHED;
    const int r = __mbtowc_euc_euckr(nullptr, &wc, area, n);
    const int e = errno;
    wchar_t measured = 0;
    errno = UNTOUCHED;
    check(__mbtowc_euc_euckr(nullptr, nullptr, area, n) == r, "measuring differs", pos);
    check(__mbtowc_euc_euckr(nullptr, &measured, nullptr, n) == 0, "null s is not 0", pos);
    if (n == 0) {
      check(r == -1 && e == UNTOUCHED, "no bytes is not -1", pos);
      continue;
    }
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
      check(r == (b0 == 0 ? 0 : 1) && static_cast<uint32_t>(wc) == b0, "ASCII byte", pos);
      continue;
    }
    if (!row_byte(b0)) {
      check(r == -1 && e == EILSEQ, "bad lead byte accepted", pos);
      continue;
    }
    if (n < 2) {
      check(r == -1 && e == UNTOUCHED, "incomplete code not reported as such", pos);
      continue;
    }
    if (!row_byte(p[1])) {
      check(r == -1 && e == EILSEQ, "bad trail byte accepted", pos);
      continue;
    }
    check(r == 2 && e == UNTOUCHED, "two-byte code refused", pos);
    char back[2] = {0, 0};
    errno = UNTOUCHED;
    check(__wctomb_euc_euckr(nullptr, back, wc) == 2 && errno == UNTOUCHED, "no way back", pos);
    check(std::memcmp(back, p, 2) == 0, "code converts back to other bytes", pos);
  }
}

void code_to_bytes(areas &a, const unsigned char *p, size_t pos) {
  uint32_t raw;
  std::memcpy(&raw, p, 4);
  const auto wc = static_cast<wchar_t>(raw);
  char *s = a.of[2].get();
  errno = UNTOUCHED;
  const int r = __wctomb_euc_euckr(nullptr, s, wc);
  check(errno == UNTOUCHED, "wctomb set errno", pos);
  check(__wctomb_euc_euckr(nullptr, nullptr, wc) == 0, "null s is not 0", pos);
  check(r == -1 || r == 1 || r == 2, "wctomb result", pos);
  if (r > 0) {
    wchar_t again = 0;
    const int n = __mbtowc_euc_euckr(nullptr, &again, s, static_cast<size_t>(r));
    check(n == r || (r == 1 && s[0] == 0 && n == 0), "bytes of a code do not read back", pos);
    if (r == 1)
      check(static_cast<uint32_t>(again) == raw, "ASCII code changed", pos);
    else
      check((static_cast<uint32_t>(again) & 0x3FFF) == (raw & 0x3FFF), "code changed", pos);
  }

  // The descriptor's slots over the same four bytes.
  generic_iconv_state st{};
  uint32_t inc = UNTOUCHED;
  const int read = euckr_desc.read_wchar(&st, p, 4, &inc);
  check(read == 4, "read_wchar did not take 4 bytes", pos);
  if (st.err != 0) {
    check(st.err == EILSEQ && raw != 0 && r <= 0, "read_wchar refused a code", pos);
    check(inc == static_cast<uint32_t>(UNTOUCHED), "refused code stored", pos);
    return;
  }
  check(raw == 0 || r > 0, "read_wchar took an invalid code", pos);
  unsigned char out[8];
  std::memset(out, 0xA5, sizeof out);
  check(euckr_desc.output_wchar(&st, inc, out, 4) == 4 && st.err == 0, "output_wchar", pos);
  check(out[4] == 0xA5, "output_wchar wrote past 4 bytes", pos);
  check(euckr_desc.output_wchar(&st, inc, out, 3) == 0 && st.err == E2BIG, "no E2BIG", pos);
  st.err = 0;
  uint32_t inc2 = 0;
  check(euckr_desc.read_wchar(&st, out, 4, &inc2) == 4 && st.err == 0 && inc2 == inc,
        "written code reads back differently", pos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  areas a;
  for (size_t i = 0; i < size; i++)
    bytes_to_code(a, data + i, size - i, i);
  for (size_t i = 0; i + 4 <= size; i += 4)
    code_to_bytes(a, data + i, i);
  generic_iconv_state st{};
  uint32_t inc = 0;
  if (size % 4 != 0) {
    const size_t tail = size % 4;
    check(euckr_desc.read_wchar(&st, data + size - tail, tail, &inc) == 0 && st.err == EINVAL,
          "a cut-short code is not EINVAL", size - tail);
  }
  return 0;
}
