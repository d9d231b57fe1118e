// The GUI's screen: the cell grid, window stack and screen state, repaint marking, the
// refresh that turns the grid into one write of escape sequences, resize and shutdown.
#include "gui/terminal/screen.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui/terminal/console_io.h"
#include "gui/terminal/event_loop.h"
#include "gui/terminal/paint.h"
#include "gui/terminal/widgets.h"
#include "runtime/output.h"
#include "runtime/rt.h"

namespace kel::gui {

namespace {
Screen g_screen{};
// KEL_GUI_CHECK_PAINT (a test aid): each repaint of some rows is checked against a paint
// of everything; a difference is told on standard error, or appended to the file the
// variable names when it is a path.
bool g_check_paint = false;
const char* g_check_file = nullptr;

constexpr size_t OUTPUT_START = 2000;

// The basic colour table: background and foreground parameters by colour number.
constexpr const char* BASIC_BG[18] = {"40", "41", "42", "43", "44", "45", "46", "47", "0",
                                      "49", "100", "101", "102", "103", "104", "105", "106", "107"};
constexpr const char* BASIC_FG[18] = {"30", "31", "32", "33", "34", "35", "36", "37", "0",
                                      "39", "90", "91", "92", "93", "94", "95", "96", "97"};

void put_number(std::string& out, int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, size_t(r.ptr - buf));
}

void put_csi_number(std::string& out, int64_t n, char final_byte) {
  out += "\x1b[";
  put_number(out, n);
  out += final_byte;
}

void put_sgr(std::string& out, const char* parameter) {
  out += "\x1b[";
  out += parameter;
  out += 'm';
}

void put_colour(std::string& out, uint32_t word, bool foreground) {
  uint32_t kind = word >> 24;
  out += "\x1b[";
  switch (kind) {
    case 0: out += foreground ? "39" : "49"; break;
    case 1: {
      uint32_t n = word & 0xFFFFFF;
      out += n < 18 ? (foreground ? BASIC_FG[n] : BASIC_BG[n]) : "0";
      break;
    }
    case 2:
      out += foreground ? "38;5;" : "48;5;";
      put_number(out, word & 0xFF);
      break;
    case 4:
      out += foreground ? "38;2;" : "48;2;";
      put_number(out, word >> 16 & 0xFF);
      out += ';';
      put_number(out, word >> 8 & 0xFF);
      out += ';';
      put_number(out, word & 0xFF);
      break;
    default: out += '0'; break;
  }
  out += 'm';
}

// The attribute and colour changes from the previous cell to this one. Bold and dim share
// their off code, so the one that stays on is sent again after it.
void put_changes(std::string& out, const ScreenCell& prev, const ScreenCell& cell) {
  uint32_t was = prev.attrs, now = cell.attrs;
  auto on = [&](uint32_t bit) { return (now & bit) && !(was & bit); };
  auto off = [&](uint32_t bit) { return !(now & bit) && (was & bit); };
  if (on(attr::DIM)) put_sgr(out, "2");
  if (off(attr::DIM)) {
    put_sgr(out, "22");
    was &= ~attr::BOLD;  // bold went with it; sent again below when the cell has it
  }
  if (on(attr::INVERSE)) put_sgr(out, "7");
  if (off(attr::INVERSE)) put_sgr(out, "27");
  if (on(attr::BOLD)) put_sgr(out, "1");
  if (off(attr::BOLD)) {
    put_sgr(out, "22");
    if (now & attr::DIM) put_sgr(out, "2");
  }
  if (on(attr::ITALIC)) put_sgr(out, "3");
  if (off(attr::ITALIC)) put_sgr(out, "23");
  if (on(attr::STRIKE)) put_sgr(out, "9");
  if (off(attr::STRIKE)) put_sgr(out, "29");
  if (on(attr::UNDERLINE)) put_sgr(out, "4");
  if (off(attr::UNDERLINE)) put_sgr(out, "24");
  if (cell.fg != prev.fg) put_colour(out, cell.fg, true);
  if (cell.bg != prev.bg) put_colour(out, cell.bg, false);
}

// A cell's character: C0, DEL and C1 controls would drive the terminal, so they show as a
// space; a password cell is "*" (with a space for a wide character's second column).
void put_char(std::string& out, const ScreenCell& cell) {
  if (cell.attrs & attr::PASSWORD) {
    out += char_width(int32_t(cell.ch)) >= 2 ? "* " : "*";
    return;
  }
  uint32_t c = cell.ch;
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = ' ';
  uint8_t buf[4];
  int n = unicode::encode_utf8_raw(c, buf);
  out.append(reinterpret_cast<const char*>(buf), size_t(n));
}

bool cursor_position_set() { return g_screen.cursor_column >= 0 || g_screen.cursor_row >= 0; }

bool focused_shows_cursor() {
  const Widget* f = widget(g_screen.focused);
  return f && (f->flags & wflag::TEXT_CURSOR);
}

void flush_output() {
  if (g_screen.output.empty()) return;
  write_out(g_screen.output.data(), g_screen.output.size());
  g_screen.output.clear();
}

void remove_from(std::vector<uint32_t>& list, uint32_t id) {
  list.erase(std::remove(list.begin(), list.end(), id), list.end());
}

// An exit from inside the loop (quit in a handler, a signal) skips the loop's end: the
// inline display is finished here as the loop would, so the shell's next output starts on a
// fresh line below it. Runs with the exit's restore while the screen is entered, perhaps in
// a signal handler: it writes from the stack alone.
void finish_inline_at_exit() {
  if (!console().set_up || !g_screen.something_shown || console().full_screen) return;
  cursor_down(g_screen.height - 1 - g_screen.lines_used);
  write_out("\r\n", 2);
  g_screen.something_shown = false;
}
}  // namespace

