// The console line editor: the edit loop over the key table, history, completion, drawing
// with relative moves from the column the output writers counted, and its routines.
#include "console/editor.h"

#include <cstring>
#include <string>
#include <vector>

#include "console/measure.h"
#include "console/stdin_buffer.h"
#include "runtime/cell_api.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/blk.h"
#include "runtime/evaluator/launch.h"
#include "runtime/gc.h"
#include "runtime/hooks.h"
#include "runtime/keys.h"
#include "runtime/output.h"
#include "runtime/stack.h"
#include "runtime/terminal.h"

namespace kel::editor {

namespace {

// Values the editor keeps between routine calls; a collector root.
enum { LINE, PROMPT, HISTORY, SAVED, CELL_COUNT };
Cell g_cells[CELL_COUNT] = {{T_NONE, 0, 0, 0}, {T_NONE, 0, 0, 0}, {T_NONE, 0, 0, 0}, {T_NONE, 0, 0, 0}};

bool g_initialised = false;
bool g_console = false;
bool g_ended = false;
// The line is the "q" of Ctrl-C or of Ctrl-D on an empty line, not one typed.
bool g_quit_key = false;
// _set-buffer-history's entry into raw mode, which the next edit takes over and leaves.
bool g_raw_pending = false;
int32_t g_columns = -1;
int32_t g_rows = -1;
bool g_hidden = false;
bool g_first_draw = true;

// The screen, in columns from the start of the prompt's first row: where the prompt starts
// and where the terminal's cursor is (its row counted from the prompt's row; `g_wrap` when
// it sits on a row's last column with the next character due on the next row).
int32_t g_origin = 0;
// The prompt's first column in the terminal's line (what output left before it on the same
// line counted): a terminal that rewraps its lines on a resize keeps the cursor at its place
// in that line, so the prompt's row is found again from it in the new width.
int32_t g_lead = 0;
int32_t g_row = 0;
int32_t g_col = 0;
bool g_wrap = false;
std::string g_out;  // the bytes of one repaint, written at once

// Codes of the key reader beside the keys'.
constexpr int32_t KEY_RESIZE = -1000;
constexpr int32_t KEY_END_OF_INPUT = -1001;
constexpr int64_t LONE_ESC_MS = 50;

void mark_cells() { gc::mark_cells(g_cells, g_cells + CELL_COUNT); }

// The root is registered with each collector (tests make the runtime again).
void ensure_root() {
  const gc::GcState& st = gc::state();
  for (uint32_t i = 0; i < st.callback_count; ++i)
    if (st.callbacks[i] == &mark_cells) return;
  for (Cell& c : g_cells) cell::set_none(&c);
  gc::add_root(&mark_cells);
}

inline Cell* arg(int i) { return stack::state().base + i; }
}  // namespace

void forget_cells() {
  for (Cell& c : g_cells) cell::set_none(&c);
}

namespace {

// ---- The console object's fields ----

// The cell of `system/console/<name>` when both exist; valid until the next allocation.
Cell* console_field(const char* name) {
  // The words stay on the stack while the others are interned (interning may move nodes).
  Cell* top = stack::state().top;
  Cell* w = stack::reserve_cell();
  cell::set_none(w);
  *w = word::intern_global_as("system", T_WORD);
  Cell* con = stack::reserve_cell();
  cell::set_none(con);
  *con = word::intern_global_as("console", T_WORD);
  Cell* field = stack::reserve_cell();
  cell::set_none(field);
  *field = word::intern_global_as(name, T_WORD);
  const Cell* s = word::value_slot(w);
  const Cell* v = nullptr;
  if (cell::type(s) == T_OBJECT) {
    const Cell* c = object::value_of_word(s, con);
    if (cell::type(c) == T_OBJECT) v = object::value_of_word(c, field);
  }
  stack::state().top = top;
  if (!v || v == cell::none_value()) return nullptr;
  return const_cast<Cell*>(v);
}

// Columns and rows: first `system/console/size`, then the terminal's, written back into
// `size` in place.
void update_sizes() {
  if (Cell* size = console_field("size"); size && cell::type(size) == T_PAIR) {
    g_columns = int32_t(size->w2);
    g_rows = int32_t(size->w3);
  }
  int c, r;
  if (g_console && terminal::read_size(&c, &r)) {
    g_columns = c;
    g_rows = r;
    if (Cell* size = console_field("size")) pair::init_cell(size, c, r);
  }
  if (g_columns <= 0) g_columns = 80;
}

// ---- The edited line ----

// The line is the caller's string; `g_text` holds its characters as drawn and `g_at` the
// column (from the origin row's start) where each begins, one more for its end. An edit
// lays out again only from where it changed, so typing at the end costs the same whatever
// the line's length, and cursor moves read their place.
std::vector<int32_t> g_text;
std::vector<int32_t> g_at{0};

Cell& line() { return g_cells[LINE]; }
int32_t cursor() { return int32_t(line().w1); }
void set_cursor(int32_t i) { line().w1 = uint32_t(i); }
int32_t length() { return int32_t(g_text.size()); }
Show shown_as() { return g_hidden ? Show::Hidden : Show::Text; }

// Characters of a string from index `from` (of its buffer) to its tail.
std::vector<int32_t> chars_of(const Cell* s, int32_t from) {
  std::vector<int32_t> out;
  int32_t n = string::count_from_start(s);
  if (from < 0) from = 0;
  if (n > from) out.reserve(size_t(n - from));
  for (int32_t i = from; i < n; ++i) out.push_back(string::codepoint_at(s, i));
  return out;
}

// The column after character c drawn at column `pos`.
int32_t step(int32_t pos, int32_t c, std::string* out) {
  return pos + measure(&c, 1, g_columns - pos % g_columns, g_columns, shown_as(), out);
}

// Lays the line out again from character `from` on.
void lay_out(size_t from) {
  g_at.resize(g_text.size() + 1);
  for (size_t i = from; i < g_text.size(); ++i) g_at[i + 1] = step(g_at[i], g_text[i], nullptr);
}

// The line's text becomes `text`, the cursor `at`.
void set_text(std::vector<int32_t> text, int32_t at) {
  string::reset_empty(&line());
  for (int32_t c : text) string::add_codepoint(&line(), c);
  g_text = std::move(text);
  lay_out(0);
  int32_t n = length();
  set_cursor(at < 0 ? 0 : at > n ? n : at);
}

// The line as the string holds it (the caller may have given a line with text).
void take_line() {
  g_text = chars_of(&line(), 0);
  lay_out(0);
  if (cursor() > length()) set_cursor(length());
}

void insert_char(int32_t at, int32_t c) {
  if (at == length()) string::add_codepoint(&line(), c);
  else string::insert_codepoint(&line(), at, c);
  g_text.insert(g_text.begin() + at, c);
  lay_out(size_t(at));
}

void erase_chars(int32_t at, int32_t n) {
  if (n == 1) string::delete_codepoint(&line(), at);
  else string::delete_range(&line(), at, n);
  g_text.erase(g_text.begin() + at, g_text.begin() + at + n);
  lay_out(size_t(at));
}

// The whole text of a history entry or candidate; a value that is no string gives "".
std::vector<int32_t> whole_text(const Cell* v) {
  if (!string::any_string_q(cell::type(v))) return {};
  return chars_of(v, 0);
}

// ---- Drawing ----

// Output is written when the editor waits for a key: a paste is drawn in a few writes.
void flush_out() {
  if (!g_out.empty()) platform::write_bytes(g_out.data(), g_out.size());
  g_out.clear();
}

void move_to(int32_t row, int32_t col) {
  if (row == g_row && col == g_col && !g_wrap) return;
  append_move(&g_out, g_row, row, col);
  g_row = row;
  g_col = col;
  g_wrap = false;
}

// Where the terminal's cursor is after text was written up to column `end`.
void written_up_to(int32_t end) {
  if (end > 0 && end % g_columns == 0) {
    g_row = end / g_columns - 1;
    g_col = g_columns - 1;
    g_wrap = true;
  } else {
    g_row = end / g_columns;
    g_col = end % g_columns;
    g_wrap = false;
  }
}

// Takes the cursor from the end of a full row to the next row's start (scrolling when
// needed): a space written there wraps the row as typed text does, where a line end would
// split the line, and a terminal that rewraps its lines on a resize keeps the rows one line.
// What the space covers is drawn again or lies past the line's end.
constexpr const char* WRAP = " \r";

// Moves the cursor to the line's cursor. At a row's start with nothing after it, the
// terminal still waits on the row above: a wrap takes it down.
void place_cursor() {
  int32_t cur = cursor();
  int32_t pos = g_at[size_t(cur)];
  int32_t end = g_at.back();
  int32_t row = pos / g_columns;
  int32_t col = pos % g_columns;
  // A wide character at the last column shows at the next row's start.
  if (pos < end && col == g_columns - 1) {
    int32_t c = g_hidden ? '*' : g_text[size_t(cur)];
    if (char_columns(c) == 2 && c != '\t') {
      ++row;
      col = 0;
    }
  }
  if (pos == end && col == 0 && g_wrap && g_row == row - 1) {
    g_out += WRAP;
    g_row = row;
    g_col = 0;
    g_wrap = false;
    return;
  }
  move_to(row, col);
}

// Draws the line from character `from` on over what was there, then places the cursor.
void redraw_from(size_t from) {
  int32_t pos = g_at[from];
  if (g_wrap && (g_row + 1) * g_columns == pos) {
    // Right after a full row: the next row is reached as a wrap (a move could not scroll).
    g_out += WRAP;
    ++g_row;
    g_col = 0;
    g_wrap = false;
  } else {
    move_to(pos / g_columns, pos % g_columns);
  }
  g_out += "\x1b[J";
  int32_t end = pos + measure(g_text.data() + from, g_text.size() - from,
                              g_columns - pos % g_columns, g_columns, shown_as(), &g_out);
  if (end > pos) written_up_to(end);
  place_cursor();
}

// Draws prompt and line. On the first draw the prompt starts where output left the cursor.
void repaint_all() {
  std::vector<int32_t> prompt = chars_of(&g_cells[PROMPT], int32_t(g_cells[PROMPT].w1));
  if (g_first_draw) {
    g_first_draw = false;
    g_lead = platform::output_column();
    g_origin = g_lead % g_columns;
    g_row = 0;
    g_col = g_origin;
    g_wrap = false;
  } else {
    move_to(0, g_origin);
    g_out += "\x1b[J";
  }
  g_at[0] = g_origin + measure(prompt.data(), prompt.size(), g_columns - g_origin, g_columns,
                               Show::Prompt, &g_out);
  written_up_to(g_at[0]);
  lay_out(0);
  redraw_from(0);
}

// Leaves the cursor at the start of the row after the input.
void finish_rows() {
  int32_t end = g_at.back();
  int32_t last = end > 0 && end % g_columns == 0 ? end / g_columns - 1 : end / g_columns;
  if (g_row != last) append_move(&g_out, g_row, last, 0);
  g_out += "\r\n";
  g_row = last + 1;
  g_col = 0;
  g_wrap = false;
  flush_out();
}

// ---- Keys ----

int32_t read_key() {
  // An ESC that was the last byte read is the Esc key, whatever comes next: the bytes of an
  // Alt chord come in one read. Only a sequence's rest may still come ("[" or "O" first).
  bool esc_last = false;
  for (;;) {
    if (terminal::take_resize()) return KEY_RESIZE;
    size_t n = stdin_buffer::size();
    int32_t code = 0;
    if (n) {
      const uint8_t* p = stdin_buffer::data();
      if (esc_last && n > 1 && p[1] != '[' && p[1] != 'O') {
        stdin_buffer::consume(1);
        return 27;
      }
      size_t used = keys::decode_editor_key(p, n, false, &code);
      if (used) {
        stdin_buffer::consume(used);
        return code;
      }
      esc_last = n == 1 && p[0] == 0x1B;
    }
    if (terminal::input_hung_up_q()) return KEY_END_OF_INPUT;
    flush_out();
    int w = terminal::wait(n ? LONE_ESC_MS : -1);
    if (w & terminal::WAIT_RESIZE) continue;
    if (w == 0) {
      if (n) {
        // Nothing more came: what is there is all of the key.
        stdin_buffer::consume(keys::decode_editor_key(stdin_buffer::data(), n, true, &code));
        return code;
      }
      continue;
    }
    if (stdin_buffer::fill() <= 0) return KEY_END_OF_INPUT;
  }
}

// ---- History and completion ----

void add_to_history() {
  if (g_hidden) return;
  std::vector<int32_t> text = chars_of(&line(), 0);
  if (text.empty()) return;
  Cell& hist = g_cells[HISTORY];
  if (!block::any_block_q(cell::type(&hist))) return;
  hist.w1 = 0;
  if (block::count_from_head(&hist) > 0 && whole_text(block::cell_at_index(&hist, 0)) == text) return;
  // A copy: the string `ask` returns is the caller's to change.
  Cell* copy = stack::reserve_cell();
  cell::set_none(copy);
  string::init_cell(copy, int32_t(text.size()));
  for (int32_t c : text) string::add_codepoint(copy, c);
  block::insert_cell(&hist, copy, false, true);
  stack::drop_cells(1);
}

// Asks `kel-complete-input` for the candidates of the text before the cursor. Without the
// function, or when it fails, there are none.
int32_t complete() {
  Cell* top = stack::state().top;
  // Every cell the call is made of stays on the stack: the block's making may move nodes.
  Cell* name = stack::reserve_cell();
  cell::set_none(name);
  *name = word::intern_global("kel-complete-input");
  name->header = T_WORD;
  uint32_t t = cell::type(word::value_slot(name));
  if (t != T_FUNCTION && t != T_NATIVE && t != T_ACTION && t != T_ROUTINE) {
    stack::state().top = top;
    return 0;
  }
  Cell* call = stack::reserve_cell();
  cell::set_none(call);
  blk::init(call, 3);
  Cell* slot = runtime::block_append_cell(call);
  *slot = *name;
  slot = runtime::block_append_cell(call);
  *slot = line();
  slot = runtime::block_append_cell(call);
  *slot = Cell{T_LOGIC, 1, 0, 0};
  Cell* result = stack::reserve_cell();
  cell::set_none(result);
  bool is_error = false;
  launcher::run_protected(call, result, &is_error);
  int32_t n = 0;
  if (!is_error && block::any_block_q(cell::type(result))) n = block::count_from_head(result);
  if (n == 1) {
    const Cell* entry = block::head_cell(result);
    int32_t at = int32_t(entry->w1);
    set_text(whole_text(entry), at);
  } else if (n > 1) {
    // The candidates on rows of their own, then the prompt again with the completed line.
    finish_rows();
    std::string list;
    for (int32_t i = 1; i < n; ++i) {
      std::vector<int32_t> text = whole_text(block::head_cell(result) + i);
      measure(text.data(), text.size(), g_columns, g_columns, Show::Text, &list);
      list += ' ';
    }
    list += '\n';
    platform::write_bytes(list.data(), list.size());
    const Cell* first = block::head_cell(result);
    int32_t at = int32_t(first->w1);
    set_text(whole_text(first), at);
    g_first_draw = true;
  }
  stack::state().top = top;
  return n;
}

// ---- The edit ----

// Inserts a character at the cursor; at the end only the character itself is written.
void insert_key(int32_t key) {
  int32_t at = cursor();
  insert_char(at, key);
  set_cursor(at + 1);
  if (at + 1 == length()) {
    step(g_at[size_t(at)], key, &g_out);
    written_up_to(g_at.back());
    place_cursor();
  } else {
    redraw_from(size_t(at));
  }
}

void edit() {
  Cell& hist = g_cells[HISTORY];
  int32_t entries = 0;
  if (block::any_block_q(cell::type(&hist))) {
    hist.w1 = 0;
    entries = block::count_from_head(&hist);
  }
  update_sizes();
  Cell& saved = g_cells[SAVED];
  if (cell::type(&saved) != T_STRING) string::init_cell(&saved, 1);
  take_line();
  if (string::count_from_start(&saved) > 0) {
    set_text(chars_of(&saved, 0), int32_t(saved.w1));
    string::reset_empty(&saved);
  }
  repaint_all();
  int32_t index = -1;
  for (;;) {
    int32_t key = read_key();
    int32_t n = length();
    int32_t at = cursor();
    switch (key) {
      case KEY_RESIZE: {
        // The cursor's place in the terminal's line, from its row and column in the old
        // width; in the new one its row is counted again from the prompt's, and the redraw
        // starts there and clears the rows of the old layout below.
        int32_t place = g_lead - g_origin + g_row * g_columns + g_col;
        update_sizes();
        g_origin = g_lead % g_columns;
        g_row = place / g_columns - g_lead / g_columns;
        g_col = place % g_columns;
        g_wrap = false;
        repaint_all();
        break;
      }
      case KEY_END_OF_INPUT:
        g_ended = true;
        set_text({}, 0);
        finish_rows();
        return;
      case 9:
        // Hidden text is never completed: its candidates would show it. Nor is a tab with
        // more bytes after it in the same read: that is pasted text, which a completion
        // would change (and a list of candidates would end the line in the middle).
        if (!g_hidden && stdin_buffer::size() == 0 && complete() > 0) {
          repaint_all();
          break;
        }
        insert_key(key);
        break;
      case 13:
        finish_rows();
        add_to_history();
        string::reset_empty(&saved);
        set_cursor(0);
        return;
      case 8:
      case 127:
        if (at > 0) {
          set_cursor(at - 1);
          erase_chars(at - 1, 1);
          redraw_from(size_t(at - 1));
        }
        break;
      case 2:
      case keys::LEFT:
        if (at > 0) {
          set_cursor(at - 1);
          place_cursor();
        }
        break;
      case 6:
      case keys::RIGHT:
        if (at < n) {
          set_cursor(at + 1);
          place_cursor();
        }
        break;
      case 16:
      case keys::UP:
        if (index < entries - 1) {
          ++index;
          std::vector<int32_t> t = whole_text(block::cell_at_index(&hist, index));
          int32_t end = int32_t(t.size());
          set_text(std::move(t), end);
        } else {
          set_text({}, 0);
        }
        redraw_from(0);
        break;
      case 14:
      case keys::DOWN:
        if (index >= 0) {
          std::vector<int32_t> t = whole_text(block::cell_at_index(&hist, index));
          int32_t end = int32_t(t.size());
          set_text(std::move(t), end);
          --index;
        } else {
          set_text({}, 0);
        }
        redraw_from(0);
        break;
      case 1:
      case keys::HOME:
        set_cursor(0);
        place_cursor();
        break;
      case 5:
      case keys::END:
        set_cursor(n);
        place_cursor();
        break;
      case keys::DELETE:
        if (at < n) {
          erase_chars(at, 1);
          redraw_from(size_t(at));
        }
        break;
      case 11:
        if (at < n) {
          erase_chars(at, n - at);
          redraw_from(size_t(at));
        }
        break;
      case 4:
        if (at < n) {
          erase_chars(at, 1);
          redraw_from(size_t(at));
          break;
        }
        if (n > 0) break;
        [[fallthrough]];
      case 3:
        set_text({'q'}, 0);
        g_quit_key = true;
        finish_rows();
        return;
      case 27:
        string::reset_empty(&saved);
        string::add_codepoint(&line(), 27);
        set_cursor(0);
        finish_rows();
        return;
      default:
        if (key > 31) insert_key(key);
        break;
    }
  }
}

// ---- Routines ----

void set_buffer_history_routine() {
  ensure_root();
  if (!g_initialised) init();
  g_cells[LINE] = *arg(0);
  g_cells[HISTORY] = *arg(1);
  if (g_console && !g_raw_pending) g_raw_pending = terminal::enter_raw(terminal::Raw::Editor);
  Cell r{T_UNSET, 0, 0, 0};
  stack::set_only_result(&r);
}

void read_input_routine() {
  ensure_root();
  if (!g_initialised) init();
  g_ended = false;
  g_quit_key = false;
  // Asked from a GUI handler: the question and the line go where a print goes, and the GUI
  // is drawn again below them afterwards.
  tui::PrintScope around;
  if (!g_console) {
    // A terminal the editor cannot drive (TERM=dumb, output elsewhere) still shows the
    // question and keeps hidden input off the screen; other input is read without either.
    g_hidden = false;
    bool tty = terminal::stdin_tty_q();
    if (tty) {
      Cell* q = arg(0);
      SeriesBuffer* b = memory::node_buffer(q->w2);
      uint32_t unit = memory::unit(b);
      platform::write_text(string::head_pointer(q), size_t(string::count_from_head(q)) * unit,
                           int(unit), false);
    }
    struct Quiet {
      bool on;
      ~Quiet() {
        if (!on) return;
        terminal::leave_raw();
        platform::write_text("\n", 1, 1, false);  // the Enter it did not echo
      }
    } quiet{tty && arg(1)->w1 != 0 && terminal::enter_raw(terminal::Raw::Hidden)};
    if (!stdin_buffer::read_line(&line())) g_ended = true;
  } else {
    g_cells[PROMPT] = *arg(0);
    g_hidden = arg(1)->w1 != 0;
    g_first_draw = true;
    g_origin = 0;
    // One entry per edit, left on every way out: the modes in force before it come back
    // (a GUI's, when a handler asks).
    struct Leave {
      bool entered;
      ~Leave() {
        if (entered) terminal::leave_raw();
        std::string().swap(g_out);
      }
    } leave{g_raw_pending || terminal::enter_raw(terminal::Raw::Editor)};
    g_raw_pending = false;
    edit();
  }
  Cell r{T_UNSET, 0, 0, 0};
  stack::set_only_result(&r);
}

void input_stdin_routine() {
  Cell* s = stack::reserve_cell();
  cell::set_none(s);
  string::init_cell(s, 256);
  g_ended = !stdin_buffer::read_line(s);
  Cell r = *s;
  stack::set_only_result(&r);
}

void read_stdin_routine() {
  int32_t want = int32_t(arg(1)->w2);
  if (want > 0) {
    // One read, as the system gives it; at most 1 MB at a time.
    size_t n = size_t(want) < (size_t(1) << 20) ? size_t(want) : size_t(1) << 20;
    if (stdin_buffer::size() == 0 && stdin_buffer::fill() <= 0) n = 0;
    if (n > stdin_buffer::size()) n = stdin_buffer::size();
    if (n) {
      std::vector<uint8_t> bytes(stdin_buffer::data(), stdin_buffer::data() + n);
      stdin_buffer::consume(n);
      binary::append_bytes(arg(0), bytes.data(), int32_t(n));
    }
  }
  Cell r{T_UNSET, 0, 0, 0};
  stack::set_only_result(&r);
}

void terminate_console_routine() {
  Cell r{T_UNSET, 0, 0, 0};
  stack::set_only_result(&r);
}

void input_ended_routine() {
  Cell r{T_LOGIC, g_ended ? 1u : 0u, 0, 0};
  stack::set_only_result(&r);
}

void quit_key_routine() {
  Cell r{T_LOGIC, g_quit_key ? 1u : 0u, 0, 0};
  stack::set_only_result(&r);
}

}  // namespace

void init() {
  ensure_root();
  terminal::init();
  g_console = terminal::console_q();
  if (g_console) update_sizes();
  if (cell::type(&g_cells[SAVED]) != T_STRING) string::init_cell(&g_cells[SAVED], 1);
  g_initialised = true;
}

bool console_q() { return g_console; }
bool input_ended_q() { return g_ended; }
int columns() { return g_columns; }
int rows() { return g_rows; }

void register_routines() {
  static bool done = false;
  if (done) return;
  done = true;
  routine::register_routine({"_set-buffer-history", "\"Internal Use Only\" line [string!] hist [block!]",
                             &set_buffer_history_routine, int32_t(T_UNSET)});
  routine::register_routine({"_read-input", "\"Internal Use Only\" prompt [string!] hidden? [logic!]",
                             &read_input_routine, int32_t(T_UNSET)});
  routine::register_routine({"input-stdin", "\"Temporary function, internal use only\"",
                             &input_stdin_routine, int32_t(T_STRING)});
  routine::register_routine(
      {"read-stdin", "\"Temporary function, internal use only\" buffer [binary!] buflen [integer!]",
       &read_stdin_routine, int32_t(T_UNSET)});
  routine::register_routine({"_terminate-console", "\"Internal Use Only\"",
                             &terminate_console_routine, int32_t(T_UNSET)});
  routine::register_routine({"_input-ended?", "\"Internal Use Only\"", &input_ended_routine,
                             int32_t(T_LOGIC)});
  routine::register_routine({"_quit-key?", "\"Internal Use Only\"", &quit_key_routine,
                             int32_t(T_LOGIC)});
}

}  // namespace kel::editor
