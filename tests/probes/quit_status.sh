#!/usr/bin/env bash
# quit ends the process with its status (0 by default, taken modulo 256) when typed on
# standard input, and nothing after it runs. Output that could not be written (a full disk, a
# closed descriptor) fails a run that would end with 0, said on the error stream; a reader
# that left early is no failure. Usage: quit_status.sh <kel>.
set -uo pipefail
kel=$(realpath "$1")
fail=0
cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
check() {  # input, expected status, expected output after the console's banner
  printf '%s\n' "$1" | XDG_CACHE_HOME=$cache "$kel" > "$cache/out" 2>&1
  status=$?
  out=$(sed '1,3d' "$cache/out")
  if [ "$status" != "$2" ] || [ "$out" != "$3" ]; then
    echo "input: $1"
    echo "  expected status $2 and output '$3', got $status and '$out'"
    fail=1
  fi
}
check 'quit/return 3' 3 ''
check 'quit/return -2' 254 ''
check 'quit/return 256' 0 ''
check 'quit' 0 ''
check 'q' 0 ''
check 'print 1 quit/return 5 print 2' 5 '1'
check 'f: does [quit/return 6] f 1' 6 ''
check 'attempt/safer [quit/return 7] 1' 7 ''
check 'try [quit/return 8]' 8 ''

# lost COMMAND-LINE EXPECTED-STATUS EXPECTED-ERROR-TEXT: run in the scratch folder.
lost() {
  err=$(cd "$cache" && XDG_CACHE_HOME=$cache bash -c "$1" 2>&1 >/dev/null)
  status=$?
  if [ "$status" != "$2" ] || [ "$err" != "$3" ]; then
    echo "run: $1"
    echo "  expected status $2 and error '$3', got $status and '$err'"
    fail=1
  fi
}
printf 'Kel []\nprint "some output"\n' > "$cache/out.kel"
printf 'Kel []\nprint "x" quit/return 3\n' > "$cache/three.kel"
printf 'Kel []\nloop 100000 [print "many lines of output"]\n' > "$cache/many.kel"
full='*** Output Error: standard output was not written: No space left on device'
lost "printf 'print 1\\n' | '$kel' >/dev/full" 1 "$full"
lost "'$kel' out.kel >/dev/full" 1 "$full"
lost "'$kel' out.kel >&-" 1 '*** Output Error: standard output was not written: Bad file descriptor'
lost "'$kel' three.kel >/dev/full" 3 ''
lost "'$kel' many.kel | head -c 1 >/dev/null; exit \${PIPESTATUS[0]}" 0 ''
exit $fail
