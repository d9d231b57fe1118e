#!/usr/bin/env bash
# The console in a real terminal: banner, prompt, continuation cue (braces inside braces too),
# one value read alone, Esc, halt, errors and their stack lines, a syntax error's report,
# results cut to the width (wide characters too), a failing prompt, Ctrl-C while a command
# runs (a loop, catches, a wait, a child), two SIGINTs at once, Ctrl-C at the prompt, Ctrl-D,
# both while lines are gathered, the title, a pasted line of a megabyte, the history kept from
# one run to the next (escape sequences in it shown, not obeyed), a script that cannot be
# read, a folder given as the script, a terminal the editor cannot drive, a settings folder
# that cannot be made.
# Usage: tmux_console.sh <kel>. Exit 77 (skipped) without tmux.
set -uo pipefail
kel=$(realpath "$1")
. "$(dirname "$0")/tmux_lib.sh"
tmux_require
sock="kel-console-$$"
cache=$(mktemp -d)
work=$(mktemp -d)
cleanup() { T kill-server 2>/dev/null; rm -rf "$cache" "$work"; }
trap cleanup EXIT

# A new session running the command (kel and what follows it) in the work folder.
# Each session has a server of its own: a new one on the old socket can meet it exiting.
runs=0
start() {
  T kill-server 2>/dev/null
  runs=$((runs + 1))
  sock="kel-console-$$-$runs"
  T -f /dev/null new-session -d -x 80 -y 24 -c "$work" \
    "XDG_CACHE_HOME='$cache' $1; echo st=\$?; stty -a; sleep 60" || exit 1
  T set-option -t 0 remain-on-exit on >/dev/null
}

start "'$kel'"
wait_row "Type HELP for starting information." && wait_row ">>" || exit 1
[ "$(T display -p -t 0 '#{pane_title}')" = "Kel Console" ] || fail "title is not Kel Console"

fresh
T send-keys -t 0 1234 Left Left 9 Enter
wait_screen ">> 12934" "== 12934" ">>" && wait_cursor 3 2

# An open block continues with its cue; Esc drops what was gathered.
fresh
T send-keys -t 0 '[1 2' Enter
wait_screen ">> [1 2" "[" && wait_cursor 5 1
T send-keys -t 0 Escape
wait_screen ">> [1 2" "[" "(escape)" ">>"
fresh
T send-keys -t 0 '{abc' Enter 'def}' Enter
wait_screen ">> {abc" "{    def}" '== "abc^/def"' ">>"
# Braces inside a braced string: the string goes on over lines, and one value read alone is
# the whole string.
fresh
T send-keys -t 0 's: {a{b' Enter 'c}} s' Enter 'transcode/next "{a{b}c} x"' Enter
wait_screen ">> s: {a{b" "{    c}} s" '== "a{b^/c}"' '>> transcode/next "{a{b}c} x"' \
  '== ["a{b}c" " x"]' ">>"

# source and help read a path's value.
fresh
T send-keys -t 0 'source system/options/path' Enter '? system/options/binary-base' Enter
wait_screen ">> source system/options/path" \
  "SYSTEM/OPTIONS/PATH is a file! value, so source is not available." \
  ">> ? system/options/binary-base" "SYSTEM/OPTIONS/BINARY-BASE is an integer! value: 16" "" ">>"

# help describes an issue or a refinement as a value: it looks up no word of that name.
fresh
T send-keys -t 0 '? #issue' Enter '? /local' Enter
wait_screen ">> ? #issue" "#issue is an issue! value." "" ">> ? /local" \
  "/local is a refinement! value." "" ">>"

# halt returns to the prompt; an error prints its report and an empty line.
fresh
T send-keys -t 0 'loop 3 [halt]' Enter '1 / 0' Enter
wait_screen ">> loop 3 [halt]" "(halted)" ">> 1 / 0" "*** Math Error: attempt to divide by zero" \
  "*** Where: /" "*** Near : 1 / 0"
wait_row "" && wait_row ">>"

# A syntax error's report shows the text typed, not the console's own code and calls.
fresh
T send-keys -t 0 '1 + ]' Enter
wait_screen ">> 1 + ]" "*** Syntax Error: (line 1) missing [ at ]" "*** Where: transcode" \
  '*** Near : "1 + ]"' "*** Stack:" ">>"

# A report's stack line holds the user's calls, not the console's; a longer one keeps the
# innermost calls that fit the width.
fresh
T send-keys -t 0 'f: func [] [1 / 0] g: func [] [f] g' Enter
wait_row "*** Stack: g f"
fresh
T send-keys -t 0 'r: func [] [r] r' Enter
wait_row "*** Stack: ... $(printf 'r %.0s' $(seq 1 32))r"

