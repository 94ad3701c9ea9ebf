#!/bin/sh
# Proves that the driver binding calls 32-bit x86 procedures correctly whether
# the library uses the C or the standard (stdcall) convention: builds the real
# binding sources for i386 Linux, a stand-in library in both conventions, and
# runs the check under qemu-i386 against each.
#
# Needs g++ with -m32 support (Debian g++-multilib) and qemu-user.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/i386-convention"
src="$root/src"
here="$root/tests/i386_convention"
cxx="${CXX:-g++}"
warnings="-Wall -Wextra -Wshadow -Wold-style-cast -Wcast-align -Wformat=2 -Werror"

mkdir -p "$out/cdecl" "$out/stdcall"

"$cxx" -m32 -std=c++20 -O2 -shared -fPIC -fvisibility=hidden \
  "$here/convention_driver.cpp" -o "$out/cdecl/velmoext.dll"
"$cxx" -m32 -std=c++20 -O2 -shared -fPIC -fvisibility=hidden -DCONVENTION_STDCALL \
  "$here/convention_driver.cpp" -o "$out/stdcall/velmoext.dll"

# The two builds must really differ: stdcall procedures pop their arguments
# with "ret $n", cdecl ones never do.
if ! objdump -d "$out/stdcall/velmoext.dll" | grep -Eq 'ret +\$0x'; then
  echo "stdcall build pops no arguments" >&2
  exit 1
fi
if objdump -d "$out/cdecl/velmoext.dll" | grep -Eq 'ret +\$0x'; then
  echo "cdecl build pops arguments" >&2
  exit 1
fi

# shellcheck disable=SC2086
"$cxx" -m32 -std=c++20 -O2 -g $warnings -I"$src" \
  "$src"/driver/*.cpp \
  "$src/logging/logger.cpp" \
  "$src/platform/posix/environment_posix.cpp" \
  "$src/platform/posix/program_path_posix.cpp" \
  "$src/platform/posix/local_time_posix.cpp" \
  "$src/platform/posix/dynamic_library_posix.cpp" \
  "$src/platform/posix/utf8_path_posix.cpp" \
  "$src/platform/file_access.cpp" \
  "$src/platform/posix/file_access_posix.cpp" \
  "$here/convention_check.cpp" \
  -pthread -ldl -o "$out/convention_check"

file "$out/convention_check" | grep -q 'ELF 32-bit' || { echo "not a 32-bit build" >&2; exit 1; }

status=0
for convention in cdecl stdcall; do
  if ! qemu-i386 "$out/convention_check" "$out/$convention/velmoext.dll"; then
    echo "FAILED: $convention" >&2
    status=1
  fi
done
exit $status
