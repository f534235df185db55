#!/usr/bin/env bash
# Builds and runs the small C example host. A build of its own with the library and the example
# only, so that it needs the base packages alone (the dev preset also configures the demo and its
# tests, which need Qt).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh base
build=build/example
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_BUILD_TESTS=OFF \
  -DKIVO_BUILD_TOOLS=OFF -DKIVO_BUILD_DEMO=OFF -DKIVO_BUILD_MAN=OFF >/dev/null
cmake --build "$build" --target kivo_example
exec "$build"/examples/kivo_example
