#!/usr/bin/env bash
# The shipped Windows program under wine, end to end over HTTP on 127.0.0.1,
# with the register simulator as its driver library: the key, the version,
# pairing, a split-payment sale with its exact totals and VAT, a keyed sale
# whose program is killed mid-way and retried (it must print exactly once), an
# X report, the keypad lock from this PC, and the log page. Every answer is
# held against the simulator's journal and printout.
#
# Usage: tests/guest/program_e2e.sh <build folder> [label]
#   The build folder holds velmo-zel4-sidecar.exe and the simulator's
#   velmoext.dll; the label (default: the folder's name) starts every line.
# Environment:
#   WINE              the wine loader (default wine; wine64 for the 64-bit build)
#   WINEPREFIX        a booted prefix (scripts/wine-prefix.sh)
#   VELMO_E2E_PORT    the program's HTTP port (default 19092)
#   VELMO_E2E_WORK    a scratch folder (default: a new temporary one, removed
#                     when every check passed)
#   VELMO_E2E_SLOW    whole-number multiplier of every deadline (default 1),
#                     for a slow machine or an emulated one
#   VELMO_E2E_VERSION the program's version, when CMakeLists.txt is not at hand

# The jq filters are in single quotes on purpose; the predicates run through check.
# shellcheck disable=SC2016,SC2317
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: program_e2e.sh <build folder> [label]}
build=$(cd "$build" && pwd) || exit 2
label=${2:-$(basename "$build")}
tag="program-e2e[$label]"
port=${VELMO_E2E_PORT:-19092}
slow=${VELMO_E2E_SLOW:-1}
[[ $slow =~ ^[1-9][0-9]*$ ]] || slow=1
key=e2e-key-$$
base=http://127.0.0.1:$port

wine=${WINE:-wine}
# Debian's wine64 package keeps its loader out of PATH.
if ! command -v "$wine" >/dev/null && [[ -x /usr/lib/wine/$wine ]]; then wine=/usr/lib/wine/$wine; fi
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}

version=${VELMO_E2E_VERSION:-}
if [[ -z $version && -f $here/../../CMakeLists.txt ]]; then
  version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
fi

made_work=false
if [[ -n ${VELMO_E2E_WORK:-} ]]; then
  work=$VELMO_E2E_WORK
else
  work=$(mktemp -d) && made_work=true
fi
mkdir -p "$work" && work=$(cd "$work" && pwd) || exit 2
folder=$work/program
exe=$folder/velmo-zel4-sidecar.exe
log_file=$folder/velmo-zel4-sidecar.log
journal=$folder/sim-journal.jsonl
printout=$folder/sim-printout.txt
state_file=$folder/sim-state.json
scenario=$folder/sim-scenario.json

# Deadlines in seconds before VELMO_E2E_SLOW; each normally ends in well
# under a second (a sale waits about 2 s for the simulated card terminal).
start_limit=$((60 * slow))
request_limit=$((30 * slow))
sale_limit=$((150 * slow))
wait_limit=$((30 * slow))
retry_limit=$((120 * slow))
stop_limit=$((10 * slow))

checks=0
failed=0
pid=
pending_curl=

# ---- Reporting ----

