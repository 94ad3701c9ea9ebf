#!/usr/bin/env bash
# Builds the win32 preset: the shipped 32-bit program, its simulator and its
# Windows tests. The test command builds it both from the guest stage
# (scripts/test-guest.sh) and from scripts/test-windows.sh, which may run at
# the same time: one build at a time, under a lock.
#
# Usage: scripts/build-win32.sh [jobs]   (default: every core)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mkdir -p build
exec 9>build/win32.lock
flock 9
cmake --preset win32 -DVELMO_WERROR=ON -DVELMO_BUILD_TESTS=ON >/dev/null
cmake --build --preset win32 -j "${1:-$(nproc)}"
