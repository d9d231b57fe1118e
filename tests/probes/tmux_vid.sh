#!/usr/bin/env bash
# A VID layout shown in a real terminal: the faces' texts on the screen, `view` returning
# once a timer closes the window, and the keys and clicks that reach the faces.
# Usage: tmux_vid.sh <kel>. Exit 77 (skipped) without tmux, or while no view engine and
# backend are loaded to show windows.
set -uo pipefail
kel=$1
. "$(dirname "$0")/tmux_lib.sh"
tmux_require
base="kel-vid-$$"
sock=$base
dir=$(mktemp -d /tmp/kel-vid-XXXXXX)
cleanup() { T kill-server 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
fail_sock=1
wait_tries=400  # a VID window takes longer to come up
session() { new_session "$1" 60 15 "$2"; }

"$kel" <(printf 'Kel []\nprint either all [value? (quote face!) in system/view/platform (quote make-view)] ["yes"] ["no"]\n') \
  | has -x yes || { echo "no view engine and backend: skipped"; exit 77; }

# The window shows both faces' texts while its timer runs; the timer closes it and `view`
# returns to the script.
printf 'Kel []\nprint "before"\nview [text "hi" button "OK" rate 0:0:2 on-time [unview]]\nprint "view returned"\n' >"$dir/slow.kel"
session shown "'$kel' '$dir/slow.kel'"
if wait_text "before"; then
  wait_text "hi" && wait_text "OK"
  wait_text "view returned"
fi

# Twice a second: the window closes at the first tick and the script goes on.
printf 'Kel []\nview [text "hi" button "OK" rate 2 on-time [unview]]\nprint "view returned"\n' >"$dir/fast.kel"
session returns "'$kel' '$dir/fast.kel'"
wait_text "view returned"

# Above a thousand a second the interval is still a millisecond: the timer fires, the
# window closes (an interval rounded to 0 ms set no timer and the window stayed).
printf 'Kel []\nview [text "hi" rate 2000 on-time [unview]]\nprint "view returned"\n' >"$dir/fastest.kel"
session fastest "'$kel' '$dir/fastest.kel'"
wait_text "view returned"

# A left click (press and release, as the terminal reports them with SGR mouse reporting)
# on the first place the text shows.
click() {
  local rows row line prefix
  rows=$(screen)
  row=$(printf '%s\n' "$rows" | grep -nF -- "$1" | head -1 | cut -d: -f1)
  [ -n "$row" ] || { fail "no \"$1\" to click"; return 1; }
  line=$(printf '%s\n' "$rows" | sed -n "${row}p")
  prefix=${line%%"$1"*}
  T send-keys -t 0 -l $'\e[<0;'"$((${#prefix} + 1));${row}M"$'\e[<0;'"$((${#prefix} + 1));${row}m"
}

# A disabled button takes the focus neither at first nor by a click nor by Tab: the field
# after it gets the keys and Escape closes the window.
printf 'Kel []\nview [text "a" button "Off" disabled field "x"]\nprint "ended"\n' >"$dir/disabled.kel"
session disabled "'$kel' '$dir/disabled.kel'"
if wait_text "Off"; then
  sleep 0.3
  T send-keys -t 0 -l q
  if wait_text "xq"; then
    click "Off"
    sleep 0.2
    T send-keys -t 0 -l r
    if wait_text "xqr"; then
      T send-keys -t 0 Tab
      T send-keys -t 0 -l s
      wait_text "xqrs"
    fi
  fi
  T send-keys -t 0 Escape
  wait_text "ended"
fi

# With nothing that can take the focus, the window keeps it and Escape still closes it.
printf 'Kel []\nview [button "A" disabled button "B" disabled]\nprint "ended"\n' >"$dir/none-enabled.kel"
session none-enabled "'$kel' '$dir/none-enabled.kel'"
if wait_text "B"; then
  sleep 0.3
  T send-keys -t 0 Tab
  T send-keys -t 0 Escape
  wait_text "ended"
fi

# A text-list shows its data after items went: cleared, the first removed, the last taken
# from a list scrolled to its end (the view moves up to stay full).
cat >"$dir/list.kel" <<'KEL'
Kel []
view [l: text-list 10x4 data ["a" "b" "c"] button "Clr" [clear l/data] button "Rem" [remove l/data]]
print ["data:" mold l/data "text:" mold l/text]
KEL
session list-clear "'$kel' '$dir/list.kel'"
if wait_has "no list" -E '^ a +Clr +Rem'; then
  sleep 0.3
  T send-keys -t 0 Tab Enter
  if wait_has "the cleared list still shows its first item" -E '^ +Clr +Rem'; then
    screen_has -E '^ [bc]$' && fail "the cleared list still shows items below its first row"
  fi
  T send-keys -t 0 Escape
  wait_text 'data: [] text: ""'
fi
session list-remove "'$kel' '$dir/list.kel'"
if wait_has "no list" -E '^ a +Clr +Rem'; then
  sleep 0.3
  T send-keys -t 0 Tab Tab Enter
  wait_has "the list does not start at b after a remove" -E '^ b +Clr +Rem' && wait_row " c"
  T send-keys -t 0 Escape
  wait_text 'data: ["b" "c"] text: "b^/c^/"'
fi
cat >"$dir/list-take.kel" <<'KEL'
Kel []
view [l: text-list 10x2 data ["a" "b" "c" "d" "e"] button "Take" [take/last l/data]]
print ["data:" mold l/data "selected:" l/selected]
KEL
session list-take "'$kel' '$dir/list-take.kel'"
if wait_has "no list" -E '^ a +Take'; then
  sleep 0.3
  T send-keys -t 0 Down Down Down Down
  if wait_has "the list did not scroll to its end" -E '^ d +Take'; then
    T send-keys -t 0 Tab Enter
    wait_has "the list does not show c and d after a take" -E '^ c +Take' && wait_row " d"
  fi
  T send-keys -t 0 Escape
  wait_text 'data: ["a" "b" "c" "d"] selected: 4'
fi

# One click on a radio, or Space on it, runs its actor once (as for a check).
cat >"$dir/radio.kel" <<'KEL'
Kel []
n: 0
view [radio "R1" [n: n + 1] check "C" [n: n + 100]]
print ["actor runs:" n]
KEL
session radio-click "'$kel' '$dir/radio.kel'"
if wait_text "R1"; then
  sleep 0.3
  click "R1"
  wait_text "◉ R1" && click "C"
  wait_text "🞕 C"
  T send-keys -t 0 Escape
  wait_text "actor runs: 101"
fi
session radio-keys "'$kel' '$dir/radio.kel'"
if wait_text "R1"; then
  sleep 0.3
  T send-keys -t 0 Space
  wait_text "◉ R1" && T send-keys -t 0 Tab Space
  wait_text "🞕 C"
  T send-keys -t 0 Escape
  wait_text "actor runs: 101"
fi

# A field whose text is wider than it shows the text's start, and its caret stays just after
# the last cell shown however often Right is pressed (it went on over the next face); a
# backspace takes the last character shown. A click below a text-list's last item selects
# nothing.
cat >"$dir/wide.kel" <<'KEL'
Kel []
view [f: field "abcdefghijklmnop" 8 button "B" l: text-list 10x4 data ["a" "b"] select 1]
print ["text:" mold f/text "selected:" l/selected]
KEL
session wide-field "'$kel' '$dir/wide.kel'"
if wait_has "no field" -E '^ abcdefgh B +a'; then
  wait_cursor 9 1
  T send-keys -t 0 Right Right Right
  sleep 0.3
  wait_cursor 9 1
  T send-keys -t 0 BSpace
  wait_has "the backspace took no shown character" -E '^ abcdefgi B +a'
  T send-keys -t 0 -l $'\e[<0;18;4M\e[<0;18;4m'
  sleep 0.3
  T send-keys -t 0 Escape
  wait_text 'text: "abcdefgijklmnop" selected: 1'
fi

# A drop-list and a drop-down show their selected item whether `select` came before `data`
# or after it (before, the drop-list showed nothing).
cat >"$dir/drop.kel" <<'KEL'
Kel []
view [below drop-list select 2 data ["ant" "bee" "cat"] drop-list data ["dog" "eel"] select 2 drop-down select 1 data ["fox" "gnu"]]
print "ended"
KEL
session drop "'$kel' '$dir/drop.kel'"
if wait_text "bee"; then
  wait_text "eel"
  wait_text "fox"
  T send-keys -t 0 Escape
  wait_text "ended"
fi

# Typed text and a button's set reach the field's data and the text that reacts to the
# field on the screen; a drop-list's pick shows beside them; a click on a check sets it.
cat >"$dir/react.kel" <<'KEL'
Kel []
view [
	f: field "12" 10 t: text 12 react [t/text: rejoin ["n=" f/text]]
	b: button "Set" [f/text: "3.5"] c: check "on" return
	d: drop-list data ["ant" "bee"] select 1
]
print ["data:" mold f/data "text:" mold t/text "drop:" d/selected "check:" c/data]
KEL
session react "'$kel' '$dir/react.kel'"
if wait_text "n=12"; then
  T send-keys -t 0 -l 4
  wait_text "n=124"
  T send-keys -t 0 -l x
  wait_text "n=124x"
  click "Set"
  wait_text "n=3.5"
  click "on"
  sleep 0.3
  T send-keys -t 0 Escape
  wait_text 'data: 3.5 text: "n=3.5" drop: 1 check: true'
fi

[ "$failures" = 0 ] && echo "all VID screen checks passed"
exit $((failures > 0))