say() { echo "$tag: $*"; }
pass() {
  checks=$((checks + 1))
  say "ok: $1"
}
fail() {
  checks=$((checks + 1))
  failed=$((failed + 1))
  say "FAILED: $1 ($2)"
  # A program that died (a crash in a driver call, say) fails every check
  # after this one, each only at its deadline: the run ends here.
  if [[ -n $pid ]] && ! still_running "$pid"; then
    say "FAILED: the program is no longer running; the checks after this one cannot run"
    failed=$((failed + 1))
    pid=
    finish
  fi
}
# What came back, on one line and not too long.
short() {
  local text
  text=$(tr -s ' \n' '  ' <<<"$1")
  ((${#text} > 400)) && text="${text:0:400}..."
  echo "$text"
}
# check WHAT GOT COMMAND...: passes when COMMAND succeeds, else shows GOT.
check() {
  local what=$1 got=$2
  shift 2
  if "$@"; then pass "$what"; else fail "$what" "$(short "$got")"; fi
}
# expect WHAT STATUS FILTER [jq options...]: the last answer had STATUS and
# FILTER holds on its body.
expect() {
  local what=$1 want=$2 filter=$3
  if [[ $status == "$want" ]] && jq -e "${@:4}" "$filter" >/dev/null 2>&1 <<<"$body"; then
    pass "$what"
  else
    fail "$what" "$(short "status $status: $body")"
  fi
}
tails() {
  echo "--- the program's log, last 60 lines ($log_file) ---"
  tail -n 60 "$log_file" 2>/dev/null || echo "(none)"
  echo "--- the simulator's journal, last 60 lines ($journal) ---"
  tail -n 60 "$journal" 2>/dev/null || echo "(none)"
  echo "--- wine's console output, last 20 lines ---"
  tail -n 20 "$work/console.txt" 2>/dev/null || echo "(none)"
}
finish() {
  stop_program
  ((failed > 0)) && tails
  say "$checks checks, $failed failed"
  if ((failed == 0)); then
    $made_work && rm -rf "$work"
    exit 0
  fi
  say "the program's folder is kept: $folder"
  exit 1
}
interrupted() {
  fail "the run was interrupted" "signal"
  finish
}
trap stop_program EXIT
trap interrupted INT TERM

# ---- The program ----

winpath() { echo "Z:${1//\//\\}"; }
regex_of() { sed 's/[][\.*^$+?(){}|]/\\&/g' <<<"$1"; }
# Wine may show the program by its Unix or by its Windows path.
program_pattern() { echo "$(regex_of "$exe")|$(regex_of "$(winpath "$exe")")"; }
still_running() {
  local stat
  stat=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ -n $stat && $stat != Z* ]]
}

start_program() {
  # The caller's settings must not leak in: only what is set here counts.
  (cd "$folder" && exec env -u BRIDGE_API_KEY -u SIDECAR_DB -u VELMOEXT_DLL_PATH -u APPLICATION_NO \
    -u LISTEN_PORT -u DISPLAY -u WAYLAND_DISPLAY \
    SIDECAR_PORT="$port" VELMO_ZEL4_BRIDGE_API_KEY="$key" LISTEN_ADDR=127.0.0.1 \
    VELMOSIM_JOURNAL="$(winpath "$journal")" VELMOSIM_PRINTOUT="$(winpath "$printout")" \
    VELMOSIM_STATE="$(winpath "$state_file")" VELMOSIM_SCENARIO="$(winpath "$scenario")" \
    "$wine" "$exe" run) </dev/null >>"$work/console.txt" 2>&1 &
  pid=$!
  # Nobody waits for it: bash then neither reports its death nor keeps it a zombie.
  disown "$pid"
}

# Waits until the program started has ended.
wait_for_end() {
  local deadline=$((SECONDS + stop_limit))
  while ((SECONDS < deadline)); do
    if ! still_running "$pid" && ! pgrep -f -- "$(program_pattern)" >/dev/null; then
      pid=
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# A crash: the task manager's end, or a power cut.
kill_program() {
  [[ -n $pid ]] || return 1
  kill -9 "$pid" 2>/dev/null
  pkill -9 -f -- "$(program_pattern)" 2>/dev/null
  wait_for_end
}

stop_program() {
  if [[ -n $pending_curl ]]; then
    kill "$pending_curl" 2>/dev/null
    wait "$pending_curl" 2>/dev/null
    pending_curl=
  fi
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null
  wait_for_end && return 0
  kill_program
}

# ---- HTTP ----

# api METHOD PATH [curl options...]: sets status (000: no answer), body and headers.
api() {
  local method=$1 path=$2
  shift 2
  : >"$work/body"
  : >"$work/headers"
  status=$(curl -sS --noproxy '*' --max-time "$request_limit" -o "$work/body" -D "$work/headers" \
    -w '%{http_code}' -X "$method" "$@" "$base$path" 2>"$work/curl-error")
  [[ -n $status ]] || status=000
  body=$(cat "$work/body")
  [[ $status == 000 ]] && body="no answer: $(cat "$work/curl-error")"
  headers=$(tr -d '\r' <"$work/headers")
}
keyed() { api "$@" -H "Authorization: Bearer $key"; }
json_post() { keyed POST "$1" -H 'Content-Type: application/json' --data-binary "$2" "${@:3}"; }
sell() { json_post /api/sale "$1" --max-time "$sale_limit" "${@:2}"; }
# From this PC's own browser or tray: no key, Host localhost.
local_get() { api GET "$1" -H "Host: localhost:$port" "${@:2}"; }

# wait_for LIMIT COMMAND...: true once COMMAND succeeds within LIMIT seconds.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  while ! "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
answers_health() {
  keyed GET /api/health
  [[ $status == 200 ]]
}
nothing_answers() {
  [[ $(curl -s --noproxy '*' --max-time 5 -o /dev/null -w '%{http_code}' "$base/api/health") == 000 ]]
}

# ---- The simulator's files ----

file_holds() { jq -e "$2" "$1" >/dev/null 2>&1; }
write_scenario() {
  echo "$1" >"$scenario.new" && mv -f "$scenario.new" "$scenario"
}
journal_size() { if [[ -f $journal ]]; then wc -l <"$journal"; else echo 0; fi; }
# The journal's calls after line MARK, as one JSON array; a line cut short by
# a kill is left out.
calls_since() { tail -n +"$(($1 + 1))" "$journal" 2>/dev/null | jq -R 'fromjson? // empty' | jq -s -c .; }
# calls_since_hold MARK FILTER: FILTER holds on those calls.
calls_since_hold() { calls_since "$1" | jq -e "$2" >/dev/null; }
# check_journal WHAT MARK FILTER [SHOWN]: FILTER comes to hold on the calls
# after MARK; else SHOWN (a jq filter of them) tells what was called.
check_journal() {
  local what=$1 mark=$2 filter=$3 shown=${4:-'[.[] | [.proc, .result]]'}
  if wait_for "$wait_limit" calls_since_hold "$mark" "$filter"; then
    pass "$what"
  else
    fail "$what" "$(short "calls: $(calls_since "$mark" | jq -c "$shown")")"
  fi
}
# The printout's slips, each with its kind and receipt number.
slips() {
  jq -R -s -c '
    reduce (split("\n")[]) as $line ({open: false, list: []};
      if ($line | test("^=+$")) then
        if .open then .open = false else .open = true | .list += [""] end
      elif .open then .list[(.list | length) - 1] += $line + "\n"
      else . end)
    | [.list[] | {text: .,
                  kind: (if test("X RAPORU") then "x" elif test("Z RAPORU") then "z"
                         elif test("FIS IPTAL EDILDI") then "cancelled" else "receipt" end),
                  no: ((capture("(^|\n)FIS NO: (?<n>[0-9]+)").n | tonumber)? // null)}]' "$printout" 2>/dev/null \
    || echo '[]'
}
# slips_hold FILTER [jq options...]: FILTER holds on the printout's slips.
slips_hold() { slips | jq -e "${@:2}" "$1" >/dev/null; }
# jq: whether a slip holds every line of $lines (regular expressions, whole lines).
shows='def shows($lines): . as $slip | all($lines[]; . as $l | $slip.text | test("(^|\n)" + $l + "\n"));'

# ---- The run ----

say "$(basename "$wine") $("$wine" --version 2>/dev/null), port $port, program folder $folder"
rm -rf "$folder"
mkdir -p "$folder"
cp "$build/velmo-zel4-sidecar.exe" "$build/velmoext.dll" "$folder/" || exit 2
write_scenario '{}'
if ! nothing_answers; then
  fail "port $port is free" "something already answers there"
  finish
fi
start_program
if ! wait_for "$start_limit" answers_health; then
  fail "the program answers /api/health within ${start_limit}s" "status $status: $body"
  finish
fi

# 1. The key and the version.
expect "/api/health answers 200 with the key, the simulator loaded from the program's folder" 200 \
  '.status == "ok" and .paired == false and .dll_loaded == true and .dll_version == "VelmoExt Simulator"
   and (.dll_path | ascii_downcase) == ($path | ascii_downcase)' --arg path "$(winpath "$folder/velmoext.dll")"
api GET /api/health
expect "/api/health answers 401 without a key" 401 '. == {error: "unauthorized"}'
api GET /api/health -H "Authorization: Bearer wrong-$key"
expect "/api/health answers 401 with a wrong key" 401 '. == {error: "unauthorized"}'
keyed GET /api/version
expect "/api/version gives version ${version:-(unknown)} and the simulator's" 200 \
  '$v != "" and . == {sidecar: $v, dll: "VelmoExt Simulator"}' --arg v "$version"

# 2. Pairing.
sections='[{"section":1,"name":"GIDA","rate":1},{"section":2,"name":"GENEL","rate":20},
           {"section":3,"name":"KITAP","rate":10}]'
mark=$(journal_size)
json_post /api/pair '{"serial":"VLM000000001","listen_addr":"127.0.0.1"}' --max-time "$sale_limit"
expect "POST /api/pair pairs with VLM000000001 and reads its three sections" 200 \
  '. == {success: true, serial_number: "VLM000000001", sections: $s}' --argjson s "$sections"
check_journal "the driver dialled the register with that serial at 127.0.0.1" "$mark" \
  'any(.[]; .proc == "initialize" and .result == 0 and .args.serial == "VLM000000001"
             and .args.listen_addr == "127.0.0.1")'
keyed GET /api/pair/status
expect "/api/pair/status is paired with VLM000000001" 200 \
  '. == {application_no: 1, dll_loaded: true, paired: true, serial: "VLM000000001"}'
keyed GET /api/sections
expect "/api/sections gives the simulator's GIDA 1 %, GENEL 20 %, KITAP 10 %" 200 \
  '. == {sections: $s}' --argjson s "$sections"
check "the pairing file is data/sidecar.db in the program's folder" "$(ls -la "$folder" "$folder/data" 2>&1)" \
  test -s "$folder/data/sidecar.db"

# 3. A sale of two lines paid in cash and by card. By hand, from the
# simulator's rules (prices include VAT; a line's VAT is amount x rate /
# (100 + rate), rounded to the kurus): EKMEK 2 x 12,50 = 25,00 at 1 % holds
# 0,2475 -> 0,25; DETERJAN 89,99 less 10 % (8,999 -> 9,00) = 80,99 at 20 %
# holds 13,4983 -> 13,50. Total 105,99, VAT 13,75; 50,00 in cash, the last
# payment takes the rest: 55,99 by card; nothing is left to pay.
sale_body='{"reference_id": "E2E-SALE-1", "cashier_name": "Ayse",
  "items": [{"name": "EKMEK", "price": 12.50, "qty": 2, "vat": 1},
            {"name": "DETERJAN", "price": 89.99, "qty": 1, "vat": 20, "discount_rate": 10}],
  "payments": [{"type": "cash", "amount": 50}, {"type": "kredi_karti", "amount": 55.99}]}'
mark=$(journal_size)
sell "$sale_body"
expect "the sale answers 200, receipt 1, with the exact totals" 200 \
  '.success == true and .receipt_no == 1 and .z_no == 1 and .eru_no == 1
   and .totals == {total_amount: 105.99, total_vat: 13.75, amount_to_pay: 0, cash_payment_amount: 50,
                   credit_card_payment_amount: 55.99, item_count: 2}'
expect "the sale's VAT is 0,25 of 25,00 at 1 % and 13,50 of 80,99 at 20 %" 200 \
  '.vat == [{rate: 1, amount: 0.25, gross: 25}, {rate: 20, amount: 13.5, gross: 80.99}]'
check_journal "the register took the lines in sections 1 and 2 and 50,00 in cash, the rest by card" "$mark" \
  '[.[] | select(.proc == "add_sale_item" and .result == 0) | .args
         | {name, unit_price, multiplier, discount_rate, discount_amount, section}]
     == [{name: "EKMEK", unit_price: 1250, multiplier: 2000, discount_rate: 0, discount_amount: 0, section: 1},
         {name: "DETERJAN", unit_price: 8999, multiplier: 1000, discount_rate: -10, discount_amount: 0, section: 2}]
   and [.[] | select(.proc == "add_payment" and .result == 0) | .args] == [{type: 1, amount: 5000}]
   and [.[] | select(.proc == "end_sale" and .result == 0) | .args] == [{type: 0}]' \
  '[.[] | select(.proc | test("add_sale_item|add_payment|end_sale")) | {proc, args, result}]'
receipt_lines='["SICIL NO: VLM000000001", "FIS NO: 0001 +Z NO: 0001", "KASIYER: Ayse",
  "EKMEK %1 +[*]25,00", "  2 X 12,50", "DETERJAN %20 +[*]89,99", "  INDIRIM %10 +-9,00",
  "TOPKDV +[*]13,75", "TOPLAM +[*]105,99", "KDV %1  TUTAR 25,00 +KDV 0,25", "KDV %20  TUTAR 80,99 +KDV 13,50",
  "NAKIT +[*]50,00", "KREDI KARTI +[*]55,99", "URUN ADEDI: 2 +ERU NO: 0001"]'
