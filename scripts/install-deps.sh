#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build, run and test
# the sidecar on Linux, to cross-build it for Windows and to make and boot the
# test guest (scripts/guest-image.sh), and to check /metrics with Prometheus's
# own tools, then brings the HTTP and metrics libraries' sources
# (scripts/fetch-deps.sh). Safe to run again.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-dev
  nlohmann-json3-dev libsqlite3-dev libstb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  g++-multilib qemu-user
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  wine64 xvfb xdotool imagemagick
  dpkg-dev tcl python3
  wixl msitools
  curl file unzip binutils
  prometheus
  chromium
  qemu-system-x86 debootstrap busybox-static cpio kmod e2fsprogs
)

# The browser test drives Chromium from Node.js; a machine that already has
# Node.js and npm keeps its own.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all packages present"
  exec bash "$here/fetch-deps.sh"
fi

# Only installing needs root: a machine that has everything already can build
# and test as an ordinary user.
if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run this script as root to install them (apt-get needs it)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
exec bash "$here/fetch-deps.sh"
