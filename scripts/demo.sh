#!/usr/bin/env bash
# The main job: a virtual serial line with a simulated node at address 4 on one end and the demo
# window (kivo_demo_com1 --device) on the other. Without a display it runs the same exchange
# headless with `kivo send` and `kivo monitor` and prints it; so it does when the window cannot
# open the display it was given (the demo program exits with status 3 and says why).
set -euo pipefail
cd "$(dirname "$0")/.."

headless=1
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then headless=0; fi

# A build of its own without the test suites: only the programs the demo runs.
scripts/setup.sh base demo
build=build/demo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_BUILD_TESTS=OFF \
  -DKIVO_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" --target kivo_cli kivo_demo_com1 kivo_demo_com2 -j "$(nproc)" >/dev/null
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

why="No display (\$DISPLAY and \$WAYLAND_DISPLAY are unset)"
if [ "$headless" = 0 ]; then
  echo "Starting kivo_demo_com1 --device $demo_end. Press Send, +1 and Read: node 4 answers."
  echo "The node's log follows; close the window to stop."
  tail -n +1 -f "$work/node.out" &
  tail_pid=$!
  pids+=($tail_pid)
  # The window's stderr is shown and kept: its last line says why it could not start.
  exec 3>&1
  set +e
  "$build"/demo/kivo_demo_com1 --device "$demo_end" 2>&1 1>&3 3>&- | tee "$work/demo.err" >&2
  status=${PIPESTATUS[0]}
  set -e
  exec 3>&-
  [ "$status" = 3 ] || exit "$status"
  # The display cannot be opened: the window said why on its last line.
  kill -TERM "$tail_pid" 2>/dev/null || true
  why="The window could not start ($(tail -n 1 "$work/demo.err" | sed 's/^[^:]*: //'))"
fi

echo "$why: running the same exchange headless"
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
