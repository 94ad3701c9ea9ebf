#!/usr/bin/env bash
# Brings the sources every build compiles in from Debian's source packages:
#   cpp-httplib  from Debian 13 (trixie), with Debian's security fixes, for
#                every build, Linux included, split into a header and one
#                source file that is compiled once;
#   prometheus-cpp  its core library (the registry, the metric kinds and the
#                text exposition; not pull or push), from Debian 12
#                (bookworm), for every build;
#   SQLite       the amalgamation, for the Windows builds (with "windows").
# Only source entries are added to apt: no installed package changes.
# Nothing here is committed; the result lands in .deps/ (ignored by git).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/.deps"
mkdir -p "$deps"

httplib_version=0.18.7
httplib_suites=(trixie-security trixie)
prometheus_version=1.0.1
prometheus_suite=bookworm

need_root() {
  if [[ $(id -u) -ne 0 ]]; then
    echo "fetch-deps: $1 needs root; run scripts/install-deps.sh (or this script) as root" >&2
    exit 1
  fi
}

# Source entries for the machine's own release (SQLite) and for trixie
# (cpp-httplib), each added once.
ensure_deb_src() {
  local own=/etc/apt/sources.list.d/velmo-deb-src.sources
  local trixie=/etc/apt/sources.list.d/velmo-trixie-src.sources
  local changed=0
  if ! apt-get source --print-uris sqlite3 >/dev/null 2>&1; then
    need_root "adding a deb-src entry"
    echo "fetch-deps: adding a deb-src entry for this release"
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
      sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$own"
    else
      # The one-line lists the Debian installer writes; only those that exist.
      local lists=() list
      for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $list ]] && lists+=("$list")
      done
      ((${#lists[@]} > 0)) || { echo "fetch-deps: no apt source list found in /etc/apt" >&2; exit 1; }
      sed -n 's/^deb /deb-src /p' "${lists[@]}" | sort -u >/etc/apt/sources.list.d/velmo-deb-src.list
    fi
    changed=1
  fi
  if [[ ! -f "$trixie" ]]; then
    need_root "adding a deb-src entry"
    echo "fetch-deps: adding a deb-src entry for trixie (source packages only)"
    cat >"$trixie" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: trixie-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    changed=1
  fi
  if ((changed)); then apt-get update -qq; fi
}

fetch_httplib() {
  local stamp="$deps/httplib/VERSION"
  if [[ -f "$stamp" && $(cat "$stamp") == "$httplib_version"* && -f "$deps/httplib/httplib.cc" ]]; then return; fi
  ensure_deb_src
  local work="$deps/src-httplib"
  rm -rf "$work" && mkdir -p "$work"
  local suite got=""
  for suite in "${httplib_suites[@]}"; do
    if (cd "$work" && apt-get source -qq "cpp-httplib/$suite" >/dev/null 2>&1); then
      got=$suite
      break
    fi
  done
  [[ -n "$got" ]] || { echo "fetch-deps: cpp-httplib source not found in ${httplib_suites[*]}" >&2; exit 1; }
  local tree
  tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'cpp-httplib-*' | head -1)
  local version
  version=$(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$tree/httplib.h")
  [[ "$version" == "$httplib_version" ]] \
    || { echo "fetch-deps: cpp-httplib from $got is $version, expected $httplib_version" >&2; exit 1; }
  rm -rf "$deps/httplib" && mkdir -p "$deps/httplib"
  python3 "$tree/split.py" --out "$deps/httplib" >/dev/null
  dpkg-parsechangelog -l "$tree/debian/changelog" -S Version >"$stamp"
  rm -rf "$work"
  echo "fetch-deps: cpp-httplib $(cat "$stamp") from $got ready"
}

# Only the core's sources, headers and licence are kept; our build compiles
# them (cmake/prometheus_core.cmake) and makes the export header itself.
fetch_prometheus() {
  local stamp="$deps/prometheus-cpp/VERSION"
  if [[ -f "$stamp" && $(cat "$stamp") == "$prometheus_version"* && -f "$deps/prometheus-cpp/src/registry.cc" ]]; then
    return
  fi
  ensure_deb_src
  local work="$deps/src-prometheus"
  rm -rf "$work" && mkdir -p "$work"
  (cd "$work" && apt-get source -qq "prometheus-cpp/$prometheus_suite" >/dev/null 2>&1) \
    || { echo "fetch-deps: prometheus-cpp source not found in $prometheus_suite" >&2; exit 1; }
  local tree
  tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'prometheus-cpp-*' | head -1)
  local version
  version=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)
  [[ "$version" == "$prometheus_version"-* ]] \
    || { echo "fetch-deps: prometheus-cpp from $prometheus_suite is $version, expected $prometheus_version" >&2; exit 1; }
  rm -rf "$deps/prometheus-cpp" && mkdir -p "$deps/prometheus-cpp"
  cp -r "$tree/core/include" "$tree/core/src" "$tree/LICENSE" "$deps/prometheus-cpp/"
  echo "$version" >"$stamp"
  rm -rf "$work"
  echo "fetch-deps: prometheus-cpp $version core from $prometheus_suite ready"
}

fetch_sqlite() {
  if [[ -f "$deps/sqlite/sqlite3.c" ]]; then return; fi
  ensure_deb_src
  local work="$deps/src-sqlite"
  rm -rf "$work" && mkdir -p "$work"
  (cd "$work" && apt-get source -qq sqlite3 >/dev/null)
  local tree
  tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -1)
  echo "fetch-deps: generating the SQLite amalgamation"
  mkdir -p "$work/bld"
  (cd "$work/bld" && "$tree/configure" --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null)
  mkdir -p "$deps/sqlite"
  cp "$work/bld/sqlite3.c" "$work/bld/sqlite3.h" "$deps/sqlite/"
  rm -rf "$work"
  echo "fetch-deps: SQLite amalgamation ready"
}

fetch_httplib
fetch_prometheus
if [[ "${1:-}" == windows ]]; then fetch_sqlite; fi
