#!/bin/sh
# A key typed into a field of a window of 1,000 faces, CPU per key through a pty: kel
# (bench/gui-key.kel; also with 1 face, to show what the faces add) beside the python3 curses
# twin (bench/gui_key.py), and BEFORE=<kel> when given. Then bench-tui paint: the whole
# first paint of the 1,000 faces and a repaint after one face changed, and bench-tui key:
# `view` of the window and its first paint, and keys typed in-process (no pty), five runs
# (needs cmake --build build --target bench-tui).
# Usage: [BEFORE=<kel>] bench/gui-key.sh [build dir] [keys] [runs]
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
keys=${2:-500}
runs=${3:-5}
py=${PYTHON:-/usr/bin/python3}
uptime
for i in 1 2; do
  "$py" "$here/gui_key_pty.py" "$keys" "$runs" "$build/kel" "$here/gui-key.kel" 1000
  "$py" "$here/gui_key_pty.py" "$keys" "$runs" "$build/kel" "$here/gui-key.kel" 1
  "$py" "$here/gui_key_pty.py" "$keys" "$runs" "$py" "$here/gui_key.py"
  [ -n "$BEFORE" ] && echo "before:" && "$py" "$here/gui_key_pty.py" "$keys" "$runs" "$BEFORE" "$here/gui-key.kel" 1000
done
# The curses twin's first paint (1,000 labels drawn and refreshed), five runs, beside
# bench-tui key's `view` and first paint below.
paint=$(mktemp)
FIRST_PAINT=$paint "$py" "$here/gui_key_pty.py" 1 5 "$py" "$here/gui_key.py" >/dev/null
echo "gui_key.py first paint, ms CPU: $(sort -n "$paint" | tr '\n' ' ')"
rm -f "$paint"
if [ -x "$build/bench/bench-tui" ]; then
  "$build/bench/bench-tui" paint 200
  for i in 1 2 3 4 5; do "$build/bench/bench-tui" key 2000 1000; done
fi
uptime
