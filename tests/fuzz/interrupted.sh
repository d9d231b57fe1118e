#!/bin/sh
# A libFuzzer run stopped by an interrupt or a kill ends as libFuzzer ends it: its final stats,
# and no input saved as a crash (a long run's faults are counted from those files).
# Usage: interrupted.sh DRIVER CORPUS [SIGNAL]   (INT by default)
driver=$1 corpus=$2 signal=${3:-INT}
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/corpus"
"$driver" -max_total_time=60 -artifact_prefix="$tmp/" "$tmp/corpus" "$corpus" > "$tmp/log" 2>&1 &
pid=$!
# Past the seed corpus, into the loop.
for i in $(seq 100); do
  grep -q 'INITED' "$tmp/log" && break
  sleep 0.1
done
sleep 1
kill -"$signal" "$pid"
wait "$pid"
status=$?
if ! grep -q 'libFuzzer: run interrupted' "$tmp/log" || ls "$tmp" | grep -q '^crash-'; then
  tail -40 "$tmp/log"
  echo "interrupted.sh: SIG$signal was not a clean stop (exit $status)"
  exit 1
fi
echo "SIG$signal stopped it cleanly (exit $status)"