Screen& screen() { return g_screen; }

void init_screen() {
  const char* check = std::getenv("KEL_GUI_CHECK_PAINT");
  g_check_paint = check && *check && *check != '0';
  g_check_file = g_check_paint && *check == '/' ? check : nullptr;
  g_screen.window_stack.reserve(4);
  g_screen.over_list.reserve(16);
  g_screen.output.reserve(OUTPUT_START);
  g_screen.cursor_column = g_screen.cursor_row = -1;
}

// ---- Window stack ----

int32_t window_count() { return int32_t(g_screen.window_stack.size()); }

bool window_on_stack_q(uint32_t w) {
  return w && std::find(g_screen.window_stack.begin(), g_screen.window_stack.end(), w) !=
                  g_screen.window_stack.end();
}

bool window_above_active_q(uint32_t w) {
  auto& s = g_screen.window_stack;
  auto at = std::find(s.begin(), s.end(), w);
  auto active = std::find(s.begin(), s.end(), g_screen.active_window);
  return at != s.end() && active != s.end() && at > active;
}

void raise_window(uint32_t w) {
  if (!window_on_stack_q(w)) return;
  remove_from(g_screen.window_stack, w);
  g_screen.window_stack.push_back(w);
}

void push_window(uint32_t w) { g_screen.window_stack.push_back(w); }

WindowRecord* window_record(uint32_t w) {
  Widget* x = widget(w);
  if (!x || x->parent || !x->data || !is_window_q(w)) return nullptr;
  return static_cast<WindowRecord*>(x->data);
}

uint32_t window_of(uint32_t id) {
  for (int guard = 0; id && guard < 1 << 20; ++guard) {
    Widget* w = widget(id);
    if (!w) return 0;
    if (!w->parent) return is_window_q(id) ? id : 0;
    id = w->parent;
  }
  return 0;
}

// ---- Repaint and output ----

void mark_redraw(uint32_t id) {
  if (!id) id = g_screen.focused;
  uint32_t w = window_of(id);
  if (w && w == g_screen.active_window) {
    g_screen.redraw_needed = true;
    note_damage(id);
  }
}

void redraw_all() {
  g_screen.redraw_needed = true;
  g_screen.painted_window = 0;
}

void note_damage(uint32_t id) {
  auto& d = g_screen.damaged;
  if (!d.empty() && d.back() == id) return;
  // Past a few hundred widgets a paint of everything costs no more than finding their rows.
  if (d.size() >= 256) g_screen.painted_window = 0;
  else d.push_back(id);
}

void note_face_change(uint32_t id) {
  auto& l = g_screen.face_changes;
  if (!id || std::find(l.begin(), l.end(), id) != l.end()) return;
  // Past a few hundred faces a paint of everything costs no more than finding their rows;
  // the list is kept, as their bits stay set until an update applies them.
  if (l.size() >= 256) g_screen.painted_window = 0;
  l.push_back(id);
}

void note_drawing(uint32_t id) {
  auto& l = g_screen.drawing;
  if (std::find(l.begin(), l.end(), id) == l.end()) l.push_back(id);
}

void note_layout_change() { g_screen.layout_changed = true; }