check "the printout holds that receipt alone: number 1, its lines, totals, VAT and payments" "$(cat "$printout" 2>&1)" \
  slips_hold "$shows"' length == 1 and (.[0] | .kind == "receipt" and .no == 1 and shows($lines))' \
  --argjson lines "$receipt_lines"

# 4. A keyed sale whose program is killed while the card terminal waits,
# then retried with the same key after a restart. The terminal never answers
# before the kill, so nothing of the sale has printed: the restarted program
# must cancel the sale the register kept and sell it once more.
keyed_body='{"reference_id": "E2E-KEYED-1",
  "items": [{"name": "SUT", "price": 17.25, "qty": 2, "vat": 10}],
  "payments": [{"type": "kredi_karti", "amount": 34.50}]}'
idempotency_key=e2e-$$-killed
write_scenario '{"card": {"polls": 100000000}}'
mark=$(journal_size)
curl -s --noproxy '*' --max-time "$sale_limit" -o "$work/killed-answer" -w '%{http_code}' \
  -H "Authorization: Bearer $key" -H "Idempotency-Key: $idempotency_key" -H 'Content-Type: application/json' \
  --data-binary "$keyed_body" "$base/api/sale" >"$work/killed-status" 2>/dev/null &
pending_curl=$!
check_journal "the keyed sale opened on the register and waits for the card terminal" "$mark" \
  'any(.[]; .proc == "start_sale" and .result == 0)
   and (map(.proc) | index("end_sale")) as $closed
   | $closed != null and (.[$closed + 1:] | any(.[]; .proc == "ecr_sale_state"))'
