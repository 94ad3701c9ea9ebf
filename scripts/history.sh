#!/usr/bin/env bash
# Sale histories against the real program (release build) with the
# simulator: POS clients sell while the program is killed and restarted and
# the register turns slow, loses its link or declines cards; each history's
# answers are checked against what the register printed.
#
# Usage: scripts/history.sh [minutes] [seed]
#   minutes  how long to run histories back to back (5)
#   seed     the first history's seed (from the clock); the next ones use
#            seed+1, seed+2, ... so any history can be run again alone with
#            build/release/velmo_history --seed N --histories 1
#   HISTORY_SECONDS  how long each history sells under faults (50)
# Prints one line per history and the totals; a history with violations
# prints them and leaves its files in build/release/history-runs/.
# Exits non-zero on any violation.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

minutes=${1:-5}
seed=${2:-$(date +%s)}
seconds=${HISTORY_SECONDS:-50}

cmake --preset release >/dev/null
cmake --build --preset release --target velmo-zel4-sidecar velmoext velmo_history

runs=build/release/history-runs
mkdir -p "$runs"
cd "$runs"
exec ../velmo_history --seed "$seed" --seconds "$seconds" --minutes "$minutes"