void forget_shown() {
  g_screen.shown_valid = false;
  g_screen.painted_top = 0;
  g_screen.painted_bottom = INT32_MAX;
}

void size_grid() {
  if (!console().set_up) return;
  WindowRecord* r = window_record(g_screen.active_window);
  if (!r) return;
  int32_t w = std::min(console().columns, int32_t(r->right - r->left));
  int32_t h = std::min(console().rows, int32_t(r->bottom - r->top));
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  if (w == g_screen.width && h == g_screen.height) return;
  if (w > g_screen.width || h > g_screen.height) {
    // A new grid of exactly the size; a smaller one keeps the allocation.
    std::vector<ScreenCell> grown(size_t(w) * size_t(h));
    g_screen.cells.swap(grown);
  }
  g_screen.width = w;
  g_screen.height = h;
  g_screen.painted_window = 0;
  forget_shown();
}

void output_grid() {
  std::string& out = g_screen.output;
  int32_t width = g_screen.width, height = g_screen.height;
  if (width < 1 || height < 1) return;
  // Never read past the cells (a size set without the grid sized for it).
  if (g_screen.cells.size() < size_t(width) * size_t(height)) return;
  if (console().full_screen) {
    out += "\x1b[H";
  } else {
    out += '\r';
    if (g_screen.lines_used > 0) put_csi_number(out, g_screen.lines_used, 'A');
    out += "\x1b[0J";
  }
  ScreenCell prev{0, 0, 0, 0};
  const ScreenCell* row = g_screen.cells.data();
  for (int32_t y = 0; y < height; ++y, row += width) {
    for (int32_t x = 0; x < width; ++x) {
      const ScreenCell& cell = row[x];
      if (cell.attrs & attr::WIDE_TAIL) continue;
      put_changes(out, prev, cell);
      put_char(out, cell);
      prev = cell;
    }
    if (y + 1 < height) {
      prev.bg = 0;
      out += "\x1b[49m\r\n";
    }
  }
  put_changes(out, prev, ScreenCell{0, 0, 0, 0});
  if (focused_shows_cursor() && cursor_position_set()) {
    out += '\r';
    int32_t up = height - (g_screen.cursor_row + 1);
    if (up > 0) put_csi_number(out, up, 'A');
    if (g_screen.cursor_column > 0) put_csi_number(out, g_screen.cursor_column, 'C');
    g_screen.lines_used = g_screen.cursor_row;
    g_screen.shown_cursor_column = g_screen.cursor_column;
  } else {
    g_screen.lines_used = height - 1;
    g_screen.shown_cursor_column = -1;
  }
  g_screen.shown.assign(g_screen.cells.begin(), g_screen.cells.begin() + ptrdiff_t(size_t(width) * size_t(height)));
  g_screen.shown_valid = true;
}

namespace {
bool same_cell(const ScreenCell& a, const ScreenCell& b) {
  return a.ch == b.ch && a.bg == b.bg && a.fg == b.fg && a.attrs == b.attrs;
}

// Where the terminal's cursor is while a frame of changes is written: the display row it is
// on (the column is set again before each run).
struct Pen {
  std::string& out;
  bool full_screen;
  int32_t row;
  // To column x of display row y.
  void move_to(int32_t x, int32_t y) {
    if (full_screen) {
      out += "\x1b[";
      put_number(out, y + 1);
      out += ';';
      put_number(out, x + 1);
      out += 'H';
    } else {
      if (y < row) put_csi_number(out, row - y, 'A');
      else if (y > row) put_csi_number(out, y - row, 'B');
      out += '\r';
      if (x > 0) put_csi_number(out, x, 'C');
    }
    row = y;
  }
};

// Unchanged cells between two changed ones that are written again rather than moved over:
// a move costs about as many bytes.
constexpr int32_t RUN_GAP = 4;
}  // namespace

void output_changes() { output_changes(0, INT32_MAX); }

