#!/usr/bin/env bash
# The shipped 32-bit program under test as a shop PC runs it: in a Debian 12
# guest under qemu (scripts/guest-image.sh makes it once per machine) with
# 32-bit wine, in a 64-bit Windows prefix (WoW64) and a 32-bit one. Builds
# the win32 program, its Windows tests and the 32-bit MSIs, hands them to the
# guest through a shared folder (this checkout, at the same path there) and
# runs tests/guest/suite.sh in it: the Windows unit tests, the program end to
# end with each of the simulator's calling conventions, the service life
# cycle and setup, the MSI (install, upgrade, removal), the tray on a virtual
# display, and where each registry key and path lands under WoW64.
#
# Usage: scripts/test-guest.sh   (as root the first time: the image needs it)
# Environment: VELMO_GUEST_STAGES (see tests/guest/suite.sh),
# VELMO_GUEST_BUILD_JOBS (default: every core), and those of
# scripts/guest-run.sh and scripts/guest-image.sh.
#
# Leaves build/guest-run/: each part's log and console.log (all the guest
# printed); the tray's screenshots go to build/artifacts/guest/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${VELMO_GUEST_BUILD_JOBS:-$(nproc)}
step() { printf '\n==== %s (%s) ====\n' "$*" "$(date +%T)"; }
version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
IFS=. read -r major minor patch <<<"$version"
newer=$major.$minor.$((patch + 1))
failing=$major.$minor.$((patch + 2))

step "guest: the win32 program, its Windows tests, the stdcall simulator and the MSIs"
bash scripts/fetch-deps.sh windows >/dev/null
bash scripts/build-win32.sh "$jobs"
cmake --preset win32-stdcall -DVELMO_WERROR=ON -DVELMO_BUILD_TESTS=OFF >/dev/null
cmake --build --preset win32-stdcall -j "$jobs" --target velmoext
run=$root/build/guest-run
rm -rf "$run"
mkdir -p "$run"
bash scripts/make-msi.sh build/win32 x86 "$run/velmo-zel4-sidecar-$version.msi"
bash scripts/make-msi.sh build/win32 x86 "$run/velmo-zel4-sidecar-$newer.msi" "$newer"
VELMO_MSI_FAIL_AFTER_INSTALL=1 bash scripts/make-msi.sh build/win32 x86 "$run/velmo-zel4-sidecar-$failing-fails.msi" \
  "$failing"

# Made here when missing; under the test command it is being made meanwhile,
# and this waits for it.
step "guest: the image (made once per machine)"
image=$(bash scripts/guest-image.sh | tail -n 1)

step "guest: tests/guest/suite.sh under 32-bit wine"
cat >"$run/task.sh" <<TASK
VELMO_GUEST_STAGES="${VELMO_GUEST_STAGES:-}" exec bash "$root/tests/guest/suite.sh" "$run"
TASK
status=0
bash scripts/guest-run.sh "$image" "$root" "$run/task.sh" || status=$?
mkdir -p build/artifacts/guest
cp -r "$run/artifacts/." build/artifacts/guest/ 2>/dev/null || true
if ((status != 0)); then
  echo "test-guest: FAILED; the guest's console and each part's log are in $run" >&2
  exit 1
fi
echo "test-guest: passed"
