#!/usr/bin/env bash
# Brings the sources the Windows builds compile in: the single-header
# cpp-httplib and the SQLite amalgamation, both from Debian's source packages.
# Nothing here is committed; the result lands in .deps/ (ignored by git).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/.deps"
mkdir -p "$deps"

ensure_deb_src() {
  if apt-get source --print-uris cpp-httplib >/dev/null 2>&1; then
    return
  fi
  echo "fetch-windows-deps: adding a deb-src entry"
  local list=/etc/apt/sources.list.d/velmo-deb-src.list
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      > /etc/apt/sources.list.d/velmo-deb-src.sources
  else
    grep -h '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
      | sed 's/^deb /deb-src /' | sort -u > "$list"
  fi
  apt-get update -qq
}

fetch_httplib() {
  if [[ -f "$deps/httplib/httplib.h" ]]; then return; fi
  ensure_deb_src
  local work="$deps/src-httplib"
  rm -rf "$work" && mkdir -p "$work"
  (cd "$work" && apt-get source -qq cpp-httplib >/dev/null)
  local header
  header=$(find "$work" -maxdepth 2 -name httplib.h | head -1)
  [[ -n "$header" ]] || { echo "fetch-windows-deps: httplib.h not in source package" >&2; exit 1; }
  mkdir -p "$deps/httplib"
  cp "$header" "$deps/httplib/httplib.h"
  rm -rf "$work"
  echo "fetch-windows-deps: cpp-httplib ready"
}

fetch_sqlite() {
  if [[ -f "$deps/sqlite/sqlite3.c" ]]; then return; fi
  ensure_deb_src
  local work="$deps/src-sqlite"
  rm -rf "$work" && mkdir -p "$work"
  (cd "$work" && apt-get source -qq sqlite3 >/dev/null)
  local tree
  tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -1)
  echo "fetch-windows-deps: generating the SQLite amalgamation"
  mkdir -p "$work/bld"
  (cd "$work/bld" && "$tree/configure" --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null)
  mkdir -p "$deps/sqlite"
  cp "$work/bld/sqlite3.c" "$work/bld/sqlite3.h" "$deps/sqlite/"
  rm -rf "$work"
  echo "fetch-windows-deps: SQLite amalgamation ready"
}

fetch_httplib
fetch_sqlite
