#!/usr/bin/env bash
# Runs one libFuzzer program for a bounded time, as a ctest test:
#   run_fuzzer.sh FUZZER SECONDS WORK_DIR SEED_CORPUS [LIBFUZZER_OPTION]...
# New inputs go to WORK_DIR/corpus (the committed seeds stay as they are), a
# crashing input to WORK_DIR/crash-*. libFuzzer's own log goes to
# WORK_DIR/fuzz.log; printed here are its final statistics, or the whole log
# when the run failed.
set -euo pipefail
fuzzer=$1 seconds=$2 work=$3 seeds=$4
shift 4
mkdir -p "$work/corpus"
rm -f "$work"/crash-* "$work"/timeout-* "$work"/leak-* "$work"/oom-*
status=0
"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" "$@" \
    "$work/corpus" "$seeds" >"$work/fuzz.log" 2>&1 || status=$?
name=$(basename "$fuzzer")
if [ "$status" -ne 0 ]; then
    cat "$work/fuzz.log"
    echo "$name: failed with status $status; the input is in $work (add it to $seeds with the fix)" >&2
    exit "$status"
fi
grep -E '^(Done [0-9]+ runs|stat::)' "$work/fuzz.log" | sed "s/^/$name: /"
grep -E '^#[0-9]+' "$work/fuzz.log" | tail -n 1 | sed "s/^/$name: last: /"
