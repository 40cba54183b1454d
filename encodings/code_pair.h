// SPDX-License-Identifier: MIT
// One record of the KS X 1001 mapping tables: the value searched on and the
// value found.
#pragma once

#include <cstddef>
#include <cstdint>

struct code_pair {
  uint32_t key;
  uint32_t value;
};