void output_changes(int32_t first, int32_t last) {
  std::string& out = g_screen.output;
  int32_t width = g_screen.width, height = g_screen.height;
  if (width < 1 || height < 1) return;
  size_t count = size_t(width) * size_t(height);
  if (g_screen.cells.size() < count || g_screen.shown.size() != count || !g_screen.shown_valid) {
    output_grid();
    return;
  }
  bool full_screen = console().full_screen;
  // The display row the cursor was left on: the text cursor's row or the last row.
  Pen pen{out, full_screen, g_screen.lines_used};
  ScreenCell prev{0, 0, 0, 0};
  bool wrote = false;
  const ScreenCell* cells = g_screen.cells.data();
  ScreenCell* shown = g_screen.shown.data();
  // Comparing every row would read both grids whole at each key.
  first = std::max(0, first);
  last = std::min(height, last);
  for (int32_t y = first; y < last; ++y) {
    const ScreenCell* row = cells + size_t(y) * size_t(width);
    ScreenCell* was = shown + size_t(y) * size_t(width);
    // Most rows are as they were: compared whole first.
    if (std::memcmp(row, was, size_t(width) * sizeof(ScreenCell)) == 0) continue;
    int32_t x = 0;
    while (x < width) {
      if (same_cell(row[x], was[x])) {
        ++x;
        continue;
      }
      // A run from the first changed cell (from its head when it is a wide character's
      // tail) to the last changed one with no more than RUN_GAP unchanged cells between.
      int32_t start = x;
      while (start > 0 && (row[start].attrs & attr::WIDE_TAIL)) --start;
      int32_t end = x + 1, same = 0;
      for (int32_t k = x + 1; k < width && same <= RUN_GAP; ++k) {
        if (same_cell(row[k], was[k])) {
          ++same;
        } else {
          same = 0;
          end = k + 1;
        }
      }
      // A wide character at the run's end takes its tails along.
      while (end < width && (row[end].attrs & attr::WIDE_TAIL)) ++end;
      pen.move_to(start, y);
      for (int32_t k = start; k < end; ++k) {
        const ScreenCell& cell = row[k];
        was[k] = cell;
        if (cell.attrs & attr::WIDE_TAIL) continue;
        put_changes(out, prev, cell);
        put_char(out, cell);
        prev = cell;
      }
      wrote = true;
      x = end;
    }
  }
  if (wrote) put_changes(out, prev, ScreenCell{0, 0, 0, 0});
  // The cursor where a whole frame leaves it: at the text cursor, else on the last row.
  if (focused_shows_cursor() && cursor_position_set()) {
    if (wrote || pen.row != g_screen.cursor_row || g_screen.cursor_column != g_screen.shown_cursor_column)
      pen.move_to(std::max(0, g_screen.cursor_column), g_screen.cursor_row);
    g_screen.lines_used = g_screen.cursor_row;
    g_screen.shown_cursor_column = g_screen.cursor_column;
  } else {
    if (pen.row != height - 1) pen.move_to(0, height - 1);
    g_screen.lines_used = height - 1;
    g_screen.shown_cursor_column = -1;
  }
}

namespace {
constexpr uint32_t PANE_CHANGED = 1u << 14;  // the face's change bit for `pane`

// Paints everything into a cleared grid.
void paint_all() {
  std::fill(g_screen.cells.begin(), g_screen.cells.end(), ScreenCell{0, 0, 0, 0});
  g_screen.cursor_column = g_screen.cursor_row = -1;
  paint_tree(g_screen.active_window);
  g_screen.painted_window = g_screen.active_window;
  g_screen.painted_width = g_screen.width;
  g_screen.painted_height = g_screen.height;
  g_screen.layout_changed = false;
}

void tell_check(const char* text) {
  FILE* f = g_check_file ? std::fopen(g_check_file, "a") : stderr;
  if (!f) return;
  std::fputs(text, f);
  if (f != stderr) std::fclose(f);
}

// A check of a repaint of some rows: the grid as a paint of everything leaves it.
void check_paint() {
  char text[200];
  std::vector<ScreenCell> partial = g_screen.cells;
  int32_t column = g_screen.cursor_column, row = g_screen.cursor_row;
  paint_all();
  for (int32_t y = 0; y < g_screen.height; ++y)
    for (int32_t x = 0; x < g_screen.width; ++x) {
      size_t i = size_t(y) * size_t(g_screen.width) + size_t(x);
      const ScreenCell& a = partial[i];
      const ScreenCell& b = g_screen.cells[i];
      if (!same_cell(a, b)) {
        std::snprintf(text, sizeof text, "repaint differs at %d,%d: %x/%x/%x/%x, all: %x/%x/%x/%x\n", x, y,
                      a.ch, a.bg, a.fg, a.attrs, b.ch, b.bg, b.fg, b.attrs);
        tell_check(text);
        return;
      }
    }
  if (column != g_screen.cursor_column || row != g_screen.cursor_row) {
    std::snprintf(text, sizeof text, "repaint cursor %d,%d, all: %d,%d\n", column, row, g_screen.cursor_column,
                  g_screen.cursor_row);
    tell_check(text);
  }
}
}  // namespace

