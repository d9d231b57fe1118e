#!/bin/sh
# One libFuzzer driver for a few seconds over its seed corpus, in a scratch folder (what it
# finds new and what it writes go there, never into the repo); a fault fails the test and
# leaves the input in the scratch folder, which is kept and named.
# Usage: tests/fuzz/run-short.sh DRIVER SEED-DIR SECONDS
set -u
driver=$1 seeds=$(realpath "$2") seconds=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/kel-fuzz-short.XXXXXX")
mkdir "$work/new"
cd "$work"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} "$driver" -max_total_time="$seconds" -timeout=20 \
  -rss_limit_mb=3072 -print_final_stats=1 "$work/new" "$seeds" > "$work/log" 2>&1
status=$?
if [ $status -ne 0 ]; then
  cat "$work/log"
  echo "run-short.sh: $driver failed ($status); its inputs are in $work" >&2
  exit 1
fi
grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+.*DONE' "$work/log"
rm -rf "$work"