# Ctrl-C while a command runs halts it; the prompt comes back and nothing defined is lost.
fresh
T send-keys -t 0 'keep: 42' Enter 'print "running" loop 1000000000 [x: 1]' Enter
wait_row "running"
T send-keys -t 0 C-c
wait_text "(halted)" && wait_row ">>"
T send-keys -t 0 'keep' Enter
wait_row "== 42"
# The same in a while loop whose condition and body run by their resolved forms.
T send-keys -t 0 'n: 0 print "counting" while [n < 2000000000] [n: n + 1]' Enter
wait_row "counting"
T send-keys -t 0 C-c
wait_text "(halted)" && wait_row ">>"
T send-keys -t 0 'n > 0' Enter
wait_row "== true"
# The same while the command's own catches take throws: the halt goes on to the console
# past a catch that has just taken one, as it does in the general paths of the evaluator.
catching() {
  local cmd
  for cmd in 'forever [catch [throw 1]]' "forever [catch/name [throw/name 1 'a] 'a]"; do
    fresh
    T send-keys -t 0 "print \"catching\" $cmd" Enter
    wait_row "catching"
    # A halt is a throw: one that lands inside the command's own catch is caught there and
    # the loop goes on, so Ctrl-C is pressed again until one lands between the catches.
    local try
    for try in 1 2 3 4 5 6 7 8 9 10 11 12; do
      T send-keys -t 0 C-c
      sleep 0.5
      screen | has -F "(halted)" && break
      if screen | has -E -e "st=[0-9]+$" -e "Error"; then fail "Ctrl-C in a catch ended the console"; return; fi
    done
    wait_text "(halted)" && wait_row ">>"
    T send-keys -t 0 'keep' Enter
    wait_row "== 42" || return
  done
}
catching

# A line of a megabyte pasted at the prompt is read and evaluated at once.
head -c 1000000 /dev/zero | tr '\0' a | sed 's/^/zzlen: length? "/; s/$/"/' | tr -d '\n' >"$work/paste.txt"
fresh
T load-buffer "$work/paste.txt"
T paste-buffer -t 0
T send-keys -t 0 Enter
wait_row "== 1000000"

# A long result is cut to the width the console has.
T resize-window -t 0 -x 60
fresh
T send-keys -t 0 'system/console/size' Enter 'append/dup copy "" "x" 100' Enter
wait_row "== 60x24" && wait_row "== {$(printf 'x%.0s' $(seq 1 52))..."
# Wide characters count by the columns they take: the row still fits.
T send-keys -t 0 'append/dup copy "" "中" 100' Enter
wait_row "== {$(printf '中%.0s' $(seq 1 26))..."
T resize-window -t 0 -x 80

# A failing prompt is reported once and the default one comes back.
fresh
T send-keys -t 0 'system/console/prompt: does [1 / 0]' Enter
wait_row "*** Where: system/console/prompt" && wait_row ">>"
T send-keys -t 0 1 Enter
wait_row "== 1"

# Ctrl-C gives the line "q": the console ends with 0 and the terminal's modes are back.
T send-keys -t 0 C-c
wait_row "st=0"
for _ in $(seq 1 100); do screen | has "icanon" && break; sleep 0.05; done
for m in icanon echo isig; do
  screen | has -E "(^| )$m( |$)" || fail "mode $m not restored"
done

# The history comes back in the next run; Ctrl-D on an empty line ends it.
start "'$kel'"
wait_row ">>" || exit 1
T send-keys -t 0 '1 + 1' Enter
wait_row "== 2"
T send-keys -t 0 C-d
wait_row "st=0"
start "'$kel'"
wait_row ">>" || exit 1
T send-keys -t 0 Up
wait_row ">> 1 + 1"
T send-keys -t 0 Enter C-d
wait_row "st=0"

# Escape sequences in a kept history line are shown as text when recalled: the screen is
# not cleared, the title not set, the screen not switched.
printf 'Kel [Purpose: "Kel Console Configuration File"]\nbuffer-lines: 10000\nhistory: [%s]\n' \
  '"1^[[2J^[]0;pwned^G^[[?1049h"' >"$cache/Kel/Kel-Console/console-cfg.kel"
start "'$kel'"
wait_row ">>" || exit 1
T send-keys -t 0 Up
wait_row '>> 1^[[2J^[]0;pwned^G^[[?1049h'
wait_row "Type HELP for starting information."
[ "$(T display -p -t 0 '#{pane_title}')" = "Kel Console" ] || fail "the title changed"
[ "$(T display -p -t 0 '#{alternate_on}')" = "0" ] || fail "the screen switched"
T send-keys -t 0 Escape
wait_row "(escape)"
T send-keys -t 0 C-d
wait_row "st=0"

