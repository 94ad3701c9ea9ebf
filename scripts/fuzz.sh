#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, address and undefined-behaviour
# sanitizers) and runs each for the given number of seconds (default 600),
# one after another, starting from the seeds in fuzz/corpus/<target>. New
# inputs are kept in build/fuzz/corpus/<target>, a crashing input in
# build/fuzz/crashes/. Prints the executions of each target; fails when any
# target found a fault.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-600}
build=build/fuzz

# clang and its libFuzzer runtime, only for this script.
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
if ! installed clang || ! installed libclang-rt-dev; then
  [[ $(id -u) -eq 0 ]] || { echo "fuzz: clang and libclang-rt-dev are missing; run this as root once" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang libclang-rt-dev
fi
bash scripts/fetch-deps.sh

cmake --preset fuzz -DVELMO_WERROR=ON >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

failed=()
for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  mkdir -p "$build/corpus/$target" "$build/crashes"
  log="$build/$target.log"
  status=0
  "$build/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$target-" "$build/corpus/$target" "$seeds" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if ((status == 0)); then
    printf '%-20s %12s executions in %s s\n' "$target" "${runs:-?}" "$seconds"
  else
    printf '%-20s %12s executions, FAULT (exit %d): see %s\n' "$target" "${runs:-?}" "$status" "$log"
    failed+=("$target")
  fi
done

if ((${#failed[@]} > 0)); then
  echo "fuzz: faults found by ${failed[*]}" >&2
  exit 1
fi
