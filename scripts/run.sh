#!/usr/bin/env bash
# Installs what is needed, builds the recorder and runs it; arguments go to
# the recorder (for example -config PATH).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target corvane-recorder -j "$(nproc)"
exec build/corvane-recorder "$@"
