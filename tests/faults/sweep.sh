#!/usr/bin/env bash
# The full fault sweeps, run by hand (CI runs a sample of each as ctests, see tests.cmake):
# every case of every case file with each of its allocations made to fail in turn (at most
# MAX_POINTS a case, spread evenly over the rest; a full collection after every 4th), every
# I/O call failing with EIO, ENOSPC, EACCES and EINTR, a sample with every allocation from
# the Nth on failing, the save over an existing file, the console's settings, and a start-up
# with each of its allocations failing.
# Usage: tests/faults/sweep.sh [build folder] [case file...]   (JOBS=n processes, default
# nproc / 2; MAX_POINTS=n, default 30; 0 sweeps every point; KINDS, default "alloc io
# repeat"). Prints the faults and the totals; exit 1 on any fault. Named case files are swept
# alone, without the save, settings and start-up sweeps. OUT=dir keeps each file's report
# there, and a run with the same OUT skips what an earlier one finished: the every-point
# sweep takes a night, and can be run a few hours at a time.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cases=$(cd "$here/../cases" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
[ $# -gt 0 ] && shift
named=("$@")
sweep=$build/tests/kel_fault_sweep
kel=$build/kel
jobs=${JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
max_points=${MAX_POINTS:-30}
kinds=${KINDS:-alloc io repeat}
if [ -n "${OUT:-}" ]; then
  mkdir -p "$OUT"
  out=$(cd "$OUT" && pwd)
else
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
[ -x "$sweep" ] || { echo "no $sweep: build it first (cmake --build build)"; exit 2; }
started=$SECONDS

# One sweep of one case file: kind, file.
one() {
  local kind=$1 file=$2 name args=() runner=()
  name=$(basename "$file" .kel)
  # Finished by an earlier run into the same OUT: its totals line is written last.
  grep -qs ' cases swept, ' "$out/$name.$kind" && return
  case $name in io-*|gui-backend) args+=(--scratch) ;; esac
  # The clipboard files as their case tests run them (tests.cmake): no display, or the
  # stand-in Wayland tools first on PATH.
  case $name in
    clipboard) runner=(env -u DISPLAY -u WAYLAND_DISPLAY) ;;
    clipboard-wayland) runner=(env -u DISPLAY WAYLAND_DISPLAY=kel-stand-in
                               "KEL_STANDIN_CLIPBOARD=$out/standin-clipboard"
                               "PATH=$here/../clipboard:$PATH") ;;
  esac
  case $kind in
    alloc) args+=(--fault=alloc "--max-points=$max_points" --collect-every=4) ;;
    io) args+=(--fault=io) ;;
    repeat) args+=(--fault=alloc-repeat --sample=5 --max-points=20) ;;
  esac
  nice "${runner[@]}" "$sweep" "${args[@]}" "$file" > "$out/$name.$kind" 2>&1
}
export -f one
export sweep out max_points here

if [ ${#named[@]} -gt 0 ]; then
  files=$(realpath "${named[@]}")
else
  files=$(ls "$cases"/*.kel | grep -v '/driver-selftest')
fi
for kind in $kinds; do
  printf '%s\n' $files | xargs -P "$jobs" -I{} bash -c "one $kind {}"
done

startup_faults=0
if [ ${#named[@]} -eq 0 ]; then
  # The save of a large block over an existing file, with every allocation and I/O call of it
  # failing in turn: the file afterwards loads to the old value or the new one.
  verify='any [equal? load %f.kel big-block  equal? load %f.kel old-block]'
  nice "$sweep" --fault=io --scratch --lines=6 "--verify=$verify" "$here/save.kel" > "$out/save.io" 2>&1
  nice "$sweep" --fault=alloc --scratch --lines=6 "--verify=$verify" "$here/save.kel" > "$out/save.alloc" 2>&1
  # The console's settings saved over earlier ones and loaded again: the old or the new ones.
  verify='s/load-cfg all [find/only [["old"] ["old" "new"]] s/cfg/history  [%console-cfg.kel] = sort read s/cfg-dir]'
  nice "$sweep" --fault=io,alloc --scratch --lines=5,6,7 "--verify=$verify" "$here/settings.kel" > "$out/settings.io" 2>&1

  # Start-up: each allocation of a boot and a small script fails in turn.
  "$here/startup.sh" "$kel" 1 > "$out/startup.txt" 2>&1
  startup_faults=$?
fi

reports=$(ls "$out"/*.alloc "$out"/*.io "$out"/*.repeat 2>/dev/null)
cat $reports | grep -v ' cases swept, ' | grep -v ': [0-9]* cases, [0-9]* injections, 0 faults'
[ -f "$out/startup.txt" ] && cat "$out/startup.txt"
totals=$(cat $reports | grep ' cases swept, ' |
  awk '{c += $1; p += $4; r += $7; f += $9} END {print c, p, r, f}')
read -r c p r f <<< "$totals"
note=""
[ ${#named[@]} -eq 0 ] && note=" (start-up above)"
echo "all: $c cases swept, $p injections in $r runs, $f faults$note; $((SECONDS - started)) s"
[ "$f" -eq 0 ] && [ "$startup_faults" -eq 0 ]
