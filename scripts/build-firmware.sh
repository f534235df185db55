#!/usr/bin/env bash
# Builds the node firmware (the cross-compiled project in firmware/) into BUILD_DIR, installing
# the cross toolchain and qemu first when they are missing; output on stderr only, so callers
# that print tables keep their standard output clean.
#   scripts/build-firmware.sh [BUILD_DIR]   (default build/firmware)
set -euo pipefail
cd "$(dirname "$0")/.."
fw=${1:-build/firmware}
scripts/setup.sh firmware >&2
cmake -S firmware -B "$fw" -G Ninja --toolchain "$PWD/cmake/arm-none-eabi.cmake" >/dev/null
cmake --build "$fw" -j 8 >&2
