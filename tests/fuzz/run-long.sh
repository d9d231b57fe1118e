#!/usr/bin/env bash
# The libFuzzer drivers for hours: a clang tree with libFuzzer and the sanitizers in
# build-fuzz, then each driver at nice 19, a few at a time, until it has run its inputs or its
# time. What a run finds new goes to its corpus folder (OUT/NAME/corpus), a fault's input to
# OUT/NAME/ (crash-*, timeout-*, oom-*, leak-*), its output to OUT/NAME.log; the summary
# (inputs, seconds, faults) goes to OUT/summary.txt. A fault ends that driver's run: keep the
# input in tests/fuzz/corpus/NAME once mended. --workers W runs W processes of each driver
# over its one corpus (each reads what the others added when it starts); its inputs are the
# sum of theirs, its runs split between them. --rounds R stops the workers every R seconds,
# merges their corpus into the least set of inputs that covers what it covers and starts them
# again: a corpus that has grown to tens of thousands of inputs costs each worker more at every
# input (its schedule and its rereads of the others' finds), and the merge gives the rate back.
# Usage: tests/fuzz/run-long.sh [--runs N] [--seconds S] [--jobs J] [--workers W] [--out DIR]
#                               [--timeout T] [--rounds R] [--no-build] [NAME...]
#   defaults: 100000000 inputs or 6 hours for decoders in C++, one hour for those in Kel,
#   3 drivers at a time, 1 worker each, 30 s per input, OUT=/tmp/kel-fuzz; NAME is a driver
#   (tests/fuzz/NAME.cpp), all by default; no rounds (one run to the end).
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=100000000 seconds=21600 kel_seconds=3600 jobs=3 workers=1 timeout=30 out=/tmp/kel-fuzz build=true rss=3072 rounds=0
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; kel_seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --no-build) build=false; shift ;;
    -*) echo "usage: run-long.sh [--runs N] [--seconds S] [--jobs J] [--workers W] [--out DIR] [--timeout T] [--rounds R] [--no-build] [NAME...]" >&2; exit 2 ;;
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
# (a picture is at most 64K pixels, a decompressed output at most 64 KB, and so its window),
# so a larger block is a size read from the input and believed. The others keep libFuzzer's
# limit (the RSS limit), as what they decode may be large.
malloc_limits=" image_decode:64 lexer_scan:64 decompress:64 "
# The longest input each driver is given (-max_len): libFuzzer otherwise starts from its longest
# seed (tens of bytes here) and lengthens slowly, so a format's larger structures (a picture
# with several chunks, a KELBIN image with nested records, a deep JSON text) take hours to
# reach. The others keep libFuzzer's own choice.
max_lens=" image_decode:65536 decompress:65536 kelbin_decode:16384 lexer_scan:16384 json_csv_decode:16384 heap_image:65536 script_preprocess:8192 vid_dialect:4096 draw_dialect:4096 rich_text:4096 console_settings:4096 "
if $build; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL_FUZZ=ON >/dev/null
  targets=()
  for n in "${names[@]}"; do targets+=("fuzz-$n"); done
  nice cmake --build build-fuzz --target "${targets[@]}"
fi
mkdir -p "$out"
# The inputs a driver's logs count so far.
inputs_of() {  # NAME
  # awk, not grep: a driver that never started has no count.
  { cat "$out/$1".*log 2>/dev/null || true; } | awk '/stat::number_of_executed_units:/ {s += $2; k++} END {if (k) print s}'
}
faults_of() {  # NAME
  find "$out/$1" -maxdepth 1 \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l
}
one() {  # NAME
  local n=$1 limit=$seconds status=0 start=$SECONDS w malloc=$rss round=0 here=$PWD max_len=
  case "$kel_level" in *" $n "*) limit=$kel_seconds ;; esac
  case "$malloc_limits" in *" $n:"*) malloc=${malloc_limits#*" $n:"}; malloc=${malloc%% *} ;; esac
  case "$max_lens" in *" $n:"*) max_len=${max_lens#*" $n:"}; max_len=${max_len%% *} ;; esac
  mkdir -p "$out/$n/corpus"
  rm -f "$out/$n".*log  # an earlier run's counts are in summary.txt
  local flags=(-timeout="$timeout" -rss_limit_mb=$rss -malloc_limit_mb="$malloc")
  [ -n "$max_len" ] && flags+=(-max_len="$max_len")
  while :; do
    local left=$((limit - (SECONDS - start))) done_runs todo pids=()
    done_runs=$(inputs_of "$n")
    todo=$((runs - ${done_runs:-0}))
    [ "$left" -gt 0 ] && [ "$todo" -gt 0 ] || break
    [ "$rounds" -gt 0 ] && [ "$left" -gt "$rounds" ] && left=$rounds
    round=$((round + 1))
    for ((w = 1; w <= workers; w++)); do
      local log="$out/$n.log"
      [ "$workers" -gt 1 ] && log="$out/$n.$w.log"
      [ "$rounds" -gt 0 ] && log="$out/$n.r$round.$w.log"
      (cd "$out/$n" && ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} nice -n 19 "$here/build-fuzz/tests/fuzz-$n" \
        -runs=$(( (todo + workers - 1) / workers )) -max_total_time="$left" "${flags[@]}" \
        -print_final_stats=1 -artifact_prefix="$out/$n/" "$out/$n/corpus" "$here/tests/fuzz/corpus/$n") > "$log" 2>&1 &
      pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
    [ "$rounds" -gt 0 ] && [ "$status" -eq 0 ] && [ "$(faults_of "$n")" -eq 0 ] || break
    # The merge runs every input again: one that fails there is a fault like any other (libFuzzer
    # starts the merge again past it, so a second attempt is the sign); its log is kept as
    # crash-in-merge-*, the corpus as it was.
    rm -rf "$out/$n/corpus.merged" && mkdir "$out/$n/corpus.merged"
    (cd "$out/$n" && ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} nice -n 19 "$here/build-fuzz/tests/fuzz-$n" \
      -merge=1 "${flags[@]}" "$out/$n/corpus.merged" "$out/$n/corpus") > "$out/$n.merge.txt" 2>&1 || status=$?
    if [ "$status" -ne 0 ] || grep -q 'MERGE-OUTER: attempt 2' "$out/$n.merge.txt"; then
      cp "$out/$n.merge.txt" "$out/$n/crash-in-merge-r$round.txt"
      break
    fi
    rm -rf "$out/$n/corpus" && mv "$out/$n/corpus.merged" "$out/$n/corpus"
  done
  local inputs
  inputs=$(inputs_of "$n")
  printf '%-20s inputs %12s  seconds %6d  workers %d  rounds %d  faults %d  exit %d\n' "$n" "${inputs:-?}" \
    $((SECONDS - start)) "$workers" "$round" "$(faults_of "$n")" "$status" | tee -a "$out/summary.txt"
}
running=0
for n in "${names[@]}"; do
  if [ $running -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
  one "$n" &
  running=$((running + 1))
done
wait
