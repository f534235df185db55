#!/usr/bin/env bash
# Compares the library built from a given revision with the one in a build directory, over seeded
# random calls of every export (kivo_seeded_calls): the same digests for every seed, or the first
# lines that differ.
#
#   kivo/tests/compare_builds.sh REVISION [BUILD_DIR [SEEDS [CALLS]]]
#
# REVISION is built (the library alone, Release) in a temporary directory from `git archive`;
# BUILD_DIR (default build/dev) holds the library under test and kivo_seeded_calls. SEEDS
# (default 8) seeds of CALLS (default 100000) calls each. Exits 0 when every digest agrees.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
rev=${1:?usage: compare_builds.sh REVISION [BUILD_DIR [SEEDS [CALLS]]]}
build=$(cd "${2:-$root/build/dev}" && pwd)
seeds=${3:-8}
calls=${4:-100000}
driver=$build/kivo/tests/kivo_seeded_calls
new=$build/kivo/libkivo.so
for f in "$driver" "$new"; do
  [ -e "$f" ] || { echo "compare_builds.sh: $f is missing; build $build first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git -C "$root" archive --format=tar "$rev" | tar -x -C "$work" -f -
cmake -S "$work" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_TESTS=OFF \
  -DKIVO_BUILD_TOOLS=OFF -DKIVO_BUILD_DEMO=OFF -DKIVO_BUILD_EXAMPLES=OFF \
  -DKIVO_BUILD_BENCHMARKS=OFF -DKIVO_BUILD_FUZZ=OFF >"$work/configure.log" ||
  { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" --target kivo -j 8 >"$work/build.log" ||
  { cat "$work/build.log" >&2; exit 1; }
old=$work/build/kivo/libkivo.so

status=0
for seed in $(seq 1 "$seeds"); do
  "$driver" "$old" "$seed" "$calls" >"$work/old.txt"
  "$driver" "$new" "$seed" "$calls" >"$work/new.txt"
  if cmp -s "$work/old.txt" "$work/new.txt"; then
    echo "seed $seed: $(tail -n 2 "$work/new.txt" | head -n 1)  same"
  else
    echo "seed $seed: DIFFERENT; first differing checkpoint (< $rev, > $build):"
    diff "$work/old.txt" "$work/new.txt" | head -n 4
    status=1
  fi
done
exit $status
