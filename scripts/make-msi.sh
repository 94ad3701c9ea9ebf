#!/usr/bin/env bash
# Builds the Windows Installer package of one Windows build folder with wixl
# (msitools) from packaging/velmo-zel4-sidecar.wxs: the program, README.txt,
# .env.example and the licences, never the simulator.
#
# Usage: scripts/make-msi.sh <build folder> <x86|x64> <output .msi> [version]
#   version: the package's, default the project's (an upgrade needs a higher one)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$1 arch=$2 output=$3
version=${4:-$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")}
[[ $build = /* ]] || build=$PWD/$build
[[ $output = /* ]] || output=$PWD/$output

case $arch in
  x86) program_files=ProgramFilesFolder system=SystemFolder win64=no strip=i686-w64-mingw32-strip ;;
  x64) program_files=ProgramFiles64Folder system=System64Folder win64=yes strip=x86_64-w64-mingw32-strip ;;
  *) echo "make-msi: the architecture is x86 or x64, not $arch" >&2; exit 1 ;;
esac
for needed in "$build/velmo-zel4-sidecar.exe" "$build/package-texts/README.txt"; do
  [[ -f $needed ]] || { echo "make-msi: $needed is missing; build $build first" >&2; exit 1; }
done
command -v wixl >/dev/null || { echo "make-msi: wixl is missing; run scripts/install-deps.sh" >&2; exit 1; }

# wixl takes each file's Source relative to the folder it runs in.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp -r "$build/package-texts/." "$stage/"
cp "$build/velmo-zel4-sidecar.exe" "$stage/"
"$strip" "$stage/velmo-zel4-sidecar.exe"
mkdir -p "$(dirname "$output")"
# wixl warns on stderr about attributes it does not know; a failure is its exit status.
(cd "$stage" && wixl -a "$arch" -D Version="$version" -D ProgramFiles="$program_files" -D SystemFolder="$system" \
  -D Win64="$win64" \
  -o "$output" "$root/packaging/velmo-zel4-sidecar.wxs" 2>"$stage/wixl.log") \
  || { cat "$stage/wixl.log" >&2; exit 1; }
echo "make-msi: $output ($arch, version $version)"
