#!/usr/bin/env bash
# A write that does not fit, or that is killed half way, leaves the old file as it was: on a
# 1 MB tmpfs `write` and `save` of data too large fail saying the disk is full, the old file
# keeps every byte and no new file is left beside it, and the console's settings stay as they
# were with no .new file left; `kill -9` during a large write leaves the old file whole; a
# file bound over another is written in place. The mounting parts are skipped where mounting
# is not allowed (77 for the tmpfs).
# Usage: full_disk.sh <kel>.
set -uo pipefail
kel=$(realpath "$1")
work=$(mktemp -d)
mounted=
cleanup() {
  [ -n "$mounted" ] && umount "$work/small" 2> /dev/null
  mountpoint -q "$work/bound/dst.txt" 2> /dev/null && umount "$work/bound/dst.txt"
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # what, expected, got
  if [ "$2" == "$3" ]; then echo "ok   $1"; else echo "FAIL $1: expected [$2] got [$3]"; failures=$((failures + 1)); fi
}

# ---- kill -9 during a large write (any file system) ----
cd "$work"
printf 'the old content\n' > big.txt
cp big.txt big.expected
cat > killed.kel << 'KEL'
Kel []
data: append/dup make binary! 1000000 #{00} 400000000
print "writing"
write %big.txt data
print "written"
KEL
"$kel" killed.kel > killed.out 2>&1 &
pid=$!
# Kill it once the new file beside the old one has grown (or the run ended by itself).
deadline=$((SECONDS + 120))
while [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2> /dev/null; do
  grown=$(find . -maxdepth 1 -name '.big.txt.*' -size +10M | head -1)
  [ -n "$grown" ] && break
  sleep 0.05
done
kill -9 "$pid" 2> /dev/null
wait "$pid" 2> /dev/null
if grep -q written killed.out; then
  echo "SKIP kill -9: the write ended before it could be killed"
else
  check "kill -9 mid-write keeps the old file" "same" "$(cmp -s big.txt big.expected && echo same || echo changed)"
fi
rm -f .big.txt.*

# ---- a full disk ----
mkdir small
if ! mount -t tmpfs -o size=1m tmpfs small 2> /dev/null; then
  echo "SKIP: cannot mount a tmpfs here (not root, or not allowed)"
  [ "$failures" -eq 0 ] && exit 77
  exit 1
fi
mounted=1
cat > full.kel << KEL
Kel []
dir: %$work/small/
write dir/a.txt "old text"
save dir/b.kel [old value 1]
big: append/dup copy "" "x" 2000000
report: func [code] [
  either error? set/any 'e try code [print [e/type e/id mold e/arg1]] [print "no error"]
]
report [write dir/a.txt big]
report [save dir/b.kel reduce [big]]
report [write dir/c.txt big]
print mold read dir/a.txt
print mold load dir/b.kel
print mold sort read dir
write dir/a.txt big
KEL
out=$("$kel" full.kel 2>&1)
status=$?
lines() { sed -n "$1p" <<< "$out"; }
check "write that does not fit" \
  "access no-create [%$work/small/a.txt \"No space left on device\"]" "$(lines 1)"
check "save that does not fit" \
  "access no-create [%$work/small/b.kel \"No space left on device\"]" "$(lines 2)"
check "new file that does not fit" \
  "access no-create [%$work/small/c.txt \"No space left on device\"]" "$(lines 3)"
check "the old file keeps its text" '"old text"' "$(lines 4)"
check "the old saved value loads" "[old value 1]" "$(lines 5)"
check "nothing is left beside them" "[%a.txt %b.kel]" "$(lines 6)"
check "the report names the reason" \
  "*** Access Error: cannot create: [%$work/small/a.txt \"No space left on device\"]" "$(lines 7)"
check "an uncaught write failure ends the script with status 1" 1 "$status"
check "the old file byte for byte" "old text" "$(cat small/a.txt)"

# The console's settings on a full disk: the save fails, the old settings stay, and the
# .new file the save writes first (here one an earlier run left) is removed.
cfg=small/cache/Kel/Kel-Console
echo 'print "first"' | XDG_CACHE_HOME=$work/small/cache "$kel" > /dev/null 2>&1
cp "$cfg/console-cfg.kel" cfg.expected
echo 'stale' > "$cfg/console-cfg.kel.new"
head -c 2M /dev/zero > small/filler 2> /dev/null
echo 'print "second"' | XDG_CACHE_HOME=$work/small/cache "$kel" > console.out 2>&1
check "the console runs on" "second" "$(grep -x second console.out)"
check "the settings stay as they were" "same" "$(cmp -s "$cfg/console-cfg.kel" cfg.expected && echo same || echo changed)"
check "no .new file is left" "" "$(ls -A "$cfg" | grep -v '^console-cfg.kel$')"

# ---- a file bound over another cannot be replaced: it is written in place ----
mkdir bound
printf 'source\n' > bound/src.txt
printf 'target\n' > bound/dst.txt
if mount --bind bound/src.txt bound/dst.txt 2> /dev/null; then
  printf 'Kel []\nwrite %%bound/dst.txt "new"\nprint read %%bound/dst.txt\n' > bound.kel
  check "a bound file is written" "new" "$("$kel" bound.kel 2>&1)"
  umount bound/dst.txt
  check "its source holds it" "new" "$(cat bound/src.txt)"
  check "nothing is left beside it" "dst.txt src.txt" "$(ls -A bound | tr '\n' ' ' | sed 's/ $//')"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
