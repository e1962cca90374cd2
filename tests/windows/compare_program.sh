#!/usr/bin/env bash
# Runs the Linux build and the Windows build (under Wine) of corvane-recorder
# with the same arguments, environment and files, and checks that standard
# output, standard error and the exit code are the same, byte for byte: the
# version, the no-settings message with the folder searched and the near
# misses there, the settings errors and the option parser's messages. The
# one difference allowed is the spelling of the folder the case runs in.
#   tests/windows/compare_program.sh LINUX_EXE WINDOWS_EXE
# Needs WINEPREFIX (scripts/test-windows.sh makes a fresh one).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Both programs side by side in each folder a case runs in, started there:
# the folder they search for settings is then the same one, which the
# Windows build names as Wine maps it (Z: is /), translated back below.
near="$work/near"
mkdir "$near"
for dir in "$work" "$near"; do
  cp "$1" "$dir/corvane-recorder"
  cp "$2" "$dir/corvane-recorder.exe"
done
native=corvane-recorder
windows=corvane-recorder.exe
winpath() { printf 'Z:%s' "${1//\//\\}"; }

printf '{"url":' >"$work/bad.json"
printf '{"url":"http://corvane.example","user":"u","password":"p"}' >"$work/http.json"
printf '{"url":"https://corvane.example"}' >"$work/url-only.json"
printf '[1,2]' >"$work/list.json"
printf '{}' >"$work/empty.json"
printf 'null' >"$work/null.json"
printf '{"user":"x","password":"y"}' >"$work/no-url.json"
printf '{\r\n  "url": "https://corvane.example",\r\n  "user": "u",\r\n}\r\n' >"$work/comma.json"
printf '\xff\xfe{\0}\0' >"$work/utf16.json"
printf '{"url":"https://corvane.example","user":7,"password":"p"}' >"$work/kind.json"
printf '{"url":"https://corvane.example/#x","user":"u","password":"p"}' >"$work/fragment.json"
printf '{}' >"$near/corvane-recorder (1).json"
printf '{}' >"$near/corvane-recorder.json.txt"
printf '{}' >"$near/Corvane-Recorder-old.JSON"

# name | environment (NAME=value, blank-separated) | arguments | folder (near: with near misses)
cases=(
  "version||-version"
  "version ignores the rest||-version -config x.json"
  "no settings||"
  "no settings, near misses|||near"
  "missing -config file||-config missing.json"
  "missing CORVANE_CONFIG file|CORVANE_CONFIG=missing.json|"
  "missing CORVANE_CONFIG file, whole environment|CORVANE_CONFIG=missing.json CORVANE_URL=http://corvane.example CORVANE_USER=u CORVANE_PASSWORD=p|"
  "settings not JSON||-config bad.json"
  "settings not an object||-config list.json"
  "settings an empty object||-config empty.json"
  "settings null||-config null.json"
  "settings without url||-config no-url.json"
  "settings with a trailing comma||-config comma.json"
  "settings in UTF-16||-config utf16.json"
  "settings member of the wrong kind||-config kind.json"
  "settings address with a fragment||-config fragment.json"
  "environment address with a query|CORVANE_URL=https://corvane.example?x=1 CORVANE_USER=u CORVANE_PASSWORD=p|"
  "plain http elsewhere||-config http.json"
  "settings file dropped onto the program||http.json"
  "address only||-config url-only.json"
  "environment http|CORVANE_URL=http://corvane.example CORVANE_USER=u CORVANE_PASSWORD=p|"
  "environment without password|CORVANE_URL=https://corvane.example CORVANE_USER=u|-config missing.json"
  "undefined option||-nope"
  "help||-h"
  "missing value||-config"
  "bad switch value||-version=maybe"
)

run() {  # run DIR EXE OUT_PREFIX ENV ARGS...
  local dir="$1" exe="$2" out="$3" envs="$4"
  shift 4
  local rc=0
  # shellcheck disable=SC2086
  (cd "$dir" && env -u CORVANE_URL -u CORVANE_USER -u CORVANE_PASSWORD -u CORVANE_CONFIG -u LCU_LOCKFILE \
    $envs "$exe" "$@" </dev/null >"$out.out" 2>"$out.err") || rc=$?
  echo "$rc" >"$out.rc"
}

# The Windows spelling of a case's folder, in the Windows build's output,
# as the Linux build spells it.
unwine() {  # unwine FILE DIR
  WIN="$(winpath "$2")" LIN="$2" perl -0pi -e 's/\Q$ENV{WIN}\E/$ENV{LIN}/g' "$1"
}

failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r name envs args folder <<<"$c"
  dir="$work"
  [[ "$folder" == near ]] && dir="$near"
  # shellcheck disable=SC2086
  run "$dir" "./$native" "$work/linux" "$envs" $args
  # shellcheck disable=SC2086
  run "$dir" "$here/wine_run.sh" "$work/wine" "$envs" "$windows" $args
  unwine "$work/wine.out" "$dir"
  unwine "$work/wine.err" "$dir"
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
