#!/usr/bin/env bash
# The instance API behaves as the eleven exports: the same seeded random calls through the
# default instance and through an instance made by KivoInit give the same digest of every result
# and record at every checkpoint, and the instance writes no trace line of its own.
#
#   kivo/tests/compare_instance.sh DRIVER LIBRARY [SEEDS [CALLS]]
set -euo pipefail
driver=${1:?usage: compare_instance.sh DRIVER LIBRARY [SEEDS [CALLS]]}
lib=${2:?usage: compare_instance.sh DRIVER LIBRARY [SEEDS [CALLS]]}
seeds=${3:-3}
calls=${4:-30000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for seed in $(seq 1 "$seeds"); do
  "$driver" "$lib" "$seed" "$calls" >"$work/default.txt"
  "$driver" "$lib" "$seed" "$calls" instance >"$work/instance.txt"
  # Checkpoints without the trace digest, which differs by design.
  sed -n 's/^\(calls=[0-9]* digest=[0-9a-f]*\).*/\1/p' "$work/default.txt" >"$work/d"
  sed -n 's/^\(calls=[0-9]* digest=[0-9a-f]*\).*/\1/p' "$work/instance.txt" >"$work/i"
  if [ ! -s "$work/d" ] || ! cmp -s "$work/d" "$work/i"; then
    echo "seed $seed: the instance differs from the default instance:"
    diff "$work/d" "$work/i" | head -n 4
    status=1
  elif ! grep -qx 'other trace lines=0' "$work/instance.txt"; then
    echo "seed $seed: the instance wrote trace lines: $(grep 'other trace' "$work/instance.txt")"
    status=1
  else
    echo "seed $seed: $(tail -n 3 "$work/instance.txt" | head -n 1)  same"
  fi
done
exit $status
