#!/usr/bin/env bash
# The node firmware under qemu: builds both boards (mps2-an385, microbit) in both check variants
# (tables, bitwise), runs each self-test image, then runs a bus: `kivo line`, node 4 on
# mps2-an385 and node 5 on microbit on two of its ends, `kivo send` on a third and
# `kivo monitor` on a fourth, first on a clean line and then on one that flips bits.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh base firmware

kivo=$root/build/dev/tools/kivo
if [ ! -x "$kivo" ]; then
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target kivo_cli -j 8
fi

fw=$root/build/firmware
cmake -S firmware -B "$fw" -G Ninja --toolchain "$root/cmake/arm-none-eabi.cmake" >/dev/null
cmake --build "$fw" -j 8

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "test-firmware: FAIL: $*" >&2; exit 1; }

# Waits up to $2 tenths of a second for command $1 to succeed.
poll() {
  local tries=$2
  until eval "$1"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

echo "== self-tests"
for board in mps2-an385 microbit; do
  for variant in table bitwise; do
    image=$fw/selftest_${board//-/_}_$variant.elf
    status=0
    timeout 120 qemu-system-arm -M "$board" -nographic -monitor none -serial none \
      -semihosting-config enable=on,target=native -kernel "$image" >"$work/selftest.log" 2>&1 ||
      status=$?
    if [ "$status" -ne 0 ] || ! grep -qx "self-test passed" "$work/selftest.log"; then
      cat "$work/selftest.log" >&2
      fail "self-test on $board ($variant) exited with $status"
    fi
    echo "$board $variant: self-test passed"
  done
done
# The footprint configurations (Rx 4, TX 2, CRC-16 only or all four checks) on the microbit.
for config in crc16_bitwise crc16_table all_bitwise all_table; do
  status=0
  timeout 120 qemu-system-arm -M microbit -nographic -monitor none -serial none \
    -semihosting-config enable=on,target=native -kernel "$fw/selftest_footprint_$config.elf" \
    >"$work/selftest.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || ! grep -qx "self-test passed" "$work/selftest.log"; then
    cat "$work/selftest.log" >&2
    fail "self-test of the footprint configuration $config exited with $status"
  fi
  echo "microbit footprint $config: self-test passed"
done

# bus_up NAME [LINE OPTIONS...]: a line of four ends with both nodes on it; sets the ends
# ${ends[0..3]}. Ends 0 and 1 are the nodes, 2 the sender, 3 the monitor.
bus_up() {
  local name=$1
  shift
  "$kivo" line --ends 4 "$@" >"$work/$name.line" 2>"$work/$name.line.err" &
  line_pid=$!
  pids+=("$line_pid")
  poll "[ \$(wc -l <'$work/$name.line') -ge 4 ]" 50 || fail "kivo line printed no ends"
  mapfile -t ends <"$work/$name.line"
  qemu-system-arm -M mps2-an385 -nographic -monitor none -serial "${ends[0]}" \
    -kernel "$fw/node_mps2_an385_table.elf" >"$work/$name.node4" 2>&1 &
  node4_pid=$!
  pids+=("$node4_pid")
  qemu-system-arm -M microbit -nographic -monitor none -serial "${ends[1]}" \
    -kernel "$fw/node_microbit_bitwise.elf" >"$work/$name.node5" 2>&1 &
  node5_pid=$!
  pids+=("$node5_pid")
}

# The monitor on end 3, ready once it says so.
monitor_up() {
  local name=$1
  "$kivo" monitor "${ends[3]}" >"$work/$name.monitor" 2>"$work/$name.monitor.err" &
  monitor_pid=$!
  pids+=("$monitor_pid")
  poll "grep -q 'listening on' '$work/$name.monitor.err'" 50 || fail "kivo monitor did not start"
}

# Stops the monitor (its statistics follow its lines) and the bus.
bus_down() {
  kill -INT "$monitor_pid"
  wait "$monitor_pid" || fail "kivo monitor exited with $?"
  kill "$node4_pid" "$node5_pid"
  wait "$node4_pid" "$node5_pid" 2>/dev/null || true
  kill -INT "$line_pid"
  wait "$line_pid" || fail "kivo line exited with $?"
}

# send ARGS...: one request from node 1 on end 2, waiting for the answer; prints the two lines.
send() {
  "$kivo" send "${ends[2]}" --from 1 "$@" 2>>"$work/send.err"
}

# A node answers once qemu has opened its end and the firmware runs: ask until it does.
wait_for_node() {
  local tries=20
  until send --to "$1" --cmd 1 --wait 500 0 >/dev/null; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "node $1 never answered"
  done
}

stat() { sed -n "s/^$2\.*: *//p" "$1"; }

echo "== bus"
bus_up clean
wait_for_node 4
wait_for_node 5
monitor_up clean
expected=0
# expect ANSWER-LINE-SUFFIX ARGS...: the answer (second line) must end as given.
expect() {
  local want=$1
  shift
  local out
  out=$(send "$@") || fail "no answer to kivo send $*"
  [ "$(echo "$out" | sed -n 2p | sed 's/^[0-9:]* | //; s/ *$//')" = "$want" ] ||
    fail "kivo send $* answered '$out', not '$want'"
  expected=$((expected + 2))
}
expect "00004 | 00001 | 4 | 1 | 0 | 007" --to 4 --wait 3000 7
expect "00004 | 00001 | 4 | 1 | 1 | 007" --to 4 --cmd 1 --wait 3000 128
expect "00005 | 00001 | 4 | 1 | 0 | 009" --to 5 --wait 3000 9
expect "00005 | 00001 | 4 | 1 | 1 | 009" --to 5 --cmd 1 --wait 3000 128
# Every check method on both boards (tables on one, bitwise on the other).
for edm in 2 3 5; do
  expect "00004 | 00001 | $edm | 1 | 1 | 007" --to 4 --edm "$edm" --cmd 1 --wait 3000 0
  expect "00005 | 00001 | $edm | 1 | 1 | 009" --to 5 --edm "$edm" --cmd 1 --wait 3000 0
done
# Broadcast: no node answers, none takes the value.
send --to 0 3 >/dev/null || fail "broadcast not sent"
expected=$((expected + 1))
expect "00004 | 00001 | 4 | 1 | 1 | 007" --to 4 --cmd 1 --wait 3000 0
expect "00005 | 00001 | 4 | 1 | 1 | 009" --to 5 --cmd 1 --wait 3000 0
bus_down

mon=$work/clean.monitor
lines=$(grep -c '^[0-9][0-9]:' "$mon" || true)
[ "$lines" -eq "$expected" ] || fail "monitor showed $lines packets, $expected were sent"
[ "$(stat "$mon" 'Total Packets')" -eq "$expected" ] || fail "monitor counted other than $expected"
[ "$(stat "$mon" 'Rejected Packets')" -eq 0 ] || fail "monitor rejected packets on a clean line"
# Every packet went out behind one preamble byte, the only junk on a clean line.
[ "$(stat "$mon" 'Rejected Bytes')" -eq "$expected" ] || fail "junk other than the preambles"
echo "clean line: $expected packets, every request answered, the monitor saw each one"

echo "== bus with bit flips"
flip=0.01
bus_up flips --flip "$flip" --seed 7
wait_for_node 4
wait_for_node 5
monitor_up flips
tries=0
answered=0
for i in $(seq 1 30); do
  for node in 4 5; do
    tries=$((tries + 1))
    if out=$(send --to "$node" --wait 400 "$i"); then
      # A good answer is the node's echo of this very request.
      echo "$out" | sed -n 2p | grep -q "| 0000$node | 00001 | 4 | 1 | 0 | $(printf %03d "$i") *$" ||
        fail "node $node answered '$out' to a write of $i"
      answered=$((answered + 1))
    fi
  done
done
# The nodes keep answering after every fault.
wait_for_node 4
wait_for_node 5
bus_down

mon=$work/flips.monitor
lines=$(grep -c '^[0-9][0-9]:' "$mon" || true)
total=$(stat "$mon" 'Total Packets')
rejected=$(stat "$mon" 'Rejected Packets')
# The line's own total, its last line: "N bytes relayed, D dropped, F flipped, I inserted".
flipped=$(sed -n 's/.* bytes relayed, .* \([0-9]*\) flipped.*/\1/p' "$work/flips.line.err" | tail -1)
[ "$lines" -eq $((total - rejected)) ] ||
  fail "monitor printed $lines packets but counted $total with $rejected rejected"
[ "$flipped" -gt 0 ] || fail "the line flipped no bit"
[ "$answered" -ge $((tries / 2)) ] || fail "only $answered of $tries requests answered"
echo "flipping line (p=$flip): $answered of $tries requests answered; monitor: $total packets," \
  "$rejected rejected, $lines shown; line: $flipped bits flipped"
echo "== firmware tests passed"
