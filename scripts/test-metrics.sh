#!/usr/bin/env bash
# Holds the real program's /metrics against Prometheus's own tools, with the
# simulator as its register: promtool checks the README's alert rules and an
# answer taken while a sale holds the register, then Debian's Prometheus
# server scrapes the program with the API key as its bearer credentials, and
# its query API must show the target up and the one sale counted. Everything
# listens on 127.0.0.1 only; every wait is bounded and every process started
# here is ended.
#
# Usage: scripts/test-metrics.sh [build folder]   (default build/asan)
# The build folder must hold velmo-zel4-sidecar and velmoext.dll.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
stage=test-metrics
# shellcheck source=scripts/built-folder.sh
source "$root/scripts/built-folder.sh"
if ! command -v promtool >/dev/null || ! command -v prometheus >/dev/null; then
  bash "$root/scripts/install-deps.sh"
fi

key=metrics-test-key
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "test-metrics: $*" >&2
  [[ -f $work/velmo-zel4-sidecar.log ]] && tail -n 20 "$work/velmo-zel4-sidecar.log" >&2
  exit 1
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# Runs the command until it succeeds, at most tries times, a fifth of a second apart.
retry() {
  local tries=$1 i
  shift
  for ((i = 0; i < tries; i++)); do
    if "$@"; then return 0; fi
    sleep 0.2
  done
  return 1
}

# ---- The README's alert rules ----
# The Monitoring section's rules are for copying: promtool must take them.
python3 - "$root/README.md" >"$work/alert-rules.yml" <<'EXTRACT' || fail "README.md holds no one block of alert rules"
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
blocks = [b for b in re.findall(r"^```yaml\n(.*?)^```$", text, re.S | re.M) if b.startswith("groups:")]
if len(blocks) != 1:
    sys.exit(1)
sys.stdout.write(blocks[0])
EXTRACT
promtool check rules "$work/alert-rules.yml" || fail "promtool found fault with the README's alert rules"
echo "test-metrics: promtool accepts the README's alert rules"

# ---- The program, with the simulator beside it ----
cp "$build/velmo-zel4-sidecar" "$build/velmoext.dll" "$work/"
port=$(free_port)
echo '{}' >"$work/scenario.json"
(
  cd "$work"
  exec env -i PATH="$PATH" ASAN_OPTIONS=detect_leaks=0 SIDECAR_PORT="$port" LISTEN_ADDR=127.0.0.1 \
    VELMO_ZEL4_BRIDGE_API_KEY="$key" VELMOSIM_SCENARIO="$work/scenario.json" \
    VELMOSIM_JOURNAL="$work/journal.jsonl" VELMOSIM_PRINTOUT="$work/printout.txt" \
    ./velmo-zel4-sidecar run >"$work/stdout.log" 2>&1
) &
pids+=($!)
sidecar="http://127.0.0.1:$port"
auth=(-H "Authorization: Bearer $key")
retry 150 curl -fs -o /dev/null "${auth[@]}" "$sidecar/api/health" || fail "the program did not start"

curl -fsS -o /dev/null "${auth[@]}" -H 'Content-Type: application/json' -d '{"serial":"VLM000000001"}' \
  "$sidecar/api/pair" || fail "pairing failed"

# ---- An answer taken while a sale holds the register ----
# The simulator reads the new scenario at its next call: the sale's last
# step takes three seconds.
echo '{"latency_ms": {"end_sale": 3000}}' >"$work/scenario.next" && mv "$work/scenario.next" "$work/scenario.json"
curl -fsS -o "$work/sale.json" -w '%{http_code}' "${auth[@]}" -H 'Content-Type: application/json' \
  -d '{"reference_id":"M-1","items":[{"name":"EKMEK","price":12.5,"qty":2,"vat":1}],
       "payments":[{"type":"cash","amount":0}]}' "$sidecar/api/sale" >"$work/sale.status" &
seller=$!
pids+=($seller)
retry 150 grep -q '"proc":"add_payment"\|"proc":"end_sale"' "$work/journal.jsonl" 2>/dev/null \
  || fail "the sale did not get to its payments"
curl -fsS "${auth[@]}" "$sidecar/metrics" >"$work/during-sale.txt" || fail "/metrics did not answer during the sale"
promtool check metrics <"$work/during-sale.txt" || fail "promtool found fault with /metrics"
wait "$seller" || fail "the sale request failed: $(cat "$work/sale.status" 2>/dev/null)"
[[ $(cat "$work/sale.status") == 200 ]] || fail "the sale answered $(cat "$work/sale.status"): $(cat "$work/sale.json")"
echo "test-metrics: promtool accepts /metrics taken during a sale"

# ---- Prometheus scrapes the program ----
prometheus_port=$(free_port)
mkdir -p "$work/tsdb"
cat >"$work/prometheus.yml" <<CONFIG
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: velmo
    authorization:
      credentials: $key
    static_configs:
      - targets: ['127.0.0.1:$port']
CONFIG
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
  --web.listen-address="127.0.0.1:$prometheus_port" >"$work/prometheus.log" 2>&1 &
pids+=($!)

# The single value of an instant query, or nothing yet.
query() {
  curl -fsS --get --data-urlencode "query=$1" "http://127.0.0.1:$prometheus_port/api/v1/query" 2>/dev/null |
    python3 -c 'import json, sys; r = json.load(sys.stdin)["data"]["result"]; print(r[0]["value"][1] if len(r) == 1 else "")' \
      2>/dev/null || true
}
scraped() {
  [[ $(query 'up{job="velmo"}') == 1 && $(query 'velmo_sales_total{job="velmo",outcome="ok"}') == 1 ]]
}
if ! retry 300 scraped; then
  tail -n 20 "$work/prometheus.log" >&2
  fail "Prometheus shows up=$(query 'up{job="velmo"}') and ok sales=$(query 'velmo_sales_total{outcome="ok"}')"
fi
echo "test-metrics: Prometheus scraped the program with its key: up 1, one sale counted"
