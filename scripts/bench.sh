#!/usr/bin/env bash
# Builds the benchmarks (Release, GCC, in build-bench) and runs them on one
# core; prints every figure and, at the end, each figure that has a target
# beside it with PASS or MISS. Figures are the median of three runs.
#   scripts/bench.sh [--strict] [benchmark options...]
#     --strict                 exit 1 when a target is missed
#     --benchmark_filter=RE    only some benchmarks (see --help)
# The figures depend on the machine and on what else runs on it; a busy
# machine gives slower figures, never faster ones.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_BENCH=ON \
  -DCORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target corvane_bench -j "$(nproc)"

# One core, the last one (least likely to take the machine's interrupts).
pin=()
if command -v taskset >/dev/null; then
  pin=(taskset -c "$(($(nproc) - 1))")
fi
exec "${pin[@]}" "$build/corvane_bench" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true "$@"
