#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite; exits non-zero on any failure.
# Stages: the debug build, the sanitizer build, then each extra stage script that exists.
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
jobs=$(nproc)

scripts/setup.sh

echo "== debug build and tests"
scripts/build.sh dev
ctest --preset dev -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/build.sh asan
ctest --preset asan -j "$jobs"

for stage in scripts/test-*.sh; do
  [ -e "$stage" ] || continue
  echo "== $stage"
  "$stage"
done
echo "== all tests passed"
