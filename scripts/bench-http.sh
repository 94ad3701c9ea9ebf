#!/usr/bin/env bash
# Measures the sidecar's HTTP front on this machine next to nginx: requests
# per second on keyed /api/health and /api/state against nginx serving the
# same answers from static files; keyless requests, each refused 401 with
# "Connection: close", against an nginx location that answers 401 and closes;
# CPU use while connections sit idle; and resident memory, before and after
# 100,000 refused connections. Both servers run pinned to the same cores and
# wrk to others, so neither server competes with the load it is measured by.
# Installs wrk and nginx when missing and builds the release program first.
#
# Usage: scripts/bench-http.sh
#   WRK_THREADS, WRK_CONNECTIONS, WRK_DURATION   wrk's -t, -c, -d (2, 32, 5s)
#   NGINX_WORKERS                                nginx worker processes (1)
#   SERVER_CPUS, WRK_CPUS     taskset core lists for both servers and for wrk
#                             (by default the last two cores, and the two
#                             before them)
#   SIDECAR_MAX_CONNECTIONS   the sidecar's connection cap; by default raised
#                             so the idle connections and wrk's all fit
# Exits non-zero only when a step fails to run, never because of a figure.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

wrk_threads=${WRK_THREADS:-2}
wrk_connections=${WRK_CONNECTIONS:-32}
wrk_duration=${WRK_DURATION:-5s}
nginx_workers=${NGINX_WORKERS:-1}
pairs=3
idle_connections=100
idle_seconds=10
memory_after_requests=100000
memory_after_refusals=100000
routes=(/api/health /api/state)
refused_route=/api/health
# nginx's own refusal: 401 on a connection it closes (see nginx.conf.in).
nginx_refused_route=/refused
cores=$(nproc)
((cores >= 4)) || { echo "bench-http: needs at least 4 cores, two for the servers and two for wrk" >&2; exit 1; }
server_cpus=${SERVER_CPUS:-$((cores - 2)),$((cores - 1))}
wrk_cpus=${WRK_CPUS:-$((cores - 4)),$((cores - 3))}
# The cap's default is below the idle connections this holds open; a few
# more for the start-up checks.
max_connections=${SIDECAR_MAX_CONNECTIONS:-$((idle_connections + wrk_connections + 8))}

key=bench-$RANDOM$RANDOM
work=""
sidecar_pid=""
sidecar_port=""
nginx_pid=""
nginx_port=""
idle_pid=""
sidecar_requests=0
sidecar_refusals=0
declare -A result

say() { printf 'bench-http: %s\n' "$*"; }
fail() {
  printf 'bench-http: %s\n' "$*" >&2
  exit 1
}

# ---- set-up ---------------------------------------------------------------

