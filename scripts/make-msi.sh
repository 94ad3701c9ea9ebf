#!/usr/bin/env bash
# Builds the Windows Installer package of one Windows build folder with wixl
# (msitools) from packaging/velmo-zel4-sidecar.wxs: the program, README.txt,
# .env.example and the licences, never the simulator.
#
# Usage: scripts/make-msi.sh <build folder> <x86|x64> <output .msi> [version]
#   version: the package's, default the project's (an upgrade needs a higher one)
# Environment: VELMO_MSI_FAIL_AFTER_INSTALL=1 makes a package for the tests
#   whose installation fails after the service is installed and started, as
#   late as a failure can come (its rollback must leave the old version).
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

# What wixl cannot write. The installer's steps run from a copy of the
# program that the package carries in its Binary table (custom action type 2):
# deferred (0x400), as the system (0x800); the rollback (0x100) and the commit
# (0x200) steps only when the installation fails or succeeds; "finish", after
# the older version's removal, on its own and without failing the
# installation (0x40). A removal by a newer package's upgrade runs none of them.
mkdir -p "$stage/idt/Binary"
cp "$stage/velmo-zel4-sidecar.exe" "$stage/idt/Binary/Program.ibd"
printf 'Name\tData\ns72\tv0\nBinary\tName\nProgram\tProgram.ibd\n' >"$stage/idt/Binary.idt"
(cd "$stage/idt" && msibuild "$output" -i Binary.idt)
step_action() { # name type word sequence condition
  msibuild "$output" -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('$1', $2, 'Program', '$3 \"[INSTALLDIR].\"')"
  msibuild "$output" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('$1', '$5', $4)"
}
step_action InstallerRollback 3330 installer-rollback 1898 'NOT UPGRADINGPRODUCTCODE'
step_action InstallerPrepare 3074 installer-prepare 1899 'NOT UPGRADINGPRODUCTCODE'
step_action InstallerCommit 3586 installer-commit 6590 'NOT UPGRADINGPRODUCTCODE'
step_action InstallerFinish 66 installer-finish 6602 'NOT REMOVE="ALL"'
# The settings are checked before anything changes (immediate, with the
# hide-target bit: the key is on its command line).
msibuild "$output" -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('InstallerCheck', 8194, 'Program', 'installer-check \"[INSTALLDIR].\" --api-key \"[API_KEY]\" --port \"[SIDECAR_PORT]\"')"
msibuild "$output" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('InstallerCheck', 'NOT REMOVE=\"ALL\" AND (API_KEY OR SIDECAR_PORT)', 1450)"
if [[ ${VELMO_MSI_FAIL_AFTER_INSTALL:-} == 1 ]]; then
  # No such step: the program ends with a fatal line, and the action fails.
  step_action ForcedFailure 3074 installer-forced-failure 5805 'NOT REMOVE="ALL"'
fi
# The key is on configure's command line: the hide-target bit (0x2000) keeps
# it out of the installer's log.
msibuild "$output" -q "UPDATE \`CustomAction\` SET \`Type\` = 11282 WHERE \`Action\` = 'WriteSettings'"
echo "make-msi: $output ($arch, version $version)"
