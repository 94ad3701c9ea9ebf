#!/bin/bash
# Runs inside the test guest (scripts/test-guest.sh boots it): holds the
# shipped 32-bit build to the Windows tests under 32-bit wine, in a 64-bit
# prefix (the program under WoW64, as on a shop's 64-bit Windows) and in a
# 32-bit one.
#
# Usage: tests/guest/suite.sh <run folder>
#   The run folder (shared with the host) holds the packages built for the
#   guest; each part's output lands there as <part>.log, and the program's
#   logs of a part that failed in logs/<part>/.
# Environment: VELMO_GUEST_STAGES, the stages to run (default all of them:
# unit e2e service msi tray; msi also checks where each key and path lands
# under WoW64).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
run=$1
build32=$root/build/win32
stdcall_sim=$root/build/win32-stdcall/velmoext.dll
stages=${VELMO_GUEST_STAGES:-unit e2e service msi tray}
booted=/opt/velmo-guest
scratch=/var/tmp/velmo-guest
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export VELMO_E2E_SLOW=${VELMO_E2E_SLOW:-20}
# The service tests' sales must outlast an installer's steps, which take
# several times longer here than natively.
export VELMO_TEST_SLOW=${VELMO_TEST_SLOW:-4}
unset DISPLAY

say() { echo "guest-suite: [$(printf '%4d' "$SECONDS") s] $*"; }
# Parts run in the background too: each failure is noted in a file.
failures=$run/failed-parts
: >"$failures"

# A scratch prefix for one part: an overlay over a booted one, so that
# every part starts from a clean prefix without copying its gigabyte.
fresh_prefix() {
  local kind=$1 name=$2 layer=$scratch/layers/$2
  mkdir -p "$layer/upper" "$layer/work" "$scratch/$name"
  mount -t overlay overlay -o "lowerdir=$booted/prefix$kind,upperdir=$layer/upper,workdir=$layer/work" \
    "$scratch/$name" || return 1
  echo "$scratch/$name"
}

