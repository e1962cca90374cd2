#!/usr/bin/env bash
# Installs what is needed, checks the format of the sources, builds and runs
# every test: the release build with GCC, then the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, built with clang; the concurrency tests under
# ThreadSanitizer; a short run of every fuzz target; the two-minute chaos
# soak; then the Windows program, cross-built with mingw-w64 and tested
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# Every source as .clang-format says; the list of those that are not.
scripts/format.sh --check

jobs=$(nproc)
# With the benchmarks built, so the end-to-end bench's short run is a test
# too, and the native peer of the Windows tests, which run against this build.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=ON \
  -DCORVANE_BUILD_BENCH=ON -DCORVANE_WINDOWS_PEER=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

CC=clang-14 CXX=clang++-14 cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_TESTS=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The concurrency tests under ThreadSanitizer, and each fuzz target for a
# short run.
scripts/tsan.sh
scripts/fuzz.sh 15

# The recorder under random faults and SIGKILLs for two minutes (the release
# build above has everything it needs).
CORVANE_SOAK_BUILD_DIR=build scripts/soak.sh --minutes 2

# The Windows program, cross-built and run under Wine; the native programs
# beside it are the release build's.
CORVANE_WIN_NATIVE_BUILD_DIR=build scripts/test-windows.sh
