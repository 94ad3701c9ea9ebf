#!/usr/bin/env bash
# Installs what is needed, builds and runs the test suites: Linux under the
# address and undefined-behaviour sanitizers (unit, integration and end to
# end, then each fuzz target for a short fixed time), the live log and status
# pages in headless Chromium, the OpenAPI document against the program's real
# answers, /metrics against promtool and a Prometheus server, the 32-bit x86 calling-convention test under
# qemu-i386, the shipped 32-bit Windows build and the 64-bit Windows tests
# under wine64, and the shipped 32-bit build under 32-bit wine in an emulated
# Debian 12 guest (scripts/test-guest.sh), which runs beside the other stages.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

jobs=$(nproc)
step() { printf '\n==== %s (%s) ====\n' "$*" "$(date +%T)"; }

step "dependencies"
bash scripts/install-deps.sh
mkdir -p build
# The guest's image needs nothing built: it is made (once per machine) or
# found while everything else builds.
bash scripts/guest-image.sh >build/guest-image.log 2>&1 &

step "linux (clang, asan + ubsan): build, fuzz targets included"
cmake --preset asan -DVELMO_WERROR=ON >/dev/null
cmake --build --preset asan -j "$jobs"
# The Linux tests run one at a time and leave cores idle: the shipped 32-bit
# Windows program and its Windows tests build meanwhile, then the guest stage
# runs on them (test-windows.sh finds the program built). Its output is shown
# when it ends.
bash scripts/fetch-deps.sh windows >/dev/null
# test-guest.sh waits for the image being made above (one maker at a time).
# In a process group of its own, so that a failure elsewhere ends it too.
VELMO_GUEST_BUILD_JOBS=$(((jobs + 1) / 2)) setsid bash scripts/test-guest.sh >build/guest-stage.log 2>&1 &
guest_stage=$!
trap 'kill -TERM -- "-$guest_stage" 2>/dev/null || true' EXIT

step "linux (clang, asan + ubsan): tests, then 15 s per fuzz target"
ctest --preset asan -j 1

step "log and status pages in headless Chromium"
bash scripts/test-browser.sh build/asan

step "the OpenAPI document against the running program's answers"
bash scripts/test-openapi.sh build/asan

step "/metrics against promtool and a Prometheus server scraping the running program"
bash scripts/test-metrics.sh build/asan

step "32-bit x86 calling conventions under qemu-i386"
bash scripts/test-i386-convention.sh

bash scripts/test-windows.sh

step "the shipped 32-bit program in the Debian 12 guest (started beside the Linux tests)"
guest_status=0
wait "$guest_stage" || guest_status=$?
cat build/guest-stage.log
if ((guest_status != 0)); then
  echo "test: the guest stage failed; how its image was made: build/guest-image.log" >&2
  exit 1
fi

step "all test suites passed"