# Ctrl-C ends a wait, and a command whose child it ends, as it ends a loop: the halt comes
# before the command's end, never after it where it would end the console.
start "'$kel'"
wait_row ">>" || exit 1
T send-keys -t 0 'print "waiting" wait 30' Enter
wait_row "waiting"
T send-keys -t 0 C-c
wait_text "(halted)" && wait_row ">>"
T send-keys -t 0 'print "calling" call/wait "sleep 30"' Enter
wait_row "calling"
sleep 0.3
T send-keys -t 0 C-c
wait_text "(halted)"
T send-keys -t 0 'print "still here"' Enter
wait_row "still here"

# Ctrl-C twice while a native blocks (a child that ignores it): the second one ends the
# process as before.
T send-keys -t 0 "print \"blocked\" call/wait \"trap '' INT; sleep 30\"" Enter
wait_row "blocked"
sleep 0.3
T send-keys -t 0 C-c
sleep 0.3
T send-keys -t 0 C-c
wait_text "st=130"

start "KEL_NO_FAST_PATHS=1 '$kel'"
wait_row ">>" || exit 1
T send-keys -t 0 'keep: 42' Enter
catching

# Two SIGINTs a tenth of a millisecond apart (a terminal's Ctrl-C that a parent such as
# `timeout --foreground` passes on as well): the second one comes while the halt lands or
# while the console ends the command, and is dropped there. It may also come before the
# first one was acted on, or after the command: then the console ends with 130, and the
# round is tried again in a new console.
if command -v python3 >/dev/null; then
  halted=0
  for round in 1 2 3 4 5 6; do
    start "'$kel'"
    wait_row ">>" || break
    pid=$(ps -o pid= --ppid "$(T display -p -t 0 '#{pane_pid}')" | tr -d ' ')
    T send-keys -t 0 'print "spinning" forever [1]' Enter
    wait_row "spinning" || break
    python3 -c 'import os, sys, time
pid = int(sys.argv[1])
os.kill(pid, 2)
t = time.perf_counter() + 0.00015
while time.perf_counter() < t: pass
os.kill(pid, 2)' "$pid"
    wait_has "no (halted) nor st= after two SIGINTs" -e "(halted)" -e "st=" || break
    sleep 0.3
    # The status line can follow a prompt the console had just shown.
    screen | has -E "st=130$" && continue
    if screen | has -E "st=[0-9]+$"; then fail "two SIGINTs ended the console"; break; fi
    wait_row ">>" && T send-keys -t 0 "print \"round $round\"" Enter && wait_row "round $round" || break
    halted=$((halted + 1))
  done
  # A busy machine can act on the first signal only after the second came, every round:
  # that ends with 130 as it should, and shows nothing wrong.
  [ "$halted" -gt 0 ] || echo "note: every round of two SIGINTs ended with 130"
fi

# Ctrl-C, or Ctrl-D on an empty line, while lines are gathered ends the console as it does
# at the prompt: its "q" does not go unseen into the open block.
for key in C-c C-d; do
  start "'$kel'"
  wait_row ">>" || exit 1
  T send-keys -t 0 '[1 2' Enter
  wait_row "["
  T send-keys -t 0 "$key"
  wait_row "st=0" || break
done

# A script that cannot be read: its report, then the console on the terminal.
start "'$kel' nosuch/x.kel"
wait_row "*** Access Error: cannot open: %nosuch/x.kel" && wait_row "Type HELP for starting information." &&
  wait_row ">>"
T send-keys -t 0 'quit/return 4' Enter
wait_row "st=4"
# A folder is no script: the same report and the console, not a failure of the header search.
mkdir -p "$work/adir"
start "'$kel' adir/"
wait_row "*** Access Error: cannot open: %adir/" && wait_row "Type HELP for starting information." &&
  wait_row ">>"
T send-keys -t 0 'quit/return 5' Enter
wait_row "st=5"

# A terminal the editor cannot drive (TERM=dumb): the prompt and ask's question are still
# shown, and hidden input is not echoed.
start "TERM=dumb '$kel'"
wait_row "Type HELP for starting information." && wait_row ">>" || exit 1
T send-keys -t 0 'x: ask "Your name? "' Enter
wait_row "Your name?"
T send-keys -t 0 'Bob' Enter
wait_row '== "Bob"' && wait_row ">>"
T send-keys -t 0 'p: ask/hide "Pass: "' Enter
wait_row "Pass:"
T send-keys -t 0 'secret' Enter
wait_row '== "secret"'
screen | has -x "Pass: *" || fail "hidden input echoed: $(screen | grep Pass)"
T send-keys -t 0 'quit' Enter
wait_row "st=0"

# No settings folder can be made: the console says why, then runs unsaved.
echo x > "$work/afile"
start "XDG_CACHE_HOME='$work/afile' '$kel'"
wait_row "*** Access Error: cannot open: %$work/afile/" &&
  wait_row "Type HELP for starting information." && wait_row ">>"
T send-keys -t 0 '1 + 1' Enter 'quit/return 6' Enter
wait_row "== 2" && wait_row "st=6"

[ "$failures" -eq 0 ] && echo "console rows as expected"
exit $((failures > 0))
