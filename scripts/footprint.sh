#!/usr/bin/env bash
# Flash and RAM of the node firmware images, from arm-none-eabi-size (a benchmark: it prints
# figures and checks nothing). Flash is .text + .data (the .data image is stored in flash);
# RAM is .data + .bss, the stack not counted (it takes the rest of RAM).
#   scripts/footprint.sh     # arm-none-eabi-size of each image, then a Markdown table of them
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh firmware >&2
fw=build/firmware
cmake -S firmware -B "$fw" -G Ninja --toolchain "$PWD/cmake/arm-none-eabi.cmake" >/dev/null
cmake --build "$fw" -j 8 >/dev/null

form() { [ "${1##*_}" = table ] && echo tables || echo bitwise; }

describe() {
  case $1 in
    footprint_crc16_tablefree) echo "Cortex-M0+ | CRC-16 only, bitwise | Rx 4, TX 2 slots of 64 data bytes, no monitor" ;;
    footprint_crc16_table) echo "Cortex-M0+ | CRC-16 only, table | Rx 4, TX 2 slots of 64 data bytes, no monitor" ;;
    footprint_all_tablefree) echo "Cortex-M0+ | all four checks, bitwise | Rx 4, TX 2 slots of 64 data bytes, no monitor" ;;
    footprint_all_table) echo "Cortex-M0+ | all four checks, tables | Rx 4, TX 2 slots of 64 data bytes, no monitor" ;;
    node_mps2_an385_*) echo "Cortex-M3 (mps2-an385) | all four checks, $(form "$1") | Rx 4, TX 4 slots of 64 data bytes, no monitor" ;;
    node_microbit_*) echo "Cortex-M0 (microbit) | all four checks, $(form "$1") | Rx 4, TX 4 slots of 64 data bytes, no monitor" ;;
  esac
}

images=(footprint_crc16_tablefree footprint_crc16_table footprint_all_tablefree footprint_all_table
        node_microbit_tablefree node_microbit_table node_mps2_an385_tablefree node_mps2_an385_table)
(cd "$fw" && arm-none-eabi-size "${images[@]/%/.elf}")
echo
echo "| Image | CPU | Checks | Queues | Flash (text + data) | RAM (data + bss) |"
echo "|---|---|---|---|---|---|"
for name in "${images[@]}"; do
  read -r text data bss _ < <(arm-none-eabi-size "$fw/$name.elf" | tail -1)
  echo "| $name | $(describe "$name") | $((text + data)) B | $((data + bss)) B |"
done
