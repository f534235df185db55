#!/usr/bin/env bash
# The main job. Until the simulated node and the demo are in place it runs the example host.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh base
scripts/build.sh dev
exec build/dev/examples/kivo_example
