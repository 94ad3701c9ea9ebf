#!/usr/bin/env bash
# Builds what goes to the shop PCs into build/package/: the zip (setup.bat
# and friends, cpack) and the Windows Installer package (wixl) of the shipped
# 32-bit program. Builds the win32 preset first when needed.
#
# Usage: scripts/package.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

bash scripts/fetch-deps.sh windows >/dev/null
cmake --preset win32 -DVELMO_WERROR=ON -DVELMO_BUILD_TESTS=OFF >/dev/null
cmake --build --preset win32 -j "$(nproc)" --target velmo-zel4-sidecar

mkdir -p build/package
(cd build/win32 && cpack -G ZIP >/dev/null)
cp "build/win32/velmo-zel4-sidecar-$version-win32.zip" build/package/
bash scripts/make-msi.sh build/win32 x86 "build/package/velmo-zel4-sidecar-$version-win32.msi"
ls -l build/package
