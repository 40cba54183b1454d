#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every test program of the suite under valgrind's memcheck: any
# invalid access, use of an undefined value or leaked block (definite,
# indirect or possible) fails the run.  Programs that the tests start from
# the build tree are checked too; the system's own programs are not.  The
# only suppressions are for the system's libraries, each explained in
# ci/valgrind.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-valgrind

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build "$build" -j"$(nproc)"

logs="$PWD/$build/valgrind"
rm -rf "$logs"
mkdir -p "$logs"
export ICV_TEST_BUILD_DIR="$PWD/$build"
# Left out: tests of what valgrind changes by design -- a bound on peak
# memory (valgrind's allocator pads and keeps every block), a counter of
# the module's allocations that replaces malloc in the test program, where
# valgrind's own allocator takes its place, and icv ended by signals, which
# dies holding its memory by design and would be counted as leaking.
# The bulk converter's differential test draws a tenth of its random
# scenarios here: memcheck looks for bad accesses, which the sweeps and the
# first 4,000 scenarios reach, while agreement is checked in full by the
# other jobs.
export ICV_BULK_SCENARIOS=4000
export GTEST_FILTER='-IcvMemory.PeakMemoryDoesNotGrowWithTheInput:AllocationCounter.SeesTheModulesAllocations:IcvOutputSignals.*'
export VALGRIND_OPTS="--tool=memcheck --error-exitcode=97 --leak-check=full \
--show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
--num-callers=30 --gen-suppressions=all --suppressions=$PWD/ci/valgrind.supp \
--trace-children=yes --trace-children-skip=/usr/*,/bin/*,/sbin/*"

# One line per program: its folder, then the command.
{
  for t in $(find "$build/tests" -type f -perm -u+x -name 'test_*' | sort); do
    printf '%s\t%s\n' "$(dirname "$t")" "$PWD/$t"
  done
  for t in engine locale icv pairings bulk; do
    printf '%s\t%s %s %s\n' "$build/fuzz" "$PWD/$build/fuzz/replay_$t" \
      "$PWD/fuzz/corpus/$t" "$PWD/fuzz/regressions/$t"
  done
} > "$logs/programs"

run_one() {
  local dir=$1 cmd=$2 name start=$SECONDS
  name=$(basename "${cmd%% *}")
  if (cd "$dir" && valgrind --log-file="$logs/$name.%p.log" $cmd) \
      > "$logs/$name.out" 2>&1; then
    echo "clean   $name ($((SECONDS - start)) s)"
  else
    echo "FAILED  $name ($((SECONDS - start)) s, see $logs/$name.*)"
  fi
}
export -f run_one
export logs

start=$SECONDS
tr '\t' '\n' < "$logs/programs" | xargs -d '\n' -n 2 -P "$(nproc)" bash -c 'run_one "$0" "$1"' \
  | tee "$logs/summary"
# A program that a test starts may fail under valgrind where the test only
# looks for a failure; every process's own count decides.
dirty=$(grep -l 'ERROR SUMMARY: [1-9]' "$logs"/*.log || true)
echo "valgrind: $(grep -c '^clean' "$logs/summary") programs clean," \
  "$(grep -c '^FAILED' "$logs/summary" || true) failed," \
  "$(ls "$logs"/*.log | wc -l) processes checked, in $((SECONDS - start)) s"
if [ -n "$dirty" ]; then
  echo "memcheck errors in: $dirty"
  exit 1
fi
! grep -q '^FAILED' "$logs/summary"
