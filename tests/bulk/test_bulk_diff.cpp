// SPDX-License-Identifier: MIT
// A pairing's bulk converter may change only the speed: the shipped build
// and a build without it must agree on every call of every scenario, as a
// caller sees it and in the state they leave.  Scenarios are drawn at random
// (flag words with the restoration and transliteration bits, texts of runs
// of one class of character around the values where classes change, hex
// sequences, NULs, marks, illegal values, rooms from 0, flushes, resets,
// control requests and one-shot conversions), and swept over every room for
// runs of each class.  Every pairing with a bulk converter is tested alike.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "bulk/bulk_diff.h"

namespace bulkdiff {
// Names the pairing in the test's messages.
void PrintTo(const pairing &p, std::ostream *os) { *os << p.name; }
} // namespace bulkdiff

namespace {

using namespace bulkdiff;

const pairing PAIRINGS[] = {
    {"UCS4LE_EUCKR", source::ucs4le, ICV_TEST_BULK_UCS4LE_EUCKR, ICV_TEST_NO_BULK_UCS4LE_EUCKR},
    {"UTF8_EUCKR", source::utf8, ICV_TEST_BULK_UTF8_EUCKR, ICV_TEST_NO_BULK_UTF8_EUCKR},
    {"EUCKR_UTF8", source::euckr, ICV_TEST_BULK_EUCKR_UTF8, ICV_TEST_NO_BULK_EUCKR_UTF8},
    {"EUCKR_UCS4LE", source::euckr, ICV_TEST_BULK_EUCKR_UCS4LE, ICV_TEST_NO_BULK_EUCKR_UCS4LE},
};

class BulkDiff : public ::testing::TestWithParam<pairing> {
protected:
  static void SetUpTestSuite() {
    // Held open, the plug-in is only found again by every open.
    plugin_ = dlopen(ICV_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  }
  void SetUp() override {
    ASSERT_NE(plugin_, nullptr) << dlerror();
    ASSERT_EQ(fast_.load(GetParam().fast_path), "");
    ASSERT_EQ(ref_.load(GetParam().ref_path), "");
  }
  void TearDown() override {
    for (module *m : {&fast_, &ref_})
      if (m->handle != nullptr)
        dlclose(m->handle);
  }

  // Runs one scenario; a difference fails the test with the scenario's bytes.
  void check(const std::vector<uint8_t> &s, size_t *calls = nullptr) {
    const outcome o = run_scenario(fast_, ref_, GetParam().from, s.data(), s.size());
    if (calls)
      *calls += o.calls;
    ASSERT_EQ(o.difference, "") << "scenario " << hex_of(std::string(s.begin(), s.end()), 4096);
  }

  module fast_, ref_;
  static inline void *plugin_ = nullptr;
};

constexpr uint32_t BEHAVIOUR_BITS[] = {CONV_SKIP_NUL,    CONV_REPLACE_ILLEGAL, CONV_DISCARD_ILLEGAL,
                                       CONV_HEX_ILLEGAL, CONV_UNHEX_ILLEGAL,   CONV_DISCARD_NON_ID,
                                       CONV_HEX_NON_ID,  CONV_UNHEX_NON_ID,    CONV_TRANSLIT};

// Half of the flag words are 0, the default choices under which the bulk
// converter does the most; the others set each bit with odds 1 in 3.
uint32_t draw_flags(std::mt19937 &rng) {
  if (rng() % 2 == 0)
    return 0;
  uint32_t f = 0;
  for (uint32_t bit : BEHAVIOUR_BITS)
    if (rng() % 3 == 0)
      f |= bit;
  if (rng() % 8 == 0)
    f |= 0x10000u << (rng() % 8);
  return f;
}

void push_text(std::vector<uint8_t> &s, std::mt19937 &rng) {
  const size_t tokens = 1 + rng() % 12;
  for (size_t t = 0; t < tokens; t++) {
    const uint32_t pick = rng() % 16;
    if (pick < 9) {
      // A run of one class: short, or long enough to cross spans.
      s.push_back(static_cast<uint8_t>(0xF0 + rng() % RUN_CLASSES));
      s.push_back(static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 256 : rng() % 40));
      s.push_back(static_cast<uint8_t>(rng()));
    } else if (pick < 12) {
      s.push_back(static_cast<uint8_t>(0x80 + rng() % NEDGES));
    } else if (pick < 14) {
      s.push_back(static_cast<uint8_t>(0x20 + rng() % 0x5F));
    } else if (pick < 15) {
      s.push_back(0xFE);
      for (int k = 0; k < 4; k++)
        s.push_back(static_cast<uint8_t>(rng()));
    } else if (rng() % 4 == 0) {
      // A stray byte: the rest of the text is out of step.
      s.push_back(0xFF);
      s.push_back(static_cast<uint8_t>(rng()));
    }
  }
}

std::vector<uint8_t> draw_scenario(std::mt19937 &rng) {
  std::vector<uint8_t> s;
  const uint32_t flags = draw_flags(rng);
  for (int k = 0; k < 4; k++)
    s.push_back(static_cast<uint8_t>(flags >> (8 * k)));
  const size_t calls = rng() % 32;
  s.push_back(static_cast<uint8_t>(calls));
  for (size_t i = 0; i < calls; i++) {
    // One call in three a one-shot conversion; most others convert.
    const uint32_t kind = rng() % 12;
    uint8_t op;
    if (kind < 4)
      op = static_cast<uint8_t>(6 + (rng() % 2) + 8 * (rng() % 32));
    else if (kind < 10)
      op = static_cast<uint8_t>(rng() % 3);
    else
      op = static_cast<uint8_t>(3 + rng() % 3);
    // Exact rooms for op 2: mostly small.
    const size_t offer = op == 2          ? (rng() % 2 ? rng() % 40 : rng() % 600)
                         : rng() % 4 == 0 ? 0xFFFF
                                          : rng() % 1200;
    s.push_back(op);
    s.push_back(static_cast<uint8_t>(offer));
    s.push_back(static_cast<uint8_t>(offer >> 8));
    s.push_back(static_cast<uint8_t>(rng()));
  }
  push_text(s, rng);
  return s;
}

// How many random scenarios a run draws: 40,000, or ICV_BULK_SCENARIOS,
// which the valgrind job lowers, as memcheck looks at every access, not at
// agreement, and runs each scenario some fifty times slower.
int scenario_count() {
  const char *v = std::getenv("ICV_BULK_SCENARIOS");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : 40000;
}

TEST_P(BulkDiff, RandomScenariosAgreeCallByCall) {
  std::mt19937 rng(20261221);
  size_t calls = 0;
  const int scenarios = scenario_count();
  for (int i = 0; i < scenarios; i++) {
    check(draw_scenario(rng), &calls);
    if (HasFatalFailure())
      return;
  }
  // Every scenario makes its calls, the finishing ones included.
  EXPECT_GT(calls, 10u * static_cast<size_t>(scenarios));
  std::printf("%zu calls compared\n", calls);
}

// A run of each class between ASCII words, given one call with every room
// from 0 up and then the rest: every place where a span or a block can be
// cut by the room.
TEST_P(BulkDiff, EveryRoomForRunsOfEachClass) {
  for (unsigned k = 0; k < RUN_CLASSES; k++) {
    for (uint32_t flags : {0u, static_cast<uint32_t>(CONV_SKIP_NUL | CONV_REPLACE_ILLEGAL)}) {
      for (size_t room = 0; room <= 300; room++) {
        std::vector<uint8_t> s = {static_cast<uint8_t>(flags), 0, 0, 0, 2};
        s.insert(s.end(), {2, static_cast<uint8_t>(room), static_cast<uint8_t>(room >> 8), 0});
        s.insert(s.end(), {6, 0xFF, 0xFF, static_cast<uint8_t>(room % 64)});
        s.insert(s.end(), {'a', 'b', ' '});
        s.insert(s.end(), {static_cast<uint8_t>(0xF0 + k), 140, static_cast<uint8_t>(room)});
        s.insert(s.end(), {' ', 0xAA, 'z', 0xF2, 20, 1});
        check(s);
        if (HasFatalFailure())
          return;
      }
    }
  }
}

// Each edge value alone, in runs of 1 to 20, at every offset of an
// eight-unit block, after and before ASCII and syllables.
TEST_P(BulkDiff, EdgeValuesAtEveryOffset) {
  for (size_t e = 0; e < NEDGES; e++) {
    for (size_t lead = 0; lead < 9; lead++) {
      for (size_t len : {1u, 2u, 7u, 8u, 9u, 20u}) {
        std::vector<uint8_t> s = {0, 0, 0, 0, 0};
        for (size_t i = 0; i < lead; i++)
          s.push_back(static_cast<uint8_t>(i % 2 ? 'x' : 0x89)); // 'x', U+AC00
        for (size_t i = 0; i < len; i++)
          s.push_back(static_cast<uint8_t>(0x80 + e));
        s.insert(s.end(), {0xF2, 10, 3, 'q'});
        check(s);
        if (HasFatalFailure())
          return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pairings, BulkDiff, ::testing::ValuesIn(PAIRINGS),
                         [](const ::testing::TestParamInfo<pairing> &p) { return p.param.name; });

} // namespace
