#!/usr/bin/env bash
# The recorder's whole job on a machine without League of Legends and
# without a corvane account: a simulated League Client and game
# (tools/lcu-sim) play a ranked draft and the game after it, the recorder
# records them and streams the events to a local event service
# (tools/dev-service), which goes down for a few seconds mid-draft so the
# spool shows. The three programs' lines appear interleaved and labelled.
#
#   scripts/demo.sh [--scenario NAME_OR_FILE] [--speed X] [--no-build]
#
# It ends by itself when the scenario is over (about a minute at speed 1),
# or on Ctrl+C; either way every program it started is stopped and its
# temporary folder is removed. CORVANE_BUILD_DIR picks the build folder
# (default: build); --no-build uses the programs already built there.
set -euo pipefail
cd "$(dirname "$0")/.."

scenario=ranked-draft
speed=1
outage=16:3000   # after 16 events the service is away for 3 seconds
build_first=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --scenario) scenario="${2:?--scenario needs a name or a file}"; shift 2 ;;
    --speed) speed="${2:?--speed needs a number}"; shift 2 ;;
    --no-build) build_first=0; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) echo "demo: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -f "$scenario" ]] || scenario="tools/lcu-sim/scenarios/$scenario.json"
[[ -f "$scenario" ]] || { echo "demo: no scenario $scenario" >&2; exit 2; }

build=${CORVANE_BUILD_DIR:-build}
if [[ $build_first -eq 1 ]]; then
  scripts/setup.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target corvane-recorder lcu-sim dev-service -j "$(nproc)"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvane-demo.XXXXXX")
programs=()   # the programs, stopped by cleanup
labels=()     # the labelling filters, which end when their program does

# running PID: the process runs (an ended child stays a zombie until waited for).
running() {
  local state
  [[ -r /proc/$1/stat ]] && read -r _ _ state _ <"/proc/$1/stat" && [[ $state != Z ]]
}

# Stops every program (the recorder may take a few seconds to hand over its
# last events), then removes the temporary folder.
cleanup() {
  trap - EXIT INT TERM
  local pid i left
  for pid in "${programs[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for ((i = 0; i < 150; i++)); do
    left=0
    for pid in "${programs[@]}"; do running "$pid" && left=1; done
    [[ $left -eq 0 ]] && break
    sleep 0.1
  done
  for pid in "${programs[@]}"; do running "$pid" && kill -KILL "$pid" 2>/dev/null; done
  for pid in "${programs[@]}" "${labels[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'echo; echo "demo: interrupted; stopping everything"; cleanup; exit 130' INT TERM

# start LABEL COMMAND...: runs COMMAND in the background with its output
# labelled; its pid goes to $started.
start() {
  local label=$1 fifo
  shift
  fifo="$tmp/${label// /}.out"
  mkfifo "$fifo"
  # Machine-readable step lines of the simulator are for tests, not for people.
  grep --line-buffered -v '^@step ' <"$fifo" | sed -u "s/^/$label | /" &
  labels+=($!)
  "$@" >"$fifo" 2>&1 &
  started=$!
  programs+=("$started")
}

# wait_for FILE PID: until FILE exists (at most 10 seconds), while PID runs.
wait_for() {
  local i
  for ((i = 0; i < 100; i++)); do
    [[ -e "$1" ]] && return 0
    if ! running "$2"; then
      echo "demo: a program ended before it was ready; see its lines above" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "demo: $1 did not appear within 10 seconds" >&2
  return 1
}

user=demo-recorder
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')

start "service " "$build/tools/dev-service" --user "$user" --password "$password" \
  --port-file "$tmp/service.port" --jsonl "$tmp/events.jsonl" --outage "$outage"
service=$started
wait_for "$tmp/service.port" "$service"
port=$(<"$tmp/service.port")

mkdir "$tmp/client"
start "client  " "$build/tools/lcu-sim" --scenario "$scenario" --dir "$tmp/client" --speed "$speed"
sim=$started
wait_for "$tmp/client/lockfile" "$sim"

# The settings path only places the spool file (in the temporary folder);
# the settings themselves come from the environment.
start "recorder" env LCU_LOCKFILE="$tmp/client/lockfile" CORVANE_URL="http://127.0.0.1:$port" \
  CORVANE_USER="$user" CORVANE_PASSWORD="$password" \
  "$build/corvane-recorder" -config "$tmp/corvane-recorder.json"
recorder=$started

status=0
wait "$sim" || status=$?
if [[ $status -ne 0 ]]; then
  echo "demo: the simulator failed (exit $status)" >&2
  exit 1
fi
# The recorder gets its last events out while it stops (at most 5 seconds).
sleep 1
kill -TERM "$recorder" 2>/dev/null || true
wait "$recorder" || true
kill -TERM "$service" 2>/dev/null || true
wait "$service" || true
for pid in "${labels[@]}"; do wait "$pid" 2>/dev/null || true; done
echo "demo: done; removing $tmp"
