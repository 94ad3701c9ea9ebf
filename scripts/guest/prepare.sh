#!/bin/bash
# Runs once in a new guest image, before it is kept: boots the two wine
# prefixes the tests start from, a 64-bit one (a 32-bit program there runs
# under WoW64, as on a shop's 64-bit Windows) and a 32-bit one. Booting a
# prefix under emulation takes minutes; each test run copies a booted one.
set -euo pipefail
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
boot_prefix() {
  local prefix=$1 arch=$2 started=$SECONDS
  echo "prepare: booting the $arch wine prefix $prefix"
  WINEPREFIX=$prefix WINEARCH=$arch timeout -k 10 900 wine wineboot --init
  WINEPREFIX=$prefix timeout -k 10 300 wineserver -w
  [[ -f $prefix/system.reg ]] || { echo "prepare: wineboot left no registry in $prefix" >&2; exit 1; }
  echo "prepare: $prefix ready after $((SECONDS - started)) s"
}
boot_prefix /opt/velmo-guest/prefix64 win64
boot_prefix /opt/velmo-guest/prefix32 win32
wine --version
sync
