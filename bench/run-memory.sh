#!/bin/sh
# Series growth and object size beside python3, in one paired run: bench/splice.kel (insert,
# change/part and append of n values one by one, ten values before the tail and in the
# middle (MIDDLE=1), at n and 4n) and bench/objects.kel (n objects of three fields), each beside its
# python3 twin in turn. Prints median CPU seconds (user + system) and median peak RSS.
# Usage: bench/run-memory.sh [path/to/kel] [runs] [n]
# BEFORE=path/to/older/kel times that binary too in the same turns.
here=$(cd "$(dirname "$0")" && pwd)
kel=${1:-$here/../build/kel}
runs=${2:-5}
n=${3:-100000}
py=${PYTHON:-/usr/bin/python3}

# CPU seconds and peak RSS (MB) of one run, from the child's resource usage.
run() {
  "$py" -c '
import resource, subprocess, sys
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print("fail fail" if r.returncode else "%.4f %.1f" % (u.ru_utime + u.ru_stime, u.ru_maxrss / 1024))' "$@"
}
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# row NAME KEL-ARGS... -- PY-ARGS...
row() {
  name=$1; shift
  kargs="" pargs="" side=k
  for a in "$@"; do
    if [ "$a" = "--" ]; then side=p; continue; fi
    if [ $side = k ]; then kargs="$kargs $a"; else pargs="$pargs $a"; fi
  done
  kt="" km="" pt="" pm="" bt="" bm=""
  i=0
  while [ $i -lt "$runs" ]; do
    set -- $(run "$kel" $kargs); kt="$kt $1" km="$km $2"
    set -- $(run "$py" $pargs); pt="$pt $1" pm="$pm $2"
    if [ -n "$BEFORE" ]; then set -- $(run "$BEFORE" $kargs); bt="$bt $1" bm="$bm $2"; fi
    i=$((i + 1))
  done
  K=$(echo "$kt" | median) KM=$(echo "$km" | median) P=$(echo "$pt" | median) PM=$(echo "$pm" | median)
  if [ -n "$BEFORE" ]; then
    B=$(echo "$bt" | median) BM=$(echo "$bm" | median)
    printf '%-22s %8s %8s %6s %8s %6s | %7s %7s %6s %7s\n' "$name" "$K" "$P" "$(ratio "$K" "$P")" \
      "$B" "$(ratio "$B" "$P")" "$KM" "$PM" "$(ratio "$KM" "$PM")" "$BM"
  else
    printf '%-22s %8s %8s %6s | %7s %7s %6s\n' "$name" "$K" "$P" "$(ratio "$K" "$P")" "$KM" "$PM" "$(ratio "$KM" "$PM")"
  fi
}

if [ -n "$BEFORE" ]; then
  printf '%-22s %8s %8s %6s %8s %6s | %7s %7s %6s %7s\n' work kel python3 kel/py before bef/py \
    "kel MB" "py MB" ratio "bef MB"
else
  printf '%-22s %8s %8s %6s | %7s %7s %6s\n' work kel python3 kel/py "kel MB" "py MB" ratio
fi
n4=$((n * 4))
for op in insert change append; do
  for size in $n $n4; do
    row "$op end $size" "$here/splice.kel" $size $op end -- "$here/splice.py" $size $op end
  done
done
# In the middle each splice moves half the block (python3's list too): quadratic on both
# sides, so these rows run at n alone, and only when MIDDLE is set.
if [ -n "$MIDDLE" ]; then
  for op in insert change; do
    row "$op middle $n" "$here/splice.kel" $n $op middle -- "$here/splice.py" $n $op middle
  done
fi
row "objects $n" "$here/objects.kel" $n -- "$here/objects.py" $n
