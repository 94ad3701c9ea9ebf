#!/usr/bin/env bash
# Builds the shipped 32-bit Windows program and its packages (zip and MSI) and
# runs the 64-bit Windows test executables, the service and the MSI under
# wine64. Needs scripts/install-deps.sh first.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
step() { printf '\n==== %s (%s) ====\n' "$*" "$(date +%T)"; }

bash scripts/fetch-deps.sh windows

step "win32 (shipped program): build"
bash scripts/build-win32.sh "$jobs"
exe=build/win32/velmo-zel4-sidecar.exe
file "$exe" | grep -q "PE32 executable (GUI) Intel 80386" \
  || { echo "win32: $exe is not a 32-bit GUI program" >&2; exit 1; }
# Static: only system libraries may be imported, so it runs with nothing but
# velmoext.dll beside it.
if i686-w64-mingw32-objdump -p "$exe" | grep -iE "DLL Name: (libstdc|libgcc|libwinpthread)"; then
  echo "win32: $exe depends on MinGW runtime libraries" >&2
  exit 1
fi

# Explorer's file properties show the version resource; its strings are UTF-16.
version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
i686-w64-mingw32-objdump -h "$exe" | grep -q " \.rsrc " \
  || { echo "win32: $exe has no resource section" >&2; exit 1; }
resource_texts=$(strings -el "$exe")
for text in "Velmo ZEL4 Sidecar" "$version"; do
  grep -qxF "$text" <<<"$resource_texts" \
    || { echo "win32: the version resource of $exe lacks \"$text\"" >&2; exit 1; }
done

step "win32: package for the shop PC"
(cd build/win32 && cpack -G ZIP >/dev/null)
zip=build/win32/velmo-zel4-sidecar-$version-win32.zip
listing=$(unzip -Z1 "$zip")
top=velmo-zel4-sidecar-$version-win32
expected="$top/.env.example
$top/README.txt
$top/licenses/cpp-httplib.txt
$top/licenses/nlohmann-json.txt
$top/licenses/prometheus-cpp.txt
$top/licenses/sqlite.txt
$top/licenses/stb.txt
$top/setup.bat
$top/uninstall.bat
$top/velmo-zel4-sidecar.exe"
if [[ "$(grep -v '/$' <<<"$listing" | LC_ALL=C sort)" != "$(LC_ALL=C sort <<<"$expected")" ]]; then
  printf 'win32: %s holds\n%s\nexpected\n%s\n' "$zip" "$listing" "$expected" >&2
  exit 1
fi
unzip -l "$zip"

step "win32: the Windows Installer package"
msi=build/package/velmo-zel4-sidecar-$version-win32.msi
bash scripts/make-msi.sh build/win32 x86 "$msi"
msiinfo tables "$msi"
# What the package does to the PC, table by table, and that it does it for
# the 32-bit program in the 32-bit Program Files folder.
# msiinfo writes a table's streams (the Binary table's program) into the
# folder it runs in: a scratch folder of its own.
tables=$(mkdir -p build/package/tables && cd build/package/tables &&
  for table in File Directory Registry ServiceControl CustomAction InstallExecuteSequence Upgrade Binary; do
    msiinfo export "$root/$msi" "$table"
  done | tr -d '\r')
printf '%s\n' "$tables"
# configure's action (the key on its command line) has the hide-target bit
# (0x2000) and nothing ends every copy of the program; the installer's steps
# run from the program the package carries; the older version goes last.
for row in "ProgramFilesFolder" "velmo-zel4-sidecar.exe" "DozarAdi4SidecarTray" $'DozarAdi4Sidecar\t160' \
  $'InstallService\t3090\tProgramExe\tinstall' $'WriteSettings\t11282\tProgramExe\tconfigure --api-key' \
  "advfirewall firewall add rule" $'InstallerPrepare\t3074\tProgram\tinstaller-prepare' \
  $'InstallerCheck\t8194\tProgram\tinstaller-check' $'InstallerRollback\t3330\tProgram' $'InstallerCommit\t3586\tProgram' $'InstallerFinish\t66\tProgram' \
  $'RemoveExistingProducts\t\t6601' $'Program\tBinary.Program' "EventLog\\Application\\Velmo ZEL4 Sidecar"; do
  grep -qF "$row" <<<"$tables" || { echo "win32: $msi lacks \"$row\"" >&2; exit 1; }
done
if grep -qiE 'taskkill|ForcedFailure' <<<"$tables"; then
  echo "win32: $msi ends programs with taskkill or carries the tests' failing step" >&2
  exit 1
fi
if msiinfo export "$msi" File | grep -q velmoext; then
  echo "win32: $msi holds the simulator" >&2
  exit 1
fi

step "win64: build"
cmake --preset win64 -DVELMO_WERROR=ON >/dev/null
cmake --build --preset win64 -j "$jobs"
step "win64: wine prefix"
# Booted before any test runs in it (the test preset names the same prefix).
bash scripts/wine-prefix.sh "$root/build/wine-prefix"
step "win64: tests under wine64"
ctest --preset win64 -j 1 </dev/null
step "win64: the Windows service under wine64 (scratch prefix)"
bash scripts/test-wine-service.sh </dev/null
step "win64: the Windows Installer package under wine64 (scratch prefix)"
bash scripts/test-wine-msi.sh </dev/null
step "win64: the tray icon on screen (wine64, Xvfb)"
bash scripts/test-tray-screenshot.sh </dev/null
