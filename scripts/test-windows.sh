#!/usr/bin/env bash
# Builds the shipped 32-bit Windows program and runs the 64-bit Windows test
# executables under wine64. Needs scripts/install-deps.sh first.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
step() { printf '\n==== %s ====\n' "$*"; }

bash scripts/fetch-deps.sh windows

step "win32 (shipped program): build"
cmake --preset win32 -DVELMO_WERROR=ON -DVELMO_BUILD_TESTS=OFF >/dev/null
cmake --build --preset win32 -j "$jobs"
exe=build/win32/velmo-zel4-sidecar.exe
file "$exe" | grep -q "PE32 executable (GUI) Intel 80386" \
  || { echo "win32: $exe is not a 32-bit GUI program" >&2; exit 1; }
# Static: only system libraries may be imported, so it runs with nothing but
# velmoext.dll beside it.
if i686-w64-mingw32-objdump -p "$exe" | grep -iE "DLL Name: (libstdc|libgcc|libwinpthread)"; then
  echo "win32: $exe depends on MinGW runtime libraries" >&2
  exit 1
fi

step "win64: build"
cmake --preset win64 -DVELMO_WERROR=ON >/dev/null
cmake --build --preset win64 -j "$jobs"
step "win64: wine prefix"
# Booted before any test runs in it (the test preset names the same prefix).
bash scripts/wine-prefix.sh "$root/build/wine-prefix"
step "win64: tests under wine64"
ctest --preset win64 -j 1 </dev/null

step "win64: the tray icon on screen (wine64, Xvfb)"
bash scripts/test-tray-screenshot.sh
