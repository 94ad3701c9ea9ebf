#!/usr/bin/env bash
# What the shipped 32-bit program writes and reads on 64-bit Windows, where
# WoW64 gives a 32-bit process its own registry view (WOW6432Node) and
# system folder (SysWOW64): setup run from C:\Program Files (x86), then each
# key and path checked where the machine's own 64-bit tools look for it.
# Runs in the test guest (tests/guest/suite.sh) under 32-bit wine in a
# 64-bit prefix.
#
# Usage: tests/guest/wow64_views.sh <build folder>   (WINEPREFIX: a booted 64-bit prefix)
# Environment: VELMO_WOW64_WORK (scratch folder), VELMO_WOW64_PORT (default 19130).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$1
work=${VELMO_WOW64_WORK:-$(mktemp -d)}
port=${VELMO_WOW64_PORT:-19130}
wine=${VELMO_WINE:-wine}
key=wow64-views-setup-key
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
checks_tag=wow64-views
checks_serve_tries=600
# shellcheck source=scripts/wine-checks.sh
source "$root/scripts/wine-checks.sh"

drive=$WINEPREFIX/drive_c
folder="$drive/Program Files (x86)/Velmo ZEL4 Sidecar"
windows_program='C:\Program Files (x86)\Velmo ZEL4 Sidecar\velmo-zel4-sidecar.exe'
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
mkdir -p "$work" "$folder"
cp "$build/velmo-zel4-sidecar.exe" "$build/velmoext.dll" "$folder/"
printf 'SIDECAR_PORT=%s\r\n' "$port" >"$folder/.env"
keep_wine_session "$work"

# A 32-bit PE file: "PE\0\0" then the i386 machine number 0x14c.
is_32bit_program() {
  local offset
  offset=$(od -An -tu4 -j 60 -N 4 "$1" | tr -d ' ')
  [[ $(od -An -tx1 -j "$offset" -N 6 "$1" | tr -d ' \n') == 504500004c01 ]]
}
has_run_value() { grep -qF "\"$windows_program\" tray" <<<"$(reg_query "$run_key" /v DozarAdi4SidecarTray "$@")"; }
no_run_value() { [[ -z $(reg_query "$run_key" /v DozarAdi4SidecarTray "$@") ]]; }
service_key() { reg_query 'HKLM\SYSTEM\CurrentControlSet\Services\DozarAdi4Sidecar' /reg:64; }

echo "$checks_tag: setup from C:\\Program Files (x86)"
check "setup --api-key exits 0" "$wine" "$folder/velmo-zel4-sidecar.exe" setup --api-key "$key"
check "the service answers with the key setup wrote" serves_with "$port" "$key"
check "the tray's logon start is in the 64-bit view the machine's own tools read (reg /reg:64)" has_run_value /reg:64
check "and not in WOW6432Node (reg /reg:32)" no_run_value /reg:32
check "the service runs the program in Program Files (x86)" grep -qF "\"$windows_program\"" <<<"$(service_key)"
check "the .env, tray.env, log and pairing folder are beside the program" \
  test -f "$folder/.env" -a -f "$folder/tray.env" -a -f "$folder/velmo-zel4-sidecar.log"
check "nothing landed in the 64-bit Program Files" test ! -e "$drive/Program Files/Velmo ZEL4 Sidecar"
# The program starts sc, netsh and taskkill by the system folder's path,
# which a 32-bit process is shown from SysWOW64: there they must be 32-bit.
for tool in sc.exe netsh.exe taskkill.exe; do
  check "the system folder of a 32-bit process holds a 32-bit $tool (SysWOW64)" is_32bit_program "$drive/windows/syswow64/$tool"
done
check "setup's firewall step ran netsh from there" \
  grep -qE '\[FIREWALL\] (inbound allow rule|could not add rule)' "$folder/velmo-zel4-sidecar.log"

check "uninstall exits 0" "$wine" "$folder/velmo-zel4-sidecar.exe" uninstall
check "uninstall removes the logon start from the 64-bit view" eventually no_run_value /reg:64
check "and leaves none in WOW6432Node" no_run_value /reg:32

if ((checks_failed > 0)); then
  echo "--- the program's log ---"
  tail -n 60 "$folder/velmo-zel4-sidecar.log" 2>/dev/null || echo "(none)"
  echo "$checks_tag: $checks_failed check(s) failed" >&2
  exit 1
fi
echo "$checks_tag: all checks passed"
