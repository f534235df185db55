#!/usr/bin/env bash
# The node firmware under qemu: builds both boards (mps2-an385, microbit) in both check variants
# (tables, table-free), checks the budgets of every image (flash, RAM, receive instructions under
# icount) and the firmware tables of docs/performance.md, runs each self-test image, then a bus:
# `kivo line`, node 4 on mps2-an385 and node 5 on microbit on two of its ends, `kivo send` on a
# third and `kivo monitor` on a fourth (and the host's simulated `kivo node` as node 6 on a
# fifth, to compare with), first on a clean line and then on one that flips bits; last, a node on
# two buses (two lines, one image with a node on each of its two UARTs).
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
scripts/build-firmware.sh "$fw"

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

# Budgets (firmware/budgets.txt): flash and RAM of every image the build makes, and the receive
# benchmark's instructions per wire byte (exact counts under qemu's icount, no timing); then the
# firmware tables in docs/performance.md against the build, so that they cannot drift.
echo "== budgets"
budgets=firmware/budgets.txt
# budget_of KIND "KEY..." COLUMN: column COLUMN of the row of KIND whose columns after the kind
# are the words of KEY.
budget_of() {
  awk -F'|' -v kind="$1" -v key="$2" -v col="$3" '
    { for (i = 1; i <= NF; ++i) gsub(/^ +| +$/, "", $i) }
    $1 == kind {
      n = split(key, words, " ")
      for (i = 1; i <= n && $(i + 1) == words[i]; ++i) {}
      if (i > n) print $col
    }
  ' "$budgets"
}
mapfile -t built < <(ninja -C "$fw" -t targets all | sed -n 's/^\([^/]*\)\.elf: .*/\1/p' | sort)
[ "${#built[@]}" -gt 0 ] || fail "the firmware build lists no images"
for image in "${built[@]}"; do
  flash_max=$(budget_of size "$image" 3)
  ram_max=$(budget_of size "$image" 4)
  [ -n "$flash_max" ] && [ -n "$ram_max" ] || fail "$image has no size row in $budgets"
  read -r text data bss _ < <(arm-none-eabi-size "$fw/$image.elf" | tail -1)
  [ $((text + data)) -le "$flash_max" ] ||
    fail "$image takes $((text + data)) B of flash, its budget is $flash_max B"
  [ $((data + bss)) -le "$ram_max" ] ||
    fail "$image takes $((data + bss)) B of RAM, its budget is $ram_max B"
done
for image in $(awk -F'|' '$1 ~ /^size/ { gsub(/ /, "", $2); print $2 }' "$budgets"); do
  printf '%s\n' "${built[@]}" | grep -qx "$image" || fail "$budgets names $image, which is not built"
done
echo "${#built[@]} images within their flash and RAM budgets"
scripts/firmware-bench.sh --raw "$fw" >"$work/receive"
while read -r _ image edm count value; do
  max=$(budget_of receive "$image $edm $count" 5)
  [ -n "$max" ] || fail "no receive row in $budgets for $image, EDM $edm, $count data bytes"
  awk -v v="$value" -v m="$max" 'BEGIN { exit !(v <= m) }' ||
    fail "$image receives EDM $edm at $count data bytes in $value instructions a byte, budget $max"
done <"$work/receive"
echo "$(wc -l <"$work/receive") receive figures within their budgets; the CRC-16 node without" \
  "tables: $(awk '$2 == "bench_footprint_crc16_tablefree" && $3 == 4 && $4 == 64 { print $5 }' \
  "$work/receive") instructions per wire byte at 64 data bytes"
# docs_table MARKER COMMAND...: the lines between "<!-- MARKER -->" and "<!-- end MARKER -->" in
# docs/performance.md must be the command's output.
docs_table() {
  local marker=$1
  shift
  "$@" >"$work/table.want"
  sed -n "/^<!-- $marker -->\$/,/^<!-- end $marker -->\$/p" docs/performance.md | sed '1d;$d' \
    >"$work/table.docs"
  [ -s "$work/table.docs" ] || fail "docs/performance.md has no <!-- $marker --> table"
  diff -u "$work/table.docs" "$work/table.want" >&2 ||
    fail "docs/performance.md's $marker table is not what '$*' prints (above: the difference)"
}
docs_table footprint scripts/footprint.sh --table "$fw"
docs_table firmware-receive scripts/firmware-bench.sh "$fw"
echo "docs/performance.md: the footprint and receive tables are the build's"

echo "== self-tests"
for board in mps2-an385 microbit; do
  for variant in table tablefree; do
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
for config in crc16_tablefree crc16_table all_tablefree all_table; do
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

