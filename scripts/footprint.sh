#!/usr/bin/env bash
# Flash and RAM of the node firmware images, from arm-none-eabi-size (a benchmark: it prints
# figures; scripts/test-firmware.sh holds them to firmware/budgets.txt and holds the table in
# docs/performance.md to this output). Flash is .text + .data (the .data image is stored in
# flash); RAM is .data + .bss, the stack not counted (it takes the rest of RAM).
#   scripts/footprint.sh [--table] [BUILD_DIR]   (default build/firmware, built first)
# prints arm-none-eabi-size of each image, then a Markdown table of them; --table only the table.
set -euo pipefail
cd "$(dirname "$0")/.."
table_only=0
if [ "${1:-}" = --table ]; then
  table_only=1
  shift
fi
fw=${1:-build/firmware}
[ "$fw" != build/firmware ] || scripts/build-firmware.sh "$fw" >/dev/null

form() { [ "${1##*_}" = table ] && echo "one 256-entry table each" || echo "no 256-entry table"; }

describe() {
  case $1 in
    footprint_crc16_*) echo "Cortex-M0+ | CRC-16 only, $(form "$1") | Rx 4, TX 2 slots of 64 data bytes, no monitor" ;;
    footprint_all_*) echo "Cortex-M0+ | all four checks, $(form "$1") | Rx 4, TX 2 slots of 64 data bytes, no monitor" ;;
    node_mps2_an385_*) echo "Cortex-M3 (mps2-an385) | all four checks, $(form "$1") | Rx 4, TX 4 slots of 64 data bytes, no monitor" ;;
    node_microbit_*) echo "Cortex-M0 (microbit) | all four checks, $(form "$1") | Rx 4, TX 4 slots of 64 data bytes, no monitor" ;;
    node_two_lines_*) echo "Cortex-M3 (mps2-an385) | all four checks, $(form table) | two lines, an instance each: Rx 4, TX 4 slots of 64 data bytes, no monitor" ;;
  esac
}

# 2300 as 2,300.
thousands() { echo "$1" | sed ':a; s/\B[0-9]\{3\}\>/,&/; ta'; }

images=(footprint_crc16_tablefree footprint_crc16_table footprint_all_tablefree footprint_all_table
        node_microbit_tablefree node_microbit_table node_mps2_an385_tablefree node_mps2_an385_table
        node_two_lines_mps2_an385)
if [ "$table_only" -eq 0 ]; then
  (cd "$fw" && arm-none-eabi-size "${images[@]/%/.elf}")
  echo
fi
echo "| Image | CPU | Checks | Queues | Flash | RAM |"
echo "|---|---|---|---|---|---|"
for name in "${images[@]}"; do
  read -r text data bss _ < <(arm-none-eabi-size "$fw/$name.elf" | tail -1)
  echo "| $name | $(describe "$name") | $(thousands $((text + data))) B | $(thousands $((data + bss))) B |"
done
