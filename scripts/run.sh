#!/usr/bin/env bash
# The README's run command: installs what is needed, builds the recorder and
# shows it doing its whole job against the bundled League Client simulator
# and a local event service (scripts/demo.sh; arguments go there).
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/demo.sh "$@"
