#!/usr/bin/env bash
# The Windows program's whole job under Wine: the native simulated client
# (lcu-sim) plays the ranked draft and its game, corvane-recorder.exe under
# Wine records it and delivers the events over verified https to the native
# dev-service, whose certificate (for "localhost") is signed by a CA made
# here and trusted inside the prefix. Then the events are checked and the
# program is stopped with Ctrl+C.
#
#   tests/windows/e2e_wine.sh WINDOWS_BUILD_DIR NATIVE_BUILD_DIR
#
# WINEPREFIX must name an initialised prefix with a graphics driver for the
# session window (scripts/test-windows.sh sets the null one); the CA is added to its
# trusted roots (meant for a throw-away prefix). Every Wine run is bounded.
set -euo pipefail
win_build=${1:?usage: e2e_wine.sh WINDOWS_BUILD_DIR NATIVE_BUILD_DIR}
native_build=${2:?usage: e2e_wine.sh WINDOWS_BUILD_DIR NATIVE_BUILD_DIR}
here="$(cd "$(dirname "$0")/../.." && pwd)"
: "${WINEPREFIX:?WINEPREFIX must name an initialised Wine prefix}"
export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY
speed=${CORVANE_E2E_SPEED:-20}

exe="$win_build/corvane-recorder.exe"
for f in "$exe" "$win_build/trust_test_ca.exe" "$native_build/tools/lcu-sim" "$native_build/tools/dev-service"; do
  [[ -e "$f" ]] || { echo "e2e_wine: $f is missing" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvane-e2e.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "e2e_wine: $*" >&2
  for f in service.out sim.out recorder.out; do
    [[ -f "$tmp/$f" ]] && { echo "--- $f" >&2; tail -n 40 "$tmp/$f" >&2; }
  done
  exit 1
}

# wait_for FILE PID SECONDS: until FILE is non-empty, while PID runs.
wait_for() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    [[ -s "$1" ]] && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Windows path of a Linux one (Wine maps / to Z:).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Wine makes sockets in its server process: a server left running from
# earlier runs would connect from another network than this script's (see
# tests/support/netns_exec.cc), so this script starts its own.
timeout 30 wineserver -k 2>/dev/null || true

start_time=$SECONDS
echo "== e2e: a CA and a certificate for localhost"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=corvane e2e CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -keyout "$tmp/ca.key" -out "$tmp/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$tmp/server.key" \
  -out "$tmp/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' \
  >"$tmp/server.ext"
openssl x509 -req -in "$tmp/server.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -CAcreateserial \
  -days 2 -sha256 -extfile "$tmp/server.ext" -out "$tmp/server.pem" 2>/dev/null
CORVANE_PEER_CA_PEM="$(cat "$tmp/ca.pem")" timeout --kill-after=10 60 wine "$win_build/trust_test_ca.exe" \
  || fail "could not trust the CA in the prefix"

echo "== e2e: dev-service (https) and lcu-sim"
user=e2e-recorder
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
"$native_build/tools/dev-service" --user "$user" --password "$password" --port-file "$tmp/service.port" \
  --jsonl "$tmp/events.jsonl" --tls-cert "$tmp/server.pem" --tls-key "$tmp/server.key" \
  >"$tmp/service.out" 2>&1 &
service=$!
pids+=("$service")
wait_for "$tmp/service.port" "$service" 10 || fail "dev-service did not start"
port=$(<"$tmp/service.port")

mkdir "$tmp/client"
"$native_build/tools/lcu-sim" --scenario "$here/tools/lcu-sim/scenarios/ranked-draft.json" \
  --dir "$tmp/client" --speed "$speed" >"$tmp/sim.out" 2>&1 &
sim=$!
pids+=("$sim")
wait_for "$tmp/client/lockfile" "$sim" 10 || fail "lcu-sim did not start"

echo "== e2e: corvane-recorder.exe under Wine (speed $speed)"
# The settings path only places the spool file; the settings come from the
# environment, which Wine passes on.
LCU_LOCKFILE="$(winpath "$tmp/client/lockfile")" CORVANE_URL="https://localhost:$port" \
  CORVANE_USER="$user" CORVANE_PASSWORD="$password" \
  timeout --kill-after=10 90 wine "$exe" -config "$(winpath "$tmp/corvane-recorder.json")" \
  >"$tmp/recorder.out" 2>&1 &
recorder=$!
pids+=("$recorder")

# The scenario ends by itself; then the last events reach the service.
sim_status=0
wait "$sim" || sim_status=$?
[[ $sim_status -eq 0 ]] || fail "lcu-sim failed (exit $sim_status)"
echo "   scenario played in $((SECONDS - start_time)) s"

# check: prints nothing when the events are complete, else what is missing.
check() {
  python3 - "$tmp/events.jsonl" <<'EOF'
import json, sys
events = []
try:
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            if line.strip():
                events.append(json.loads(line))
except FileNotFoundError:
    pass
types = [e.get("type") for e in events]
problems = []
for t in ("draft_start", "draft_state", "draft_end", "game_live_start", "game_live_update"):
    if t not in types:
        problems.append("no " + t)
seqs = [e.get("seq") for e in events if e.get("type") == "draft_state"]
if any(not isinstance(s, int) for s in seqs):
    problems.append("a draft_state without an integer seq")
elif any(b <= a for a, b in zip(seqs, seqs[1:])):
    problems.append("draft_state seq not increasing: %s" % seqs)
if not any("GameEnd" in json.dumps(e) for e in events if e.get("type") == "game_live_update"):
    problems.append("no game_live_update with the GameEnd event")
if problems:
    print("; ".join(problems) + " (types seen: %s)" % sorted(set(map(str, types))))
else:
    print("OK %d events, %d draft_state" % (len(events), len(seqs)), file=sys.stderr)
EOF
}
problems=""
for _ in $(seq 300); do
  problems=$(check)
  [[ -z "$problems" ]] && break
  kill -0 "$recorder" 2>/dev/null || break
  sleep 0.1
