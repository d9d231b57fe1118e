"""python3 twin of bench/gui-key.kel with curses: 1,000 labels (20 a row, 50 rows) drawn
once and a one-row field below them; each key edits the field, redraws its row and
refreshes (curses writes only the cells that changed). Esc ends. Driven through a pty by
bench/gui_key_pty.py. With FIRST_PAINT=<file> set, the CPU milliseconds of the first
paint (labels drawn and refreshed) are added to that file, a line a run."""
import curses
import os
import time


def main(scr):
    curses.raw()
    curses.noecho()
    scr.keypad(True)
    start = time.process_time()
    for i in range(1, 1001):
        scr.addstr((i - 1) // 20, (i - 1) % 20 * 6, str(i))
    text = ""
    scr.move(50, 0)
    scr.refresh()
    if os.environ.get("FIRST_PAINT"):
        with open(os.environ["FIRST_PAINT"], "a") as f:
            f.write("%.3f\n" % ((time.process_time() - start) * 1e3))
    while True:
        key = scr.getch()
        if key == 27:
            break
        if key in (8, 127, curses.KEY_BACKSPACE):
            text = text[:-1]
        elif 32 <= key < 127 and len(text) < 40:
            text += chr(key)
        scr.addstr(50, 0, text.ljust(40))
        scr.move(50, len(text))
        scr.refresh()


curses.wrapper(main)
