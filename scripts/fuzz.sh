#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14 with AddressSanitizer and
# UndefinedBehaviorSanitizer, in build-fuzz) and runs each for a short time,
# as many at once as there are cores. Exits non-zero when any target finds a
# crash, a leak, an undefined-behaviour report, a broken property or a
# time-out; the input is then in build-fuzz/artifacts/.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]   (default 20, all)
# Found inputs are kept in build-fuzz/work/TARGET between runs; the seed
# corpora in fuzz/corpus/ are only read.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

seconds="${1:-20}"
shift || true
all=(decode parse_message parse_lockfile read_spool load_settings handle_response tracker
  websocket_frames websocket_upgrade)
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=("${all[@]}")
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [[ "$seconds" -eq 0 ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]" >&2
  exit 2
fi

build=build-fuzz
jobs=$(nproc)
# -O1: the sanitizers' usual level; builds far faster than -O2 and runs well.
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCORVANE_SANITIZE=ON -DCORVANE_FUZZ=ON \
  -DCORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target corvane_fuzz -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/artifacts" "$build/logs"

run_one() {
  local t=$1
  mkdir -p "$build/work/$t"
  # -timeout: one input taking over 10 s is a hang. -rss_limit_mb and
  # -malloc_limit_mb: a process over 512 MB resident, or one allocation over
  # 512 MB, is a finding: inputs are at most 16 KB, so only memory that
  # grows far out of proportion to its input (or leaks across inputs) gets
  # there.
  if "$build/fuzz/fuzz_$t" "$build/work/$t" "fuzz/corpus/$t" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=512 -malloc_limit_mb=512 \
      -max_len=16384 \
      -dict=fuzz/json.dict -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$t-" >"$build/logs/$t.log" 2>&1; then
    echo "fuzz $t: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$t.log" |
      grep -o '[0-9]*$') inputs in ${seconds}s)"
  else
    echo "fuzz $t: FAILED, see $build/logs/$t.log" >&2
    grep -m3 -E 'ERROR|property failed|runtime error|Test unit written' "$build/logs/$t.log" >&2 || true
    return 1
  fi
}

for t in "${targets[@]}"; do
  [[ -x "$build/fuzz/fuzz_$t" ]] || { echo "no fuzz target $t" >&2; exit 2; }
done
source scripts/parallel.sh
run_parallel "$jobs" run_one "${targets[@]}"
