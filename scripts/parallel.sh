# Sourced by the test scripts: run_parallel JOBS FUNCTION ITEM... runs
# FUNCTION ITEM for every item, at most JOBS at once, and returns 1 when any
# of them failed (after all have ended), 0 otherwise.
run_parallel() {
  local jobs=$1 fn=$2
  shift 2
  local failed=0 running=0 item
  for item in "$@"; do
    "$fn" "$item" &
    running=$((running + 1))
    if [[ $running -ge $jobs ]]; then
      wait -n || failed=1
      running=$((running - 1))
    fi
  done
  while [[ $running -gt 0 ]]; do
    wait -n || failed=1
    running=$((running - 1))
  done
  return "$failed"
}
