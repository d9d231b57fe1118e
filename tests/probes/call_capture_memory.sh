#!/usr/bin/env bash
# A capture that finds no memory for a child's output: the call fails with internal/no-memory,
# and then the child has ended (it is not left blocked on a pipe no one reads) and no end of
# its pipes stays open. Run under a small address-space limit. Usage: call_capture_memory.sh <kel>.
set -uo pipefail
kel=$(realpath "$1")
# AddressSanitizer reserves terabytes of shadow address space: no cap leaves it room to start.
if [ "${KEL_SANITIZED:-0}" = 1 ]; then
  echo "SKIP: a sanitizer build cannot run under an address-space cap"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/capture.kel" <<'EOF'
Kel []
fds: does [length? read %/proc/self/fd/]
before: fds
b: copy #{}
e: try [call/output "head -c 3000000000 /dev/zero" b]
print ["error:" e/type e/id]
; the child ends once its pipe is closed, and a later call reaps it
left: none
loop 200 [
	o: copy "" call/shell/output "ps -o args= --ppid $PPID" o
	unless left: find o "head -c" [break]
	wait 0.05
]
print ["child left:" to logic! left]
print ["descriptors kept:" fds - before]
EOF
want='error: internal no-memory
child left: false
descriptors kept: 0'
got=$(cd "$work" && ulimit -v 600000 && XDG_CACHE_HOME="$work" timeout 60 "$kel" capture.kel 2>&1)
if [ "$got" != "$want" ]; then
  printf 'expected:\n%s\ngot:\n%s\n' "$want" "$got"
  exit 1
fi