if kill_program; then pass "kill -9 ends the program mid-sale"; else fail "kill -9 ends the program mid-sale" "still running"; fi
wait "$pending_curl" 2>/dev/null
pending_curl=
check "the killed sale's request got no answer" \
  "status $(cat "$work/killed-status" 2>&1): $(cat "$work/killed-answer" 2>/dev/null)" \
  test "$(cat "$work/killed-status")" = 000
check "the register kept the sale open across the kill" "$(jq -c '.sale | {ecr_state, sale_state}' "$state_file" 2>&1)" \
  file_holds "$state_file" '.sale.ecr_state == 5 and .sale.sale_state == 6'

write_scenario '{}'
restart_mark=$(journal_size)
start_program
# Posts the keyed sale until a final answer: no answer (still starting), 409,
# 503 and a retryable 502 are tried again.
sell_until_final() {
  local deadline=$((SECONDS + retry_limit))
  while :; do
    sell "$keyed_body" -H "Idempotency-Key: $idempotency_key"
    case $status in
      000 | 409 | 503) ;;
      502) jq -e '.retryable == true' >/dev/null 2>&1 <<<"$body" || return 0 ;;
      *) return 0 ;;
    esac
    ((SECONDS < deadline)) || return 0
    sleep 0.2
  done
}
sell_until_final
retry_body=$body
receipt_no=$(jq '.receipt_no // 0' <<<"$body" 2>/dev/null || echo 0)
expect "the retry after the restart answers 200, receipt 2, with the keyed sale's exact totals" 200 \
  '.success == true and .receipt_no == 2
   and .totals == {total_amount: 34.5, total_vat: 3.14, amount_to_pay: 0, cash_payment_amount: 0,
                   credit_card_payment_amount: 34.5, item_count: 1}
   and .vat == [{rate: 10, amount: 3.14, gross: 34.5}]'
