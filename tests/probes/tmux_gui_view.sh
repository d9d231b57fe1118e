#!/usr/bin/env bash
# Windows shown by view as a user sees them in a real terminal: a button shown below the
# command line and pressed with Space, a field typed into and closed with Enter, a window of
# 200 made labels and a field, a window after a full-screen one shown inline, the cursor of
# a field whose text the script shortened, quit in a handler, and the terminal modes put
# back when the loop ends.
# Usage: tmux_gui_view.sh <kel>. Exit 77 (skipped) without tmux.
set -uo pipefail
kel=$1
. "$(dirname "$0")/tmux_lib.sh"
tmux_require
base="kel-view-$$"
sock=$base
dir=$(mktemp -d /tmp/kel-view-XXXXXX)
cleanup() { T kill-server 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
fail_sock=1

# The number of the first of the rows (a screen's text) that grep matches with the rest.
first_row() { local rows=$1; shift; printf '%s\n' "$rows" | grep -n "$@" | head -1 | cut -d: -f1; }
# Fails with the message unless the first row matching the second pattern lies below the
# first row matching the first, on the screen as it is now.
below() {
  local rows upper lower
  rows=$(screen)
  upper=$(first_row "$rows" "$1")
  lower=$(first_row "$rows" "$2")
  { [ -n "$upper" ] && [ -n "$lower" ] && [ "$upper" -lt "$lower" ]; } || fail "$3"
}

# A session of 80x24 running the script under sh, which prints "stty same" when the
# terminal's modes are the same after it as before.
session() {
  new_session "$1" 80 24 "sh -c 's=\$(stty -a); \"$kel\" \"$dir/$1.kel\"; [ \"\$(stty -a)\" = \"\$s\" ] && echo stty same'"
}

# A button: "OK" shows below the command line; Space clicks it, its on-click closes the
# window and the script goes on.
cat > "$dir/button.kel" <<'KEL'
Kel []
print "command line"
b: make face! [type: 'button text: "OK" offset: 2x1 size: 4x1 flags: 'focusable actors: object [on-click: func [f e] [unview]]]
w: make face! [type: 'window size: 20x4 pane: reduce [b]]
view/no-wait w
w/selected: b
do-events
print "closed"
KEL
session button
if wait_text "OK"; then
  below 'command line' 'OK' "\"OK\" is not below the command line"
  T send-keys -t 0 Space
  wait_text "closed" && wait_text "stty same"
fi

# A field: what is typed becomes its data when Enter closes the window.
for typed in 12 abc; do
  cat > "$dir/field-$typed.kel" <<'KEL'
Kel []
fld: make face! [type: 'field offset: 1x1 size: 10x1 flags: 'focusable text: copy ""]
w: make face! [type: 'window size: 20x4 pane: reduce [fld] actors: object [on-key-down: func [f e] [if e/key = #"^M" [unview]]]]
view/no-wait w
w/selected: fld
print "typing"
do-events
print ["data:" mold fld/data]
KEL
  session "field-$typed"
  if wait_text "typing"; then
    sleep 0.3
    T send-keys -t 0 -l "$typed"
    T send-keys -t 0 Enter
    case $typed in
      12) wait_text "data: 12" ;;
      abc) wait_text "data: none" ;;
    esac
    wait_text "stty same"
  fi
done

# A window of many made faces: 200 labels in a grid of 20 a row and a field below them,
# each in its place; one label with a created actor that sets its text; what is typed goes
# to the field and is its data when Enter closes the window.
cat > "$dir/many.kel" <<'KEL'
Kel []
faces: collect [
	repeat i 200 [
		keep make face! [type: 'text text: form i offset: as-pair i - 1 // 20 * 4 i - 1 / 20 size: 4x1]
	]
]
faces/7/actors: object [on-created: func [f e] [f/text: "ok"]]
fld: make face! [type: 'field offset: 0x11 size: 20x1 flags: 'focusable text: copy ""]
w: make face! [type: 'window size: 80x12 pane: append faces fld actors: object [on-key-down: func [f e] [if e/key = #"^M" [unview]]]]
view/no-wait w
w/selected: fld
print "typing"
do-events
print ["data:" mold fld/data "parents:" length? unique collect [foreach f faces [keep f/parent/type]]]
KEL
session many
if wait_text "typing"; then
  rows=$(screen)
  printf '%s\n' "$rows" | has '^1   2   3   4   5   6   ok  8 ' || fail "the first row of labels is not in its place"
  printf '%s\n' "$rows" | has '^181 182 183 .*199 200' || fail "the last row of labels is not in its place"
  sleep 0.3
  T send-keys -t 0 -l "4711"
  T send-keys -t 0 Enter
  wait_text "data: 4711 parents: 1" && wait_text "stty same"
fi

# A full-screen window asks for the alternate screen for itself alone: the next window,
# without the flag, shows inline below what was printed.
cat > "$dir/full-then-inline.kel" <<'KEL'
Kel []
view/flags [button "One" [unview]] [fullscreen]
print "between"
view [button "Two" [unview]]
print "done"
KEL
session full-then-inline
if wait_text "One"; then
  [ "$(T display -p -t 0 '#{alternate_on}')" = 1 ] || fail "the full-screen window is not on the alternate screen"
  T send-keys -t 0 Enter
  if wait_text "Two"; then
    [ "$(T display -p -t 0 '#{alternate_on}')" = 0 ] || fail "the second window is on the alternate screen"
    below '^between' 'Two' "\"Two\" is not below the printed line"
    T send-keys -t 0 Enter
    wait_text "done" && wait_text "stty same"
  fi
fi

# A field whose text the script shortened: the cursor is drawn where typing goes in.
cat > "$dir/shortened.kel" <<'KEL'
Kel []
view [f: field 20 "hello world"  b: button "Short" [f/text: copy "ab"]]
print ["text:" mold f/text]
KEL
session shortened
if wait_text "Short"; then
  sleep 0.3
  for k in Tab Enter Tab X Left Y; do T send-keys -t 0 "$k"; sleep 0.1; done
  if wait_text "abYX"; then
    y=$(first_row "$(screen)" 'abYX')
    wait_cursor 4 $((y - 1))  # after "abY", the field one column in
    for k in BSpace BSpace BSpace Q; do T send-keys -t 0 "$k"; sleep 0.1; done
    wait_text "QX" && wait_cursor 2 $((y - 1))
    T send-keys -t 0 Escape
    wait_text 'text: "QX"' && wait_text "stty same"
  fi
fi

# quit/return in a handler ends the process as Esc ends the loop: the shell's next output
# starts a row of its own below the frame, with the status and the terminal's modes back;
# also with the cursor left in a field above the frame's last row.
quits=(
  'button "Quit" [quit/return 4] return text "last"'
  'field "abc" [quit/return 4] return text "last"'
)
n=0
for q in "${quits[@]}"; do
  n=$((n + 1))
  printf 'Kel []\nview [%s]\n' "$q" > "$dir/quit-$n.kel"
  new_session "quit-$n" 80 24 "sh -c 's=\$(stty -a); \"$kel\" \"$dir/quit-$n.kel\"; echo \"[rc \$?]\"; [ \"\$(stty -a)\" = \"\$s\" ] && echo stty same'"
  wait_text "last" || continue
  sleep 0.3
  T send-keys -t 0 Enter
  wait_row "[rc 4]" || continue
  rows=$(screen | sed 's/ *$//')
  last=$(first_row "$rows" -xF ' last')
  rc=$(first_row "$rows" -xF '[rc 4]')
  { [ -n "$last" ] && [ "$rc" -gt "$last" ]; } || fail "quit from \"$q\": the status is not below the frame"
  wait_text "stty same"
done

# Closing a window while its field has the focus, at the console, each way a window closes
# (Esc, the window's button that calls unview, unview, an error in an actor, halt):
# the frame stays as it was (unless an error printed meanwhile took it off) and what is typed
# and printed next goes on clean rows below it, with the cursor shown.
closes=(
  "Escape|"
  "Tab Space|"
  "Enter|on-enter [unview]"
  "Enter|on-enter [unview 1 / 0]"
  "Enter|on-enter [unview halt]"
  "Enter|on-enter [halt]"
)
n=0
for way in "${closes[@]}"; do
  n=$((n + 1))
  key=${way%%|*} actor=${way#*|}
  new_session "close-$n" 80 24 "'$kel'"
  wait_text ">>" || continue
  T send-keys -t 0 -l "view [f: field \"Fahrenheit\" $actor return text \"Celsius\" return button \"x\" [unview]]"
  T send-keys -t 0 Enter
  wait_row " Celsius" || continue  # the frame's row, not the typed command
  sleep 0.3
  for k in $key; do T send-keys -t 0 "$k"; sleep 0.1; done
  wait_row ">>" || continue
  T send-keys -t 0 -l 'print "next"'
  T send-keys -t 0 Enter
  wait_row "next" || continue
  rows=$(screen | sed 's/ *$//')
  at() { printf '%s\n' "$rows" | grep -nxF -- "$1" | tail -1 | cut -d: -f1; }
  fahrenheit=$(at " Fahrenheit") celsius=$(at " Celsius") button=$(at " x")
  typed=$(at '>> print "next"') printed=$(at "next")
  # The frame is gone when an error was printed while it was shown; else it is whole.
  frame=ok
  if [ -n "$fahrenheit" ]; then
    { [ -n "$celsius" ] && [ -n "$fahrenheit" ] && [ -n "$button" ] && [ -n "$typed" ] &&
      [ "$button" -lt "$typed" ]; } || frame=broken
  fi
  if [ "$frame" != ok ] || [ -z "$typed" ] || [ "$printed" != $((typed + 1)) ]; then
    fail "$key with \"$actor\": the next output is not on clean rows below the frame"
  fi
  [ "$(T display -p -t 0 '#{cursor_flag}')" = 1 ] || fail "$key with \"$actor\": the cursor is hidden"
done

[ "$failures" = 0 ] && echo "tmux view: all passed"
exit $((failures > 0))