# The guest's disk is thrown away when it stops: the program's logs of a
# failed part go to the shared folder, named by where they were.
keep_program_logs() {
  local name=$1 prefix=$2 log
  find "$prefix/drive_c" "$scratch/$name-work" -name 'velmo-zel4-sidecar.log*' 2>/dev/null | while read -r log; do
    mkdir -p "$run/logs/$name"
    cp "$log" "$run/logs/$name/$(sed 's|^/||; s|/|_|g' <<<"${log#"$scratch"}")"
  done
}

# Runs one part of a stage with its output in <run>/<name>.log, bounded in
# time; the wineserver of its prefix is ended afterwards.
part() {
  local name=$1 prefix=$2 limit=$3
  shift 3
  local started=$SECONDS status
  if [[ -z $prefix ]]; then
    say "$name: FAILED: no scratch prefix could be made for it"
    echo "$name" >>"$failures"
    return 1
  fi
  say "$name: started"
  WINEPREFIX=$prefix timeout -k 10 "$limit" "$@" </dev/null >"$run/$name.log" 2>&1
  status=$?
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
  if ((status == 0)); then
    say "$name: passed in $((SECONDS - started)) s"
  else
    ((status == 124)) && say "$name: did not finish within ${limit}s"
    say "$name: FAILED (status $status) after $((SECONDS - started)) s; its output ends:"
    tail -n 40 "$run/$name.log" | sed 's/^/  | /'
    echo "$name" >>"$failures"
    keep_program_logs "$name" "$prefix"
  fi
  return $status
}

# Parts started together, each in a prefix of its own; waits for all.
together() {
  local pids=() pid
  for command in "$@"; do
    eval "$command" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
}

# The parts that run one test program in shards, each in a prefix of its
# own (under emulation one core takes some six minutes for the unit tests).
shards_of() {
  local name=$1 kind=$2 program=$3 shards=$4 limit=$5 index
  for ((index = 0; index < shards; index++)); do
    parts+=("GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$index part $name-$index \"\$(fresh_prefix $kind $name-$index)\" $limit wine \"$program\"")
  done
}

stage_unit() {
  local shards=$(($(nproc) / 2 > 1 ? $(nproc) / 2 : 1)) parts=()
  shards_of unit-wow64 64 "$build32/velmo_tests.exe" "$shards" 1500
  shards_of unit-win32 32 "$build32/velmo_tests.exe" "$shards" 1500
  together "${parts[@]}"
}

stage_e2e() {
  local stdcall=$scratch/stdcall-build
  mkdir -p "$stdcall"
  cp "$build32/velmo-zel4-sidecar.exe" "$stdcall/"
  cp "$stdcall_sim" "$stdcall/velmoext.dll"
  together \
    "VELMO_E2E_PORT=19101 VELMO_E2E_WORK=\"$scratch/e2e-cdecl-wow64-work\" part e2e-cdecl-wow64 \"\$(fresh_prefix 64 e2e64)\" 900 bash \"$here/program_e2e.sh\" \"$build32\" cdecl-wow64" \
    "VELMO_E2E_PORT=19102 VELMO_E2E_WORK=\"$scratch/e2e-stdcall-wow64-work\" part e2e-stdcall-wow64 \"\$(fresh_prefix 64 e2e64s)\" 900 bash \"$here/program_e2e.sh\" \"$stdcall\" stdcall-wow64" \
    "VELMO_E2E_PORT=19103 VELMO_E2E_WORK=\"$scratch/e2e-cdecl-win32-work\" part e2e-cdecl-win32 \"\$(fresh_prefix 32 e2e32)\" 900 bash \"$here/program_e2e.sh\" \"$build32\" cdecl-win32"
}

stage_service() {
  together \
    "part service-wow64 \"\$(fresh_prefix 64 service64)\" 1500 wine \"$build32/velmo_service_tests.exe\"" \
    "part service-win32 \"\$(fresh_prefix 32 service32)\" 1500 wine \"$build32/velmo_service_tests.exe\""
}

# The shipped MSI on 64-bit Windows (into Program Files (x86)) and on 32-bit
# Windows (into Program Files).
msi_part() {
  local name=$1 kind=$2 program_files=$3 port=$4 prefix
  prefix=$(fresh_prefix "$kind" "$name")
  VELMO_WINE=wine VELMO_MSI_FOLDER="$run" VELMO_MSI_SIMULATOR="$build32/velmoext.dll" VELMO_MSI_PREFIX="$prefix" \
    VELMO_MSI_PROGRAM_FILES="$program_files" VELMO_MSI_WORK="$scratch/$name-work" VELMO_MSI_PORT=$port \
    part "$name" "$prefix" 1500 bash "$root/scripts/test-wine-msi.sh"
}

stage_msi() {
  together \
    "msi_part msi-wow64 64 'Program Files (x86)' 19110" \
    "msi_part msi-win32 32 'Program Files' 19111" \
    "VELMO_WOW64_WORK=\"$scratch/wow64-views-work\" part wow64-views \"\$(fresh_prefix 64 views64)\" 900 bash \"$here/wow64_views.sh\" \"$build32\""
}

stage_tray() {
  local prefix
  prefix=$(fresh_prefix 64 tray64)
  VELMO_WINE=wine VELMO_TRAY_PROGRAM_FOLDER="$build32" VELMO_TRAY_ARTIFACTS="$run/artifacts" VELMO_TRAY_PREFIX="$prefix" \
    VELMO_TRAY_SHOT_TIMEOUT=600 VELMO_TRAY_WINDOW_WAIT=300 VELMO_TRAY_PORT=19120 \
    part tray-wow64 "$prefix" 900 bash "$root/scripts/test-tray-screenshot.sh"
}

# Wine loads a program or library over the shared folder with parts of it
# left as zeros (the first call into them faults): the builds are copied to
# the guest's own disk and mounted over their paths, which the test programs
# have built in.
localize() {
  local folder=$1 copy=$scratch/local/$(basename "$1")
  mkdir -p "$copy"
  find "$folder" -maxdepth 1 -type f \( -name '*.exe' -o -name '*.dll' \) -exec cp {} "$copy/" \;
  [[ -d $folder/package-texts ]] && cp -r "$folder/package-texts" "$copy/"
  mount --bind "$copy" "$folder"
}
localize "$build32"
localize "$(dirname "$stdcall_sim")"

say "wine $(wine --version 2>/dev/null), $(nproc) cores; stages: $stages"
for stage in $stages; do
  declare -F "stage_$stage" >/dev/null || { say "no stage called $stage"; echo "$stage" >>"$failures"; continue; }
  started=$SECONDS
  say "==== $stage ===="
  "stage_$stage"
  say "==== $stage: $((SECONDS - started)) s ===="
done

if [[ -s $failures ]]; then
  say "FAILED: $(tr '\n' ' ' <"$failures")"
  exit 1
fi
say "every stage passed"
