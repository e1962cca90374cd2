#!/usr/bin/env bash
# Runs one Windows program under Wine with a time limit, since a hang is how
# Wine usually fails. Used as the cross build's test launcher
# (CMAKE_CROSSCOMPILING_EMULATOR) and by scripts/test-windows.sh.
#   CORVANE_WINE_TIMEOUT  seconds (default 120)
#   WINEPREFIX            the prefix to use (scripts/test-windows.sh makes a fresh one)
#   CORVANE_WINE_FOREGROUND=1  keep Wine in this process group: under a
#                         pseudo-terminal, a group of its own is a background
#                         one, and Wine's console host stops there on its
#                         first read of the terminal
set -euo pipefail
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers, no windows: the tests need neither.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY
foreground=()
[[ "${CORVANE_WINE_FOREGROUND:-}" == 1 ]] && foreground=(--foreground)
exec timeout "${foreground[@]}" --kill-after=10 "${CORVANE_WINE_TIMEOUT:-120}" wine "$@"
