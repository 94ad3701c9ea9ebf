#!/usr/bin/env bash
# Looks at the hosted tray icon as a person would: starts the 64-bit build's
# `tray` under wine64 (the test guest: the 32-bit build's, under WoW64) on a
# virtual X display, finds the icon in wine's
# notification area, waits until it shows the program's own picture, clicks
# it and waits until its menu has opened, keeping a screenshot of each.
#
# Usage: scripts/test-tray-screenshot.sh   (after the win64 build)
# Environment, all optional (the test guest sets them): VELMO_WINE (the wine
# loader), VELMO_TRAY_PROGRAM_FOLDER (the build folder with the program and
# the simulator), VELMO_TRAY_PREFIX (a booted prefix), VELMO_TRAY_ARTIFACTS,
# VELMO_TRAY_PORT, VELMO_TRAY_WINDOW_WAIT (seconds for the icon to appear).
#
# Leaves build/artifacts/tray-icon.png (the icon shown), tray-menu.png (its
# menu open) and tray-screenshot.txt (what was found, where, and the checks).
# Exit status: 0 when both checks pass; 1 when the program or the display
# could not start, no notification area appeared (nothing was checked then:
# the report says what was seen instead), or a check failed.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
program_folder=${VELMO_TRAY_PROGRAM_FOLDER:-$root/build/win64}
exe=$program_folder/velmo-zel4-sidecar.exe
sim=$program_folder/velmoext.dll
artifacts=${VELMO_TRAY_ARTIFACTS:-$root/build/artifacts}
report=$artifacts/tray-screenshot.txt
limit=${VELMO_TRAY_SHOT_TIMEOUT:-90}

for tool in Xvfb xdotool import convert compare; do
  command -v "$tool" >/dev/null || { echo "tray-screenshot: $tool missing; run scripts/install-deps.sh" >&2; exit 1; }
done
for file in "$exe" "$sim"; do
  [[ -f $file ]] || { echo "tray-screenshot: $file missing; build the win64 preset first" >&2; exit 1; }
done

mkdir -p "$artifacts"
rm -f "$artifacts"/tray-icon.png "$artifacts"/tray-menu.png
: >"$report"
say() { echo "tray-screenshot: $*" | tee -a "$report"; }

export WINEPREFIX=${VELMO_TRAY_PREFIX:-$root/build/wine-prefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
[[ -n ${VELMO_TRAY_PREFIX:-} ]] || bash scripts/wine-prefix.sh "$WINEPREFIX" || exit 1
wine=${VELMO_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

# The program in a folder of its own with the simulator beside it, so its log
# and pairing file stay out of the build tree.
work=$(mktemp -d)
cp "$exe" "$sim" "$work/"
port=${VELMO_TRAY_PORT:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}

display=""
for n in $(seq 91 120); do
  [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
  display=:$n
  break
done
[[ -n $display ]] || { say "no free X display number"; exit 1; }

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  # Only this script's prefix: other wine programs of the test prefix are
  # not running now (the test suite has finished).
  WINEPREFIX=$WINEPREFIX "$wineserver" -k >/dev/null 2>&1
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 1 50); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done
xdotool getdisplaygeometry >/dev/null 2>&1 || { say "Xvfb did not start on $display"; exit 1; }

say "starting $(basename "$exe") tray on $display (port $port)"
(cd "$work" && SIDECAR_PORT=$port VELMO_ZEL4_BRIDGE_API_KEY=screenshot \
  timeout -k 5 "$limit" "$wine" "$work/velmo-zel4-sidecar.exe" tray </dev/null >"$work/wine.out" 2>&1) &
pids+=($!)

# Wine puts notification icons into a small window of its own when the
# display has no tray of its own; the icon is the only thing in it.
tray=""
window_wait=${VELMO_TRAY_WINDOW_WAIT:-45}
deadline=$((SECONDS + window_wait))
while ((SECONDS < deadline)); do
  tray=$(xdotool search --onlyvisible --name "Wine System Tray" 2>/dev/null | head -n 1)
  [[ -n $tray ]] && break
  sleep 0.5
done

windows() {
  for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)"
    echo "  window $w \"$(xdotool getwindowname "$w" 2>/dev/null)\" ${WIDTH:-?}x${HEIGHT:-?}+${X:-?}+${Y:-?}"
  done
}

if [[ -z $tray ]]; then
  import -window root "$artifacts/tray-icon.png"
  say "no notification area window appeared within $window_wait s; the visible windows were:"
  windows | tee -a "$report"
  say "the program's log:"
  sed 's/^/  /' "$work/velmo-zel4-sidecar.log" 2>/dev/null | tail -n 20 | tee -a "$report"
  say "FAIL: no notification area appeared, so the icon could not be checked; screenshot of the whole display kept"
  exit 1
fi

eval "$(xdotool getwindowgeometry --shell "$tray")"
say "notification area: window $tray, ${WIDTH}x${HEIGHT} at +${X}+${Y}"
# Icons sit in square cells from the left; ours is the only one.
area="${HEIGHT}x${HEIGHT}+${X}+${Y}"
# Pixels of the icon cell near one of the picture's colours.
pixels_near() {
  convert "$1" -crop "$area" +repage -fuzz "$3" -fill '#00FF00' -opaque "$2" -fuzz 0 \
    -fill black +opaque '#00FF00' -fill white -opaque '#00FF00' -format '%[fx:round(mean*w*h)]' info:
}
# The icon shows first as Windows' default and becomes the program's picture
# once it is reduced to 32 x 32 (seconds under emulation): a navy register
# with amber keys.
picture_shown() {
  import -window root "$artifacts/tray-icon.png"
  navy=$(pixels_near "$artifacts/tray-icon.png" '#1F3A5F' 12%)
  amber=$(pixels_near "$artifacts/tray-icon.png" '#F2A541' 20%)
  ((navy >= 20 && amber >= 4))
}
# Nine rows of text: thousands of pixels change when the menu opens, a few
# hundred for a tooltip.
menu_shown() {
  import -window root "$artifacts/tray-menu.png"
  changed=$(compare -metric AE "$artifacts/tray-icon.png" "$artifacts/tray-menu.png" null: 2>&1 | cut -d' ' -f1)
  ((${changed%.*} >= 8000))
}
until_shown() {
  local deadline=$((SECONDS + window_wait))
  until "$1"; do
    ((SECONDS < deadline)) || return 1
    sleep 1
  done
}

status=0
if until_shown picture_shown; then
  say "ok: the icon area shows the program's picture ($navy navy and $amber amber pixels)"
else
  say "FAIL: the icon area never showed the program's picture ($navy navy and $amber amber pixels)"
  status=1
fi
xdotool mousemove --window "$tray" $((HEIGHT / 2)) $((HEIGHT / 2)) click 1
if until_shown menu_shown; then
  say "ok: the menu opened ($changed pixels changed)"
else
  say "FAIL: no menu opened on the click ($changed pixels changed)"
  status=1
fi
say "screenshots: $artifacts/tray-icon.png, $artifacts/tray-menu.png"
exit $status