void paint_changes() {
  Screen& sc = g_screen;
  bool all = sc.layout_changed || sc.painted_window != sc.active_window || sc.paint_order.empty() ||
             sc.painted_width != sc.width || sc.painted_height != sc.height;
  int32_t top = INT32_MAX, bottom = INT32_MIN;
  auto take = [&](const Widget* w) {
    if (w->span_top >= w->span_bottom) return;
    top = std::min(top, w->span_top);
    bottom = std::max(bottom, w->span_bottom);
  };
  // Changes made in Kel that no update has applied yet show at any repaint, as do draw
  // blocks (their words are looked up as they are drawn): their rows go too. Changes
  // queued while auto-sync is off may touch any face: everything then. A face whose bits
  // are still set is looked at again next time.
  size_t kept = 0;
  for (size_t i = 0; i < sc.face_changes.size(); ++i) {
    uint32_t id = sc.face_changes[i];
    const Widget* w = widget(id);
    if (!w) continue;
    bool pending = false;
    uint32_t bits = face_change_bits(w, &pending);
    if (!bits && !pending) continue;
    sc.face_changes[kept++] = id;
    if (pending || (bits & PANE_CHANGED)) all = true;
    else take(w);
  }
  sc.face_changes.resize(kept);
  kept = 0;
  for (size_t i = 0; i < sc.drawing.size(); ++i) {
    const Widget* w = widget(sc.drawing[i]);
    if (!w || !w->draws) continue;
    sc.drawing[kept++] = sc.drawing[i];
    take(w);
  }
  sc.drawing.resize(kept);
  if (!all) {
    for (uint32_t id : sc.damaged) {
      const Widget* w = widget(id);
      if (w) take(w);
    }
  }
  sc.damaged.clear();
  if (all || g_check_paint) {
    sc.painted_top = 0;
    sc.painted_bottom = INT32_MAX;
  } else if (top < bottom) {
    sc.painted_top = std::min(sc.painted_top, top);
    sc.painted_bottom = std::max(sc.painted_bottom, bottom);
  }
  if (all) {
    paint_all();
    return;
  }
  if (top >= bottom) return;  // nothing looks different
  sc.cursor_column = sc.cursor_row = -1;
  paint_rows(top, bottom);
  if (g_check_paint) check_paint();
}

void refresh() {
  Console& con = console();
  if (con.full_screen) {
    con.display_column = con.display_row = 0;
  } else if (con.display_row + g_screen.height > con.rows && con.rows > 0) {
    con.display_row = std::max(0, con.rows - g_screen.height);  // the terminal scrolled
  }
  if (!g_screen.redraw_needed) return;
  if (!window_record(g_screen.active_window)) {
    g_screen.redraw_needed = false;
    return;
  }
  size_grid();
  if (g_screen.width < 1 || g_screen.height < 1) {
    // Nothing to show (or no terminal to show it on): no cursor or mode changes either.
    g_screen.redraw_needed = false;
    return;
  }
  paint_changes();
  if (!focused_shows_cursor()) hide_cursor();
  if (g_screen.shown_valid && g_screen.something_shown) output_changes(g_screen.painted_top, g_screen.painted_bottom);
  else output_grid();
  g_screen.painted_top = INT32_MAX;  // what is shown is the grid now
  g_screen.painted_bottom = INT32_MIN;
  flush_output();
  g_screen.something_shown = true;
  g_screen.redraw_needed = false;
  if (focused_shows_cursor()) show_cursor();
}

void erase_inline_display() {
  if (!g_screen.something_shown) return;
  std::string& out = g_screen.output;
  out += '\r';
  if (g_screen.lines_used > 0) put_csi_number(out, g_screen.lines_used, 'A');
  out += "\x1b[0J";  // also for a display of one row
  g_screen.lines_used = 0;
  forget_shown();
  flush_output();
}

void finish_inline_display() {
  if (!g_screen.something_shown || console().full_screen) return;
  // The cursor is on row `lines_used` of the display, whatever has the focus by now (the
  // focused field may be freed already): down to the last row, then a fresh line below it.
  cursor_down(g_screen.height - 1 - g_screen.lines_used);
  write_out("\r\n", 2);
  g_screen.something_shown = false;
  g_screen.lines_used = 0;
  forget_shown();
}

void clear_screen() {
  if (!g_screen.screen_entered) return;
  write_out("\x1b[2J", 4);
  forget_shown();
}

