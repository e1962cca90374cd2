#!/usr/bin/env bash
# The Windows CI: cross-builds corvane-recorder.exe and its tests with
# mingw-w64, checks that the .exe imports only Windows' own DLLs, and runs
# the tests under Wine in a fresh, headless prefix: the core tests, the
# Windows platform layer against real servers running natively beside it
# (tests/windows/peer.cc), and a byte-for-byte comparison of the program's
# messages with the Linux build's. Every Wine run has its own time limit.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --windows

jobs=$(nproc)
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=ON >/dev/null
cmake --build build-windows -j "$jobs"
# The native side: the peer, the demo tools for the end-to-end run and the
# Linux program to compare with; in build-win-native, or in the Release
# build with tests that CORVANE_WIN_NATIVE_BUILD_DIR names (scripts/test.sh
# passes its own, which has them all), so nothing is built twice.
native=${CORVANE_WIN_NATIVE_BUILD_DIR:-build-win-native}
cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=ON \
  -DCORVANE_WINDOWS_PEER=ON >/dev/null
cmake --build "$native" -j "$jobs" --target corvane_win_peer corvane-recorder lcu-sim dev-service netns_exec

echo "== The Windows sources under clang"
# Warnings are errors for clang too; clang parses them against the same
# mingw-w64 headers and libstdc++. One file per core at a time; a file that
# fails is named, with what clang said.
gcc_inc=/usr/lib/gcc/x86_64-w64-mingw32/12-posix/include/c++
syntax_one() {
  local out
  if ! out=$(clang++-14 --target=x86_64-w64-windows-gnu -std=c++20 -fsyntax-only -Wall -Wextra -Werror \
      -nostdinc++ -isystem "$gcc_inc" -isystem "$gcc_inc/x86_64-w64-mingw32" \
      -isystem /usr/x86_64-w64-mingw32/include -isystem build-windows/mingw-boost \
      -isystem /usr/src/googletest/googletest/include -isystem /usr/src/googletest/googlemock/include \
      -Isrc -Ibuild-windows/generated -Itests "$1" 2>&1); then
    printf '%s\nclang++-14 failed on %s\n' "$out" "$1" >&2
    return 1
  fi
}
source scripts/parallel.sh
run_parallel "$jobs" syntax_one src/platform/windows/*.cc tests/platform/windows/*_windows*.cc \
  tests/app/windows/*_windows*.cc tests/windows/*_windows*.cc tests/windows/trust_test_ca.cc

echo "== DLLs imported by corvane-recorder.exe"
imports=$(x86_64-w64-mingw32-objdump -p build-windows/corvane-recorder.exe | awk '/DLL Name:/ {print $3}')
for dll in $imports; do
  echo "  $dll"
  # Windows' own, present on every installation. user32 for the hidden
  # window that hears the end of the session (a process that loads user32
  # is sent logoff and shutdown as window messages, not console events) and
  # for the tray's menu; shell32 for the tray icon (Shell_NotifyIconW) and
  # for opening the log, the folder and the room (ShellExecuteW); advapi32
  # for Start with Windows (the user's Run key in the registry).
  if ! [[ "${dll,,}" =~ ^(kernel32|msvcrt|winhttp|bcrypt|user32|shell32|advapi32)\.dll$ ]]; then
    echo "corvane-recorder.exe imports $dll, which is not one of Windows' own DLLs it may use" >&2
    exit 1
  fi
done

tmp="$(mktemp -d)"
peer_pid=""
export WINEPREFIX="$tmp/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  if [[ -n "$peer_pid" ]]; then
    kill "$peer_pid" 2>/dev/null || true
    wait "$peer_pid" 2>/dev/null || true
  fi
  # Ends this prefix's wine server and whatever still runs in it.
  timeout 30 wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

echo "== Wine prefix"
timeout 300 wineboot --init >/dev/null 2>&1
# Two more drives for the lockfile search's drive scan: a network share
# (Wine's drive setting, read when Wine starts) and a local drive.
mkdir -p "$tmp/drive-share" "$tmp/drive-local"
ln -s "$tmp/drive-share" "$WINEPREFIX/dosdevices/y:"
ln -s "$tmp/drive-local" "$WINEPREFIX/dosdevices/x:"
timeout 60 wine reg add 'HKLM\Software\Wine\Drives' /v y: /t REG_SZ /d network /f >/dev/null 2>&1
# Windows without a display: Wine's null graphics driver makes the program's
# hidden session window where no X server runs.
timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1
timeout 30 wineserver -k 2>/dev/null || true
export CORVANE_TEST_NETWORK_DRIVE=Y CORVANE_TEST_LOCAL_DRIVE=X

"$native"/tests/corvane_win_peer "$tmp/ca.pem" >"$tmp/peer.out" 2>"$tmp/peer.err" &
peer_pid=$!
for _ in $(seq 300); do
  grep -q '^READY$' "$tmp/peer.out" && break
  kill -0 "$peer_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^READY$' "$tmp/peer.out"; then
  echo "the test peer did not start" >&2
  cat "$tmp/peer.err" >&2
  exit 1
fi
while IFS='=' read -r name value; do
  export "$name=$value"
done < <(grep -E '^CORVANE_PEER_[A-Z_]+=[0-9]+$' "$tmp/peer.out")
CORVANE_PEER_CA_PEM="$(cat "$tmp/ca.pem")"
export CORVANE_PEER_CA_PEM

echo "== Tests under Wine"
# One Wine server for the whole list: left to itself it ends a few seconds
# after its last program, and a test starting in that moment loses its
# connection ("recvmsg: Connection reset by peer"), which says nothing of
# the code.
wineserver -p
# The first program in the prefix starts its services (services.exe,
# winedevice.exe, plugplay.exe, ...), which stay for the server's life and
# keep the descriptors they inherited: started by a test, they would hold
# its output pipe, and ctest would wait for its end until the time-out.
timeout 60 wine cmd.exe /c exit </dev/null >/dev/null 2>&1
# Wine's desktop process (explorer.exe /desktop), which the first program
# that uses user32 starts and which stays with the server: started here, so
# that it holds no test's output pipe open (ctest would wait for it).
timeout 60 wine reg query 'HKCU\Software\Wine\Drivers' >/dev/null 2>&1 || true
# Now and then Wine's TLS handshake with the trusted peer fails (WinHTTP
# error 12157 in http_windows_test, about one run in fifteen here, cause not
# found), so a test that fails is run once more; a fault in the code fails
# both times. Each test runs through tests/windows/wine_run.sh, which bounds
# it.
ctest --test-dir build-windows --output-on-failure -j 2 --repeat until-pass:2

echo "== The program's messages, Linux and Windows"
tests/windows/compare_program.sh "$native"/corvane-recorder build-windows/corvane-recorder.exe

echo "== The Windows program end to end under Wine"
# In a network of its own where the system allows it: the simulator serves
# the game's live data on 127.0.0.1:2999, which another program may hold.
"$native"/tests/netns_exec tests/windows/e2e_wine.sh build-windows "$native"
