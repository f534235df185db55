#!/usr/bin/env bash
# CI stage: `./run demo` as a user runs it where no window can be shown: with $DISPLAY naming a
# display that has no server, and with no display at all. Both must say why and run the headless
# exchange to its end: three requests, each answered by node 4.
set -euo pipefail
cd "$(dirname "$0")/.."

display=
for n in $(seq 90 400); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=:$n; break; fi
done
[ -n "$display" ] || { echo "test-demo: no free X display number" >&2; exit 1; }

status=0
check() {
  local what=$1 reason=$2 out=$3
  if ! grep -qF -- "$reason: running the same exchange headless" <<<"$out"; then
    echo "test-demo: $what: the reason for the headless run is missing" >&2
    status=1
  fi
  # Each request and its answer, as the monitor log shows them.
  local line
  for line in "| 00001 | 00004 | 4 | 1 | 0 | 007 " "| 00004 | 00001 | 4 | 1 | 0 | 007 " \
              "| 00001 | 00004 | 4 | 1 | 0 | 008 " "| 00004 | 00001 | 4 | 1 | 0 | 008 " \
              "| 00001 | 00004 | 4 | 1 | 1 | 128 " "| 00004 | 00001 | 4 | 1 | 1 | 008 "; do
    if ! grep -qF -- "$line" <<<"$out"; then
      echo "test-demo: $what: no line '$line'" >&2
      status=1
    fi
  done
  [ "$status" = 0 ] || printf '%s\n' "$out" >&2
}

# Runs the demo headless into $out; $1 says how, the rest are env's changes for the run.
run_demo() {
  local how=$1
  shift
  out=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" timeout 300 ./run demo 2>&1) || {
    echo "test-demo: ./run demo $how failed" >&2
    printf '%s\n' "$out" >&2
    exit 1
  }
}

run_demo "with DISPLAY=$display" DISPLAY="$display"
check "DISPLAY=$display" \
  "The window could not start (cannot open the display $display: could not connect to display $display)" \
  "$out"

run_demo "without a display" -u DISPLAY
check "no display" 'No display ($DISPLAY and $WAYLAND_DISPLAY are unset)' "$out"
[ "$status" = 0 ] && echo "test-demo: both headless runs complete"
exit "$status"