install_tools() {
  local missing=()
  command -v wrk >/dev/null || missing+=(wrk)
  command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || missing+=(nginx)
  command -v curl >/dev/null || missing+=(curl)
  command -v python3 >/dev/null || missing+=(python3)
  ((${#missing[@]} == 0)) && return
  [[ $(id -u) -eq 0 ]] || fail "missing ${missing[*]}; run as root to install them, or install them yourself"
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The compiler's output goes to a log, shown only when the build fails.
build() {
  local log=build/bench-http-build.log
  bash scripts/fetch-deps.sh
  say "building the release program and the simulator"
  mkdir -p build
  if ! { cmake --preset release && cmake --build --preset release --target velmo-zel4-sidecar velmoext; } >"$log" 2>&1
  then
    tail -n 40 "$log" >&2
    fail "the build failed; the whole output is in $log"
  fi
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

stop_process() {
  local pid=$1
  [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  stop_process "$idle_pid"
  stop_process "$nginx_pid"
  stop_process "$sidecar_pid"
  if [[ -n $work ]]; then rm -rf "$work"; fi
}

# Waits until a URL answers 200, or fails if the server's process has gone.
wait_for() {
  local url=$1 pid=$2 what=$3 log=$4
  for _ in $(seq 300); do
    curl -fs -o /dev/null -H "Authorization: Bearer $key" "$url" && return
    if ! kill -0 "$pid" 2>/dev/null; then
      cat "$log" >&2 || true
      fail "$what exited during start-up"
    fi
    sleep 0.1
  done
  cat "$log" >&2 || true
  fail "$what did not answer $url"
}

# The program and the simulator side by side in a folder of their own, as the
# end-to-end tests lay them out, so nothing is written into the build folder.
start_sidecar() {
  local dir=$work/sidecar
  mkdir -p "$dir"
  cp build/release/velmo-zel4-sidecar build/release/velmoext.dll "$dir/"
  sidecar_port=$(free_port)
  (
    cd "$dir"
    SIDECAR_PORT=$sidecar_port VELMO_ZEL4_BRIDGE_API_KEY=$key SIDECAR_DB=$dir/sidecar.db \
      SIDECAR_MAX_CONNECTIONS=$max_connections \
      LISTEN_ADDR=127.0.0.1 VELMOSIM_JOURNAL=$dir/journal.jsonl VELMOSIM_PRINTOUT=$dir/printout.txt \
      VELMOSIM_STATE=$dir/sim-state.json exec taskset -c "$server_cpus" ./velmo-zel4-sidecar run
  ) >"$dir/console.txt" 2>&1 &
  sidecar_pid=$!
  wait_for "http://127.0.0.1:$sidecar_port/api/health" "$sidecar_pid" sidecar "$dir/console.txt"
  say "sidecar listening on port $sidecar_port (pid $sidecar_pid, cores $server_cpus)"
}

# nginx answers with the sidecar's own bodies, fetched once.
start_nginx() {
  local prefix=$work/nginx route user_line=""
  mkdir -p "$prefix"/{logs,temp,www/api}
  for route in "${routes[@]}"; do
    curl -fsS -H "Authorization: Bearer $key" -o "$prefix/www$route" "http://127.0.0.1:$sidecar_port$route" ||
      fail "cannot fetch $route from the sidecar"
  done
  nginx_port=$(free_port)
  # As root, nginx would hand its worker to "nobody", who cannot read the
  # private temporary folder.
  if [[ $(id -u) -eq 0 ]]; then user_line="user $(id -un) $(id -gn);"; fi
  sed -e "s|@PREFIX@|$prefix|g" -e "s|@PORT@|$nginx_port|g" -e "s|@WORKERS@|$nginx_workers|g" \
    -e "s|@USER_LINE@|$user_line|" bench/http/nginx.conf.in >"$prefix/nginx.conf"
  local nginx_bin
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  taskset -c "$server_cpus" "$nginx_bin" -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/logs/error.log" >"$prefix/logs/console.txt" 2>&1 &
  nginx_pid=$!
  wait_for "http://127.0.0.1:$nginx_port${routes[0]}" "$nginx_pid" nginx "$prefix/logs/error.log"
  say "nginx listening on port $nginx_port (pid $nginx_pid, $nginx_workers worker, cores $server_cpus)"
}

# ---- measurements ---------------------------------------------------------

rss_mb() {
  awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$sidecar_pid/status"
}

cpu_ticks() {
  # Fields after the parenthesised name, which may itself hold spaces:
  # utime and stime are the 14th and 15th of the whole line.
  sed -e 's/^.*) //' "/proc/$sidecar_pid/stat" | awk '{ print $12 + $13 }'
}

# The sidecar's CPU use over idle_seconds, as a percentage of one core.
cpu_percent() {
  local ticks_before ticks_after start end
  ticks_before=$(cpu_ticks)
  start=$(date +%s.%N)
  sleep "$idle_seconds"
  ticks_after=$(cpu_ticks)
  end=$(date +%s.%N)
  awk -v t="$((ticks_after - ticks_before))" -v hz="$(getconf CLK_TCK)" -v s="$start" -v e="$end" \
    'BEGIN { printf "%.2f", 100 * t / hz / (e - s) }'
}

measure_idle() {
  local ready
  say "CPU over ${idle_seconds}s with no connection"
  result[cpu_none]=$(cpu_percent)
  say "opening $idle_connections idle kept-alive connections"
  python3 bench/http/idle_connections.py "$sidecar_port" "$idle_connections" "${routes[0]}" "$key" \
    >"$work/idle.txt" 2>&1 &
  idle_pid=$!
  for _ in $(seq 300); do
    ready=$(awk '$1 == "ready" { print $2, $3 }' "$work/idle.txt")
    [[ -n $ready ]] && break
    kill -0 "$idle_pid" 2>/dev/null || { cat "$work/idle.txt" >&2; fail "idle connections could not be opened"; }
    sleep 0.1
  done
  [[ -n $ready ]] || fail "idle connections took too long to open"
  result[idle_held]=${ready% *}
  result[idle_refused]=${ready#* }
  ((result[idle_refused] == 0)) || say "the sidecar refused ${result[idle_refused]} of them"
  sleep 1
  say "CPU over ${idle_seconds}s with ${result[idle_held]} idle connections"
  result[cpu_idle]=$(cpu_percent)
  result[rss_idle]=$(rss_mb)
  stop_process "$idle_pid"
  idle_pid=""
}

# One wrk run; leaves its requests per second in wrk_rps and counts the
# requests wrk has sent the sidecar. A keyless run sends no key and expects
# every answer to be a refusal; a keyed one expects none.
wrk_run() {
  local server=$1 route=$2 seconds=${3:-$wrk_duration} keyed=${4:-keyed} port out bad sent key_header=()
  [[ $server == sidecar ]] && port=$sidecar_port || port=$nginx_port
  [[ $keyed == keyed ]] && key_header=(-H "Authorization: Bearer $key")
  out=$work/wrk.txt
  taskset -c "$wrk_cpus" wrk -t"$wrk_threads" -c"$wrk_connections" -d"$seconds" "${key_header[@]}" \
    "http://127.0.0.1:$port$route" >"$out" 2>&1 || { cat "$out" >&2; fail "wrk against $server $route failed"; }
  bad=$(awk '/Non-2xx or 3xx responses:/ { print $NF }' "$out")
  sent=$(awk '/ requests in / { print $1 }' "$out")
  if [[ $keyed == keyed ]]; then
    [[ -z $bad ]] || { cat "$out" >&2; fail "$server answered $route with $bad errors"; }
  else
    [[ ${bad:-0} -gt 0 ]] || { cat "$out" >&2; fail "$server did not refuse $route without the key"; }
  fi
  # Timeouts or resets under load are a finding, not a failure to run.
  if grep -q 'Socket errors' "$out"; then say "$server $route: $(grep 'Socket errors' "$out" | sed 's/^ *//')"; fi
  if [[ $server == sidecar ]]; then
    sidecar_requests=$((sidecar_requests + sent))
    [[ $keyed == keyed ]] || sidecar_refusals=$((sidecar_refusals + sent))
  fi
  wrk_rps=$(awk '/^Requests\/sec:/ { print $2 }' "$out")
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Alternating pairs, the order swapped each time, so a slow spell of the
# machine (other builds share it) falls on both servers alike. Leaves the
# medians under name in result.
compare() {
  local name=$1 sidecar_route=$2 nginx_route=$3 keyed=$4 pair s n
  local sidecar_rps=() nginx_rps=() ratios=()
  for pair in $(seq "$pairs"); do
    if ((pair % 2)); then
      wrk_run sidecar "$sidecar_route" "$wrk_duration" "$keyed"; s=$wrk_rps
      wrk_run nginx "$nginx_route" "$wrk_duration" "$keyed"; n=$wrk_rps
    else
      wrk_run nginx "$nginx_route" "$wrk_duration" "$keyed"; n=$wrk_rps
      wrk_run sidecar "$sidecar_route" "$wrk_duration" "$keyed"; s=$wrk_rps
    fi
    sidecar_rps+=("$s")
    nginx_rps+=("$n")
    ratios+=("$(awk -v s="$s" -v n="$n" 'BEGIN { printf "%.3f", s / n }')")
    say "$name pair $pair: sidecar $s req/s, nginx $n req/s"
  done
  result["$name sidecar"]=$(median "${sidecar_rps[@]}")
  result["$name nginx"]=$(median "${nginx_rps[@]}")
  result["$name ratio"]=$(median "${ratios[@]}")
}

measure_throughput() {
  local route
  for route in "${routes[@]}"; do compare "$route" "$route" "$route" keyed; done
}

measure_refusals() {
  compare refused "$refused_route" "$nginx_refused_route" keyless
}

# Tops the sidecar's count up with more of the cheaper route when the
# throughput runs left it short, then reads the resident set.
measure_memory_after_requests() {
  local seconds
  while ((sidecar_requests < memory_after_requests)); do
    seconds=$(awk -v need=$((memory_after_requests - sidecar_requests)) -v rate="${result[${routes[0]} sidecar]}" \
      'BEGIN { s = int(1.2 * need / (rate > 0 ? rate : 1000)) + 1; print (s > 300 ? 300 : s) }')
    say "$sidecar_requests requests so far; $seconds s more on ${routes[0]}"
    wrk_run sidecar "${routes[0]}" "${seconds}s"
  done
  result[requests]=$sidecar_requests
  result[rss_after]=$(rss_mb)
}

# Every refused request is a connection of its own: the refusal closes it.
measure_memory_after_refusals() {
  local seconds
  result[rss_before_refusals]=$(rss_mb)
  measure_refusals
  while ((sidecar_refusals < memory_after_refusals)); do
    seconds=$(awk -v need=$((memory_after_refusals - sidecar_refusals)) -v rate="${result[refused sidecar]}" \
      'BEGIN { s = int(1.2 * need / (rate > 0 ? rate : 1000)) + 1; print (s > 300 ? 300 : s) }')
    say "$sidecar_refusals refused connections so far; $seconds s more"
    wrk_run sidecar "$refused_route" "${seconds}s" keyless
  done
  result[refusals]=$sidecar_refusals
  result[rss_after_refusals]=$(rss_mb)
}

summary() {
  local route
  echo
  echo "HTTP front: wrk -t$wrk_threads -c$wrk_connections -d$wrk_duration on cores $wrk_cpus, median of $pairs pairs;" \
    "both servers pinned to the same cores $server_cpus; nginx with $nginx_workers worker;" \
    "sidecar connection cap $max_connections; load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-14s %14s %14s %15s\n' route "sidecar req/s" "nginx req/s" "sidecar/nginx"
  for route in "${routes[@]}"; do
    printf '%-14s %14s %14s %15s\n' "$route" "${result[$route sidecar]}" "${result[$route nginx]}" \
      "${result[$route ratio]}"
  done
  printf '%-14s %14s %14s %15s\n' "refused+close" "${result[refused sidecar]}" "${result[refused nginx]}" \
    "${result[refused ratio]}"
  echo "(refused+close: no key, answered 401 with Connection: close; nginx: its $nginx_refused_route location)"
  echo
  local idle="${result[idle_held]} idle kept-alive connections"
  ((result[idle_refused] == 0)) || idle+=" (${result[idle_refused]} refused)"
  row "CPU, no connection" "${result[cpu_none]} % of a core"
  row "CPU, $idle" "${result[cpu_idle]} % of a core"
  row "RSS after start" "${result[rss_start]} MB"
  row "RSS with $idle" "${result[rss_idle]} MB"
  row "RSS after ${result[requests]} requests" "${result[rss_after]} MB"
  row "RSS before refused connections" "${result[rss_before_refusals]} MB"
  row "RSS after ${result[refusals]} refused connections" "${result[rss_after_refusals]} MB"
}

row() { printf '%-54s %s\n' "$1" "$2"; }

main() {
  install_tools
  build
  work=$(mktemp -d "${TMPDIR:-/tmp}/velmo-bench-http.XXXXXX")
  trap cleanup EXIT
  trap 'exit 130' INT TERM
  start_sidecar
  sleep 1
  result[rss_start]=$(rss_mb)
  start_nginx
  measure_idle
  measure_throughput
  measure_memory_after_requests
  measure_memory_after_refusals
  summary
}

main "$@"
