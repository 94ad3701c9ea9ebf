#!/usr/bin/env bash
# Creates and boots a wine prefix before anything runs in it.
#
# Usage: scripts/wine-prefix.sh [prefix]   (default: $WINEPREFIX, else build/wine-prefix)
#
# Why: the first program started in a prefix that does not exist yet makes
# wine create the prefix on the side (wineboot, plus the services it starts)
# while that program already runs. Now and then the program then waits
# forever on the half-booted prefix. Booting the prefix by itself first, and
# waiting until its wineserver has ended, leaves nothing to race with.
#
# Safe to run again and from several processes at once: a booted prefix is
# marked, and creation is serialised by a lock beside the prefix.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-${WINEPREFIX:-$root/build/wine-prefix}}
[[ $prefix = /* ]] || prefix=$PWD/$prefix

boot_limit=${VELMO_WINEBOOT_TIMEOUT:-180}
settle_limit=${VELMO_WINESERVER_TIMEOUT:-120}
marker=$prefix/.velmo-booted

wine=$(command -v wine64 || true)
[[ -n $wine ]] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[[ -n $wineserver ]] || wineserver=/usr/lib/wine/wineserver64
for tool in "$wine" "$wineserver"; do
  if [[ ! -x $tool ]]; then
    echo "wine-prefix: $tool not found; run scripts/install-deps.sh first" >&2
    exit 1
  fi
done

[[ -f $marker ]] && exit 0

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
[[ -f $marker ]] && exit 0

export WINEPREFIX=$prefix WINEDEBUG=-all
# No Mono or Gecko installer dialogs (nothing here needs .NET or HTML), and no
# display for the boot: nothing can wait on a window nobody sees.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

fail() {
  echo "wine-prefix: could not make the wine prefix $prefix: $*" >&2
  echo "wine-prefix: remove that folder and run scripts/wine-prefix.sh again to retry" >&2
  "$wineserver" -k >/dev/null 2>&1 || true
  exit 1
}

started=$SECONDS
echo "wine-prefix: creating $prefix"
# A half-made prefix from an interrupted run is completed by the same call.
timeout -k 10 "$boot_limit" "$wine" wineboot --init </dev/null >/dev/null 2>&1 \
  || fail "wineboot --init did not finish within ${boot_limit}s (status $?)"
# wineboot returns before the prefix's own services have settled; the prefix
# is ready once its wineserver has nothing left to serve and ends.
timeout -k 10 "$settle_limit" "$wineserver" -w </dev/null \
  || fail "its wineserver was still busy after ${settle_limit}s"
[[ -f $prefix/system.reg ]] || fail "wineboot left no registry in it"
touch "$marker"
echo "wine-prefix: ready after $((SECONDS - started))s"