done
[[ -z "$problems" ]] || fail "the service's events are incomplete: $problems"
echo "   every event delivered after $((SECONDS - start_time)) s"

echo "== e2e: Ctrl+C"
kill -0 "$recorder" 2>/dev/null || fail "the recorder ended by itself"
# Wine turns SIGINT into the console's Ctrl+C event for the program.
kill -INT "$recorder"
rc=0
for _ in $(seq 200); do kill -0 "$recorder" 2>/dev/null || break; sleep 0.1; done
kill -0 "$recorder" 2>/dev/null && fail "the recorder did not end within 20 s of Ctrl+C"
wait "$recorder" || rc=$?
grep -q "Stopping\.\.\." "$tmp/recorder.out" || fail "no \"Stopping...\" after Ctrl+C (exit $rc)"
sed -n '/Stopping\.\.\./,$p' "$tmp/recorder.out" | sed 's/^/   recorder | /'
echo "   stopped (exit $rc); whole run $((SECONDS - start_time)) s"

echo "== e2e: the service away, then Ctrl+C keeps the events in the spool file"
kill -TERM "$service" 2>/dev/null || true
wait "$service" 2>/dev/null || true
"$native_build/tools/lcu-sim" --scenario "$here/tools/lcu-sim/scenarios/join-mid-draft.json" \
  --dir "$tmp/client" --speed "$speed" >"$tmp/sim.out" 2>&1 &
sim=$!
pids+=("$sim")
wait_for "$tmp/client/lockfile" "$sim" 30 || fail "lcu-sim did not start again"
LCU_LOCKFILE="$(winpath "$tmp/client/lockfile")" CORVANE_URL="https://localhost:$port" \
  CORVANE_USER="$user" CORVANE_PASSWORD="$password" \
  timeout --kill-after=10 90 wine "$exe" -config "$(winpath "$tmp/corvane-recorder.json")" \
  >"$tmp/recorder.out" 2>&1 &
recorder=$!
pids+=("$recorder")
sim_status=0
wait "$sim" || sim_status=$?
[[ $sim_status -eq 0 ]] || fail "lcu-sim failed the second time (exit $sim_status)"
grep -q "Sender: server not reachable" "$tmp/recorder.out" || fail "no spool mode while the service is away"
kill -INT "$recorder"
for _ in $(seq 300); do kill -0 "$recorder" 2>/dev/null || break; sleep 0.1; done
kill -0 "$recorder" 2>/dev/null && fail "the recorder did not end within 30 s of Ctrl+C"
wait "$recorder" || true
spool="$tmp/corvane-recorder-spool.jsonl"
kept=$(sed -n 's/.*Sender: \([0-9][0-9]*\) events* kept in .*corvane-recorder-spool\.jsonl.*/\1/p' "$tmp/recorder.out" | tail -n 1)
[[ -n "$kept" ]] || fail "no \"events kept in\" message at the stop"
[[ -f "$spool" ]] || fail "no spool file at $spool"
lines=$(grep -c . "$spool")
[[ "$lines" -eq "$kept" ]] || fail "the spool file holds $lines events, the message said $kept"
echo "   $kept events kept in the spool file; whole run $((SECONDS - start_time)) s"

echo "== e2e: the end of the Wine session keeps them too"
# The recorder starts with the events of the spool file queued and the
# service still away; wineboot ends the session the way Windows does, with
# WM_QUERYENDSESSION and WM_ENDSESSION to every top-level window.
CORVANE_URL="https://localhost:$port" CORVANE_USER="$user" CORVANE_PASSWORD="$password" \
  timeout --kill-after=10 90 wine "$exe" -config "$(winpath "$tmp/corvane-recorder.json")" \
  >"$tmp/recorder.out" 2>&1 &
recorder=$!
pids+=("$recorder")
for _ in $(seq 300); do grep -q "Streaming drafts to" "$tmp/recorder.out" && break; sleep 0.1; done
grep -q "Streaming drafts to" "$tmp/recorder.out" || fail "the recorder did not start for the end of the session"
timeout 60 wineboot --end-session || fail "wineboot could not end the session"
for _ in $(seq 50); do kill -0 "$recorder" 2>/dev/null || break; sleep 0.1; done
kill -0 "$recorder" 2>/dev/null && fail "the recorder did not end within 5 s of the end of the session"
wait "$recorder" || true
grep -q "Stopping\.\.\." "$tmp/recorder.out" || fail "no \"Stopping...\" at the end of the session"
grep -q "Sender: $kept events* kept in .*corvane-recorder-spool\.jsonl" "$tmp/recorder.out" \
  || fail "not the $kept events kept at the end of the session"
grep -q "Sender: $kept events* kept in .*corvane-recorder-spool\.jsonl" "$tmp/corvane-recorder.log" \
  || fail "the log does not say the $kept events kept"
[[ "$(grep -c . "$spool")" -eq "$kept" ]] || fail "the spool file no longer holds the $kept events"
echo "   $kept events still kept after the end of the session"
echo "== e2e: passed"
