// SPDX-License-Identifier: MIT
// Many threads, each with descriptors of its own, on the one step that the
// C library shares between all descriptors of the same conversion: some
// descriptors live for the whole run, others are opened and closed around
// every text, so the step's set of module conversions is used, grown and
// refilled from every thread at once.
#include "gconv_test_util.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace gconvtest;

namespace {

TEST(GconvThreads, ThreadsWithTheirOwnDescriptorsShareOneStep) {
  SKIP_UNLESS_GLIBC();
  std::vector<uint32_t> cps = decode_utf8(sample_utf8());
  cps.insert(cps.begin() + 150, 0xE9);
  cps.insert(cps.begin() + 300, 0xAC02);
  const std::string in = encode_utf8(cps);
  const mode modes[] = {mode::strict, mode::ignore, mode::translit};
  expected want[3];
  for (int i = 0; i < 3; i++)
    want[i] = reference(cps, modes[i]);
  const std::string translit_target = std::string(CHARSET) + suffix(mode::translit);

  constexpr int thread_count = 8;
  constexpr int rounds = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; t++) {
    threads.emplace_back([&, t] {
      iconv_t kept = iconv_open(translit_target.c_str(), "UTF-8");
      if (kept == reinterpret_cast<iconv_t>(-1)) {
        wrong++;
        return;
      }
      for (int r = 0; r < rounds; r++) {
        int m = (t + r) % 3;
        size_t room = 1 + static_cast<size_t>(t * 5 + r) % 16;
        client_result got = client_convert(std::string(CHARSET) + suffix(modes[m]), "UTF-8", in,
                                           room, modes[m] == mode::ignore);
        if (!got.opened || got.out != want[m].out)
          wrong++;

        std::vector<char> buf(in.size() * 8);
        char *ip = const_cast<char *>(in.data());
        size_t il = in.size();
        char *op = buf.data();
        size_t ol = buf.size();
        size_t n = iconv(kept, &ip, &il, &op, &ol);
        if (n != want[2].lost ||
            std::string(buf.data(), static_cast<size_t>(op - buf.data())) != want[2].out)
          wrong++;
      }
      iconv_close(kept);
    });
  }
  for (auto &th : threads)
    th.join();
  EXPECT_EQ(wrong.load(), 0);
}

} // namespace
