#!/usr/bin/env bash
# Builds the tests of the concurrent parts with clang 14 and ThreadSanitizer
# (in build-tsan, a tests-only build) and runs them, as many at once as there
# are cores. Exits non-zero at the first data race, lock-order problem or
# failed test; each test's output is in build-tsan/logs/.
#   scripts/tsan.sh [TEST...]      (default: all of them)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

all=(sync_test client_link_test recorder_test sender_test spool_test spool_faults_test test_envs_test
     http_test websocket_test program_e2e_test)
tests=("$@")
[[ ${#tests[@]} -eq 0 ]] && tests=("${all[@]}")

build=build-tsan
jobs=$(nproc)
# The project's own sanitizer switch is off: ThreadSanitizer cannot be mixed
# with AddressSanitizer. -O0 with line tables only: the Beast-heavy test
# servers build three times faster than at -O1, which matters more on a
# two-core CI machine than the slower run.
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCORVANE_SANITIZE=OFF -DCORVANE_BUILD_TESTS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_CXX_FLAGS_DEBUG="-O0 -gline-tables-only" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" --target "${tests[@]}" -j "$jobs"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
mkdir -p "$build/logs"

run_one() {
  local t=$1
  if "$build/tests/$t" --gtest_color=no >"$build/logs/$t.log" 2>&1; then
    echo "tsan $t: ok ($(grep -m1 -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$build/logs/$t.log" ||
      echo "?"))"
  else
    echo "tsan $t: FAILED, see $build/logs/$t.log" >&2
    grep -m5 -E 'WARNING: ThreadSanitizer|SUMMARY: ThreadSanitizer|\[  FAILED  \]' \
      "$build/logs/$t.log" >&2 || true
    return 1
  fi
}

source scripts/parallel.sh
run_parallel "$jobs" run_one "${tests[@]}"