void enter_screen() {
  forget_shown();
  if (g_screen.screen_entered) return;
  if (console().full_screen && console().set_up) enter_alt_screen();
  g_screen.screen_entered = true;
  rt::add_terminal_restore_hook(finish_inline_at_exit);
}

void leave_screen() {
  forget_shown();
  if (!g_screen.screen_entered) return;
  rt::remove_terminal_restore_hook(finish_inline_at_exit);
  if (console().full_screen && console().set_up) leave_alt_screen();
  g_screen.screen_entered = false;
}

void on_terminal_resize(int32_t columns, int32_t rows) {
  std::vector<uint32_t> windows = g_screen.window_stack;
  int32_t size[2] = {columns, rows};
  for (uint32_t w : windows) {
    if (!window_on_stack_q(w)) continue;
    Widget* x = widget(w);
    if (!x) continue;
    if (x->on_event) x->on_event(w, EVENT_RESIZE, size);
    x = widget(w);
    if (x && cell::type(&x->face) == T_OBJECT)
      dispatch_event(EVENT_RESIZE, EventRecord{w, float(columns), float(rows), 0, 0}, 0);
  }
  // What was on the terminal is no longer where the grid says.
  mark_redraw(g_screen.active_window);
  redraw_all();
  forget_shown();
  if (g_screen.screen_entered) refresh();
}

// ---- Windows coming and going ----

void activate_window(uint32_t w) {
  WindowRecord* r = window_record(w);
  if (!r) return;
  raise_window(w);
  g_screen.active_window = w;
  uint32_t focus = takes_focus_q(r->focus) ? r->focus : w;
  set_focus(w, focus, r);
  r = window_record(w);
  if (r && r->text_cursors == 0 && console().set_up) hide_cursor();
  g_screen.hovered = g_screen.captured = 0;
  g_screen.over_list.clear();
}

void choose_active_window() {
  auto& s = g_screen.window_stack;
  for (size_t i = s.size(); i-- > 0;) {
    const Widget* x = widget(s[i]);
    if (x && !(x->flags & wflag::HIDDEN)) {
      if (s[i] != g_screen.active_window) activate_window(s[i]);
      return;
    }
  }
  if (window_on_stack_q(g_screen.active_window)) return;
  if (!s.empty()) {
    activate_window(s.back());
    return;
  }
  g_screen.active_window = 0;
  g_screen.redraw_needed = false;
}

void remove_window(uint32_t w) {
  if (!window_on_stack_q(w) && g_screen.active_window != w) return;
  remove_from(g_screen.window_stack, w);
  if (g_screen.active_window == w) g_screen.active_window = 0;
  choose_active_window();
}

void shutdown_screen() {
  std::vector<uint32_t> windows = g_screen.window_stack;
  for (uint32_t w : windows) free_widget_tree(w);
  forget_screen();
  // A full-screen window asked for it alone: the next one shows inline unless it asks too.
  console().full_screen = false;
}

void forget_screen() {
  g_screen.painted_top = 0;
  g_screen.painted_bottom = INT32_MAX;
  g_screen.width = g_screen.height = 0;
  g_screen.focused = g_screen.hovered = g_screen.captured = g_screen.active_window = 0;
  g_screen.window_stack.clear();
  g_screen.over_list.clear();
  g_screen.output.clear();
  std::vector<ScreenCell>().swap(g_screen.cells);
  g_screen.redraw_needed = g_screen.something_shown = false;
  g_screen.lines_used = 0;
  g_screen.cursor_column = g_screen.cursor_row = -1;
  console().display_row = console().display_column = 0;
  g_screen.paint_order.clear();
  g_screen.damaged.clear();
  g_screen.face_changes.clear();
  g_screen.drawing.clear();
  g_screen.painted_window = 0;
  g_screen.shown.clear();
  g_screen.shown_valid = false;
}

// ---- Tests ----

std::string grid_text() {
  std::string out;
  for (int32_t y = 0; y < g_screen.height; ++y) {
    for (int32_t x = 0; x < g_screen.width; ++x) {
      const ScreenCell& c = g_screen.cells[size_t(y) * size_t(g_screen.width) + size_t(x)];
      if (c.attrs & attr::WIDE_TAIL) continue;
      uint8_t buf[4];
      int n = unicode::encode_utf8_raw(c.ch ? c.ch : ' ', buf);
      out.append(reinterpret_cast<const char*>(buf), size_t(n));
    }
    out += '\n';
  }
  return out;
}

}  // namespace kel::gui
