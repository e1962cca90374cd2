#!/usr/bin/env bash
# Runs one Windows program under Wine with a time limit, since a hang is how
# Wine usually fails. Used as the cross build's test launcher
# (CMAKE_CROSSCOMPILING_EMULATOR) and by scripts/test-windows.sh.
#   CORVANE_WINE_TIMEOUT  seconds (default 120)
#   WINEPREFIX            the prefix to use (scripts/test-windows.sh makes a fresh one)
set -euo pipefail
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers, no windows: the tests need neither.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY
exec timeout --kill-after=10 "${CORVANE_WINE_TIMEOUT:-120}" wine "$@"
