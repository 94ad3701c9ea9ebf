#!/usr/bin/env bash
# The Windows Installer package under wine, as a chain's IT installs it:
# a silent install with a key and a port, the service answering with that
# key, an upgrade to a newer package that keeps the .env and the pairing
# file, and a removal that takes the service and the tray's logon start and
# leaves the .env, the pairing file and the log. By default the package is
# built the way scripts/package.sh builds the shipped one, from the 64-bit
# build, and installed under wine64 in a scratch prefix; the test guest
# (tests/guest/suite.sh) hands it the shipped 32-bit packages instead, to
# install under WoW64. The simulator is put beside the installed program as
# the maker's library would be.
#
# Beside these: an upgrade started during a 30 s sale answers that sale with
# one receipt before the new version serves; an upgrade that fails after the
# new service started (a package built to fail) leaves the old version
# serving and the .env as it was; a key change through the package puts the
# new key in force; no installer log holds the key; the service's start and
# stop reach the Application log under the program's source.
#
# Usage: scripts/test-wine-msi.sh   (after the win64 build)
# Environment, all optional (the guest sets them):
#   VELMO_WINE                the wine loader (default wine64)
#   VELMO_MSI_PREFIX          a booted prefix to install into as it is
#   VELMO_MSI_FOLDER          a folder already holding
#                             velmo-zel4-sidecar-<version>.msi, -<version+1>.msi
#                             and -<version+2>-fails.msi (VELMO_MSI_FAIL_AFTER_INSTALL)
#   VELMO_MSI_SIMULATOR       the velmoext.dll put beside the installed program
#   VELMO_MSI_PROGRAM_FILES   the package's program files folder under C:\
#                             ("Program Files (x86)" for a 32-bit package on
#                             64-bit Windows)
#   VELMO_MSI_WORK, VELMO_MSI_PORT
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
work=${VELMO_MSI_WORK:-$root/build/msi-test}
wine=${VELMO_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
simulator=${VELMO_MSI_SIMULATOR:-$root/build/win64/velmoext.dll}
program_files=${VELMO_MSI_PROGRAM_FILES:-Program Files}

version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
IFS=. read -r major minor patch <<<"$version"
newer=$major.$minor.$((patch + 1))
failing=$major.$minor.$((patch + 2))
# Sales are stretched where everything runs slower (the emulated guest).
slow=${VELMO_TEST_SLOW:-1}

rm -rf "$work"
mkdir -p "$work"
if [[ -n ${VELMO_MSI_FOLDER:-} ]]; then
  cp "$VELMO_MSI_FOLDER/velmo-zel4-sidecar-$version.msi" "$VELMO_MSI_FOLDER/velmo-zel4-sidecar-$newer.msi" \
    "$VELMO_MSI_FOLDER/velmo-zel4-sidecar-$failing-fails.msi" "$work/"
else
  bash scripts/make-msi.sh build/win64 x64 "$work/velmo-zel4-sidecar-$version.msi"
  bash scripts/make-msi.sh build/win64 x64 "$work/velmo-zel4-sidecar-$newer.msi" "$newer"
  VELMO_MSI_FAIL_AFTER_INSTALL=1 bash scripts/make-msi.sh build/win64 x64 "$work/velmo-zel4-sidecar-$failing-fails.msi" \
    "$failing"
fi
if [[ -n ${VELMO_MSI_PREFIX:-} ]]; then
  prefix=$VELMO_MSI_PREFIX
else
  prefix=$root/build/wine-msi-prefix
  rm -rf "$prefix" "$prefix.lock"
  bash scripts/wine-prefix.sh "$prefix"
fi

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine keeps no Application log: its entries are lines of wine's own
# "eventlog" channel, which the session's services (and so the sidecar's
# service) inherit and write to the session's log.
wine_session_log=$work/wine-session.txt
export VELMO_WINE_SESSION_LOG=$wine_session_log VELMO_WINE_SESSION_DEBUG=-all,trace+eventlog,err+eventlog
unset DISPLAY WAYLAND_DISPLAY
checks_tag=test-wine-msi
# shellcheck source=scripts/wine-checks.sh
source "$root/scripts/wine-checks.sh"
keep_wine_session "$work"

folder=$prefix/drive_c/$program_files/Velmo\ ZEL4\ Sidecar
windows_folder="C:\\$program_files\\Velmo ZEL4 Sidecar"
# The simulator's scenario and journal live apart: the program's own steps
# lock only a folder that holds the program alone.
simulator_folder=$prefix/drive_c/velmo-simulator
windows_simulator_folder='C:\velmo-simulator'
port=${VELMO_MSI_PORT:-$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}
key=msi-test-key-of-the-shop
new_key=msi-test-key-rotated-now

msiexec() {
  local log=$1
  shift
  "$wine" msiexec "$@" /l*v "$(winepath_of "$work/$log")" </dev/null >/dev/null 2>&1
}
service_gone() { [[ -z $(service_key) ]]; }
logon_start_gone() { [[ -z $(run_value) ]]; }
run_value() { reg_query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' /v DozarAdi4SidecarTray; }
service_key() { reg_query 'HKLM\SYSTEM\CurrentControlSet\Services\DozarAdi4Sidecar'; }
event_source_key() { reg_query 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Velmo ZEL4 Sidecar'; }
event_source_gone() { [[ -z $(event_source_key) ]]; }
program() { "$wine" "$folder/velmo-zel4-sidecar.exe" "$@" </dev/null >/dev/null 2>&1; }
fails() { ! "$@"; }
# Each file the installed README.txt lists is there, but those it says only
# the zip package holds.
readme_lists_what_is_installed() {
  local name missing=0
  while read -r name; do
    [[ -e "$folder/${name%\\}" ]] || { echo "README.txt lists $name, which is not installed"; missing=1; }
  done < <(tr -d '\r' <"$folder/README.txt" | awk '/^What is in this folder/ {f = 1; next} f && /^[A-Z]/ {exit}
    f && /^  [^ ]/ && !/zip package only/ {print $1}')
  ((missing == 0))
}
# Lines of an installer log that hold the key, but for wine's own dump of
# the properties, which does not honour MsiHiddenProperties.
key_lines() {
  iconv -f UTF-16LE -t UTF-8 "$work/$1" 2>/dev/null | tr -d '\r' | grep -aF -e "$key" -e "$new_key" |
    grep -avE '^Property\(S\): API_KEY = ' || true
}
# The simulator's settings for the service, from the .env (the service has
# the system's environment only), and a restart to read them.
slow_sales_on() {
  mkdir -p "$simulator_folder"
  printf 'VELMOSIM_SCENARIO=%s\\scenario.json\r\nVELMOSIM_JOURNAL=%s\\journal.jsonl\r\n' \
    "$windows_simulator_folder" "$windows_simulator_folder" >>"$folder/.env"
  printf '{"latency_ms": {"end_sale": %d}}' $((30000 * slow)) >"$simulator_folder/scenario.json"
  program stop && program start && serves_with "$port" "$key"
}
sale_under_way() {
  rm -f "$simulator_folder/journal.jsonl"
  curl -s --max-time $((200 * slow)) -H "Authorization: Bearer $key" -H 'Content-Type: application/json' \
    -X POST "http://127.0.0.1:$port/api/sale" \
    -d '{"reference_id":"msi-upgrade-1","items":[{"name":"EKMEK","price":12.5,"qty":1,"vat":1}],"payments":[{"type":"cash","amount":12.5}]}' \
    >"$work/sale-answer.json" 2>/dev/null &
  sale=$!
  local tries=0
  while ((tries++ < 300)); do
    grep -q '"add_sale_item"' "$simulator_folder/journal.jsonl" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}
show_logs() {
  echo "--- the program's log ---"
  cat "$folder/velmo-zel4-sidecar.log" 2>/dev/null || echo "(none)"
  for log in "$work"/*.log; do
    echo "--- $(basename "$log"): custom actions and errors ---"
    iconv -f UTF-16LE -t UTF-8 "$log" 2>/dev/null | tr -d '\r' | grep -aE "CustomAction|Error|error|returned" | head -40 || true
  done
  echo "--- the wine session's event log lines and errors ---"
  grep -aE "eventlog|err:" "$wine_session_log" | tail -40 || true
}

echo "test-wine-msi: installing version $version silently with API_KEY and SIDECAR_PORT=$port"
check "msiexec /i exits 0" msiexec install.log /i "$(winepath_of "$work/velmo-zel4-sidecar-$version.msi")" /qn \
  API_KEY=$key SIDECAR_PORT=$port
check "the program is in Program Files" test -f "$folder/velmo-zel4-sidecar.exe"
check "README.txt and .env.example are beside it" test -f "$folder/README.txt" -a -f "$folder/.env.example"
check "the installed README.txt lists only what is installed" readme_lists_what_is_installed
check ".env holds the key" grep -qx $'VELMO_ZEL4_BRIDGE_API_KEY='"$key"$'\r' "$folder/.env"
check ".env holds the port" grep -qx $'SIDECAR_PORT='"$port"$'\r' "$folder/.env"
cp "$simulator" "$folder/"
check "the service answers with the key" serves_with "$port" "$key"
check "the service refuses another key" test "$(status_of -H 'Authorization: Bearer other' "http://127.0.0.1:$port/api/health")" = 401
check "the service is registered for the installed program" \
  grep -qF "\"$windows_folder\\velmo-zel4-sidecar.exe\"" <<<"$(service_key)"
check "the service starts at boot" grep -qE 'Start\s+REG_DWORD\s+0x2' <<<"$(service_key)"
check "the tray starts at every logon" grep -qF "\"$windows_folder\\velmo-zel4-sidecar.exe\" tray" <<<"$(run_value)"
paired=$(curl -s --max-time 60 -H "Authorization: Bearer $key" -X POST "http://127.0.0.1:$port/api/pair" \
  -d '{"serial":"VLM000000001","listen_addr":"127.0.0.1"}' || true)
check "the installed service pairs" grep -q '"success":true' <<<"$paired"
check "the pairing file is kept in the program's folder" test -f "$folder/data/sidecar.db"

check "the service's errors are recorded at boot (error control normal)" \
  grep -qE 'ErrorControl\s+REG_DWORD\s+0x1' <<<"$(service_key)"
check "the Application log's source names the installed program" \
  grep -qF "$windows_folder\velmo-zel4-sidecar.exe" <<<"$(event_source_key)"
check "no installer log holds the key (install)" test -z "$(key_lines install.log)"

echo "test-wine-msi: upgrading to version $newer while a sale holds the register for $((30 * slow)) s"
check "the service takes the simulator's settings from the .env" slow_sales_on
check "a sale is under way" sale_under_way
sleep $((3 * slow))
check "msiexec /i of the newer package exits 0" msiexec upgrade.log /i \
  "$(winepath_of "$work/velmo-zel4-sidecar-$newer.msi")" /qn
wait "$sale" || true
check "the sale under way was answered 200 before the upgrade replaced the program" \
  grep -q '"success":true' "$work/sale-answer.json"
check "the register printed that sale once" test "$(grep -c '"proc":"end_sale"' "$simulator_folder/journal.jsonl")" = 1
check "the service stopped for the upgrade only after answering" \
  grep -qF "[SHUTDOWN] no register operation runs; stopping" "$folder/velmo-zel4-sidecar.log"
check "the upgrade kept the key" serves_with "$port" "$key"
check "the upgrade kept the .env whole" grep -qx $'SIDECAR_PORT='"$port"$'\r' "$folder/.env"
pair_status=$(curl -s --max-time 10 -H "Authorization: Bearer $key" "http://127.0.0.1:$port/api/pair/status" || true)
check "the upgrade kept the pairing" grep -q '"paired":true' <<<"$pair_status"
check "one product is installed, the newer" grep -qF "DisplayVersion    REG_SZ    $newer" \
  <<<"$(reg_query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s)"
check "the tray still starts at every logon" grep -qF 'DozarAdi4SidecarTray' <<<"$(run_value)"

check "no installer log holds the key (upgrade)" test -z "$(key_lines upgrade.log)"
check "the Application log got the service's stop" grep -qF 'ReportEventW L"The service stopped"' "$wine_session_log"
check "the Application log got the service's start" \
  grep -qE 'ReportEventW L"Velmo ZEL4 Sidecar v[0-9.]+: the service started"' "$wine_session_log"

echo "test-wine-msi: an upgrade that fails after its service started"
cp "$folder/.env" "$work/env-before-failed-upgrade"
check "msiexec /i of the failing package fails" \
  fails msiexec failed-upgrade.log /i "$(winepath_of "$work/velmo-zel4-sidecar-$failing-fails.msi")" /qn
check "the old version's service serves again" serves_with "$port" "$key"
check "the .env is as it was" cmp -s "$folder/.env" "$work/env-before-failed-upgrade"
check "nothing kept aside stays behind" test ! -e "$folder/.env.previous"
check "the old version stays the installed one" grep -qF "DisplayVersion    REG_SZ    $newer" \
  <<<"$(reg_query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s)"

echo "test-wine-msi: a key change through the package"
check "msiexec /i with API_KEY over the installed product exits 0" msiexec key-change.log /i \
  "$(winepath_of "$work/velmo-zel4-sidecar-$newer.msi")" /qn API_KEY=$new_key
check "the new key is in force" serves_with "$port" "$new_key"
check "the old key is refused" test "$(status_of -H "Authorization: Bearer $key" "http://127.0.0.1:$port/api/health")" = 401
check "no installer log holds the key (key change)" test -z "$(key_lines key-change.log)"
key=$new_key
cp "$folder/.env" "$work/env-before-bad-port"
check "msiexec /i with a port out of range fails" \
  fails msiexec bad-port.log /i "$(winepath_of "$work/velmo-zel4-sidecar-$newer.msi")" /qn SIDECAR_PORT=99999
check "after the refused change the service serves as before" serves_with "$port" "$key"
check "after the refused change the .env is as it was" cmp -s "$folder/.env" "$work/env-before-bad-port"
check "after the refused change the product stays installed" grep -qF "DisplayVersion    REG_SZ    $newer" \
  <<<"$(reg_query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s)"

echo "test-wine-msi: a repair"
check "msiexec /i with REINSTALL=ALL exits 0" msiexec repair.log /i \
  "$(winepath_of "$work/velmo-zel4-sidecar-$newer.msi")" /qn REINSTALL=ALL REINSTALLMODE=vomus
check "the repaired service serves with the key" serves_with "$port" "$key"
check "no installer log holds the key (repair)" test -z "$(key_lines repair.log)"

echo "test-wine-msi: removing it"
check "msiexec /x exits 0" msiexec remove.log /x "$(winepath_of "$work/velmo-zel4-sidecar-$newer.msi")" /qn
check "the service is gone" eventually service_gone
check "the tray's logon start is gone" eventually logon_start_gone
check "the Application log's source is gone" eventually event_source_gone
check "nothing answers on the port" test "$(status_of "http://127.0.0.1:$port/api/health")" = 000
check "the program is gone" eventually test ! -e "$folder/velmo-zel4-sidecar.exe"
check "the .env stays" grep -qx $'VELMO_ZEL4_BRIDGE_API_KEY='"$new_key"$'\r' "$folder/.env"
check "the pairing file stays" test -f "$folder/data/sidecar.db"
check "the log stays" test -f "$folder/velmo-zel4-sidecar.log"

if ((checks_failed > 0)); then
  show_logs
  echo "test-wine-msi: $checks_failed check(s) failed" >&2
  exit 1
fi
echo "test-wine-msi: all checks passed"
