#!/usr/bin/env bash
# Runs a Windows program under wine64 in the booted test prefix, bounded in
# time. CMake uses it as the emulator of the win64 build, so ctest (and test
# discovery) start every Windows test program through here.
#
# Usage: scripts/wine-run.sh program.exe [arguments...]
#
# Environment: WINEPREFIX (default build/wine-prefix, made first when new),
# WINEDEBUG (default -all), VELMO_WINE_RUN_TIMEOUT in seconds (default 240).
#
# A program still running at the limit is reported with the test it was in
# and what each of its threads was blocked on, then ended with status 124.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
limit=${VELMO_WINE_RUN_TIMEOUT:-240}

bash "$root/scripts/wine-prefix.sh" "$WINEPREFIX" >&2 || exit 1

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
program=$1
shift

output=$(mktemp)
trap 'rm -f "$output"' EXIT

# Standard input is never the terminal's: a program reading it would wait.
"$wine" "$program" "$@" </dev/null > >(tee "$output") 2>&1 &
pid=$!

deadline=$((SECONDS + limit))
while kill -0 "$pid" 2>/dev/null; do
  if ((SECONDS >= deadline)); then
    {
      echo
      echo "wine-run: $(basename "$program") did not finish within ${limit}s under wine64 (prefix $WINEPREFIX)"
      last_test=$(grep -a '^\[ RUN      \]' "$output" | tail -n 1 | sed 's/^\[ RUN      \] //')
      if [[ -n $last_test ]]; then
        echo "wine-run: the last test started was $last_test"
      else
        echo "wine-run: no test had started yet"
      fi
      echo "wine-run: what its threads were blocked on (kernel wait channel):"
      ps -L -o tid=,stat=,wchan:32=,comm= -p "$pid" 2>/dev/null | sed 's/^/  /'
      echo "wine-run: other wine processes of this prefix:"
      ps -eo pid=,stat=,wchan:32=,args= | grep -E '[w]ine|\.exe' | grep -v "^ *$pid " | sed 's/^/  /'
    } >&2
    kill -KILL "$pid" 2>/dev/null
    "$wineserver" -k >/dev/null 2>&1
    wait "$pid" 2>/dev/null
    exit 124
  fi
  sleep 0.2
done
wait "$pid"
