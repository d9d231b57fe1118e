#!/usr/bin/env bash
# make-dir/deep with each allocation after start-up failing in turn: every run makes the
# folders or ends with the no-memory error, never with cannot-open for a folder that could
# have been made.
# Usage: make_dir.sh <kel>. Exit 1 on any fault.
set -uo pipefail
kel=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'Kel []\nprint mold/flat try [make-dir/deep %%a/b/c/]\n' > "$work/md.kel"
points=0 faults=0 n=1
while :; do
  rm -rf "$work/a"
  got=$(cd "$work" && XDG_CACHE_HOME=$work KEL_FAIL_AFTER_BOOT=1 KEL_FAIL_ALLOC=$n timeout 60 "$kel" md.kel 2>&1)
  grep -q '^fault injection: ' <<< "$got" || break
  points=$((points + 1))
  got=$(grep -v '^fault injection: ' <<< "$got")
  case "$got" in
    %a/b/c/ | *"id: 'no-memory"* | *"not enough memory"*) ;;
    *) echo "allocation $n failing: $got" | head -5
       faults=$((faults + 1)) ;;
  esac
  n=$((n + 1))
done
echo "make-dir/deep: $points injections, $faults faults"
[ "$points" -gt 0 ] && [ "$faults" -eq 0 ]
