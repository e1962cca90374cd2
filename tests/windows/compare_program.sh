#!/usr/bin/env bash
# Runs the Linux build and the Windows build (under Wine) of corvane-recorder
# with the same arguments, environment and files, and checks that standard
# output, standard error and the exit code are the same, byte for byte: the
# version, the no-settings message, the settings errors and the option
# parser's messages.
#   tests/windows/compare_program.sh LINUX_EXE WINDOWS_EXE
# Needs WINEPREFIX (scripts/test-windows.sh makes a fresh one).
set -euo pipefail
native="$(realpath "$1")"
windows="$(realpath "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

printf '{"url":' >"$work/bad.json"
printf '{"url":"http://corvane.example","user":"u","password":"p"}' >"$work/http.json"
printf '{"url":"https://corvane.example"}' >"$work/url-only.json"
printf '[1,2]' >"$work/list.json"

# name | environment (NAME=value, blank-separated) | arguments
cases=(
  "version||-version"
  "version ignores the rest||-version -config x.json"
  "no settings||"
  "no settings, missing -config file||-config missing.json"
  "settings not JSON||-config bad.json"
  "settings not an object||-config list.json"
  "plain http elsewhere||-config http.json"
  "address only||-config url-only.json"
  "environment http|CORVANE_URL=http://corvane.example CORVANE_USER=u CORVANE_PASSWORD=p|"
  "environment without password|CORVANE_URL=https://corvane.example CORVANE_USER=u|-config missing.json"
  "undefined option||-nope"
  "help||-h"
  "missing value||-config"
  "bad switch value||-version=maybe"
)

run() {  # run EXE OUT_PREFIX ENV ARGS...
  local exe="$1" out="$2" envs="$3"
  shift 3
  local rc=0
  # shellcheck disable=SC2086
  (cd "$work" && env -u CORVANE_URL -u CORVANE_USER -u CORVANE_PASSWORD -u CORVANE_CONFIG -u LCU_LOCKFILE \
    $envs "$exe" "$@" </dev/null >"$out.out" 2>"$out.err") || rc=$?
  echo "$rc" >"$out.rc"
}

failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r name envs args <<<"$c"
  # shellcheck disable=SC2086
  run "$native" "$work/linux" "$envs" $args
  # shellcheck disable=SC2086
  run "$here/wine_run.sh" "$work/wine" "$envs" "$windows" $args
  ok=1
  for part in out err rc; do
    if ! cmp -s "$work/linux.$part" "$work/wine.$part"; then
      ok=0
      echo "--- $name: standard ${part/rc/exit code} differs (Linux, then Windows)"
      diff <(od -c "$work/linux.$part") <(od -c "$work/wine.$part") | head -20 || true
    fi
  done
  if [[ "$(cat "$work/linux.rc")" != 0 && "$(cat "$work/linux.rc")" != 1 ]]; then
    ok=0
    echo "--- $name: exit code $(cat "$work/linux.rc")"
  fi
  if ((ok)); then
    echo "same: $name (exit $(cat "$work/linux.rc"))"
  else
    failed=1
  fi
done
exit "$failed"
