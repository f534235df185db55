#!/usr/bin/env bash
# CI stage: builds the libFuzzer targets (the `fuzz` preset, clang 14), replays their committed
# corpora, then runs each target for a bounded time and fails on any finding.
#   KIVO_FUZZ_SECONDS  seconds per target (default 60)
# A finding is written to build/fuzz/findings/<target>/; once fixed, keep it as a regression in a
# folder of its own named for the fault, beside its target's corpus:
#   <kivo|tools|demo>/fuzz/regressions/<target>/<short-name-of-fault>/
# with the input and a README of one line naming the fault (what failed, what the fix was). The
# replay tests run every such input; corpus/<target>/ holds only seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${KIVO_FUZZ_SECONDS:-60}

scripts/setup.sh base fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
ctest --preset fuzz -R '^fuzz_replay_'

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for fuzzer in build/fuzz/kivo/fuzz/kivo_fuzz_* build/fuzz/demo/fuzz/kivo_fuzz_* \
              build/fuzz/tools/fuzz/kivo_fuzz_*; do
  [ -x "$fuzzer" ] || continue
  target=${fuzzer##*/kivo_fuzz_}
  component=${fuzzer#build/fuzz/}
  component=${component%%/*}
  # Absolute paths: a target changes its working directory while an input runs.
  seeds=$PWD/$component/fuzz/corpus/$target
  regressions=()
  for r in "$PWD/$component/fuzz/regressions/$target"/*/; do
    [ -d "$r" ] && regressions+=("$r")
  done
  work=$PWD/build/fuzz/corpus-work/$target
  findings=$PWD/build/fuzz/findings/$target
  mkdir -p "$work" "$findings"
  echo "== fuzzing $target for ${seconds}s"
  # New inputs go to the work corpus; the committed seeds and regressions are only read.
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
       -print_final_stats=1 -artifact_prefix="$findings/" "$work" "$seeds" \
       ${regressions[@]+"${regressions[@]}"}; then
    echo "fuzz: $target found a failing input:" >&2
    ls -l "$findings" >&2
    status=1
  fi
done
exit $status
