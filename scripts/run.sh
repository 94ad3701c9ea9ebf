#!/usr/bin/env bash
# Installs what is needed, builds the release program with the register
# simulator beside it, and runs the sidecar in the foreground.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
cmake --preset release >/dev/null
# Only what runs: the program and the simulator beside it, not the tests and
# benchmarks the preset also builds.
cmake --build --preset release -j "$(nproc)" --target velmo-zel4-sidecar velmoext

if [[ -z "${VELMO_ZEL4_BRIDGE_API_KEY:-}${BRIDGE_API_KEY:-}" && ! -f build/release/.env && ! -f .env ]]; then
  echo "run: no API key configured; every keyed route will answer 401." >&2
  echo "run: set VELMO_ZEL4_BRIDGE_API_KEY (or put it in build/release/.env)." >&2
fi

log=build/release/velmo-zel4-sidecar.log
touch "$log"
echo "run: serving on port ${SIDECAR_PORT:-9092}; following $log (Ctrl-C stops)"
# The program writes only to its log file (it has no console on Windows), so
# show the log here while it runs.
tail -n 0 -F "$log" &
tail_pid=$!
trap 'kill "$tail_pid" 2>/dev/null || true' EXIT
build/release/velmo-zel4-sidecar run
