#!/usr/bin/env bash
# Installs what is needed, builds and runs the test suites: Linux under the
# address and undefined-behaviour sanitizers (unit, integration and end to
# end, then each fuzz target for a short fixed time), the live log and status
# pages in headless Chromium, the OpenAPI document against the program's real
# answers, the 32-bit x86 calling-convention test under
# qemu-i386, the shipped 32-bit Windows build and the 64-bit Windows tests
# under wine64.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

jobs=$(nproc)
step() { printf '\n==== %s (%s) ====\n' "$*" "$(date +%T)"; }

step "dependencies"
bash scripts/install-deps.sh

step "linux (clang, asan + ubsan): build, fuzz targets included"
cmake --preset asan -DVELMO_WERROR=ON >/dev/null
cmake --build --preset asan -j "$jobs"
# The Linux tests run one at a time and leave a core mostly idle: the shipped
# 32-bit Windows program builds on it meanwhile (test-windows.sh then finds
# it built).
bash scripts/fetch-deps.sh windows >/dev/null
cmake --preset win32 -DVELMO_WERROR=ON -DVELMO_BUILD_TESTS=OFF >/dev/null
mkdir -p build
cmake --build --preset win32 -j 1 >build/win32-build.log 2>&1 &
win32_build=$!

step "linux (clang, asan + ubsan): tests, then 15 s per fuzz target"
ctest --preset asan -j 1

step "log and status pages in headless Chromium"
bash scripts/test-browser.sh build/asan

step "the OpenAPI document against the running program's answers"
bash scripts/test-openapi.sh build/asan

step "32-bit x86 calling conventions under qemu-i386"
bash scripts/test-i386-convention.sh

step "win32 (shipped program): build, started beside the Linux tests"
if ! wait "$win32_build"; then
  cat build/win32-build.log
  exit 1
fi

bash scripts/test-windows.sh

step "all test suites passed"
