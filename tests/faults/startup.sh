#!/usr/bin/env bash
# Start-up with its allocations failing: `kel` runs a two-line script with the Nth allocation
# failing (once, then every one from the Nth on), for N = 1, 1 + step, ... until a run no
# longer reaches N. Each run ends with the no-memory error, with out of memory (fatal 94)
# before anything can report an error, or runs through when the error was caught.
# Usage: startup.sh <kel> [step]. Prints the points covered; exit 1 on any fault.
set -uo pipefail
kel=$(realpath "$1")
step=${2:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'Kel []\nprint "ok"\n' > "$work/ok.kel"
points=0 faults=0
for mode in "" ",repeat"; do
  n=1
  while :; do
    got=$(cd "$work" && XDG_CACHE_HOME=$work KEL_FAIL_ALLOC=$n$mode timeout 120 "$kel" ok.kel 2>&1)
    status=$?
    grep -q '^fault injection: ' <<< "$got" || break
    got=$(grep -v '^fault injection: ' <<< "$got")
    points=$((points + 1))
    case "$status:$got" in
      0:ok) ;;
      94:*"Runtime Error 94: out of memory"* | 254:*"not enough memory"* | 1:*"not enough memory"*) ;;
      *) echo "allocation $n$mode failing: status $status:"
         echo "$got" | head -20
         faults=$((faults + 1)) ;;
    esac
    n=$((n + step))
  done
done
echo "start-up: $points injections, $faults faults"
[ "$faults" -eq 0 ]
