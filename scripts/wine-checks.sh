# Sourced by the scripts that check what an installer leaves under wine
# (scripts/test-wine-msi.sh, tests/guest/wow64_views.sh): named checks that
# count their failures, bounded waits, registry queries and the wine session
# that keeps wine's services alive. The sourcing script sets checks_tag and
# wine first.

checks_failed=0

fail() {
  echo "$checks_tag: FAILED: $*" >&2
  checks_failed=$((checks_failed + 1))
}
check() {
  local what=$1
  shift
  if "$@"; then echo "$checks_tag: ok: $what"; else fail "$what"; fi
}
# Wine finishes some of an installer's work a moment after it has returned.
eventually() {
  local tries=0
  while ((tries++ < 100)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
status_of() { curl -s -o /dev/null -w '%{http_code}' --max-time 10 "$@" || true; }
# serves_with <port> <key>: the program answers its health route with that key.
serves_with() {
  local tries=0
  while ((tries++ < ${checks_serve_tries:-150})); do
    [[ $(status_of -H "Authorization: Bearer $2" "http://127.0.0.1:$1/api/health") = 200 ]] && return 0
    sleep 0.2
  done
  return 1
}
# Wine's reg.exe writes its "unable to find" to standard output: only a
# query that succeeded has an answer.
reg_query() {
  local answer
  answer=$("$wine" reg query "$@" </dev/null 2>/dev/null) || return 0
  tr -d '\r' <<<"$answer"
}
winepath_of() { echo "Z:${1//\//\\}"; }

# Wine's services live only while a program of the session runs: a command
# interpreter waiting on its input, a pipe the caller holds open on fd 8,
# keeps them alive; the prefix's wineserver ends everything at exit.
keep_wine_session() {
  local work=$1 wineserver
  wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
  mkfifo "$work/keep-alive"
  # VELMO_WINE_SESSION_LOG: where the session's programs, its services
  # included, write wine's debug channels named in VELMO_WINE_SESSION_DEBUG.
  WINEDEBUG=${VELMO_WINE_SESSION_DEBUG:-$WINEDEBUG} "$wine" cmd.exe <"$work/keep-alive" >/dev/null \
    2>"${VELMO_WINE_SESSION_LOG:-/dev/null}" &
  exec 8>"$work/keep-alive"
  # The service manager starts with the first program that asks for it, and
  # its services inherit that program's environment and error stream: the
  # session's interpreter asks first (sc), before any test's program does.
  echo "sc query DozarAdi4Sidecar & type nul > \"$(winepath_of "$work/session-ready")\"" >&8
  local tries=0
  while [[ ! -e $work/session-ready ]] && ((tries++ < 300)); do sleep 0.2; done
  # shellcheck disable=SC2064
  trap "exec 8>&-; '$wineserver' -k >/dev/null 2>&1 || true" EXIT
}
