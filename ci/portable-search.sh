#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the module with the portable form of the table search step
# (ICV_PORTABLE_SEARCH) in place of the inline assembly, and runs the tests
# that look every table record up through it: the sweep of the whole BMP,
# the tables against the system charmap, and the engine alone against the
# module.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-portable

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-DICV_PORTABLE_SEARCH
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -R '^(Sweep|DiffCharmap|EngineAlone)\.'
