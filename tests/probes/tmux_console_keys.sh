#!/usr/bin/env bash
# Keys and sizes at the console in a real terminal: Alt chords and sequences the key table
# lacks keep the line and type nothing, a lone Esc still cancels; a pasted tab is a tab; a
# resize while a line of several rows is edited leaves no old rows behind on a terminal that
# rewraps; ls and ll cut and pad names by the columns they show.
# Usage: tmux_console_keys.sh <kel>. Exit 77 (skipped) without tmux.
set -uo pipefail
kel=$(realpath "$1")
. "$(dirname "$0")/tmux_lib.sh"
tmux_require
sock="kel-keys-$$"
cache=$(mktemp -d)
work=$(mktemp -d)
cleanup() { T kill-server 2>/dev/null; rm -rf "$cache" "$work"; }
trap cleanup EXIT

T -f /dev/null new-session -d -x 80 -y 24 -c "$work" \
  "XDG_CACHE_HOME='$cache' '$kel'; echo st=\$?; sleep 60" || exit 1
T set-option -t 0 remain-on-exit on >/dev/null
wait_row ">>" || exit 1

# Alt with a letter (word moves from habit), a digit, Enter or Backspace: no key, the line
# stays as typed and nothing of the chord is typed into it.
fresh
T send-keys -t 0 'print 12345' M-b M-f M-d M-2 M-Enter M-BSpace M-é
wait_screen ">> print 12345" "" && wait_cursor 14 0
T send-keys -t 0 Enter
wait_screen ">> print 12345" "12345" ">>"

# Keys the table lacks (function keys, Ctrl, Shift and Alt with keys, a paste's markers):
# nothing typed, the line kept; Ctrl and Alt with an arrow still move.
fresh
T send-keys -t 0 'abc' F1 F5 F8 F9 F12 S-F3 C-Left 'X' M-Right C-Right 'Y' 'Z'
wait_screen ">> abXcYZ" "" && wait_cursor 9 0
printf '\033[200~' >"$work/marks"
printf '\033[201~\033O2P' >>"$work/marks"
T load-buffer "$work/marks"
T paste-buffer -t 0
T send-keys -t 0 '!'
wait_screen ">> abXcYZ!" "" && wait_cursor 10 0
T send-keys -t 0 C-a C-k '1 + 2' Enter
wait_row "== 3"

# A lone Esc still cancels the line, and gathered lines with it.
fresh
T send-keys -t 0 '[1 2' Enter '3' Escape
wait_screen ">> [1 2" "[    3" "(escape)" ">>" && wait_cursor 3 3
T send-keys -t 0 'x' Escape
wait_screen ">> [1 2" "[    3" "(escape)" ">> x" "(escape)" ">>"

# A pasted line's tab is a tab: no completion changes the text, nor lists candidates in the
# middle of it (the rest of the line then went after the completed word). A tab typed
# alone still completes.
fresh
printf 'val: 5\nprin\tval\n' >"$work/tabs"
T load-buffer "$work/tabs"
T paste-buffer -t 0
wait_screen ">> val: 5" "== 5" ">> prin    val" "5>>"
T send-keys -t 0 'prin'
wait_row "5>> prin"
T send-keys -t 0 Tab
wait_screen ">> val: 5" "== 5" ">> prin    val" "5>> prin" "prin print" ">> prin"
T send-keys -t 0 C-a C-k

