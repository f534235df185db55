#!/usr/bin/env bash
# The main job: a virtual serial line with a simulated node at address 4 on one end and the demo
# window (kivo_demo_com1 --device) on the other. Without a display it runs the same exchange
# headless with `kivo send` and `kivo monitor` and prints it.
set -euo pipefail
cd "$(dirname "$0")/.."

headless=1
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then headless=0; fi

# A build of its own without the test suites: only the programs the demo runs.
scripts/setup.sh base demo
build=build/demo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_BUILD_TESTS=OFF \
  -DKIVO_BUILD_EXAMPLES=OFF >/dev/null
targets=(kivo_cli)
[ "$headless" = 1 ] || targets+=(kivo_demo_com1)
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)" >/dev/null
kivo=$build/tools/kivo

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits until FILE has a line matching PATTERN (a started program says it is ready).
wait_for() {
  local file=$1 pattern=$2 i
  for i in $(seq 1 200); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "demo: gave up waiting for '$pattern' in $file:" >&2
  cat "$file" >&2
  exit 1
}

# The line: three ends, for the node, the demo (or kivo send) and a monitor.
"$kivo" line --ends 3 >"$work/line.out" 2>"$work/line.err" &
pids+=($!)
wait_for "$work/line.out" '^/dev/' # all three paths come in one write
mapfile -t ends <"$work/line.out"
node_end=${ends[0]} demo_end=${ends[1]} monitor_end=${ends[2]}

"$kivo" node "$node_end" --address 4 >"$work/node.out" 2>"$work/node.err" &
pids+=($!)
wait_for "$work/node.err" 'listening on'
echo "Virtual line: $node_end (simulated node 4), $demo_end (demo), $monitor_end (monitor)"

if [ "$headless" = 0 ]; then
  echo "Starting kivo_demo_com1 --device $demo_end. Press Send, +1 and Read: node 4 answers."
  echo "The node's log follows; close the window to stop."
  tail -n +1 -f "$work/node.out" &
  pids+=($!)
  "$build"/demo/kivo_demo_com1 --device "$demo_end" || true
  exit 0
fi

echo "No display (\$DISPLAY and \$WAYLAND_DISPLAY are unset): running the same exchange headless"
echo "with kivo send and kivo monitor instead of the window."
"$kivo" monitor "$monitor_end" >"$work/monitor.out" 2>"$work/monitor.err" &
monitor_pid=$!
pids+=($monitor_pid)
wait_for "$work/monitor.err" 'listening on'

step() {
  local title=$1
  shift
  echo
  echo "== $title: kivo send $demo_end $*"
  if ! "$kivo" send "$demo_end" "$@" 2>"$work/send.err"; then
    grep -v 'has no modem lines' "$work/send.err" >&2 || true
    exit 1
  fi
}
echo "Columns: time | source | destination | EDM | ACK | CMD | data bytes DB1..DBn"
step "Send with 7 in the data box" --to 4 --from 1 --wait 5000 7
step "+1 (the data box becomes 8)" --to 4 --from 1 --wait 5000 8
step "Read (Command box 128)" --to 4 --from 1 --cmd 1 --wait 5000 128

kill -INT "$monitor_pid"
wait "$monitor_pid" || true
echo
echo "== kivo monitor $monitor_end saw, and its statistics:"
cat "$work/monitor.out"
