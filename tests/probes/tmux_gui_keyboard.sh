#!/usr/bin/env bash
# The keyboard of a VID window in a real terminal after a handler asked on the console or
# removed the focused face: `ask` and `input` from a handler (inline and full screen) leave
# the GUI's raw modes in force and show the question where prints go; a halt or a signal
# during such an ask still puts the terminal back as it was. A focused face removed (by its
# own handler, a reaction, an on-key clearing the pane) leaves the keys to the window, so Tab
# and Escape keep working.
# Usage: tmux_gui_keyboard.sh <kel>. Exit 77 (skipped) without tmux.
set -uo pipefail
kel=$1
. "$(dirname "$0")/tmux_lib.sh"
tmux_require
base="kel-keyboard-$$"
sock=$base
dir=$(mktemp -d /tmp/kel-keyboard-XXXXXX)
cleanup() { T kill-server 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
fail_sock=1

# session NAME SCRIPT-TEXT: the script in an 80x24 terminal under sh, which prints "stty same"
# when the terminal's modes are the same after it as before.
session() {
  printf 'Kel []\n%s\n' "$2" > "$dir/$1.kel"
  new_session "$1" 80 24 "sh -c 's=\$(stty -a); \"$kel\" \"$dir/$1.kel\"; echo st=\$?; [ \"\$(stty -a)\" = \"\$s\" ] && echo stty same'"
}
# The terminal's modes as the program running in it has them now.
modes() { stty -F "$(T display -p -t 0 '#{pane_tty}')" -a; }
# Fails unless the terminal is in the GUI's modes: no line editing, no echo, no signals.
gui_modes() {
  local m
  m=$(modes)
  for flag in -icanon -echo -isig; do
    printf '%s\n' "$m" | has -w -- "$flag" || { fail "the terminal lost $flag under the GUI"; return 1; }
  done
}
# Until the screen has no row matching (wait_until's command).
lacks() { ! screen | has -- "$1"; }
no_escape_shown() { screen | has -F '^[' && fail "an escape sequence was echoed"; return 0; }
# The number of the first row matching the pattern.
row_of() { screen | grep -n -- "$1" | head -1 | cut -d: -f1; }
below() {
  local upper lower
  upper=$(row_of "$1")
  lower=$(row_of "$2")
  { [ -n "$upper" ] && [ -n "$lower" ] && [ "$upper" -lt "$lower" ]; } || fail "$3"
}

# ---- Console input from a handler ----

# ask: the question and the answer show where a print goes, the window below them; then the
# field takes typing and Escape closes the window.
session ask 'got: none
view [
    b: button "ask" [got: ask "name? " print ["got" mold got]]
    f: field 20 ""
]
print ["after" mold got mold f/text]'
if wait_text " ask"; then
  sleep 0.3
  T send-keys -t 0 Space
  if wait_text "name?"; then
    T send-keys -t 0 -l Bob
    T send-keys -t 0 Enter
    wait_text 'got "Bob"' && wait_has "the window is not drawn again" '^ ask'
    below 'name? Bob' 'got "Bob"' "the question is not above the answer printed"
    below 'got "Bob"' '^ ask' "the window is not below the printed text"
    gui_modes
    T send-keys -t 0 Tab
    T send-keys -t 0 -l xyz
    wait_has "the field did not take the typing" '^ ask  *xyz'
    no_escape_shown
    T send-keys -t 0 Escape
    wait_text 'after "Bob" "xyz"' && wait_text "stty same"
  fi
fi

# input, and ask/hide, from a full-screen window: the console's screen while they read, the
# window's again after them.
session input 'view/flags [
    b: button "in" [print "asking" pw: ask/hide "pw? " x: input print ["got" mold pw mold x]]
    f: field 20 ""
] [fullscreen]
print ["after" mold f/text]'
if wait_text " in"; then
  sleep 0.3
  T send-keys -t 0 Space
  if wait_text "pw?"; then
    [ "$(T display -p -t 0 '#{alternate_on}')" = 0 ] || fail "the question is asked on the window's screen"
    T send-keys -t 0 -l sec
    T send-keys -t 0 Enter
    screen | has -F sec && fail "hidden input shows"
    T send-keys -t 0 -l hello
    T send-keys -t 0 Enter
    wait_until "the window's screen is not back" test "$(T display -p -t 0 '#{alternate_on}')" = 1
    wait_has "the window is not drawn again" '^ in'
    gui_modes
    T send-keys -t 0 Tab
    T send-keys -t 0 -l q
    wait_has "the field did not take the typing" '^ in  *q'
    no_escape_shown
    T send-keys -t 0 Escape
    wait_text 'got "sec" "hello"' && wait_text 'after "q"' && wait_text "stty same"
  fi
