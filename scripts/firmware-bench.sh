#!/usr/bin/env bash
# The firmware's receive benchmark: each bench_*.elf image of the firmware build under qemu with
# `-icount shift=0`, where each instruction advances the emulated clock by one nanosecond, so
# that the board's SysTick (at the processor clock: 25 MHz on mps2-an385, 16 MHz on the microbit)
# counts instructions, 40 or 62.5 to a tick. Each image first times a loop of known length; a
# count off by more than one tick fails the run (qemu without icount counts host time instead).
# Then it receives a packet of 64 (and, where its records hold them, 256) data bytes fed byte by
# byte with RXByteIn and decoded by GetRXData, 32 times for each check method it holds. The
# figure is instructions per wire byte, the loop that feeds the bytes (a load, a compare and a
# branch a byte) included. Instruction counts repeat exactly from run to run.
#
#   scripts/firmware-bench.sh [--raw] [BUILD_DIR]   (default build/firmware, built first)
#
# Prints a Markdown table, or with --raw one line per figure for scripts/test-firmware.sh:
#   receive <image> <EDM> <data bytes> <instructions per wire byte>
set -euo pipefail
cd "$(dirname "$0")/.."
raw=0
if [ "${1:-}" = --raw ]; then
  raw=1
  shift
fi
fw=${1:-build/firmware}
[ "$fw" != build/firmware ] || scripts/build-firmware.sh "$fw" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

images=()
for elf in "$fw"/bench_*.elf; do
  [ -e "$elf" ] || { echo "firmware-bench: no bench_*.elf in $fw" >&2; exit 1; }
  images+=("$(basename "$elf" .elf)")
done

# The board each image runs on, and the instructions one SysTick tick stands for there.
board_of() { case $1 in *mps2_an385*) echo mps2-an385 ;; *) echo microbit ;; esac; }
per_tick() { case $1 in mps2-an385) echo 40 ;; microbit) echo 62.5 ;; esac; }

# The images run side by side; each takes well under a second.
pids=()
for image in "${images[@]}"; do
  timeout 60 qemu-system-arm -M "$(board_of "$image")" -icount shift=0 -nographic -monitor none \
    -serial none -semihosting-config enable=on,target=native -kernel "$fw/$image.elf" \
    >"$work/$image.out" 2>&1 &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done

for image in "${images[@]}"; do
  out=$work/$image.out
  if [ "$status" -ne 0 ] || ! grep -qx "bench done" "$out"; then
    cat "$out" >&2
    echo "firmware-bench: $image did not finish" >&2
    exit 1
  fi
  awk -v image="$image" -v per_tick="$(per_tick "$(board_of "$image")")" '
    $1 == "loop" {
      counted = $3 * per_tick
      if (counted < $2 - per_tick || counted > $2 + per_tick) {
        printf "firmware-bench: %s: a loop of %d instructions counted as %d: the counter does " \
               "not count instructions (no -icount shift=0?)\n", image, $2, counted > "/dev/stderr"
        exit 1
      }
    }
    $1 == "receive" { printf "receive %s %d %d %.1f\n", image, $2, $3, $6 * per_tick / $5 / $4 }
  ' "$out" >>"$work/figures" || exit 1
done

if [ "$raw" -eq 1 ]; then
  cat "$work/figures"
  exit 0
fi

describe() {
  local form="no 256-entry table"
  [ "${1##*_}" = table ] && form="one 256-entry table per check"
  case $1 in
    bench_footprint_crc16_*) echo "microbit (Cortex-M0+ code) | CRC-16 only, $form; Rx 4, TX 2 of 64 data bytes" ;;
    bench_footprint_all_*) echo "microbit (Cortex-M0+ code) | all four checks, $form; Rx 4, TX 2 of 64 data bytes" ;;
    bench_microbit_*) echo "microbit (Cortex-M0) | all four checks, $form; Rx 4, TX 4 of 256 data bytes" ;;
    bench_mps2_an385_*) echo "mps2-an385 (Cortex-M3) | all four checks, $form; Rx 4, TX 4 of 256 data bytes" ;;
  esac
}

echo "| Image | Board | Library | Data bytes | EDM 0 none | 2 sum | 3 CRC-8 | 4 CRC-16 | 5 CRC-32 |"
echo "|---|---|---|---|---|---|---|---|---|"
for image in "${images[@]}"; do
  for count in 64 256; do
    grep -q "^receive $image [0-9]* $count " "$work/figures" || continue
    row="| $image | $(describe "$image") | $count"
    for edm in 0 2 3 4 5; do
      value=$(awk -v i="$image" -v e="$edm" -v c="$count" \
        '$2 == i && $3 == e && $4 == c { print $5 }' "$work/figures")
      row="$row | ${value:--}"
    done
    echo "$row |"
  done
done
