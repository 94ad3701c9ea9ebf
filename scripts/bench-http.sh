#!/usr/bin/env bash
# Measures the sidecar's HTTP front on this machine: requests per second on
# /api/health and /api/state next to nginx serving the same answers from
# static files, CPU use while connections sit idle, and resident memory.
# Installs wrk and nginx when missing and builds the release program first.
#
# Usage: scripts/bench-http.sh
#   WRK_THREADS, WRK_CONNECTIONS, WRK_DURATION   wrk's -t, -c, -d (2, 32, 5s)
#   NGINX_WORKERS                                nginx worker processes (1)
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
routes=(/api/health /api/state)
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
      VELMOSIM_STATE=$dir/sim-state.json exec ./velmo-zel4-sidecar run
  ) >"$dir/console.txt" 2>&1 &
  sidecar_pid=$!
  wait_for "http://127.0.0.1:$sidecar_port/api/health" "$sidecar_pid" sidecar "$dir/console.txt"
  say "sidecar listening on port $sidecar_port (pid $sidecar_pid)"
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
  "$nginx_bin" -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/logs/error.log" >"$prefix/logs/console.txt" 2>&1 &
  nginx_pid=$!
  wait_for "http://127.0.0.1:$nginx_port${routes[0]}" "$nginx_pid" nginx "$prefix/logs/error.log"
  say "nginx listening on port $nginx_port (pid $nginx_pid, $nginx_workers worker)"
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
# requests wrk has sent the sidecar.
wrk_run() {
  local server=$1 route=$2 seconds=${3:-$wrk_duration} port out bad
  [[ $server == sidecar ]] && port=$sidecar_port || port=$nginx_port
  out=$work/wrk.txt
  wrk -t"$wrk_threads" -c"$wrk_connections" -d"$seconds" -H "Authorization: Bearer $key" \
    "http://127.0.0.1:$port$route" >"$out" 2>&1 || { cat "$out" >&2; fail "wrk against $server $route failed"; }
  bad=$(awk '/Non-2xx or 3xx responses:/ { print $NF }' "$out")
  [[ -z $bad ]] || { cat "$out" >&2; fail "$server answered $route with $bad errors"; }
  # Timeouts or resets under load are a finding, not a failure to run.
  if grep -q 'Socket errors' "$out"; then say "$server $route: $(grep 'Socket errors' "$out" | sed 's/^ *//')"; fi
  if [[ $server == sidecar ]]; then
    sidecar_requests=$((sidecar_requests + $(awk '/ requests in / { print $1 }' "$out")))
  fi
  wrk_rps=$(awk '/^Requests\/sec:/ { print $2 }' "$out")
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Alternating pairs, the order swapped each time, so a slow spell of the
# machine (other builds share it) falls on both servers alike.
measure_throughput() {
  local route pair s n
  for route in "${routes[@]}"; do
    local sidecar_rps=() nginx_rps=() ratios=()
    for pair in $(seq "$pairs"); do
      if ((pair % 2)); then
        wrk_run sidecar "$route"; s=$wrk_rps
        wrk_run nginx "$route"; n=$wrk_rps
      else
        wrk_run nginx "$route"; n=$wrk_rps
        wrk_run sidecar "$route"; s=$wrk_rps
      fi
      sidecar_rps+=("$s")
      nginx_rps+=("$n")
      ratios+=("$(awk -v s="$s" -v n="$n" 'BEGIN { printf "%.3f", s / n }')")
      say "$route pair $pair: sidecar $s req/s, nginx $n req/s"
    done
    result["$route sidecar"]=$(median "${sidecar_rps[@]}")
    result["$route nginx"]=$(median "${nginx_rps[@]}")
    result["$route ratio"]=$(median "${ratios[@]}")
  done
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

summary() {
  local route
  echo
  echo "HTTP front: wrk -t$wrk_threads -c$wrk_connections -d$wrk_duration, median of $pairs pairs;" \
    "nginx with $nginx_workers worker; $(nproc) cores shared by wrk and the server;" \
    "sidecar connection cap $max_connections"
  printf '%-14s %14s %14s %15s\n' route "sidecar req/s" "nginx req/s" "sidecar/nginx"
  for route in "${routes[@]}"; do
    printf '%-14s %14s %14s %15s\n' "$route" "${result[$route sidecar]}" "${result[$route nginx]}" \
      "${result[$route ratio]}"
  done
  echo
  local idle="${result[idle_held]} idle kept-alive connections"
  ((result[idle_refused] == 0)) || idle+=" (${result[idle_refused]} refused)"
  row "CPU, no connection" "${result[cpu_none]} % of a core"
  row "CPU, $idle" "${result[cpu_idle]} % of a core"
  row "RSS after start" "${result[rss_start]} MB"
  row "RSS with $idle" "${result[rss_idle]} MB"
  row "RSS after ${result[requests]} requests" "${result[rss_after]} MB"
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
  summary
}

main "$@"
