#!/usr/bin/env bash
# Builds the benchmarks (Release, GCC, in build-bench) and runs them on one
# core; prints every figure and, at the end, each figure that has a target
# beside it with PASS or MISS. Each benchmark runs five times; the best run
# is held against the target (other work on the machine only slows a run
# down) and the median is printed beside it. Then runs the end-to-end bench
# (bench/e2e/: the built recorder against lcu-sim and dev-service, an idle
# minute and busy rounds side by side with the receive floor, the job floor
# and, when node and npm are there, the Node.js + ws pipeline; the memory
# floor), which prints its own figures and targets.
#   scripts/bench.sh [--strict] [--no-e2e] [--e2e-seconds N] [--e2e-rounds N]
#                    [--e2e-plain-http] [--e2e-nagle] [benchmark options...]
#     --strict                 exit 1 when a target is missed
#     --benchmark_filter=RE    only some benchmarks (see --help)
#     --no-e2e                 skip the end-to-end bench
#     --e2e-seconds N          its idle phase and each busy round last N seconds (default 60)
#     --e2e-rounds N           busy rounds, medians printed (default 3)
#     --e2e-plain-http         its service over plain http (default: verified https)
#     --e2e-nagle              its service answers in two writes with Nagle on
# The figures depend on the machine and on what else runs on it; a busy
# machine gives slower figures, never faster ones.
set -euo pipefail
cd "$(dirname "$0")/.."

e2e=1
e2e_args=()
micro_args=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --no-e2e) e2e=0 ;;
    --e2e-seconds) e2e_args+=(--seconds "${2:?--e2e-seconds needs a number}"); shift ;;
    --e2e-seconds=*) e2e_args+=(--seconds "${1#*=}") ;;
    --e2e-rounds) e2e_args+=(--rounds "${2:?--e2e-rounds needs a number}"); shift ;;
    --e2e-rounds=*) e2e_args+=(--rounds "${1#*=}") ;;
    --e2e-plain-http) e2e_args+=(--plain-http) ;;
    --e2e-nagle) e2e_args+=(--nagle) ;;
    --strict) micro_args+=("$1"); e2e_args+=("$1") ;;
    --help | -h) e2e=0; micro_args+=("$1") ;;
    *) micro_args+=("$1") ;;
  esac
  shift
done

scripts/setup.sh

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_BENCH=ON \
  -DCORVANE_BUILD_TESTS=OFF >/dev/null
targets=(corvane_bench)
if [[ $e2e == 1 ]]; then targets+=(corvane_e2e_bench); fi
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

# The Node.js + ws pipeline, a reference beside the floors: only when node and
# npm are there and the registry answers; the bench says when it skips it.
if [[ $e2e == 1 ]] && command -v node >/dev/null && command -v npm >/dev/null &&
  [[ ! -f "$build/node/node_modules/ws/package.json" ]]; then
  mkdir -p "$build/node"
  timeout 120 npm install --prefix "$build/node" --no-audit --no-fund --silent ws >/dev/null 2>&1 ||
    echo "npm could not install ws: the Node.js + ws pipeline is skipped"
fi

# One core, the last one (least likely to take the machine's interrupts).
pin=()
if command -v taskset >/dev/null; then
  pin=(taskset -c "$(($(nproc) - 1))")
fi
status=0
"${pin[@]}" "$build/corvane_bench" --benchmark_repetitions=5 ${micro_args[@]+"${micro_args[@]}"} || status=$?
if [[ $status -ne 0 && $status -ne 1 ]]; then exit "$status"; fi

if [[ $e2e == 1 ]]; then
  echo
  # Not pinned: the recorder, the simulator and the service each need a core.
  "$build/corvane_e2e_bench" ${e2e_args[@]+"${e2e_args[@]}"} || status=$?
fi
exit "$status"
