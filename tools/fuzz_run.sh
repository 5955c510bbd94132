#!/usr/bin/env bash
# Runs one libFuzzer target of build/fuzz for a number of seconds and prints its summary line.
# New inputs go to build/fuzz/corpus/<target>, crashes to build/fuzz/crashes/<target>/.
set -uo pipefail
exe=$1
seconds=$2
target=$(basename "$exe")
target=${target#fuzz_}
root=$(pwd)/build/fuzz
mkdir -p "$root/corpus/$target" "$root/crashes/$target" "$root/logs"
seeds=()
while read -r dir; do [ -n "$dir" ] && seeds+=("$dir"); done < "$exe.seeds"
log=$root/logs/$target.log
"$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 \
  -artifact_prefix="$root/crashes/$target/" "$root/corpus/$target" "${seeds[@]}" > "$log" 2>&1
status=$?
summary=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -1)
runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
crashes=$(ls "$root/crashes/$target" | wc -l)
echo "$target: exit $status, ${runs:-?} executions, crashes kept: $crashes | $summary"
exit $status
