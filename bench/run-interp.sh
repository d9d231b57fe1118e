#!/bin/sh
# Times whole processes (start-up included) of the interpreter benchmarks side by side:
# build/kel on bench/NAME.kel, python3 on bench/NAME.py, lua5.4 on bench/NAME.lua, each in
# turn for RUNS rounds; prints the median CPU seconds (user + system) of each and their
# ratios to lua5.4. BEFORE=<kel> adds an older build to the same rounds.
# Usage: bench/run-interp.sh [path/to/kel] [runs]
here=$(cd "$(dirname "$0")" && pwd)
kel=${1:-$here/../build/kel}
runs=${2:-7}
# A pyenv shim adds its own start-up; PYTHON=/usr/bin/python3 times the interpreter alone.
py=${PYTHON:-python3}
lua=${LUA:-/usr/bin/lua5.4}
echo "columns: kel${BEFORE:+ before} python3 lua5.4 (median CPU s of $runs); load: $(cut -d' ' -f1-3 /proc/loadavg)"
for name in fib call loop call-while loop-while loop-local loop-if loop-ops repeat-local; do
  set -- "$kel" "$here/$name.kel"
  [ -n "$BEFORE" ] && set -- "$@" -- "$BEFORE" "$here/$name.kel"
  set -- "$@" -- "$py" "$here/$name.py" -- "$lua" "$here/$name.lua"
  python3 "$here/pair_cpu.py" "$runs" "$name" "$@"
done
