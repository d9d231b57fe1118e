#!/bin/sh
# Reactive relations side by side with python3: bench/react.kel, then bench/react.py (time per
# change as the table grows); then each one-job mode in whole processes, kel and python3 in
# turn, and the medians of their CPU times (user + system) and the ratio: start-up alone, the
# changes (100,000, and 1,000,000 where start-up weighs little), and relations made at
# three counts to show the cost is linear; last, the time of one change past start-up (the
# 1,000,000 changes less start-up alone) on each side and their ratio.
# Usage: bench/react.sh [build/kel] [runs]
KEL=${1:-build/kel}
RUNS=${2:-7}
DIR=$(dirname "$0")
PY=${PYTHON:-/usr/bin/python3}
echo "== kel"
"$KEL" "$DIR/react.kel"
echo "== python3"
"$PY" "$DIR/react.py"

cpu() {  # CPU seconds of one run (the child's resource usage)
  "$PY" -c '
import resource, subprocess, sys
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print("fail" if r.returncode else "%.4f" % (u.ru_utime + u.ru_stime))' "$@"
}
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo
printf '%-34s %9s %9s %8s\n' "whole processes, median of $RUNS" kel python3 kel/py
for job in start changes "changes 1000000" "create 2000" "create 10000" "create 100000"; do
  ks="" ps="" i=0
  while [ $i -lt "$RUNS" ]; do
    # shellcheck disable=SC2086  # the job is a mode and its count
    ks="$ks $(cpu "$KEL" "$DIR/react.kel" $job)"
    # shellcheck disable=SC2086
    ps="$ps $(cpu "$PY" "$DIR/react.py" $job)"
    i=$((i + 1))
  done
  K=$(echo "$ks" | median) P=$(echo "$ps" | median)
  case $job in
    start) what="start-up alone" ;;
    changes) what="100,000 changes, one relation" ;;
    "changes 1000000") what="1,000,000 changes, one relation" ;;
    create*) what="$(echo "${job#create }" | sed 's/000$/,000/') relations on one source" ;;
  esac
  printf '%-34s %9s %9s %8s\n' "$what" "$K" "$P" "$(awk -v a="$K" -v b="$P" 'BEGIN { printf "%.2f", a / b }')"
  case $job in
    start) KS=$K PS=$P ;;
    "changes 1000000") KC=$K PC=$P ;;
  esac
done
awk -v ks="$KS" -v ps="$PS" -v kc="$KC" -v pc="$PC" 'BEGIN {
  k = kc - ks; p = pc - ps  # seconds for 10^6 changes: microseconds for one
  printf "%-34s %6.3f us %6.3f us %8.2f\n", "one change past start-up", k, p, k / p }'
