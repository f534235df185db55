#!/usr/bin/env bash
# CI stage: `./run example` as on a fresh clone of a machine that has only the base packages. Qt
# is hidden from CMake (a toolchain file that disables finding it), so a build that needs the
# demo's packages fails here; the host must print the Send button's packet looped back.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo 'set(CMAKE_DISABLE_FIND_PACKAGE_Qt6 TRUE)' >"$work/no-qt.cmake"
rm -rf build/example # configured afresh, so that the toolchain file applies
out=$(CMAKE_TOOLCHAIN_FILE=$work/no-qt.cmake ./run example)
for want in '^packet (8 bytes): 54 51 41 04 01 00 48 BA$' '^statistics: transmitted 1, received 1,'; do
  grep -q "$want" <<<"$out" || {
    echo "test-example: no line matching '$want' in:" >&2
    echo "$out" >&2
    exit 1
  }
done
echo "test-example: ./run example builds and runs without Qt"
