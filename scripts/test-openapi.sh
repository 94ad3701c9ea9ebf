#!/usr/bin/env bash
# Holds the real program's answers against docs/openapi.yaml: the document is
# linted (@redocly/cli, tests/openapi/redocly.yaml) and checked as OpenAPI 3.1,
# then every route is asked for its success and its failures and each answer
# checked against the document's schema for it. Then a client is generated
# from the document (openapi-typescript types for openapi-fetch), compiled
# strict, and run against the program: it pairs, sells, retries its keyed
# sale and reads refusals through its typed errors.
# Installs what it needs first (safe to run again).
#
# Usage: scripts/test-openapi.sh [build folder]   (default build/asan)
# The build folder must hold velmo-zel4-sidecar and velmoext.dll.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
stage=test-openapi
# shellcheck source=scripts/built-folder.sh
source "$root/scripts/built-folder.sh"

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  bash "$root/scripts/install-deps.sh"
fi

cd "$root/tests/openapi"
# npm records what it installed; a newer lock file means the pins changed.
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi
# Debian 12's Node.js (18) must be able to run every package installed here.
node "$root/scripts/check-node-engines.mjs"

export VELMO_BUILD_DIR=$build ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
# Redocly's command line would otherwise report its use over the network.
REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true \
  node_modules/.bin/redocly lint --config redocly.yaml "$root/docs/openapi.yaml"
node --test openapi.test.mjs

# The client's types are made from the document as it is now, never kept.
rm -rf client/generated client/out
node_modules/.bin/openapi-typescript "$root/docs/openapi.yaml" --output client/generated/openapi.ts
node_modules/.bin/tsc --project client
node --test client/out/client/sale_client.test.js
