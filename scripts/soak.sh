#!/usr/bin/env bash
# The chaos soak: builds the recorder, lcu-sim, dev-service and the soak
# driver (Release, in build-soak) and runs the recorder under random faults
# and SIGKILLs for about two minutes, checking what reached the service.
#
#   scripts/soak.sh                      # two minutes, a fresh seed (printed)
#   scripts/soak.sh --minutes 10         # longer
#   scripts/soak.sh --seed 1234          # the same faults and scenario again
#   scripts/soak.sh --keep               # keep the work folder even on success
#
# Exit code 0 when everything passed; 1 with the failures (and the seed)
# printed otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

dir=${CORVANE_SOAK_BUILD_DIR:-build-soak}
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=ON >/dev/null
cmake --build "$dir" -j "$jobs" --target corvane_soak soak_oracle_test
"$dir"/tests/soak_oracle_test --gtest_brief=1
exec "$dir"/corvane_soak "$@"
