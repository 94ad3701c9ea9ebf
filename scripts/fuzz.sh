#!/usr/bin/env bash
# Builds the fuzz targets optimised (clang, libFuzzer, address and
# undefined-behaviour sanitizers) and runs each from the seeds in
# fuzz/corpus/<target>, as many at once as the machine has cores. New inputs
# are kept in build/fuzz/corpus/<target>, a crashing input in
# build/fuzz/crashes/, each target's output in build/fuzz/<target>.log.
# Prints the executions of each target; fails when any target found a fault.
#
# Usage: scripts/fuzz.sh [seconds] [libFuzzer option...]
#   seconds   how long each target runs (default 600; 0: no time limit)
#   e.g.      scripts/fuzz.sh 0 -runs=10000000
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-600}
shift || true
build=build/fuzz

bash scripts/install-deps.sh >/dev/null
cmake --preset fuzz -DVELMO_WERROR=ON >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
mkdir -p "$build/crashes"

# The whole route table is by far the slowest target: it starts first.
targets=(fuzz_routes)
for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  [[ $target == fuzz_routes ]] || targets+=("$target")
done

fuzz_one() {
  local target=$1
  shift
  mkdir -p "$build/corpus/$target"
  "$build/$target" -max_total_time="$seconds" -print_final_stats=1 "$@" \
    -artifact_prefix="$build/crashes/$target-" "$build/corpus/$target" "fuzz/corpus/$target" \
    >"$build/$target.log" 2>&1
}

report() {
  local target=$1 status=$2 log="$build/$1.log" runs elapsed
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  elapsed=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  if ((status == 0)); then
    printf '%-20s %12s executions in %s s\n' "$target" "${runs:-?}" "${elapsed:-?}"
  else
    printf '%-20s %12s executions, FAULT (exit %d): see %s\n' "$target" "${runs:-?}" "$status" "$log"
  fi
}

declare -A running=()
failed=()
finish_one() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  report "${running[$pid]}" "$status"
  ((status == 0)) || failed+=("${running[$pid]}")
  unset "running[$pid]"
}

echo "fuzz: ${#targets[@]} targets, $(nproc) at a time, ${seconds} s each (0: no limit) $*"
for target in "${targets[@]}"; do
  while ((${#running[@]} >= $(nproc))); do finish_one; done
  fuzz_one "$target" "$@" &
  running[$!]=$target
done
while ((${#running[@]} > 0)); do finish_one; done

if ((${#failed[@]} > 0)); then
  echo "fuzz: faults found by ${failed[*]}" >&2
  exit 1
fi
