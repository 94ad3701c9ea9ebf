#!/usr/bin/env bash
# Installs what is needed, builds and runs the test suites: Linux under the
# address and undefined-behaviour sanitizers (unit, integration and end to
# end), the live log and status pages in headless Chromium, the 32-bit x86
# calling-convention test under qemu-i386, the shipped 32-bit Windows build
# and the 64-bit Windows tests under wine64.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

jobs=$(nproc)
step() { printf '\n==== %s ====\n' "$*"; }

step "dependencies"
bash scripts/install-deps.sh

step "linux (asan + ubsan): build"
cmake --preset asan -DVELMO_WERROR=ON >/dev/null
cmake --build --preset asan -j "$jobs"
step "linux (asan + ubsan): tests"
ctest --preset asan -j 1

step "log and status pages in headless Chromium"
bash scripts/test-browser.sh build/asan

step "32-bit x86 calling conventions under qemu-i386"
bash scripts/test-i386-convention.sh

bash scripts/test-windows.sh

step "all test suites passed"
