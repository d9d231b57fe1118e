// Widget kinds: each face type's set-up and callbacks. Every call into Kel (a TUI-helpers
// function, an event handler) can free widgets and move buffers: ids and slots are looked
// up again after each.
#include "gui/terminal/widget_kinds.h"

#include <algorithm>
#include <cstring>

#include "gui/face_fields.h"
#include "gui/terminal/console_io.h"
#include "gui/terminal/event_loop.h"
#include "gui/terminal/face_values.h"
#include "gui/terminal/paint.h"
#include "gui/terminal/rich_text.h"
#include "gui/terminal/screen.h"
#include "runtime/cell_api.h"
#include "runtime/context.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/interp.h"
#include "runtime/memory.h"
#include "runtime/owner.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"

namespace kel::gui {

const char* const TUI_HELPER_NAMES[TUI_HELPER_COUNT] = {
    "check-color-support", "focused?", "widget-data", "set-face-ui", "make-progress-ui",
    "make-text-list-ui", "make-checkbox-ui", "make-radio-ui", "get-files", "request-file",
    "request-dir"};

namespace {

constexpr int32_t HELPER_PROGRESS = 4, HELPER_TEXT_LIST = 5, HELPER_CHECK = 6, HELPER_RADIO = 7;
// Event codes this file compares against or sends. The arrow keys are negative so they never match
// a character code: field_event handles left and right itself and drops up and down in its key <
// 32 branch.
constexpr int32_t EVENT_FOCUS = 17, EVENT_SELECT = 25, EVENT_CHANGE = 26;
constexpr int32_t KEY_UP = -20, KEY_DOWN = -21, KEY_RIGHT = -22, KEY_LEFT = -23;

// Filled with canonical symbol ids by init_kinds. Until then every field is 0, and type_is and
// word_is never match a 0 id, so setup_kind and the kind queries do nothing.
struct Words {
  int32_t field, button, base, progress, group_box, check, radio, text_list, rich_text, window,
      area, drop_down, drop_list, caret, border_corners, round, border_color;
} g_words{};

// first_row is the zero-based index of the item on the view's top row. The selection in the face
// is one-based, so a click on row y selects item first_row + y + 1.
struct TextListData {
  int32_t first_row;
};

// A zero symbol stays 0 and is not passed to canonical_id.
int32_t canonical(int32_t symbol) { return symbol ? symbol::canonical_id(symbol) : 0; }
bool type_is(const Widget* w, int32_t id) { return w && id && canonical(w->type) == id; }
// Matches any word type, not only a plain word, by the canonical id of the symbol held in w2.
bool word_is(const Cell* c, int32_t id) {
  return c && word::any_word_type_q(cell::type(c)) && symbol::canonical_id(int32_t(c->w2)) == id;
}

// The face's field cell (null when the widget or the field is missing); valid until the
// next allocation.
Cell* slot_of(uint32_t id, int32_t field) {
  Widget* w = widget(id);
  return w ? widget_face_slot(w, field) : nullptr;
}

// The face of a live widget on the stack (none when gone).
Cell* push_face(uint32_t id) {
  Widget* w = widget(id);
  return stack::push_copy(w ? &w->face : cell::none_value());
}

// Returns 0 when the slot is missing or not an integer; since items count from 1, 0 reads as no
// selection.
int32_t selected_of(uint32_t id) {
  const Cell* s = slot_of(id, face_field::SELECTED);
  return s && cell::type(s) == T_INTEGER ? int32_t(s->w2) : 0;
}
void set_selected(uint32_t id, int32_t n) {
  if (Cell* s = slot_of(id, face_field::SELECTED)) cell::set_integer(s, n);
}

// ---- Updates through the TUI helpers ----

void helper_update(uint32_t id, int32_t helper, bool keeps_ui_text) {
  // Restores the stack top on every return, dropping the pushed face and the result cell.
  stack::TopGuard keep;
  Cell* face = push_face(id);
  // A freed widget pushes none, so no helper is called for it.
  if (cell::type(face) != T_OBJECT) return;
  Cell* out = stack::reserve_cell();
  cell::set_none(out);
  // The helper runs Kel code that can free the widget, so the widget is looked up again before its
  // ui_text is stored.
  call_tui_helper(helper, face, out);
  // At set-up state is not set yet, so set-face-ui could not store the text itself.
  if (keeps_ui_text && cell::type(out) == T_STRING)
    if (Widget* w = widget(id)) w->ui_text = *out;
}

// Progress and text-list results are dropped. Check and radio keep a returned string as their
// ui_text.
void progress_update(uint32_t id) { helper_update(id, HELPER_PROGRESS, false); }
void text_list_update(uint32_t id) { helper_update(id, HELPER_TEXT_LIST, false); }
void check_update(uint32_t id) { helper_update(id, HELPER_CHECK, true); }
void radio_update(uint32_t id) { helper_update(id, HELPER_RADIO, true); }

void rich_text_update(uint32_t id) { rebuild_rich_text(id); }

// ---- Painting ----

void paint_plain(int32_t x, int32_t y, uint32_t id) { common_paint(x, y, id, 0); }

void paint_button(int32_t x, int32_t y, uint32_t id) {
  const Widget* w = widget(id);
  bool focused = w && (w->flags & wflag::FOCUSED);
  common_paint(x, y, id, focused ? STYLE_ESCAPES | attr::INVERSE : STYLE_ESCAPES);
}

// Checks and radios paint without the face text and show inverse while focused, like buttons.
void paint_mark(int32_t x, int32_t y, uint32_t id) {
  const Widget* w = widget(id);
  bool focused = w && (w->flags & wflag::FOCUSED);
  uint32_t bits = STYLE_ESCAPES | STYLE_NO_TEXT;
  common_paint(x, y, id, focused ? bits | attr::INVERSE : bits);
}

// The script may have changed the text since the last edit: the caret stays within the text
// as it is now, and its column and the text's width are measured from that text. A text
// wider than the field shows only its start, so the caret stays within the field's cells
// (at most just after the last one): past them it would be drawn over the next face.
void fit_caret(FieldData* d, Cell* text, int32_t field_width) {
  // Text that is not a string resets caret index, caret column and text width to 0.
  if (!text || cell::type(text) != T_STRING) {
    *d = FieldData{0, 0, 0};
    return;
  }
  int32_t length = string::count_from_head(text);
  int32_t head = int32_t(text->w1);
  // Clamps a stale caret: a caret at 9 in a 5-character text becomes 5.
  d->caret_index = std::clamp(d->caret_index, 0, length);
  int32_t index = 0, column = 0, width = 0;
  // index and column advance only while the characters before the caret fit the field; width sums
  // the whole text. Example: field 4 wide, "abcdef" with caret 6 gives index 4, column 4, width 6.
  // The test uses the running total, so after one character fails to fit, no later one can.
  for (int32_t i = 0; i < length; ++i) {
    int32_t cw = char_width(string::codepoint_at(text, head + i));
    if (i < d->caret_index && width + cw <= field_width) {
      index = i + 1;
      column = width + cw;
    }
    width += cw;
  }
  d->caret_index = index;
  d->caret_column = column;
  d->text_width = width;
}

void paint_field(int32_t x, int32_t y, uint32_t id) {
  Widget* w = widget(id);
  if (!w) return;
  // The row span is set before common_paint so the field paints exactly one row.
  w->bottom = w->top + 1;  // a field is one row high
  common_paint(x, y, id, (w->flags & wflag::PASSWORD) ? STYLE_ESCAPES | attr::PASSWORD : STYLE_ESCAPES);
  w = widget(id);
  // Only the focused field moves the terminal cursor: to the paint origin's column plus the caret
  // column, on the field's only row.
  if (w && (w->flags & wflag::FOCUSED) && w->data) {
    fit_caret(static_cast<FieldData*>(w->data), widget_face_slot(w, face_field::TEXT), widget_width(w));
    screen().cursor_column = x + static_cast<FieldData*>(w->data)->caret_column;
    screen().cursor_row = y;
  }
}

// The `caret` options of a base: the base marks itself, the named face's widget shows a text
// cursor, and when that widget has the focus the cursor goes to the base's origin.
void caret_scan(int32_t x, int32_t y, uint32_t id) {
  const Cell* options = slot_of(id, face_field::OPTIONS);
  if (!options || cell::type(options) != T_BLOCK) return;
  int32_t n = block::count_from_head(options);
  // Options are read as word/value pairs. An empty or odd-length block is ignored whole.
  if (n <= 0 || n % 2) return;
  for (int32_t i = 0; i + 1 < n; i += 2) {
    // The block is fetched again on each pass and the scan stops if its length changed, since slot
    // pointers hold only until the next allocation.
    options = slot_of(id, face_field::OPTIONS);
    if (!options || cell::type(options) != T_BLOCK || block::count_from_head(options) != n) return;
    const Cell* pair = block::head_cell(const_cast<Cell*>(options)) + i;
    // Only keys at even positions are tested, and pairs whose key is not `caret` are skipped.
    if (!word_is(pair, g_words.caret)) continue;
    if (Widget* w = widget(id)) w->flags |= wflag::CARET_BASE;
    uint32_t target = face_handle_q(pair + 1);
    if (Widget* t = widget(target)) {
      t->flags |= wflag::TEXT_CURSOR;
      if (screen().focused == target) {
        screen().cursor_column = x;
        screen().cursor_row = y;
      }
    }
  }
}

// caret_scan runs first so a base it marks is not painted. Nothing here clears CARET_BASE, so a
// marked base stays unpainted.
void paint_base(int32_t x, int32_t y, uint32_t id) {
  caret_scan(x, y, id);
  const Widget* w = widget(id);
  if (w && !(w->flags & wflag::CARET_BASE)) common_paint(x, y, id, STYLE_ESCAPES);
}

// Corners in the order put uses them below: top-left, top-right, bottom-left, bottom-right.
constexpr uint32_t FRAME_SQUARE[4] = {0x250C, 0x2510, 0x2514, 0x2518};
constexpr uint32_t FRAME_ROUND[4] = {0x256D, 0x256E, 0x2570, 0x256F};

void paint_group_box(int32_t x, int32_t y, uint32_t id) {
  // The background is painted without text, then the frame and title are written straight into the
  // grid cells.
  common_paint(x, y, id, STYLE_NO_TEXT);
  Widget* w = widget(id);
  Screen& sc = screen();
  if (!w || sc.cells.empty()) return;
  bool round = false;
  bool coloured = false;
  uint32_t colour = 0;
  const Cell* options = widget_face_slot(w, face_field::OPTIONS);
  if (options && cell::type(options) == T_BLOCK) {
    int32_t n = block::count_from_head(options);
    const Cell* head = block::head_cell(const_cast<Cell*>(options));
    // Steps one cell at a time, not by pairs, so a key is found at any position. A later
    // border-color replaces an earlier one, converted to a 256-colour value.
    for (int32_t i = 0; i + 1 < n; ++i) {
      if (word_is(head + i, g_words.border_corners) && word_is(head + i + 1, g_words.round))
        round = true;
      if (word_is(head + i, g_words.border_color) && cell::type(head + i + 1) == T_TUPLE) {
        coloured = true;
        colour = rgb_to_256(tuple_to_rgb(head + i + 1));
      }
    }
  }
  const uint32_t* corner = round ? FRAME_ROUND : FRAME_SQUARE;
  int32_t width = widget_width(w), height = widget_height(w);
  // The frame is clipped as painting is: the immediate parent (not a window) and the grid.
  int32_t cl = x, ct = y, cr = x + width, cb = y + height;
  if (w->parent && !is_window_q(w->parent))
    if (const Widget* p = widget(w->parent)) {
      // The parent's screen origin is this widget's origin minus its own offset; a widget at x 10
      // with left 3 has its parent at 7.
      int32_t px = x - int32_t(w->left), py = y - int32_t(w->top);
      cl = std::max(cl, px);
      ct = std::max(ct, py);
      cr = std::min(cr, px + widget_width(p));
      cb = std::min(cb, py + widget_height(p));
    }
  cl = std::max(cl, 0);
  ct = std::max(ct, 0);
  cr = std::min(cr, sc.width);
  cb = std::min(cb, sc.height);
  ClipRect rows{cl, ct, cr, cb};
  // Only the row limits are taken back from the result; the columns keep cl to cr.
  clip_to_paint_rows(&rows);
  ct = rows.top;
  cb = rows.bottom;
  // Writes only inside the clip. WIDE_TAIL is cleared so a frame character over a wide character's
  // second column shows as a cell of its own. Only the foreground takes the border colour.
  auto put = [&](int32_t cx, int32_t cy, uint32_t ch) {
    if (cx < cl || cx >= cr || cy < ct || cy >= cb) return;
    ScreenCell& c = sc.cells[size_t(cy) * size_t(sc.width) + size_t(cx)];
    c.ch = ch;
    c.attrs &= ~attr::WIDE_TAIL;
    if (coloured) c.fg = colour;
  };
  // A zero-size box draws nothing. A 1x1 box has r == x and b == y, so all four corners land on
  // one cell and the last, bottom-right, stays.
  if (width < 1 || height < 1) return;
  int32_t r = x + width - 1, b = y + height - 1;
  for (int32_t cx = x + 1; cx < r; ++cx) {
    put(cx, y, 0x2500);
    put(cx, b, 0x2500);
  }
  for (int32_t cy = y + 1; cy < b; ++cy) {
    put(x, cy, 0x2502);
    put(r, cy, 0x2502);
  }
  put(x, y, corner[0]);
  put(r, y, corner[1]);
  put(x, b, corner[2]);
  put(r, b, corner[3]);
  const Cell* text = widget_face_slot(w, face_field::TEXT);
  if (text && cell::type(text) == T_STRING) {
    Cell shown = *text;  // painting allocates nothing
    PaintStyle style = widget_style(w, STYLE_ESCAPES);
    // The title sits on the top row between the corners, columns x + 1 to r - 1, inside the
    // frame's clip.
    ClipRect clip{std::max(cl, x + 1), ct, std::min(cr, r), std::min(cb, y + 1)};
    if (clip.right > clip.left && clip.bottom > clip.top)
      paint_text(&shown, nullptr, x + 1, y, clip, style);
  }
}

// ---- Input ----

// A select or change event to the face with the value; its dispatch result.
int32_t send(int32_t type, uint32_t id, int32_t value) { return make_value_event(type, id, value); }

// Returns 0 for a non-key event or a missing record, so 0 means no key throughout this file.
int32_t key_of(int32_t code, void* argument) {
  if (code != evt::KEY || !argument) return 0;
  return static_cast<EventRecord*>(argument)->code;
}

// Space (32) sends a click, and the key returns 2 only when that click's dispatch returned 2.
// Every other case returns 0, yet any key still marks a redraw.
int32_t button_event(uint32_t id, int32_t code, void* argument) {
  if (code != evt::KEY) return 0;
  int32_t key = key_of(code, argument);
  int32_t r = 0;
  if (key == 32 && make_value_event(evt::CLICK, id, 0) == 2) r = 2;
  if (key != 0) mark_redraw(id);
  return r;
}

// The state is updated, redrawn, then announced by a change event. Returns 2 when the change
// dispatch returned 2, else 1.
int32_t after_mark_change(uint32_t id) {
  run_on_update(id);
  mark_redraw(id);
  return send(EVENT_CHANGE, id, 0) == 2 ? 2 : 1;
}

// A check or radio reacts to focus (a redraw) and to a click or Space: the data slot then.
Cell* pressed_data(uint32_t id, int32_t code, void* argument) {
  if (code == EVENT_FOCUS) {
    mark_redraw(id);
    return nullptr;
  }
  // Only a click or Space goes on. The returned slot is valid only until the next allocation.
  if (!(code == evt::CLICK || key_of(code, argument) == 32)) return nullptr;
  return slot_of(id, face_field::DATA);
}

int32_t check_event(uint32_t id, int32_t code, void* argument) {
  Cell* data = pressed_data(id, code, argument);
  if (!data) return 0;
  // Toggle: none becomes true, a logic value flips, and any other value becomes false.
  if (cell::type(data) == T_NONE) *data = Cell{T_LOGIC, 1, 0, 0};
  else if (cell::type(data) == T_LOGIC) *data = Cell{T_LOGIC, data->w1 ? 0u : 1u, 0, 0};
  else *data = Cell{T_LOGIC, 0, 0, 0};
  return after_mark_change(id);
}

int32_t radio_event(uint32_t id, int32_t code, void* argument) {
  Cell* data = pressed_data(id, code, argument);
  if (!data) return 0;
  *data = Cell{T_LOGIC, 1, 0, 0};
  if (code == evt::CLICK) {
    // The click goes on to the face, where the radio event function makes it the change:
    // a change sent here too would run the face's actor twice.
    run_on_update(id);
    mark_redraw(id);
    return 1;
  }
  return after_mark_change(id);
}

// A block or hash gives its item count and a map its length; negative counts become 0, and any
// other data has no rows.
int32_t row_count(uint32_t id) {
  const Cell* data = slot_of(id, face_field::DATA);
  if (!data) return 0;
  uint32_t t = cell::type(data);
  if (t == T_BLOCK || t == T_HASH) return std::max(0, block::count_from_head(data));
  if (t == T_MAP) return std::max(0, map::length_q(data));
  return 0;
}

int32_t text_list_event(uint32_t id, int32_t code, void* argument) {
  Widget* w = widget(id);
  if (!w || !w->data) return 0;
  auto* d = static_cast<TextListData*>(w->data);
  int32_t old = selected_of(id);
  int32_t now = old;
  // Focus runs the update and redraws but returns 0.
  if (code == EVENT_FOCUS) {
    run_on_update(id);
    mark_redraw(id);
    return 0;
  }
  if (code == evt::CLICK) {
    auto* r = static_cast<EventRecord*>(argument);
    // Example: first_row 3 and a click on view row 0 select item 4.
    now = d->first_row + int32_t(r ? r->y : 0) + 1;
    // Below the last item there is nothing to select.
    if (now > row_count(id)) return 1;
    Cell* s = slot_of(id, face_field::SELECTED);
    // A selection that is not an integer is replaced by old, which selected_of gave as 0.
    if (s && cell::type(s) != T_INTEGER) {
      cell::set_integer(s, old);  // an integer from now on
    }
  } else if (code == evt::KEY) {
    int32_t key = key_of(code, argument);
    // Up stops at item 1 and scrolls one row when the selection moves above the view.
    if (key == KEY_UP) {
      if (now > 1) --now;
      if (now - 1 < d->first_row && d->first_row > 0) --d->first_row;
    } else if (key == KEY_DOWN) {
      // Down stops at the last item. With height 5 and first_row 0, moving to item 6 gives 0 < 6 -
      // 5, so first_row becomes 1 and the view shows items 2 to 6.
      if (now < row_count(id)) ++now;
      if (d->first_row < now - widget_height(w)) ++d->first_row;
    } else {
      return 0;
    }
  } else {
    return 0;
  }
  // An unchanged selection still counts as handled.
  if (now == old) return 1;
  int32_t r = send(EVENT_SELECT, id, now);
  // A select dispatch returning 2, or one that freed the widget, ends handling with 2.
  if (r == 2 || !widget(id)) return 2;
  // Stored only when the select handler did not change the selection itself.
  if (selected_of(id) == old) set_selected(id, now);
  run_on_update(id);
  mark_redraw(id);
  // A change event follows only when the select dispatch returned 0.
  if (r == 0 && widget(id)) return send(EVENT_CHANGE, id, now) == 2 ? 2 : 1;
  return 1;
}

// The face's text as a string (made an empty one when it is not); on the stack.
Cell* field_text(uint32_t id) {
  Cell* text = slot_of(id, face_field::TEXT);
  if (!text) return nullptr;
  // A non-string text is replaced by a fresh empty string stored in the slot. The slot is fetched
  // again after making it, because the allocation can move buffers.
  if (cell::type(text) != T_STRING) {
    Cell* made = stack::reserve_cell();
    cell::set_none(made);
    string::init_cell(made, 8);
    text = slot_of(id, face_field::TEXT);
    if (!text) return nullptr;
    *text = *made;
    return made;
  }
  return stack::push_copy(text);
}

int32_t field_event(uint32_t id, int32_t code, void* argument) {
  if (code != evt::CLICK && code != evt::KEY) return 0;
  auto* r = static_cast<EventRecord*>(argument);
  if (!r) return 0;
  int32_t key = code == evt::KEY ? r->code : 0;
  // Key codes 0, 9 and 13 are left to other handlers by returning 0.
  if (code == evt::KEY && (key == 0 || key == 9 || key == 13)) return 0;
  stack::TopGuard keep;
  Cell* text = field_text(id);
  Widget* w = widget(id);
  if (!text || !w || !w->data) return 0;
  auto* d = static_cast<FieldData*>(w->data);
  int32_t length = string::count_from_head(text);
  int32_t head = int32_t(text->w1);
  if (code == evt::CLICK) {
    int32_t chars = 0;
    // A click puts the caret after the characters that fit in the clicked column count, capped at
    // the text length.
    int32_t column = measure_text(text, std::max(0, int32_t(r->x)), &chars, nullptr);
    d->caret_index = std::min(chars, length);
    d->caret_column = column;
    mark_redraw(id);
    return 1;
  }
  // Brings the caret and width up to date with the text as the script left it before the key moves
  // them.
  fit_caret(d, text, widget_width(w));
  if (key == 2 || key == KEY_LEFT) {
    if (d->caret_index > 0) {
      --d->caret_index;
      d->caret_column -= char_width(string::codepoint_at(text, head + d->caret_index));
    }
  } else if (key == 6 || key == KEY_RIGHT) {
    int32_t cw = d->caret_index < length ? char_width(string::codepoint_at(text, head + d->caret_index)) : 0;
    // Right moves only if the next character still fits: in a field 10 wide, caret column 9 and a
    // character 2 wide give 11 > 10, so the caret stays.
    if (d->caret_index < length && d->caret_column + cw <= widget_width(w)) {
      d->caret_column += cw;
      ++d->caret_index;
    }
  } else if (key == 8 || key == 127) {
    if (d->caret_index > 0) {
      // Deletes the character before the caret.
      int32_t at = d->caret_index - 1;
      int32_t cw = char_width(string::codepoint_at(text, head + at));
      // The owner hears of the edit as of any series change, so the face syncs its data.
      owner::notify_change(text, "remove", nullptr, at, 1);
      string::delete_codepoint(text, head + at);
      owner::notify_change(text, "removed", nullptr, at, 1);
      // The notifications run Kel, which may free the widget; 2 is returned then, else the data is
      // fetched again before use.
      if (!(w = widget(id)) || !w->data) return 2;
      d = static_cast<FieldData*>(w->data);
      --d->caret_index;
      d->caret_column -= cw;
      d->text_width -= cw;
    }
  } else if (key == 10 || key < 32) {
    return 1;
  } else {
    int32_t cw = char_width(key);
    // Inserts only while the whole text still fits: field 10, text width 9 and a character 2 wide
    // give 8 < 9, so the key is dropped.
    if (cw > 0 && widget_width(w) - cw >= d->text_width) {
      int32_t at = d->caret_index;
      Cell* ch = stack::push_copy(cell::none_value());
      *ch = Cell{T_CHAR, 0, uint32_t(key), 0};
      owner::notify_change(text, "insert", ch, at, 1);
      // At the end the code point is appended; otherwise it is inserted at the caret's position
      // from the string's head.
      if (at >= length) string::add_codepoint(text, key);
      else string::insert_codepoint(text, head + at, key);
      owner::notify_change(text, "inserted", ch, at, 1);
      if (!(w = widget(id)) || !w->data) return 2;
      d = static_cast<FieldData*>(w->data);
      ++d->caret_index;
      d->caret_column += cw;
      d->text_width += cw;
    }
  }
  mark_redraw(id);
  return 1;
}

void free_field_data(void* data) { delete static_cast<FieldData*>(data); }
void free_text_list_data(void* data) { delete static_cast<TextListData*>(data); }

// The caret starts after as much text as fits the field width. text_width starts as that measured
// width too, and fit_caret recomputes the full width at the next focused paint or key.
void setup_field(uint32_t id) {
  Widget* w = widget(id);
  w->flags |= wflag::TEXT_CURSOR;
  auto* d = new FieldData{0, 0, 0};
  w->data = d;
  w->free_data = free_field_data;
  w->on_paint = paint_field;
  w->on_event = field_event;
  Cell* text = widget_face_slot(w, face_field::TEXT);
  if (text && cell::type(text) == T_STRING) {
    Cell t = *text;  // measuring allocates nothing
    int32_t chars = 0;
    int32_t width = measure_text(&t, widget_width(w), &chars, nullptr);
    d->caret_index = chars;
    d->caret_column = width;
    d->text_width = width;
  }
}

}  // namespace

// Must run before setup_kind and the kind queries. The order of the names must match the Words
// fields.
void init_kinds() {
  auto id = [](const char* name) { return symbol::canonical_id(symbol::intern_c_text(name)); };
  g_words = Words{id("field"),     id("button"),    id("base"),      id("progress"),
                  id("group-box"), id("check"),     id("radio"),     id("text-list"),
                  id("rich-text"), id("window"),    id("area"),      id("drop-down"),
                  id("drop-list"), id("caret"),     id("border-corners"), id("round"),
                  id("border-color")};
  init_rich_text();
}

bool window_type_q(const Widget* w) { return type_is(w, g_words.window); }
bool field_or_area_q(const Widget* w) { return type_is(w, g_words.field) || type_is(w, g_words.area); }
bool text_list_q(const Widget* w) { return type_is(w, g_words.text_list); }
bool rich_text_q(const Widget* w) { return type_is(w, g_words.rich_text); }
bool drop_list_q(const Widget* w) {
  return type_is(w, g_words.drop_down) || type_is(w, g_words.drop_list);
}

// Kinds with an update function run it once here so their first paint has the helper's state. A
// face of another type gets no callbacks.
void setup_kind(uint32_t id) {
  Widget* w = widget(id);
  if (!w) return;
  if (type_is(w, g_words.field)) {
    setup_field(id);
  } else if (type_is(w, g_words.button)) {
    w->on_paint = paint_button;
    w->on_event = button_event;
  } else if (type_is(w, g_words.base)) {
    w->on_paint = paint_base;
    // Scans at origin 0,0 so the base and its caret target are flagged before the first paint.
    caret_scan(0, 0, id);
  } else if (type_is(w, g_words.progress)) {
    w->on_paint = paint_plain;
    w->on_update = progress_update;
    run_on_update(id);
  } else if (type_is(w, g_words.group_box)) {
    w->on_paint = paint_group_box;
  } else if (type_is(w, g_words.check)) {
    w->on_paint = paint_mark;
    w->on_event = check_event;
    w->on_update = check_update;
    run_on_update(id);
  } else if (type_is(w, g_words.radio)) {
    w->on_paint = paint_mark;
    w->on_event = radio_event;
    w->on_update = radio_update;
    run_on_update(id);
  } else if (type_is(w, g_words.text_list)) {
    w->data = new TextListData{0};
    w->free_data = free_text_list_data;
    w->on_event = text_list_event;
    w->on_update = text_list_update;
    run_on_update(id);
  } else if (type_is(w, g_words.rich_text)) {
    // Starts empty; rich_text_cells reads it as PreparedCells once set.
    w->data = nullptr;
    w->free_data = free_rich_text_data;
    w->on_paint = paint_plain;
    w->on_update = rich_text_update;
    run_on_update(id);
  }
}

void run_on_update(uint32_t id) {
  Widget* w = widget(id);
  if (w && w->on_update) w->on_update(id);
}

// True only for a nonzero id that has the focus and is still a live widget.
bool widget_focused_q(uint32_t id) { return id && screen().focused == id && widget(id); }

int32_t widget_data_word(uint32_t id) {
  const Widget* w = widget(id);
  if (!w || !text_list_q(w) || !w->data) return 0;
  return static_cast<const TextListData*>(w->data)->first_row;
}

// Marks the rows for repaint without asking for a refresh.
void set_ui_text(uint32_t id, const Cell* text) {
  if (Widget* w = widget(id)) {
    w->ui_text = *text;
    note_damage(id);
  }
}

const FieldData* field_data(uint32_t id) {
  const Widget* w = widget(id);
  // Only the field kind has FieldData here; an area gets null.
  if (!w || !type_is(w, g_words.field)) return nullptr;
  return static_cast<const FieldData*>(w->data);
}

void text_list_pull_back(uint32_t id, int32_t index, int32_t part) {
  Widget* w = widget(id);
  if (!w || !text_list_q(w) || !w->data) return;
  auto* d = static_cast<TextListData*>(w->data);
  int32_t length = row_count(id);
  // Moves the view start back to index if it lay past it. When part reaches the length from index
  // 0, the view goes back to the top.
  if (index < d->first_row) d->first_row = std::max(0, index);
  if (index == 0 && part >= length) d->first_row = 0;
  Cell* s = slot_of(id, face_field::SELECTED);
  // The selection is capped at length - part: length 10, part 3 and selection 9 give 7.
  if (s && cell::type(s) == T_INTEGER)
    cell::set_integer(s, std::min(int32_t(s->w2), std::max(0, length - part)));
}

void text_list_fit(uint32_t id) {
  Widget* w = widget(id);
  if (!w || !text_list_q(w) || !w->data) return;
  auto* d = static_cast<TextListData*>(w->data);
  int32_t length = row_count(id);
  // No blank rows below the last item while there are items above the view.
  d->first_row = std::max(0, std::min(d->first_row, length - widget_height(w)));
  Cell* s = slot_of(id, face_field::SELECTED);
  // A selection past the last item is capped at the item count.
  if (s && cell::type(s) == T_INTEGER && int32_t(s->w2) > length) cell::set_integer(s, length);
}

const PreparedCells* rich_text_cells(uint32_t id) {
  const Widget* w = widget(id);
  if (!w || !rich_text_q(w) || !w->data) return nullptr;
  return static_cast<const PreparedCells*>(w->data);
}

void call_tui_helper(int32_t index, const Cell* face, Cell* out) {
  stack::TopGuard keep;
  Cell* arg = stack::push_copy(face ? face : cell::none_value());
  Cell helpers = word::intern_global("TUI-helpers");
  Cell* object = stack::push_copy(word::value_slot(&helpers));
  // Set to none first, so each early return leaves none as the result.
  cell::set_none(out);
  if (cell::type(object) != T_OBJECT || index < 0 || index >= TUI_HELPER_COUNT) return;
  Node values = context::values_node(object->w1);
  // The index is an offset into the object's values, so an object with too few words yields none.
  if (!values || context::word_count(object->w1) <= index) return;
  Cell* fn = stack::push_copy(reinterpret_cast<Cell*>(memory::node_head(values)) + index);
  Cell* call = stack::reserve_cell();
  cell::set_none(call);
  // Builds a block of the function and, when given, the face, then evaluates it. The result is
  // read from the stack cell just after the block.
  block::init_cell(call, 2);
  block::append_copy(call, fn);
  if (face) block::append_copy(call, arg);
  interp::eval_block(call, false);
  *out = call[1];
}

}  // namespace kel::gui
