#!/usr/bin/env bash
# Builds the shipped 32-bit Windows program and runs the 64-bit Windows test
# executables under wine64. Needs scripts/install-deps.sh first.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
step() { printf '\n==== %s ====\n' "$*"; }

bash scripts/fetch-windows-deps.sh

step "win32 (shipped program): build"
cmake --preset win32 -DVELMO_WERROR=ON -DVELMO_BUILD_TESTS=OFF >/dev/null
cmake --build --preset win32 -j "$jobs"
file build/win32/velmo-zel4-sidecar.exe | grep -q "PE32 executable" \
  || { echo "win32: velmo-zel4-sidecar.exe is not a PE32 executable" >&2; exit 1; }

step "win64: build and tests under wine64"
cmake --preset win64 -DVELMO_WERROR=ON >/dev/null
cmake --build --preset win64 -j "$jobs"
export WINEDEBUG=-all WINEPREFIX="$root/build/wine-prefix"
ctest --preset win64 -j 1

