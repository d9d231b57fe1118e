#!/usr/bin/env bash
# The libFuzzer drivers for hours: a clang tree with libFuzzer and the sanitizers in
# build-fuzz, then each driver at nice 19, a few at a time, until it has run its inputs or its
# time. What a run finds new goes to its corpus folder (OUT/NAME/corpus), a fault's input to
# OUT/NAME/ (crash-*, timeout-*, oom-*, leak-*), its output to OUT/NAME.log; the summary
# (inputs, seconds, faults) goes to OUT/summary.txt. A fault ends that driver's run: keep the
# input in tests/fuzz/corpus/NAME once mended. --workers W runs W processes of each driver
# over its one corpus (each reads what the others added when it starts); its inputs are the
# sum of theirs, its runs split between them.
# Usage: tests/fuzz/run-long.sh [--runs N] [--seconds S] [--jobs J] [--workers W] [--out DIR]
#                               [--timeout T] [--no-build] [NAME...]
#   defaults: 100000000 inputs or 6 hours for decoders in C++, one hour for those in Kel,
#   3 drivers at a time, 1 worker each, 30 s per input, OUT=/tmp/kel-fuzz; NAME is a driver
#   (tests/fuzz/NAME.cpp), all by default.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=100000000 seconds=21600 kel_seconds=3600 jobs=3 workers=1 timeout=30 out=/tmp/kel-fuzz build=true rss=3072
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; kel_seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --no-build) build=false; shift ;;
    -*) echo "usage: run-long.sh [--runs N] [--seconds S] [--jobs J] [--workers W] [--out DIR] [--timeout T] [--no-build] [NAME...]" >&2; exit 2 ;;
    *) names+=("$1"); shift ;;
  esac
done
out=$(realpath -m "$out")
if [ ${#names[@]} -eq 0 ]; then
  for f in tests/fuzz/*.cpp; do names+=("$(basename "$f" .cpp)"); done
fi
# The decoders written in Kel (dialects, settings, preprocessor, JSON and CSV) run Kel code
# for every input: an hour gives them what it can.
kel_level=" json_csv_decode vid_dialect draw_dialect rich_text script_preprocess console_settings "
# One allocation past these megabytes is a fault: these drivers' inputs never need that much
# (a picture is at most 64K pixels), so a larger block is a size read from the input and
# believed. The others keep libFuzzer's limit (the RSS limit), as a decompressor's output may
# be large.
malloc_limits=" image_decode:64 lexer_scan:64 "
if $build; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL_FUZZ=ON >/dev/null
  targets=()
  for n in "${names[@]}"; do targets+=("fuzz-$n"); done
  nice cmake --build build-fuzz --target "${targets[@]}"
fi
mkdir -p "$out"
one() {  # NAME
  local n=$1 limit=$seconds status=0 start=$SECONDS w pids=() malloc=$rss
  case "$kel_level" in *" $n "*) limit=$kel_seconds ;; esac
  case "$malloc_limits" in *" $n:"*) malloc=${malloc_limits#*" $n:"}; malloc=${malloc%% *} ;; esac
  mkdir -p "$out/$n/corpus"
  local here=$PWD
  for ((w = 1; w <= workers; w++)); do
    local log="$out/$n.log"
    [ "$workers" -gt 1 ] && log="$out/$n.$w.log"
    (cd "$out/$n" && ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} nice -n 19 "$here/build-fuzz/tests/fuzz-$n" \
      -runs=$(( (runs + workers - 1) / workers )) -max_total_time="$limit" -timeout="$timeout" -rss_limit_mb=$rss \
      -malloc_limit_mb="$malloc" -print_final_stats=1 -artifact_prefix="$out/$n/" "$out/$n/corpus" "$here/tests/fuzz/corpus/$n") > "$log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
  local inputs faults
  # awk, not grep: a driver that never started has no count, and still gets its line.
  inputs=$(cat "$out/$n".*log | awk '/stat::number_of_executed_units:/ {s += $2; k++} END {if (k) print s}')
  faults=$(find "$out/$n" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'timeout-*' -o -maxdepth 1 -name 'oom-*' -o -maxdepth 1 -name 'leak-*' | wc -l)
  printf '%-20s inputs %12s  seconds %6d  workers %d  faults %d  exit %d\n' "$n" "${inputs:-?}" $((SECONDS - start)) "$workers" "$faults" "$status" \
    | tee -a "$out/summary.txt"
}
running=0
for n in "${names[@]}"; do
  if [ $running -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
  one "$n" &
  running=$((running + 1))
done
wait
