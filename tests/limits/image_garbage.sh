#!/usr/bin/env bash
# Images that became garbage hold their pixels outside the collector: 8 GB of them made in a
# loop leave the process well under 100 MB, and under an address-space cap that a loop's
# garbage would pass before its pixels start a collection, a refused pixel block collects and
# is asked for again instead of failing.
set -uo pipefail
kel=$(realpath "$1")
if ! command -v prlimit > /dev/null; then
  echo "SKIP: prlimit is not installed"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
check() {  # what, expected, got
  if [ "$2" == "$3" ]; then echo "ok   $1"; else echo "FAIL $1: expected [$2] got [$3]"; failures=$((failures + 1)); fi
}

if [ "${KEL_SANITIZED:-0}" = 1 ]; then cap=(); else cap=(prlimit --as=1500000000); fi
cat > loop.kel << 'KEL'
Kel []
loop 2000 [i: make image! 1000x1000]
print "made 2000"
KEL
# Under a cap of its own (but with a sanitizer), so that a loop that keeps its garbage fails
# soon, not the machine.
out=$( { /usr/bin/time -f "rss %M" "${cap[@]}" "$kel" loop.kel; } 2>&1 )
check "2000 images of 4 MB" "made 2000" "$(grep '^made' <<< "$out")"
rss=$(grep '^rss' <<< "$out" | cut -d' ' -f2)
# AddressSanitizer holds freed blocks back (256 MB) before the system gets them: a sanitizer
# build gets more room, still far below the 8 GB of a loop that keeps its garbage.
limit=100000
if [ "${KEL_SANITIZED:-0}" = 1 ]; then limit=1000000; fi
if [ "${rss:-99999999}" -lt "$limit" ]; then echo "ok   within $((limit / 1000)) MB (max RSS ${rss} KB)"
else echo "FAIL the loop used ${rss:-?} KB"; failures=$((failures + 1)); fi

# 240 MB kept; the garbage that would start the next collection does not fit under the cap.
cat > capped.kel << 'KEL'
Kel []
keep: copy []
loop 60 [append keep make image! [1000x1000 1.2.3]]
e: try [loop 100 [i: make image! 1000x1000] 'done]
print ["garbage" either error? e [e/id] [e]]
print ["kept" length? keep pick last keep 1000000]
KEL
# AddressSanitizer reserves terabytes of shadow address space: no cap leaves it room to start.
if [ "${KEL_SANITIZED:-0}" = 1 ]; then
  echo "skip the address-space cap (a sanitizer build)"
else
  out=$(prlimit --as=750000000 "$kel" capped.kel 2>&1)
  check "garbage under a cap" "garbage done" "$(grep '^garbage' <<< "$out")"
  check "the kept images" "kept 60 1.2.3.0" "$(grep '^kept' <<< "$out")"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