fi

# A halt after the answer ends the script with the terminal as it was.
session halt 'view [button "ask" [ask "name? " halt] field]'
if wait_text " ask"; then
  sleep 0.3
  T send-keys -t 0 Space
  wait_text "name?" && T send-keys -t 0 -l x && T send-keys -t 0 Enter
  wait_text "st=" && wait_text "stty same"
fi

# A signal ending the program while it asks from a handler: the terminal is put back as it
# was before the GUI, not to the GUI's modes.
session term 'view [button "ask" [ask "name? "] field]'
if wait_text " ask"; then
  sleep 0.3
  T send-keys -t 0 Space
  if wait_text "name?"; then
    # The pane's shell runs sh, which runs the program.
    pid=$(T display -p -t 0 '#{pane_pid}')
    for _ in 1 2; do pid=$(ps -o pid= --ppid "$pid" | head -1 | tr -d ' '); done
    if [ -n "$pid" ]; then
      kill -TERM "$pid"
      wait_text "st=143" && wait_text "stty same"
    else
      fail "no program under the shell"
    fi
  fi
fi

# ---- The focused face removed ----

# Its own handler removes the button: typing reaches nothing, Tab goes to the field, Escape
# closes the window.
session remove 'view [
    b: button "del" [remove find face/parent/pane face]
    g: field 20 "y"
]
print ["after" mold g/text]'
if wait_text " del"; then
  sleep 0.3
  T send-keys -t 0 Space
  wait_until "the button is still shown" lacks ' del'
  T send-keys -t 0 -l 23
  T send-keys -t 0 Tab
  T send-keys -t 0 -l 4
  wait_has "the field did not take the typing" '^  *y4 *$'
  T send-keys -t 0 Escape
  wait_text 'after "y4"' && wait_text "stty same"
fi

# Reactions remove the focused check box and the focused text-list.
session react 'log: copy []
view [
    f0: field 5 "z"
    c: check "chk"
    tl: text-list 10x3 data ["a" "b" "c" "d"]
    f: field 10 "f"
    do [win: self]
    react [if c/data [append log "check" remove find win/pane c]]
    react [if tl/selected = 2 [append log "list" remove find win/pane tl]]
]
print ["log" mold unique log]'
if wait_text "chk"; then
  sleep 0.3
  T send-keys -t 0 Tab
  T send-keys -t 0 Space
  wait_until "the check box is still shown" lacks chk
  # From the window: the first field, then the list.
  T send-keys -t 0 Tab
  T send-keys -t 0 Tab
  T send-keys -t 0 Down
  T send-keys -t 0 Down
  wait_until "the list is still shown" lacks ' b *$'
  # From the window again: the first field.
  T send-keys -t 0 Tab
  T send-keys -t 0 -l 7
  wait_has "the field did not take the typing" '^ z7  *f$'
  T send-keys -t 0 Escape
  wait_text 'log ["check" "list"]' && wait_text "stty same"
fi

# A field's on-key clears the pane: Escape still closes the window.
session clear 'view [
    f: field 20 "x" on-key [if event/key = #"a" [clear face/parent/pane] none]
    button "b"
]
print ["after" mold f/text]'
if wait_has "no button" '^ x  *b$'; then
  sleep 0.3
  T send-keys -t 0 -l a
  wait_until "the pane is still shown" lacks ' b$'
  T send-keys -t 0 Tab
  T send-keys -t 0 Escape
  wait_text 'after "x"' && wait_text "stty same"
fi

[ "$failures" -eq 0 ] && echo "keyboard after console input and removed faces as expected"
exit $((failures > 0))