check "exactly one receipt of the keyed sale is printed, the one the retry names" \
  "$(slips | jq -c '[.[] | {kind, no, lines: (.text | split("\n") | map(select(test("SUT|TOPLAM"))))}]')" \
  slips_hold "$shows"' [.[] | select(.kind == "receipt" and shows(["SUT %10 +[*]34,50"]))]
    | length == 1 and (.[0] | .no == $no and shows(["  2 X 17,25", "TOPLAM +[*]34,50", "KREDI KARTI +[*]34,50"]))' \
  --argjson no "$receipt_no"
check_journal "the kept sale was cancelled and the keyed sale sold once after the restart" "$restart_mark" \
  '[.[] | select(.result == 0 and (.proc == "cancel_sale" or .proc == "start_sale")) | .proc]
     == ["cancel_sale", "start_sale"]'
check "the printout holds the first sale, the keyed sale cancelled, and its receipt, nothing more" \
  "$(slips | jq -c '[.[] | [.kind, .no]]')" \
  slips_hold 'map([.kind, .no]) == [["receipt", 1], ["cancelled", 2], ["receipt", 2]]'
mark=$(journal_size)
sell "$keyed_body" -H "Idempotency-Key: $idempotency_key"
replayed() {
  [[ $status == 200 && $body == "$retry_body" ]] && grep -qix 'Idempotent-Replayed: true' <<<"$headers"
}
check "a second retry is replayed: Idempotent-Replayed: true, the same receipt $receipt_no" \
  "status $status, $(grep -i '^idempotent' <<<"$headers" || echo 'no Idempotent-Replayed'): $body" replayed
