#!/usr/bin/env bash
# The lexer out of memory under an address-space cap: growing its value stack, the text
# converted for a scan, a symbol's spelling and a token's working copy each raise
# internal/no-memory, which `try` catches, and the script goes on; a script too big to load
# ends with the error's report and status 1. Each case is one short run.
# Usage: lexer_memory.sh <kel>.
set -uo pipefail
kel=$(realpath "$1")
# AddressSanitizer reserves terabytes of shadow address space: no cap leaves it room to start.
if [ "${KEL_SANITIZED:-0}" = 1 ]; then
  echo "SKIP: a sanitizer build cannot run under an address-space cap"
  exit 77
fi
cap=400000  # KiB: the program starts in about 280 MB of address space
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export XDG_CACHE_HOME=$work/cache
failures=0
check() {  # what, expected, got
  if [ "$2" == "$3" ]; then echo "ok   $1"; else echo "FAIL $1: expected [$2] got [$3]"; failures=$((failures + 1)); fi
}
capped() { (ulimit -v "$cap" && timeout 60 "$kel" "$@" 2>&1); }

if [ "$(capped /dev/stdin <<< 'Kel [] print "started"')" != started ]; then
  echo "SKIP: the program does not start under a cap of $cap KiB"
  exit 77
fi

# 20 million values (320 MB of stack cells), a callback that keeps moving the input back,
# one 40 MB word (its spelling is folded in a scratch twice its size), one 40 MB integer
# (its digits copied), and 40 MB of text (converted to UTF-8 before the scan).
cat > lexer.kel << 'KEL'
Kel []
what: system/options/args/1
n: 40000000
source: switch what [
  "values" [append/dup make binary! n #{3120} n / 2]
  "callback" [copy "1 2 3"]
  "word" [append/dup make binary! n #{61} n]
  "integer" [append/dup make binary! n #{31} n]
  "text" [append/dup make string! n #"a" n]
]
back-to-head: func [event input type line token] [[scan] input: head input true]
e: try either what = "callback" [[transcode/trace source :back-to-head]] [[transcode source]]
source: none
print [what either error? :e [e/id] [length? e]]
print ["after" length? make block! 1000]
KEL
for what in values callback word integer text; do
  out=$(capped lexer.kel "$what")
  status=$?
  check "$what" "$what no-memory|after 0|status 0" "$(tr '\n' '|' <<< "$out")status $status"
done

# A script of 20 million words: its load fails, the report is printed, the status is 1.
{ echo 'Kel []'; yes a | head -n 20000000; echo 'print "ran"'; } > big.kel
out=$(capped big.kel)
status=$?
check "big script: status" 1 "$status"
check "big script: report" "*** Internal Error: not enough memory" "$(head -n 1 <<< "$out")"

[ "$failures" = 0 ] || exit 1
