#!/usr/bin/env bash
# Builds everything and runs every test: unit tests and case files, plain and under the
# collector stress mode (KEL_GC_STRESS_N picks its period), which starts once the boot library
# has run (the test boot-under-stress boots under it). One line per test; a failing test's
# output in full; the build's output only when it fails or warns. Both passes always run.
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
pass plain
echo "== again under KEL_GC_STRESS"
KEL_GC_STRESS="${KEL_GC_STRESS_N:-1}" KEL_GC_STRESS_AFTER_BOOT=1 pass stress -L stress
exit $failed
