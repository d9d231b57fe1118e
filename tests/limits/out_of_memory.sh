#!/usr/bin/env bash
# Memory that runs out is the error internal/no-memory: `try` returns it and the script goes
# on, under an address-space cap a little above what an empty start takes.
#   small: many small buffers with the collector off, live data grown with it on, objects and
#          functions in a loop, a second error once the room kept back for the first is
#          spent, the report of one nothing catches (also under the collector stress and
#          without the short paths);
#   convert: conversions that copy a large value through the C++ heap (each value sized so
#          that it fits once, not twice), leaving the values they were given as they were.
# Usage: out_of_memory.sh <kel> small|convert. Skipped without prlimit or under a sanitizer.
set -uo pipefail
kel=$(realpath "$1")
part=$2
if ! command -v prlimit > /dev/null; then
  echo "SKIP: prlimit is not installed"
  exit 77
fi
if [ "${KEL_SANITIZED:-0}" = 1 ]; then
  echo "SKIP: a sanitizer needs more address space than the caps allow"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The caps and the expected output are those of the plain runs; the stress run says so itself.
unset KEL_GC_STRESS KEL_GC_STRESS_AFTER_BOOT KEL_NO_FAST_PATHS
cd "$work"
failures=0
check() {  # what, expected, got
  if [ "$2" == "$3" ]; then echo "ok   $1"; else echo "FAIL $1: expected [$2] got [$3]"; failures=$((failures + 1)); fi
}

echo 'Kel [] print read %/proc/self/status' > status.kel
base_kb=$(env -u KEL_GC_STRESS "$kel" status.kel | awk '/^VmSize:/ {print $2}')
if [ -z "$base_kb" ]; then
  echo "FAIL the size of an empty start could not be read"
  exit 1
fi
capped() {  # headroom in MB, then the command; prints its output, then its exit status
  local room=$1
  shift
  timeout 120 prlimit --as=$(((base_kb + room * 1024) * 1024)) "$@" 2>&1
  echo "status $?"
}

if [ "$part" = small ]; then
  cat > small.kel << 'KEL'
Kel []
recycle/off
e: try [forever [copy "abcdefgh"]]
print ["collector off:" e/id e/where]
recycle/on
print ["freed:" 0 < recycle]
loop 2 [
    b: copy []
    e: try [forever [append b copy "x"]]
    print ["live strings:" e/id]
    b: none
    recycle
]
o: copy []
e: try [forever [append o make object! [a: 1 b: "x"]]]
print ["objects:" e/id]
o: copy []
e: try [forever [append o func [a] [a + 1]]]
print ["functions:" e/id]
o: none
recycle/off
e1: try [forever [copy "abcdefgh"]]
e2: try [forever [copy "abcdefgh"]]
recycle/on
recycle
print ["twice:" e1/id e2/id]
print "end"
KEL
  expected='collector off: no-memory copy
freed: true
live strings: no-memory
live strings: no-memory
objects: no-memory
functions: no-memory
twice: no-memory no-memory
end
status 0'
  check "small buffers" "$expected" "$(capped 100 "$kel" small.kel)"
  check "small buffers, collector stress" "$expected" \
    "$(capped 100 env KEL_GC_STRESS=100000 "$kel" small.kel)"
  check "small buffers, no short paths" "$expected" \
    "$(capped 100 env KEL_NO_FAST_PATHS=1 "$kel" small.kel)"
  printf 'Kel []\nrecycle/off\nforever [copy "abcdefgh"]\n' > uncaught.kel
  check "not caught" "*** Internal Error: not enough memory
*** Where: copy" "$(capped 100 "$kel" uncaught.kel | head -2)"
  check "not caught: status" "status 1" "$(capped 100 "$kel" uncaught.kel | tail -1)"
  # The room kept back is spent by the first: the second is the error made ahead.
  printf 'Kel []\nrecycle/off\ntry [forever [copy "abcdefgh"]]\nprint "caught"\nforever [copy "abcdefgh"]\n' > again.kel
  check "not caught, the second time" "caught
*** Internal Error: not enough memory
*** Where: copy
status 1" "$(capped 100 "$kel" again.kel | grep -v '^\*\*\* \(Near\|Stack\)')"
elif [ "$part" = convert ]; then
  cat > convert.kel << 'KEL'
Kel []
number: func [file label] [
    parse read file [thru label any [" " | "^-"] copy v to " "]
    to integer! v
]
limit: number %/proc/self/limits "Max address space"
vm: 1024 * number %/proc/self/status "VmSize:"
n: to integer! limit - vm * 2 / 3
check: func [name code /local e] [
    e: try code
    print [name either error? e [e/id] ["made"]]
]
x: append/dup make binary! n #{41} n
check "to string!" [to string! x]
check "to tag!" [to tag! x]
check "mold" [mold x]
check "form" [form x]
check "transcode" [transcode x]
check "load" [load x]
check "save kelbin" [save/as %x.bin x 'kelbin]
print ["no file:" not exists? %x.bin]
b: copy #{0102}
check "append binary" [append b x]
print ["binary unchanged:" mold b]
x: none
s: append/dup make string! n "A" n
check "to binary!" [to binary! s]
check "debase" [debase s]
check "unique" [unique s]
check "to block!" [to block! s]
check "append string" [append b s]
print ["binary unchanged:" mold b]
print ["string unchanged:" n = length? s]
s: none
recycle
print ["made again:" n = length? append/dup make binary! n #{41} n]
KEL
  expected='to string! no-memory
to tag! no-memory
mold no-memory
form no-memory
transcode no-memory
load no-memory
save kelbin no-memory
no file: true
append binary no-memory
binary unchanged: #{0102}
to binary! no-memory
debase no-memory
unique no-memory
to block! no-memory
append string no-memory
binary unchanged: #{0102}
string unchanged: true
made again: true
status 0'
  check "conversions" "$expected" "$(capped 150 "$kel" convert.kel)"
else
  echo "FAIL unknown part: $part"
  exit 1
fi
[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