# bus_up NAME [LINE OPTIONS...]: a line of five ends with the nodes on it; sets the ends
# ${ends[0..4]}. Ends 0 and 1 are the firmware nodes, 2 the sender, 3 the monitor, 4 `kivo node`.
bus_up() {
  local name=$1
  shift
  "$kivo" line --ends 5 "$@" >"$work/$name.line" 2>"$work/$name.line.err" &
  line_pid=$!
  pids+=("$line_pid")
  poll "[ \$(wc -l <'$work/$name.line') -ge 5 ]" 50 || fail "kivo line printed no ends"
  mapfile -t ends <"$work/$name.line"
  qemu-system-arm -M mps2-an385 -nographic -monitor none -serial "${ends[0]}" \
    -kernel "$fw/node_mps2_an385_table.elf" >"$work/$name.node4" 2>&1 &
  node4_pid=$!
  pids+=("$node4_pid")
  qemu-system-arm -M microbit -nographic -monitor none -serial "${ends[1]}" \
    -kernel "$fw/node_microbit_tablefree.elf" >"$work/$name.node5" 2>&1 &
  node5_pid=$!
  pids+=("$node5_pid")
  "$kivo" node "${ends[4]}" --address 6 >"$work/$name.node6" 2>"$work/$name.node6.err" &
  node6_pid=$!
  pids+=("$node6_pid")
  poll "grep -q 'listening on' '$work/$name.node6.err'" 50 || fail "kivo node did not start"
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
  kill "$node4_pid" "$node5_pid" "$node6_pid"
  wait "$node4_pid" "$node5_pid" "$node6_pid" 2>/dev/null || true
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

# A node built the way a project without CMake builds it (firmware/README.md): the library's
# sources from kivo/firmware-sources.txt with the hand-written configuration header template,
# the node and the board, in one compiler command line; on a line of its own, it must answer.
echo "== a node from one compiler command line"
plain=$work/node_plain.elf
# shellcheck disable=SC2046 # one source path a line, none with a blank
arm-none-eabi-gcc -mcpu=cortex-m0 -mthumb -Os -flto -ffunction-sections -fdata-sections \
  -Wall -Wextra -Werror -fno-exceptions -DKIVO_CONFIG -DKIVO_NODE_ADDRESS=5 \
  -Ifirmware/config -Ikivo/include -Ikivo/src -Ikivo/wire/include -Ifirmware/boards \
  $(grep -v '^#' kivo/firmware-sources.txt) firmware/src/main.c firmware/src/node.c \
  firmware/boards/startup.c firmware/boards/string.c firmware/boards/microbit.c \
  --specs=nano.specs -nostartfiles -Wl,--gc-sections -Lfirmware/boards -Tfirmware/boards/microbit.ld \
  -o "$plain"
"$kivo" line --ends 2 >"$work/plain.line" 2>"$work/plain.line.err" &
plain_line=$!
pids+=("$plain_line")
poll "[ \$(wc -l <'$work/plain.line') -ge 2 ]" 50 || fail "kivo line printed no ends"
mapfile -t ends <"$work/plain.line"
qemu-system-arm -M microbit -nographic -monitor none -serial "${ends[0]}" -kernel "$plain" \
  >"$work/plain.node" 2>&1 &
plain_node=$!
pids+=("$plain_node")
tries=20
until out=$("$kivo" send "${ends[1]}" --from 1 --to 5 --wait 500 42 2>>"$work/send.err"); do
  tries=$((tries - 1))
  [ "$tries" -gt 0 ] || fail "the node built by one command line never answered"
done
echo "$out" | tail -1 | grep -q "| 00005 | 00001 | 4 | 1 | 0 | 042 *$" ||
  fail "the node built by one command line answered '$out'"
kill "$plain_node"
wait "$plain_node" 2>/dev/null || true
kill -INT "$plain_line"
wait "$plain_line" || fail "kivo line exited with $?"
echo "it answers: $(arm-none-eabi-size "$plain" | awk 'NR == 2 { print $1 + $2 }') B of flash"

echo "== bus"
bus_up clean
wait_for_node 4
wait_for_node 5
monitor_up clean
expected=0
# The answer kivo send printed (its last line) without the time.
answer_of() { echo "$1" | tail -1 | sed 's/^[0-9:]* | //; s/ *$//'; }

# expect ANSWER ARGS...: the answer must read as given.
expect() {
  local want=$1
  shift
  local out
  out=$(send "$@") || fail "no answer to kivo send $*"
  [ "$(answer_of "$out")" = "$want" ] || fail "kivo send $* answered '$out', not '$want'"
  expected=$((expected + 2))
}

# like_kivo_node ARGS...: nodes 4, 5 and the host's kivo node 6 answer alike.
like_kivo_node() {
  local reference out copies=1
  for arg in "$@"; do [ "$arg" = 1 ] && [ "${prev:-}" = --edm ] && copies=3; prev=$arg; done
  reference=$(send --to 6 --wait 3000 "$@") || fail "kivo node gave no answer to $*"
  reference=$(answer_of "$reference" | sed 's/^00006 /NODE /')
  for node in 4 5; do
    out=$(send --to "$node" --wait 3000 "$@") || fail "node $node gave no answer to $*"
    [ "$(answer_of "$out" | sed "s/^0000$node /NODE /")" = "$reference" ] ||
      fail "node $node answered '$(answer_of "$out")' to $*, kivo node '$reference'"
  done
  # Every node answers a request once, an EDM 1 triple too: as many answer packets as the
  # request had copies.
  expected=$((expected + 3 * 2 * copies))
}
# The same answers as kivo node's (which the monitor sees too, as a third node).
like_kivo_node --cmd 1 0
like_kivo_node --edm 1 5
like_kivo_node --ack 3 --cmd 1 0
like_kivo_node 1 2 3 4 5 6 7 8 9
like_kivo_node --edm 0 200
like_kivo_node --edm 7 --cmd 1 0
like_kivo_node --edm 3
expect "00004 | 00001 | 4 | 1 | 0 | 007" --to 4 --wait 3000 7
expect "00004 | 00001 | 4 | 1 | 1 | 007" --to 4 --cmd 1 --wait 3000 128
expect "00005 | 00001 | 4 | 1 | 0 | 009" --to 5 --wait 3000 9
expect "00005 | 00001 | 4 | 1 | 1 | 009" --to 5 --cmd 1 --wait 3000 128
# Every check method on both boards (tables on one, table-free on the other).
for edm in 2 3 5; do
  expect "00004 | 00001 | $edm | 1 | 1 | 007" --to 4 --edm "$edm" --cmd 1 --wait 3000 0
  expect "00005 | 00001 | $edm | 1 | 1 | 009" --to 5 --edm "$edm" --cmd 1 --wait 3000 0
done
# Broadcast: no node answers, none takes the value.
send --to 0 3 >/dev/null || fail "broadcast not sent"
expected=$((expected + 1))
expect "00004 | 00001 | 4 | 1 | 1 | 007" --to 4 --cmd 1 --wait 3000 0
expect "00005 | 00001 | 4 | 1 | 1 | 009" --to 5 --cmd 1 --wait 3000 0
# The sender has the last answer; let the monitor read it too before it is stopped.
poll "[ \$(grep -c '^[0-9][0-9]:' '$work/clean.monitor') -ge $expected ]" 50 || true
bus_down

mon=$work/clean.monitor
lines=$(grep -c '^[0-9][0-9]:' "$mon" || true)
[ "$lines" -eq "$expected" ] || fail "monitor showed $lines packets, $expected were sent"
[ "$(stat "$mon" 'Total Packets')" -eq "$expected" ] || fail "monitor counted other than $expected"
[ "$(stat "$mon" 'Rejected Packets')" -eq 0 ] || fail "monitor rejected packets on a clean line"
# Every packet went out behind one preamble byte, the only junk on a clean line.
[ "$(stat "$mon" 'Rejected Bytes')" -eq "$expected" ] || fail "junk other than the preambles"
echo "clean line: $expected packets, every request answered, the monitor saw each one"

echo "== a stray sync byte before a request"
# The nodes' receivers take the 0x54 for the start of a packet; the gap after it (the time kivo
# send takes to start and wait for a quiet line) ends that packet, so the request is answered.
bus_up stray
wait_for_node 4
wait_for_node 5
for node in 4 5; do
  printf '\x54' >"${ends[3]}"
  send --to "$node" --cmd 1 --wait 3000 0 >/dev/null || fail "node $node swallowed the request"
done
monitor_up stray
bus_down
echo "stray sync byte: both nodes answered the request behind it"

echo "== bus with bit flips"
flip=0.01
bus_up flips --flip "$flip" --seed 7
# The monitor listens from the start here, so that it gets every byte the line delivers to it.
monitor_up flips
wait_for_node 4
wait_for_node 5
tries=0
answered=0
for i in $(seq 1 30); do
  for node in 4 5; do
    tries=$((tries + 1))
    # A flip can turn EDM 4 into a method without a check: such a request, and the node's answer
    # in the same method, pass unchecked, so only an answer with a check counts.
    if out=$(send --to "$node" --wait 400 --require-check "$i"); then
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
# A last write the monitor can recognise: once it shows the answer, it has read everything (a
# flip on the way to the monitor can hide it; the poll then gives up after its bound).
tries_left=20
until send --to 4 --wait 400 --require-check 222 >/dev/null; do
  tries_left=$((tries_left - 1))
  [ "$tries_left" -gt 0 ] || fail "node 4 stopped answering"
done
poll "grep -q '| 00004 | 00001 | 4 | 1 | 0 | 222' '$work/flips.monitor'" 30 || true
bus_down

mon=$work/flips.monitor
lines=$(grep -c '^[0-9][0-9]:' "$mon" || true)
total=$(stat "$mon" 'Total Packets')
rejected=$(stat "$mon" 'Rejected Packets')
# The line's own total, its last line: "N bytes relayed, D dropped, F flipped, I inserted".
# What the line did to the monitor's end: "<end>: S bytes sent, C collided; R received, D dropped,
# F flipped, I inserted".
line_report=$(grep -F "${ends[3]}:" "$work/flips.line.err" | tail -1)
delivered=$(echo "$line_report" | sed -n 's/.*; \([0-9]*\) received.*/\1/p')
flipped=$(echo "$line_report" | sed -n 's/.* \([0-9]*\) flipped.*/\1/p')
[ "$lines" -eq $((total - rejected)) ] ||
  fail "monitor printed $lines packets but counted $total with $rejected rejected"
[ "$flipped" -gt 0 ] || fail "the line flipped no bit on the way to the monitor"
# Every byte the line delivered reached the monitor's receiver, and no other.
[ "$(stat "$mon" 'Total Bytes')" -eq "$delivered" ] ||
  fail "monitor counted $(stat "$mon" 'Total Bytes') bytes, the line delivered $delivered"
[ "$answered" -ge $((tries / 2)) ] || fail "only $answered of $tries requests answered"
echo "flipping line (p=$flip): $answered of $tries requests answered; monitor: $total packets," \
  "$rejected rejected, $lines shown, $delivered bytes as delivered, $flipped of them flipped"
echo "== a node on two buses"
# Two lines of two ends each; the two-line image on mps2-an385 has node 4 on UART0 (line A) and
# node 7 on UART1 (line B), each on a library instance of its own.
"$kivo" line --ends 2 >"$work/a.line" 2>"$work/a.line.err" &
line_a_pid=$!
pids+=("$line_a_pid")
"$kivo" line --ends 2 >"$work/b.line" 2>"$work/b.line.err" &
line_b_pid=$!
pids+=("$line_b_pid")
poll "[ \$(wc -l <'$work/a.line') -ge 2 ] && [ \$(wc -l <'$work/b.line') -ge 2 ]" 50 ||
  fail "kivo line printed no ends"
mapfile -t line_a <"$work/a.line"
mapfile -t line_b <"$work/b.line"
qemu-system-arm -M mps2-an385 -nographic -monitor none -serial "${line_a[0]}" \
  -serial "${line_b[0]}" -kernel "$fw/node_two_lines_mps2_an385.elf" >"$work/two.node" 2>&1 &
two_pid=$!
pids+=("$two_pid")
# send_on DEVICE ARGS...: one request from node 1 on that end; prints the answer without the time.
send_on() {
  local out
  out=$("$kivo" send "$1" --from 1 "${@:2}" 2>>"$work/send.err") || return 1
  answer_of "$out"
}
tries=20
until send_on "${line_a[1]}" --to 4 --cmd 1 --wait 500 0 >/dev/null; do
  tries=$((tries - 1))
  [ "$tries" -gt 0 ] || fail "the two-line node never answered on line A"
done
# Values written on one line stay with that line's node; node 4 is not on line B.
[ "$(send_on "${line_a[1]}" --to 4 --wait 3000 42)" = "00004 | 00001 | 4 | 1 | 0 | 042" ] ||
  fail "node 4 on line A did not echo its write"
[ "$(send_on "${line_b[1]}" --to 7 --cmd 1 --wait 3000 0)" = "00007 | 00001 | 4 | 1 | 1 | 000" ] ||
  fail "node 7 on line B does not answer its own value 0"
[ "$(send_on "${line_b[1]}" --to 7 --edm 5 --wait 3000 9)" = "00007 | 00001 | 5 | 1 | 0 | 009" ] ||
  fail "node 7 on line B did not echo its write"
[ "$(send_on "${line_a[1]}" --to 4 --cmd 1 --wait 3000 0)" = "00004 | 00001 | 4 | 1 | 1 | 042" ] ||
  fail "node 4 on line A lost its value"
if send_on "${line_b[1]}" --to 4 --cmd 1 --wait 500 0 >/dev/null; then
  fail "node 4 answered on line B"
fi
kill "$two_pid"
wait "$two_pid" 2>/dev/null || true
kill -INT "$line_a_pid" "$line_b_pid"
wait "$line_a_pid" || fail "kivo line A exited with $?"
wait "$line_b_pid" || fail "kivo line B exited with $?"
echo "two buses: node 4 on UART0 and node 7 on UART1 answered apart, each from its own value"
echo "== firmware tests passed"
