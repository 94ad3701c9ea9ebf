#!/usr/bin/env bash
# Opens the live log page and the status page of the real sidecar in headless
# Chromium and checks what a user sees. Installs what it needs first (safe to
# run again).
#
# Usage: scripts/test-browser.sh [build folder]   (default build/asan)
# The build folder must hold velmo-zel4-sidecar and velmoext.dll.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
stage=test-browser
# shellcheck source=scripts/built-folder.sh
source "$root/scripts/built-folder.sh"

if [[ ! -x /usr/bin/chromium ]] || ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  bash "$root/scripts/install-deps.sh"
fi

cd "$root/tests/browser"
# npm records what it installed; a newer lock file means the pins changed.
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi
# Debian 12's Node.js (18) must be able to run every package installed here.
node "$root/scripts/check-node-engines.mjs"

VELMO_BUILD_DIR=$build CHROMIUM=/usr/bin/chromium ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} \
  node --test log_viewer.test.mjs status_page.test.mjs
