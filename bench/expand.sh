#!/bin/sh
# The preprocessor side by side with python3: bench/expand.kel, then bench/expand.py; then a
# 20,000-line script with 2,000 #if against the same script without them (written by
# `bench/expand.py scripts`), and their python3 twins, run as whole processes in turn, with
# the medians of their CPU times (user + system) and the ratios.
# Usage: bench/expand.sh [build/kel] [runs]
KEL=${1:-build/kel}
RUNS=${2:-7}
DIR=$(dirname "$0")
PY=${PYTHON:-/usr/bin/python3}
echo "== kel"
"$KEL" "$DIR/expand.kel"
echo "== python3"
"$PY" "$DIR/expand.py"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$PY" "$DIR/expand.py" scripts "$work"
cpu() {  # CPU seconds of one run (the child's resource usage)
  "$PY" -c '
import resource, subprocess, sys
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print("fail" if r.returncode else "%.4f" % (u.ru_utime + u.ru_stime))' "$@"
}
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# the scripts must agree before they are timed
for s in "$KEL $work/ifs.kel" "$PY $work/ifs.py" "$PY $work/plain.py"; do
  if [ "$($s)" != "$("$KEL" "$work/plain.kel")" ]; then echo "$s: not the plain script's output"; exit 1; fi
done
is="" ps="" qs="" rs="" i=0
while [ $i -lt "$RUNS" ]; do
  is="$is $(cpu "$KEL" "$work/ifs.kel")"
  ps="$ps $(cpu "$KEL" "$work/plain.kel")"
  qs="$qs $(cpu "$PY" "$work/ifs.py")"
  rs="$rs $(cpu "$PY" "$work/plain.py")"
  i=$((i + 1))
done
I=$(echo "$is" | median) P=$(echo "$ps" | median)
Q=$(echo "$qs" | median) R=$(echo "$rs" | median)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
printf '%-34s %9s %9s %8s\n' "whole processes, median of $RUNS" "2,000 #if" plain ratio
printf '%-34s %9s %9s %8s\n' "20,000-line script, kel" "$I" "$P" "$(ratio "$I" "$P")"
printf '%-34s %9s %9s %8s\n' "the same in python3 (if True:)" "$Q" "$R" "$(ratio "$Q" "$R")"
printf '%-34s %9s %9s\n' "kel / python3" "$(ratio "$I" "$Q")" "$(ratio "$P" "$R")"
