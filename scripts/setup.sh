#!/usr/bin/env bash
# Installs what the recorder needs to build, test and benchmark on Debian 12,
# from Debian's own packages. Idempotent and quiet when everything is there.
#   scripts/setup.sh            the Linux build and its tests
#   scripts/setup.sh --windows  also the mingw-w64 cross compiler and Wine
set -euo pipefail

packages=(
  cmake ninja-build g++ git
  clang-14 libclang-rt-14-dev       # the sanitizer build of the tests
  clang-format-14                   # the format check of the sources
  libboost1.81-dev                  # Beast, Asio and JSON (headers)
  libssl-dev                        # OpenSSL 3
  libgtest-dev libgmock-dev libbenchmark-dev
)
if [[ "${1:-}" == "--windows" ]]; then
  packages+=(mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 openssl)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ "$(id -u)" -ne 0 ]] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
