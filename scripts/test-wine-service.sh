#!/usr/bin/env bash
# The Windows service tests under wine64: install, stop, start, replace,
# setup and uninstall of the real 64-bit program, through wine's service
# control manager, registry, sc.exe and reg.exe. They install a service that
# starts with the prefix, so they get a new scratch prefix every run.
#
# Usage: scripts/test-wine-service.sh   (after the win64 build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
prefix=$root/build/wine-service-prefix
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

rm -rf "$prefix" "$prefix.lock"
bash scripts/wine-prefix.sh "$prefix"
# The service and the tray icon that setup starts end with the prefix's
# wineserver, whatever the tests left running.
trap 'WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1 || true' EXIT
# Wine's services live only while a program of the session runs: the test
# program itself keeps them alive while it talks to them.
WINEPREFIX=$prefix VELMO_WINE_RUN_TIMEOUT=${VELMO_WINE_RUN_TIMEOUT:-300} \
  bash scripts/wine-run.sh build/win64/velmo_service_tests.exe
