#!/usr/bin/env bash
# Builds everything and runs every test: unit tests and case files, plain and under the
# collector stress mode (KEL_GC_STRESS_N picks its period), which starts once the boot library
# has run (the test boot-under-stress boots under it). One line per test; a failing test's
# output in full; the build's output only when it fails or warns. Every pass always runs; the
# last builds with clang (libFuzzer and the sanitizers) and runs the plain pass and the fuzz
# drivers' short runs there.
set -euo pipefail
cd "$(dirname "$0")"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { ./build.sh && cmake --build build; } > "$log" 2>&1; then
  cat "$log"
  echo "test.sh: the build failed" >&2
  exit 1
fi
if grep -qi 'warning' "$log"; then cat "$log"; fi
if [ ! -x build/tests/kel_unit ]; then
  echo "test.sh: GoogleTest is missing, so the unit tests were not built (run ./setup.sh --tests)" >&2
  exit 1
fi
cd build
# Each pass keeps its own record of how long each test took, so that ctest starts the longest
# first and no long test is left running alone at the end (the stress pass's longest are not
# the plain pass's; a first stress pass goes by the plain pass's record).
cost=Testing/Temporary/CTestCostData.txt
failed=0
times_file=$(mktemp)
trap 'rm -f "$log" "$times_file"' EXIT
# CPU seconds (user and system) of every process this shell has waited for, as `times` put
# them in the file (run by this shell itself: in a subshell it would count none).
children_cpu() {
  awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); print u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$times_file"
}
pass() {  # NAME CTEST-ARGS...
  local name=$1 start=$SECONDS cpu
  shift
  times > "$times_file"
  cpu=$(children_cpu)
  mkdir -p Testing/Temporary
  if [ -f "$cost.$name" ]; then cp "$cost.$name" "$cost"; fi
  ctest --output-on-failure -j"$(nproc)" "$@" | grep --line-buffered -v '^ *Start ' || failed=1
  if [ -f "$cost" ]; then cp "$cost" "$cost.$name"; fi
  # The CPU time is what a machine with fewer cores would need, divided by their count.
  times > "$times_file"
  echo "== $name pass: $((SECONDS - start)) s, $(awk -v a="$cpu" -v b="$(children_cpu)" 'BEGIN { printf "%d", b - a }') s of CPU"
}
# Built once more with clang, in a tree with libFuzzer and the sanitizers (build-fuzz), while
# the GCC passes run: their test tails and the build's serial steps leave cores idle.
clang_log=$(mktemp)
clang_status=$(mktemp)
trap 'rm -f "$log" "$times_file" "$clang_log" "$clang_status"' EXIT
( cd .. && if { CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                  -DKEL_FUZZ=ON && nice cmake --build build-fuzz; } > "$clang_log" 2>&1
  then echo 0 > "$clang_status"; else echo 1 > "$clang_status"; fi ) &
clang_build=$!
pass plain
echo "== again under KEL_GC_STRESS"
KEL_GC_STRESS="${KEL_GC_STRESS_N:-1}" KEL_GC_STRESS_AFTER_BOOT=1 pass stress -L stress
cd ..
# The plain pass in the clang tree but the fault sweeps (the GCC tree's run them), with every
# fuzz driver for a few seconds over its seed corpus, as the tree's fuzz-* tests.
echo "== again built with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)"
wait "$clang_build" || true
if [ "$(cat "$clang_status")" != 0 ]; then
  cat "$clang_log"
  echo "test.sh: the clang build failed" >&2
  exit 1
fi
if grep -qi 'warning' "$clang_log"; then cat "$clang_log"; fi
cd build-fuzz
pass clang -LE faults
exit $failed
