#!/usr/bin/env bash
# Receive time per wire byte against its two floors, measured in one run of one process: the
# library through the shared library (RXByteIn per byte, then the read-out drained), an empty
# exported function called through the PLT per byte, and a table CRC-16 loop over the same bytes.
# A third point of reference is an exported function that only stores the byte through a global
# pointer and advances it.
# Repetitions are interleaved at random and the process is pinned to one core when taskset is
# there; the figures are medians.
#
#   kivo/bench/ratios.sh [BUILD_DIR [REPETITIONS]]   (default build/bench, 15)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/bench}
reps=${2:-15}
bench=$build/kivo/bench/kivo_bench
[ -x "$bench" ] || { echo "ratios.sh: $bench is missing; build the bench preset first" >&2; exit 1; }
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$(($(nproc) - 1))")

json=$(mktemp)
trap 'rm -f "$json"' EXIT
"${pin[@]}" "$bench" --benchmark_filter='^BM_(Receive/data:(64|512)/edm:4|FloorEmptyCall/data:(64|512)|FloorStoreCall/data:(64|512)|FloorTableCRC16/data:(64|512))$' \
  --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.05 --benchmark_format=json --benchmark_out="$json" \
  --benchmark_out_format=json >/dev/null

python3 - "$json" <<'PY'
import json, statistics, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
# Time per byte: the inverse of the byte rate.
per_byte = {}
for b in runs:
    name = b["run_name"].replace("BM_", "")
    per_byte.setdefault(name, []).append(1e9 / b["bytes_per_second"])
print("receive per wire byte, ns (median of %d interleaved repetitions)" % len(per_byte.get("Receive/data:64/edm:4", [])))
print("%-6s %10s %12s %12s %12s %14s %14s %14s" % ("data", "receive", "empty call", "table CRC",
      "store call", "x empty call", "x table CRC", "store/empty"))
for n in (64, 512):
    r = statistics.median(per_byte["Receive/data:%d/edm:4" % n])
    e = statistics.median(per_byte["FloorEmptyCall/data:%d" % n])
    c = statistics.median(per_byte["FloorTableCRC16/data:%d" % n])
    s = statistics.median(per_byte["FloorStoreCall/data:%d" % n])
    print("%-6d %10.2f %12.2f %12.2f %12.2f %13.2fx %13.2fx %13.2fx" % (n, r, e, c, s, r / e, r / c,
                                                                      s / e))
PY
