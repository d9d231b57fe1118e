#!/usr/bin/env bash
# write/append goes to the file's end as one step: two processes appending to one file keep
# every line, a pipe takes appends, and an append-only file (where the system allows
# chattr) accepts them. Usage: file_append.sh <kel>.
set -uo pipefail
kel=$(realpath "$1")
fail=0
dir=$(mktemp -d)
trap 'chattr -a "$dir/ao" 2>/dev/null; rm -rf "$dir"' EXIT
cd "$dir" || exit 1

cat > app.kel <<'EOF'
Kel []
repeat i 3000 [write/append %log.txt rejoin [system/script/args " " i newline]]
EOF
XDG_CACHE_HOME=$dir "$kel" app.kel A & a=$!
XDG_CACHE_HOME=$dir "$kel" app.kel B & b=$!
wait $a; wait $b
for who in A B; do
  n=$(grep -c "^$who " log.txt)
  if [ "$n" != 3000 ]; then
    echo "two appenders: $who kept $n of 3000 lines"
    fail=1
  fi
done

mkfifo pipe
cat pipe > pipe.out & reader=$!
# One write: the reader ends at the first writer's close. The seek is no step of an append.
printf 'Kel []\nwrite/seek/append %%pipe "to the pipe" 3\n' > pipe.kel
XDG_CACHE_HOME=$dir timeout 20 "$kel" pipe.kel > pipe.log 2>&1
status=$?
# A writer that never opened leaves the reader waiting: it is stopped after a while.
for _ in $(seq 100); do kill -0 $reader 2>/dev/null || break; sleep 0.1; done
kill $reader 2>/dev/null
wait $reader 2>/dev/null
if [ "$status" != 0 ] || [ "$(cat pipe.out)" != "to the pipe" ]; then
  echo "append to a pipe: status $status, read '$(cat pipe.out)', said: $(cat pipe.log)"
  fail=1
fi

printf 'old\n' > ao
if chattr +a ao 2>/dev/null; then
  printf 'Kel []\nwrite/append %%ao "new"\nprint mold read %%ao\n' > ao.kel
  out=$(XDG_CACHE_HOME=$dir "$kel" ao.kel 2>&1)
  if [ "$out" != '"old^/new"' ]; then
    echo "append-only file: got $out"
    fail=1
  fi
fi
exit $fail
