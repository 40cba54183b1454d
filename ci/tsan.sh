#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the module and the test suite with ThreadSanitizer and runs the
# tests that convert on many threads at once, then the rest of the suite,
# so that a data race anywhere on the conversion path fails the run.
# Unoptimised: the sanitizers find the same faults, and the build is several
# times faster.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-tsan

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DICV_SANITIZE=thread
cmake --build "$build" -j"$(nproc)"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/ci/tsan.supp"
# Left out, as in ci/sanitizers.sh: tests of the module's own library
# dependencies and initialisers, of peak memory and of icv out of memory,
# which a sanitizer changes by design.
by_design='^(Pairings/ModuleFile\.NeedsOnlyTheCLibrary/.*|Pairings/ModuleFile\.NoInitialisersOfItsOwn/.*|IcvMemory\.PeakMemoryDoesNotGrowWithTheInput|IcvOutputMemory\.RunningOutOfMemoryEndsWithStatus4AndLeavesNoTemporaryFile)$'
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -R '^Threads\.'
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -E "$by_design"