# A resize while a line of several rows is edited: the terminal rewraps the rows (and keeps
# the cursor's row, moving rows above into its history), and the line is drawn again from
# the prompt's row with none of the old rows left above or below, in the history either.
# The pane's text, its history too, without the blank rows at its end.
all_rows() {
  T capture-pane -p -S - -t 0 | awk '{a[NR] = $0} END {n = NR; while (n > 0 && a[n] == "") n--; for (i = 1; i <= n; i++) print a[i]}'
}
# Until the pane's text ends with the rows given and holds one prompt with the line.
tail_is() {
  local want
  want=$(printf '%s\n' "$@")
  [ "$(all_rows | tail -n $#)" = "$want" ] && [ "$(all_rows | grep -c '>> aa')" = 1 ]
}
wait_tail() {
  wait_until "the pane does not end with: $(printf '[%s] ' "$@")" tail_is "$@" ||
    { all_rows | tail -n 12 | sed 's/^/    ~ /'; return 1; }
}
# The rows of the text cut to a width.
rows_of() {
  local text=$1 width=$2
  while [ -n "$text" ]; do printf '%s\n' "${text:0:width}"; text=${text:width}; done
}
resize() {
  T resize-window -t 0 -x "$1"
  wait_until "width $1 not taken" [ "$(T display -p -t 0 '#{window_width}')" = "$1" ]
}
fresh
T send-keys -t 0 'loop 3 [print "out"]' Enter
long=$(printf 'a%.0s' $(seq 1 150))
T send-keys -t 0 "$long"
wait_cursor 73 5
for width in 60 40 100 80 50; do
  resize "$width"
  mapfile -t want < <(rows_of ">> $long" "$width")
  wait_tail out out out "${want[@]}" || break
done
# The cursor inside the line keeps its place in the text.
T send-keys -t 0 Home Right Right
wait_until "the cursor left its place" [ "$(T display -p -t 0 '#{cursor_x}')" = 5 ]
resize 70
mapfile -t want < <(rows_of ">> $long" 70)
wait_tail out out out "${want[@]}"
T send-keys -t 0 Z
mapfile -t want < <(rows_of ">> aaZ${long:2}" 70)
wait_tail out out out "${want[@]}"
resize 80
T send-keys -t 0 End C-a C-k
wait_until "the line is not cleared" eval '[ "$(all_rows | tail -n 2)" = "$(printf "out\n>>")" ]'

# The prompt after output on its row: the row's output is kept, the line drawn after it.
fresh
T send-keys -t 0 'prin "12345"' Enter
wait_row "12345>>"
T send-keys -t 0 "$long"
wait_cursor 78 2
for width in 60 80; do
  resize "$width"
  mapfile -t want < <(rows_of "12345>> $long" "$width")
  wait_tail "${want[@]}" || break
done
T send-keys -t 0 C-a C-k

# ls and ll: wide names take two columns a character, a combining mark none; a long name
# is cut by columns, never between a letter and its mark, and the columns stay aligned.
mkdir -p "$work/names"
cd "$work/names" || exit 1
touch "$(printf '中%.0s' $(seq 1 12))" "$(printf 'e\xcc\x81%.0s' $(seq 1 20))" abc "$(printf 'b%.0s' $(seq 1 30))"
touch "$(printf '中%.0s' $(seq 1 40))" "$(printf 'e\xcc\x81%.0s' $(seq 1 80))"
cd - >/dev/null || exit 1
fresh
T send-keys -t 0 'ls names' Enter
wait_until "no prompt after ls" sh -c "[ \"\$(tmux -L '$sock' capture-pane -p -t 0 | sed -n 4p)\" = '>>' ]"
# Every entry of a row starts at the same column whatever its characters' widths.
rows=$(screen | sed -n 2,3p)
command -v python3 >/dev/null || rows=""
for row in ${rows:+"${rows%%$'\n'*}" "${rows#*$'\n'}"}; do
  cols=$(python3 -c 'import sys, unicodedata as u
w = 0
starts = []
prev = " "
for ch in sys.argv[1]:
    if prev == " " and ch != " " and not u.combining(ch): starts.append(w)
    prev = ch
    w += 0 if u.combining(ch) else 2 if u.east_asian_width(ch) in "WF" else 1
print(" ".join(map(str, starts)))' "$row")
  [ "$cols" = "8 32 56" ] || fail "ls entries start at columns $cols: $row"
done
screen | has -F "$(printf '中%.0s' $(seq 1 7))..." || fail "a wide name is not cut to 15 columns"
screen | has -F "$(printf 'e\xcc\x81%.0s' $(seq 1 15))..." || fail "a name with marks is not cut by columns"
fresh
T send-keys -t 0 'll names' Enter
wait_row "        $(printf '中%.0s' $(seq 1 31))..."
wait_row "        $(printf 'e\xcc\x81%.0s' $(seq 1 62))..."

T send-keys -t 0 'quit' Enter
wait_row "st=0"

[ "$failures" -eq 0 ] && echo "console keys and sizes as expected"
exit $((failures > 0))
