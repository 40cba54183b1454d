#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer), replays every regression input, then fuzzes
# each target for a bounded time from a copy of its seed corpus.  A crash,
# a sanitizer report or a broken invariant fails the run and leaves the
# input in build-fuzz/artifacts/<target>/.
#
#   FUZZ_SECONDS   time per target (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz
seconds=${FUZZ_SECONDS:-20}
targets=(engine locale icv pairings bulk)

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DICV_FUZZ=ON -DICV_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for t in "${targets[@]}"; do
  regressions=(fuzz/regressions/"$t"/*)
  if [ -e "${regressions[0]}" ]; then
    "$build/fuzz/fuzz_$t" "${regressions[@]}" > "$build/regressions_$t.log" 2>&1 ||
      { cat "$build/regressions_$t.log"; exit 1; }
    echo "fuzz_$t: ${#regressions[@]} regression inputs pass"
  fi
  work="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  rm -rf "$work" && mkdir -p "$work" "$artifacts"
  cp fuzz/corpus/"$t"/* "$work"/
  if ! "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=1024 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" \
      > "$build/fuzz_$t.log" 2>&1; then
    tail -40 "$build/fuzz_$t.log"
    echo "fuzz_$t failed; reproduce with: $build/fuzz/fuzz_$t $artifacts/<file>" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz_$t.log")
  echo "fuzz_$t: $runs runs in $seconds s, no failure"
done
