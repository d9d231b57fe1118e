"""python3 twin of bench/gui-key.kel with curses: 1,000 labels (20 a row, 50 rows) drawn
once and a one-row field below them; each key edits the field, redraws its row and
refreshes (curses writes only the cells that changed). Esc ends. Driven through a pty by
bench/gui_key_pty.py."""
import curses


def main(scr):
    curses.raw()
    curses.noecho()
    scr.keypad(True)
    for i in range(1, 1001):
        scr.addstr((i - 1) // 20, (i - 1) % 20 * 6, str(i))
    text = ""
    scr.move(50, 0)
    scr.refresh()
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
