#!/usr/bin/env bash
# Instruction counts of fixed workloads under callgrind, per received byte, per transmitted packet
# and per covered byte of each check calculator, with tracing off.
#
#   kivo/bench/instructions.sh [BUILD_DIR]     (default build/bench, as the bench preset makes it)
#
# Each case runs twice under `valgrind --tool=callgrind`: once with COUNT passes of the workload
# and once with 0 passes (the same program doing the same set-up and warm-up, then no work). The
# difference of the two totals, divided by COUNT and by the units of one pass that the program
# prints ("units=N"), is the cost of the work alone: process start-up, the dynamic loader and the
# set-up cancel out. Callgrind counts guest instructions exactly, so the figures repeat from run
# to run (to within a fraction of an instruction per unit).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/bench}
bin=$build/kivo/bench
for prog in kivo_instr kivo_instr_checks; do
  if [ ! -x "$bin/$prog" ]; then
    echo "instructions.sh: $bin/$prog is missing; build the bench preset first (./run bench)" >&2
    exit 1
  fi
done
command -v valgrind >/dev/null || { echo "instructions.sh: valgrind is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one program under callgrind; prints "<total instructions> <units>". The total is the
# "summary:" line of callgrind's output file (the "totals:" line when summary is absent), which
# counts every instruction the process executed.
measure() {
  local out=$work/callgrind.out log=$work/stdout
  rm -f "$out"
  if ! valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >"$log" 2>"$work/stderr"; then
    echo "instructions.sh: failed: $*" >&2
    cat "$work/stderr" "$log" >&2
    exit 1
  fi
  local total units
  total=$(awk '/^summary:/ {print $2; found=1; exit} END {if (!found) exit 1}' "$out" 2>/dev/null ||
          awk '/^totals:/ {print $2; exit}' "$out")
  units=$(sed -n 's/^units=//p' "$log")
  if [ -z "$total" ] || [ -z "$units" ]; then
    echo "instructions.sh: no total or units from: $*" >&2
    exit 1
  fi
  echo "$total $units"
}

# per_unit LABEL COUNT TARGET PROGRAM ARGS... : runs the work and the baseline, prints one line.
# TARGET is the most instructions per unit the case may take, or - for a case without one.
missed=0
per_unit() {
  local label=$1 count=$2 target=$3
  shift 3
  local w b units
  # Each measurement runs in a subshell, so a failure shows as an empty result here.
  read -r w units < <(measure "$@" "$count") || true
  read -r b _ < <(measure "$@" 0) || true
  if [ -z "${w:-}" ] || [ -z "${b:-}" ] || [ -z "${units:-}" ]; then
    echo "instructions.sh: no figure for: $label" >&2
    exit 1
  fi
  local figure verdict=""
  figure=$(awk -v w="$w" -v b="$b" -v c="$count" -v u="$units" 'BEGIN { printf "%.1f", (w - b) / (c * u) }')
  if [ "$target" != - ]; then
    if awk -v f="$figure" -v t="$target" 'BEGIN { exit !(f <= t) }'; then
      verdict="target <= $target: met"
    else
      verdict="target <= $target: MISSED"
      missed=$((missed + 1))
    fi
  fi
  printf "  %-44s %8s   %-24s (%d passes of %d units; %d - %d instructions)\n" \
    "$label" "$figure" "$verdict" "$count" "$units" "$w" "$b"
}

echo "Instructions per unit, tracing off (callgrind; baseline run subtracted)"
# Budgets: the eleven exports within 3 % and the instance API within 5 % of the figures before
# instances existed (25.9 and 17.5 instructions per received byte, 785 per transmitted packet).
echo "Receive: RXByteIn per byte, then GetRXData and GetSPYData until false; per packet byte"
per_unit "receive, 1 data byte, EDM 4, per byte" 4000 - "$bin/kivo_instr" rx1
per_unit "receive, 64 data bytes, EDM 4, per byte" 2000 26.6 "$bin/kivo_instr" rx64
per_unit "receive, 512 data bytes, EDM 4, per byte" 500 18.0 "$bin/kivo_instr" rx512
echo "The same through the instance API (KivoRXByteIn, KivoGetRXData, KivoGetSPYData)"
per_unit "instance: receive, 64 data bytes, per byte" 2000 27.1 "$bin/kivo_instr" irx64
per_unit "instance: receive, 512 data bytes, per byte" 500 18.3 "$bin/kivo_instr" irx512
echo "Floors over the same packet bytes: an empty exported call through the PLT, a table CRC-16"
per_unit "floor: empty call, 64 data bytes, per byte" 2000 - "$bin/kivo_instr" empty64
per_unit "floor: empty call, 512 data bytes, per byte" 500 - "$bin/kivo_instr" empty512
per_unit "floor: table CRC-16, 64 data bytes, per byte" 2000 - "$bin/kivo_instr" crc64
per_unit "floor: table CRC-16, 512 data bytes, per byte" 500 - "$bin/kivo_instr" crc512
echo "Transmit: SendData, GetTXPacket until false, GetSPYData until false; per packet"
per_unit "transmit, 1 data byte, EDM 4, per packet" 4000 - "$bin/kivo_instr" tx1
per_unit "transmit, 64 data bytes, EDM 4, per packet" 2000 808 "$bin/kivo_instr" tx64
per_unit "transmit, 512 data bytes, EDM 4, per packet" 500 - "$bin/kivo_instr" tx512
echo "The same through the instance API (KivoSendData, KivoGetTXPacket, KivoGetSPYData)"
per_unit "instance: transmit, 64 data bytes, per packet" 2000 824 "$bin/kivo_instr" itx64
echo "Check calculators alone; per covered byte (HDB2 up to the check bytes)"
for calc in sum8 crc8 crc16 crc32; do
  case $calc in sum8 | crc8) target=6 ;; *) target=10 ;; esac
  for n in 64 512; do
    per_unit "$calc, $n data bytes, per byte" 2000 "$target" "$bin/kivo_instr_checks" "$calc" "$n"
  done
done
if [ "$missed" -gt 0 ]; then
  echo "$missed case(s) above their target"
else
  echo "every case within its target"
fi
