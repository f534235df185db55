#!/usr/bin/env bash
# Builds the bench preset (-O2) and runs the library's benchmarks: the Google Benchmark suites,
# each case repeated and reported as mean, median and spread (quote the medians), then the
# instruction counts of fixed workloads under callgrind, which repeat exactly from run to run,
# then the firmware's receive instructions under qemu and its images' flash and RAM.
#   scripts/bench.sh [extra Google Benchmark flags, e.g. --benchmark_filter=Receive]
# KIVO_BENCH_REPETITIONS sets the repetitions (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${KIVO_BENCH_REPETITIONS:-5}

scripts/setup.sh base demo mqtt
scripts/build.sh bench

bin=build/bench/kivo/bench
for suite in kivo_bench kivo_bench_checks; do
  echo "== $suite (medians of $reps repetitions)"
  "$bin/$suite" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true "$@"
done

echo "== receive time against its floors (one process, interleaved repetitions)"
kivo/bench/ratios.sh build/bench

echo "== instruction counts"
kivo/bench/instructions.sh build/bench

echo "== firmware: receive instructions per wire byte on the emulated boards (qemu -icount)"
scripts/firmware-bench.sh
echo "== firmware: flash and RAM of the node images"
scripts/footprint.sh --table

echo "== polling: one host polls 250 simulated nodes over a paced kivo line"
tools/bench/poll_bench.py build/bench/tools/kivo

echo "== gateway: a paced 115200-baud kivo line through kivo gateway and mosquitto to a subscriber"
/usr/bin/python3 tools/bench/gateway_bench.py build/bench/tools/kivo
/usr/bin/python3 tools/bench/gateway_bench.py build/bench/tools/kivo --baud 0 --packets 20000
