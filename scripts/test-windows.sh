#!/usr/bin/env bash
# CI stage: kivo.dll for 32-bit Windows, cross-compiled with MinGW-w64 and run under Wine.
# Builds the windows-x86 preset, lists the DLL's exports and imported DLLs, and runs its CTest
# suite: the objdump check and the two 32-bit host programs, in a Wine prefix under the build
# directory. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh windows wine
scripts/build.sh windows-x86

dll=build/windows-x86/kivo/kivo.dll
echo "-- $dll exports:"
i686-w64-mingw32-objdump -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p'
echo "-- $dll imports from:"
i686-w64-mingw32-objdump -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: /  /p'

# The hosts are only registered when CMake found Wine; without them this stage would prove little.
registered=$(ctest --preset windows-x86 -N)
if ! grep -q windows_host_loadlibrary <<<"$registered"; then
  echo "test-windows: the Wine-run host tests are not registered (is wine installed?)" >&2
  exit 1
fi
ctest --preset windows-x86 -j "$(nproc)"