check_journal "the replay did not touch the register" "$mark" \
  'all(.[]; .proc != "start_sale" and .proc != "current_slip_no" and .proc != "receipt_data")'
keyed GET /api/state
expect "no sale is left open: /api/state is idle" 200 '.ecr_state == 1 and .sale_state == 0 and .error == 0'
check "the register's memory holds no open sale" "$(jq -c .sale "$state_file" 2>&1)" \
  file_holds "$state_file" '.sale == null'

# 5. An X report of the day: the two receipts and the cancelled sale.
slips_before=$(slips | jq length)
keyed POST /api/x-report --max-time "$sale_limit"
expect "POST /api/x-report answers 200" 200 '. == {report: "x-report", success: true}'
x_lines='["Z NO: 0001 +SON FIS NO: 0002", "FIS ADEDI +2", "IPTAL FIS ADEDI +1",
  "KDV %1  TUTAR 25,00 +KDV 0,25", "KDV %10  TUTAR 34,50 +KDV 3,14", "KDV %20  TUTAR 80,99 +KDV 13,50",
  "TOPKDV +[*]16,89", "TOPLAM +[*]140,49", "KREDI KARTI +[*]90,49", "NAKIT +[*]50,00", "ERU NO: 0002"]'
check "the printout gains one X report: 2 receipts, 1 cancelled, 140,49 by rate and payment" \
  "$(slips | jq -r '.[-1].text')" \
  slips_hold "$shows"' length == $before + 1 and (.[-1] | .kind == "x" and shows($lines))' \
  --argjson before "$slips_before" --argjson lines "$x_lines"

# 6. The keypad from this PC. Unlocked first: the program keeps the keys
# blocked by itself from the start, so only an unblock, and a block after
# it, can come from these requests.
mark=$(journal_size)
local_get /api/unlock
expect "GET /api/unlock from this PC without a key answers unlocked" 200 '. == {locked: false, success: true}'
check_journal "the register's keys were unblocked" "$mark" 'any(.[]; .proc == "unblock_ecr_keys" and .result == 0)'
keyed GET /api/state
expect "/api/state shows the keys free" 200 '.key_blocked == false'
mark=$(journal_size)
api GET /api/lock -H "Host: localhost:$port" -H 'Origin: http://shop.example'
refused_foreign_lock() {
  [[ $status == 401 ]] && calls_since_hold "$mark" 'all(.[]; .proc != "block_ecr_keys")'
}
check "a page of another origin may not lock without the key" "status $status: $body" refused_foreign_lock
local_get /api/lock
expect "GET /api/lock from this PC without a key answers locked" 200 '. == {locked: true, success: true}'
check_journal "the register's keys were blocked" "$mark" 'any(.[]; .proc == "block_ecr_keys" and .result == 0)'
keyed GET /api/state
expect "/api/state shows the keys blocked" 200 '.key_blocked == true'

# 7. The log page and the log file.
local_get /logs
log_page() {
  [[ $status == 200 ]] && grep -qi '^content-type: text/html' <<<"$headers" \
    && grep -q '<html' <<<"$body" && grep -qF 'EventSource("/logs/stream")' <<<"$body"
}
check "GET /logs from this PC without a key answers 200 with the live log page" \
  "status $status, $(grep -i '^content-type' <<<"$headers"): $body" log_page
api GET /logs -H "Host: localhost:$port" -H 'Sec-Fetch-Site: cross-site'
expect "GET /logs from a page of another site needs the key" 401 '. == {error: "unauthorized"}'
sale_logged() {
  grep -qF '[SALE] request items=2 payments=2 discounts=0 ref=E2E-SALE-1' "$log_file" \
    && grep -qE '\[SALE\] OK after [0-9.]+m?s: receipt=1 z=1 total=105\.99$' "$log_file"
}
check "the log file holds the sale's request and its receipt" "$(grep -F '[SALE]' "$log_file" 2>&1 | head -n 8)" \
  sale_logged

finish
