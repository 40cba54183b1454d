#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the module and the whole test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test.  Any report fails the run:
# UBSan halts on its first finding, LeakSanitizer checks every test program
# at exit.
# Unoptimised: the sanitizers find the same faults, and the build is several
# times faster.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-asan

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DICV_SANITIZE=address,undefined
cmake --build "$build" -j"$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Left out: tests of properties that the sanitizers change by design, not of
# conversion -- the module's own library dependencies and initialisers, a
# bound on peak memory (the allocator keeps freed blocks in quarantine), an
# uninstrumented program built against the instrumented libraries, and icv
# out of memory (the sanitizer's allocator ends the program on a failed
# allocation instead of throwing, and its shadow memory cannot be mapped
# under a low address-space limit).
by_design='^(Pairings/ModuleFile\.NeedsOnlyTheCLibrary/.*|Pairings/ModuleFile\.NoInitialisersOfItsOwn/.*|IcvMemory\.PeakMemoryDoesNotGrowWithTheInput|IcvOutputMemory\.RunningOutOfMemoryEndsWithStatus4AndLeavesNoTemporaryFile|icv_install)$'
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -E "$by_design"
