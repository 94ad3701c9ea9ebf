#!/usr/bin/env bash
# Installs what is needed, builds every preset and runs every test suite:
# Linux under the address and undefined-behaviour sanitizers, the 32-bit x86
# calling-convention test under qemu-i386, the shipped win32 build, and the
# win64 tests under wine64.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

jobs=$(nproc)
step() { printf '\n==== %s ====\n' "$*"; }

step "dependencies"
bash scripts/install-deps.sh
bash scripts/fetch-windows-deps.sh

step "linux (asan + ubsan): build"
cmake --preset asan -DVELMO_WERROR=ON >/dev/null
cmake --build --preset asan -j "$jobs"
step "linux (asan + ubsan): tests"
ASAN_OPTIONS=detect_leaks=0 ctest --preset asan -j 1

step "live log page in headless Chromium"
bash scripts/test-browser.sh build/asan

step "32-bit x86 calling conventions under qemu-i386"
bash scripts/test-i386-convention.sh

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

step "all test suites passed"
