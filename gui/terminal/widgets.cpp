// Widgets: a table of records reached by id (index + generation, indices reused first in
// first out), geometry, hit testing, the paint walk, freeing, focus and the collector marker.
#include "gui/terminal/widgets.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <memory>

#include "gui/face_fields.h"
#include "gui/terminal/console_io.h"
#include "gui/terminal/event_loop.h"
#include "gui/terminal/event_records.h"
#include "gui/terminal/paint.h"
#include "runtime/cell_api.h"
#include "runtime/context.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/handle.h"
#include "runtime/gc.h"
#include "runtime/memory.h"

namespace kel::gui {

namespace {
struct Slot {
  Widget w;
  uint32_t generation;
  bool live;
};

// Slots in chunks that never move while the table grows (callbacks may create widgets
// while a caller holds one), found by index with a shift and a mask. Widgets still shown
// when the process ends let their kind data go with the table, as forget_widgets does.
class SlotTable {
 public:
  static constexpr uint32_t CHUNK_BITS = 8, CHUNK = 1u << CHUNK_BITS;
  ~SlotTable() {
    for (uint32_t i = 0; i < count_; ++i) {
      Slot& s = (*this)[i];
      if (s.live && s.w.free_data) s.w.free_data(s.w.data);
    }
  }
  uint32_t size() const { return count_; }
  Slot& operator[](uint32_t i) { return chunks_[i >> CHUNK_BITS][i & (CHUNK - 1)]; }
  void push_back(Slot s) {
    if ((count_ & (CHUNK - 1)) == 0 && count_ >> CHUNK_BITS == chunks_.size())
      chunks_.push_back(std::make_unique<Slot[]>(CHUNK));
    (*this)[count_++] = std::move(s);
  }
  void clear() {
    chunks_.clear();
    count_ = 0;
  }

 private:
  std::vector<std::unique_ptr<Slot[]>> chunks_;
  uint32_t count_ = 0;
};
SlotTable g_slots;
std::deque<uint32_t> g_free;  // indices to reuse, oldest first
uint32_t g_live = 0;
// New slots start here: an id of a table that was dropped never names a widget again.
uint32_t g_first_generation = 0;

constexpr uint32_t INDEX_MASK = (1u << WIDGET_INDEX_BITS) - 1;
constexpr uint32_t GENERATION_MASK = (1u << (32 - WIDGET_INDEX_BITS)) - 1;
constexpr int32_t EVENT_FOCUS = 17;
constexpr int32_t EVENT_UNFOCUS = 18;

uint32_t make_id(uint32_t index, uint32_t generation) {
  return (generation & GENERATION_MASK) << WIDGET_INDEX_BITS | (index + 1);
}

void default_paint(int32_t x, int32_t y, uint32_t id) { common_paint(x, y, id, STYLE_ESCAPES); }
int32_t default_event(uint32_t, int32_t, void*) { return 0; }

bool face_lookup(uint32_t id, Cell* out) {
  const Widget* w = widget(id);
  if (!w || cell::type(&w->face) != T_OBJECT) return false;
  *out = w->face;
  return true;
}

void remove_from(std::vector<uint32_t>& list, uint32_t id) {
  list.erase(std::remove(list.begin(), list.end(), id), list.end());
}
}  // namespace

uint32_t create_widget(uint32_t parent) {
  uint32_t index;
  if (!g_free.empty()) {
    index = g_free.front();
    g_free.pop_front();
  } else {
    if (g_slots.size() >= INDEX_MASK) return 0;
    index = uint32_t(g_slots.size());
    g_slots.push_back(Slot{Widget{}, g_first_generation, false});
  }
  Slot& s = g_slots[index];
  Widget& w = s.w;
  w.type = 0;
  w.flags = 0;
  w.left = w.top = w.right = w.bottom = 0;
  w.parent = parent;
  w.image_cells.reset();
  cell::set_none(&w.ui_text);
  w.data = nullptr;
  w.free_data = nullptr;
  w.on_update = nullptr;  // most kinds have nothing to redo on an update
  w.on_paint = default_paint;
  w.on_event = default_event;
  cell::set_none(&w.face);
  w.paint_x = w.paint_y = 0;
  w.span_top = w.span_bottom = 0;
  w.paint_entry = UINT32_MAX;
  w.draws = false;
  w.face_layout = false;
  w.face_values = 0;
  w.face_values_renames = ~uint64_t(0);
  s.live = true;
  ++g_live;
  note_layout_change();
  return make_id(index, s.generation);
}

Widget* widget(uint32_t id) {
  uint32_t index = (id & INDEX_MASK);
  if (index == 0 || index > g_slots.size()) return nullptr;
  Slot& s = g_slots[index - 1];
  if (!s.live || (s.generation & GENERATION_MASK) != id >> WIDGET_INDEX_BITS) return nullptr;
  return &s.w;
}

bool widget_live_q(uint32_t id) { return widget(id) != nullptr; }
uint32_t live_widget_count() { return g_live; }

void free_widget(uint32_t id) {
  Widget* w = widget(id);
  if (!w) return;
  Slot& s = g_slots[(id & INDEX_MASK) - 1];
  bool window = is_window_q(id);
  void* data = w->data;
  void (*free_data)(void*) = w->free_data;
  // Gone before any handler can run: every later look-up of this id finds nothing.
  s.live = false;
  ++s.generation;
  --g_live;
  w->data = nullptr;
  w->free_data = nullptr;
  w->image_cells.reset();
  cell::set_none(&w->face);
  cell::set_none(&w->ui_text);
  note_layout_change();
  Screen& sc = screen();
  if (sc.focused == id) {
    // The window takes the keys (Tab, Escape) when its focused widget goes; with none the
    // keyboard would be dead for good.
    sc.focused = 0;
    Widget* ww = window ? nullptr : widget(sc.active_window);
    if (ww) {
      sc.focused = sc.active_window;
      ww->flags |= wflag::FOCUSED;
      note_damage(sc.active_window);
    }
  }
  if (sc.hovered == id) sc.hovered = 0;
  if (sc.captured == id) sc.captured = 0;
  remove_from(sc.over_list, id);
  remove_timers_of(id);
  if (window) remove_window(id);
  if (free_data) free_data(data);
  g_free.push_back((id & INDEX_MASK) - 1);
}

void free_widget_tree(uint32_t id) {
  if (!widget(id)) return;
  for (int32_t i = 0; i < pane_count(id); ++i) {
    uint32_t child = face_handle_q(pane_head(id) + i);
    if (child && child != id) free_widget_tree(child);
  }
  free_widget(id);
}

int32_t widget_width(const Widget* w) { return int32_t(w->right - w->left); }
int32_t widget_height(const Widget* w) { return int32_t(w->bottom - w->top); }

void widget_origin(uint32_t id, int32_t* x, int32_t* y) {
  float ox = 0, oy = 0;
  for (int guard = 0; guard < 1 << 20; ++guard) {
    const Widget* w = widget(id);
    if (!w || !w->parent) break;  // the window's own place is not added
    ox += w->left;
    oy += w->top;
    id = w->parent;
  }
  *x = int32_t(ox);
  *y = int32_t(oy);
}

bool is_window_q(uint32_t id) {
  const Widget* w = widget(id);
  return w && !w->parent && w->free_data == free_window_record;
}

// A face laid out as face! has its field n at value n: the values series is found from the
// face once and kept while no node has been renamed (a collection may give the series
// another node).
Cell* widget_face_slot(const Widget* w, int32_t field) {
  if (!w->face_layout || field > face_field::DRAW) return face_slot(&w->face, field);
  uint64_t renames = memory::state().renames;
  if (w->face_values_renames != renames) {
    w->face_values = context::values_node(w->face.w1);
    w->face_values_renames = renames;
  }
  SeriesBuffer* b = memory::node_buffer(w->face_values);
  if (field < 0 || uint32_t(field) >= memory::used_bytes(b) / sizeof(Cell)) return nullptr;
  return memory::head_cells(b) + field;
}

void set_widget_face(Widget* w, const Cell* face) {
  w->face = *face;
  w->face_layout = face_layout_q(face);
  w->face_values_renames = ~uint64_t(0);
}

uint32_t face_handle_q(const Cell* face) {
  if (cell::type(face) != T_OBJECT) return 0;
  return state_handle_q(face_slot(face, face_field::STATE));
}

uint32_t state_handle_q(const Cell* state) {
  if (!state || !block::any_block_q(cell::type(state)) || cell::type(state) != T_BLOCK) return 0;
  if (block::count_from_head(state) < 1) return 0;
  const Cell* h = block::head_cell(const_cast<Cell*>(state));
  if (cell::type(h) != T_HANDLE || h->w1 != handle::KIND_WINDOW) return 0;
  return widget_live_q(h->w2) ? h->w2 : 0;
}

Cell get_face_handle(const Cell* face) {
  Cell out;
  cell::set_none(&out);
  const Cell* state = face_slot(face, face_field::STATE);
  if (state && block::any_block_q(cell::type(state)) && block::count_from_head(state) >= 1)
    out = *block::head_cell(const_cast<Cell*>(state));
  return out;
}

int32_t pane_count(uint32_t id) {
  const Widget* w = widget(id);
  if (!w) return 0;
  const Cell* pane = widget_face_slot(w, face_field::PANE);
  if (!pane || cell::type(pane) != T_BLOCK) return 0;
  return std::max(0, block::count_from_head(pane));
}

const Cell* pane_head(uint32_t id) {
  const Widget* w = widget(id);
  const Cell* pane = w ? widget_face_slot(w, face_field::PANE) : nullptr;
  if (!pane || cell::type(pane) != T_BLOCK) return nullptr;
  return block::head_cell(const_cast<Cell*>(pane));
}

uint32_t hit_test(uint32_t id, float x, float y) {
  for (int32_t i = pane_count(id); i-- > 0;) {
    uint32_t child = face_handle_q(pane_head(id) + i);
    const Widget* c = widget(child);
    if (!c || child == id || (c->flags & wflag::HIDDEN)) continue;
    if (c->left <= x && x < c->right && c->top <= y && y < c->bottom) return child;
  }
  return 0;
}

namespace {
// The rows a widget painted at y may have written: its own rows, cut to its parent's when
// that is no window (as painting clips) and to the grid.
void keep_span(Widget* w, int32_t y) {
  int32_t top = y, bottom = y + widget_height(w);
  if (w->parent && !is_window_q(w->parent))
    if (const Widget* p = widget(w->parent)) {
      int32_t py = y - int32_t(w->top);
      top = std::max(top, py);
      bottom = std::min(bottom, py + widget_height(p));
    }
  w->span_top = std::max(top, 0);
  w->span_bottom = std::min(bottom, screen().height);
}

void paint_walk(uint32_t id) {
  Widget* w = widget(id);
  if (!w || (w->flags & wflag::HIDDEN)) return;
  int32_t x, y;
  widget_origin(id, &x, &y);
  auto& order = screen().paint_order;
  size_t at = order.size();
  order.push_back(PaintEntry{id, w, 0, 0, false});
  if (w->on_paint) w->on_paint(x, y, id);
  if ((w = widget(id))) {
    w->paint_x = x;
    w->paint_y = y;
    keep_span(w, y);  // after the paint: a field makes itself one row high
    // Checked: code run by the paint (a draw block's labels) may have painted again.
    if (at < order.size() && order[at].widget == id) {
      bool cursor = (w->flags & wflag::CARET_BASE) != 0;
      order[at] = PaintEntry{id, w, w->span_top, w->span_bottom, cursor};
      w->paint_entry = uint32_t(at);
      Screen& sc = screen();
      for (int32_t r = w->span_top; r < w->span_bottom && size_t(r) < sc.entries_by_row.size(); ++r)
        sc.entries_by_row[size_t(r)].push_back(uint32_t(at));
      if (cursor) sc.cursor_entries.push_back(uint32_t(at));
    }
  }
  // The pane is read again for each face: painting may run code that changes it.
  for (int32_t i = 0; i < pane_count(id); ++i) {
    uint32_t child = face_handle_q(pane_head(id) + i);
    if (child && child != id) paint_walk(child);
  }
}
}  // namespace

void paint_tree(uint32_t id) {
  Screen& sc = screen();
  sc.paint_order.clear();
  sc.entries_by_row.resize(size_t(std::max(0, sc.height)));
  for (auto& row : sc.entries_by_row) row.clear();
  sc.cursor_entries.clear();
  sc.painted_window = 0;  // the refresh that called this says which window it was
  paint_walk(id);
}

void paint_rows(int32_t top, int32_t bottom) {
  Screen& sc = screen();
  top = std::max(top, 0);
  bottom = std::min(bottom, sc.height);
  if (top >= bottom || sc.cells.size() < size_t(sc.width) * size_t(sc.height)) return;
  std::fill(sc.cells.begin() + ptrdiff_t(size_t(top) * size_t(sc.width)),
            sc.cells.begin() + ptrdiff_t(size_t(bottom) * size_t(sc.width)), ScreenCell{0, 0, 0, 0});
  set_paint_rows(top, bottom);
  struct Back {
    ~Back() { set_paint_rows(INT32_MIN, INT32_MAX); }
  } back;
  // The entries that meet the rows, and those that place the cursor wherever they are (the
  // focused widget, caret bases), in the order of the last paint.
  std::vector<uint32_t> picked;
  for (int32_t r = top; r < bottom && size_t(r) < sc.entries_by_row.size(); ++r)
    picked.insert(picked.end(), sc.entries_by_row[size_t(r)].begin(), sc.entries_by_row[size_t(r)].end());
  picked.insert(picked.end(), sc.cursor_entries.begin(), sc.cursor_entries.end());
  if (const Widget* f = widget(sc.focused))
    if (f->paint_entry < sc.paint_order.size() && sc.paint_order[f->paint_entry].widget == sc.focused)
      picked.push_back(f->paint_entry);
  std::sort(picked.begin(), picked.end());
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
  // A paint that runs code may make the next refresh a full one, never this list longer.
  for (uint32_t i : picked) {
    if (i >= sc.paint_order.size()) break;
    const PaintEntry e = sc.paint_order[i];
    Widget* w = widget(e.widget);
    if (!w || !w->on_paint) continue;
    w->on_paint(w->paint_x, w->paint_y, e.widget);
    if ((w = widget(e.widget)) && (w->flags & wflag::CARET_BASE) && !e.places_cursor &&
        i < sc.paint_order.size() && sc.paint_order[i].widget == e.widget) {
      sc.paint_order[i].places_cursor = true;
      sc.cursor_entries.push_back(i);
    }
  }
}

namespace {
// The cells of a block from its head, and how many there are (none when the head is past
// the tail). Valid until the next allocation.
const Cell* block_cells(const Cell* block, int32_t* count) {
  SeriesBuffer* b = memory::node_buffer(block->w2);
  *count = int32_t(memory::used_bytes(b) / sizeof(Cell)) - int32_t(block->w1);
  return memory::head_cells(b) + block->w1;
}
}  // namespace

// Read for every painted widget at each refresh: one look at the face's values and one at
// its state block, so the usual case is written out here.
uint32_t face_change_bits(const Widget* w, bool* pending) {
  *pending = false;
  const Cell* state;
  if (w->face_layout && w->face_values_renames == memory::state().renames) {
    SeriesBuffer* values = memory::node_buffer(w->face_values);
    if (memory::used_bytes(values) <= face_field::STATE * sizeof(Cell)) return 0;
    state = memory::head_cells(values) + face_field::STATE;
  } else {
    state = widget_face_slot(w, face_field::STATE);
    if (!state) return 0;
  }
  if (cell::type(state) != T_BLOCK) return 0;
  int32_t n;
  const Cell* head = block_cells(state, &n);
  if (n < 2) return 0;
  if (n >= 3 && cell::type(head + 2) == T_BLOCK) {
    int32_t queued;
    block_cells(head + 2, &queued);
    *pending = queued > 0;
  }
  return cell::type(head + 1) == T_INTEGER ? head[1].w2 : 0;
}

bool takes_focus_q(uint32_t id) {
  const Widget* w = widget(id);
  if (!w) return false;
  // Keys never reach a disabled widget, nor should they go to one that is not shown.
  for (; w && w->parent; w = widget(w->parent))
    if (w->flags & (wflag::HIDDEN | wflag::DISABLED)) return false;
  return true;
}

void set_focus(uint32_t window_widget, uint32_t id, WindowRecord* record) {
  if (!window_widget) window_widget = window_of(id);
  if (!record) record = window_record(window_widget);
  if (!record || !takes_focus_q(id)) return;
  Screen& sc = screen();
  if (window_widget != sc.active_window) {
    record->focus = id;
    return;
  }
  uint32_t old = sc.focused;
  if (old == id) {
    record->focus = id;
    return;
  }
  if (old) {
    sc.focused = 0;
    if (Widget* o = widget(old)) o->flags &= ~wflag::FOCUSED;
    note_damage(old);  // a focused button or mark looks different
    make_event(EVENT_UNFOCUS, old, 0);
    // The handlers may have closed the window, freed the widget or moved the focus.
    record = window_record(window_widget);
    if (!record || !window_on_stack_q(window_widget)) return;
    if (!widget(id)) {
      if (!sc.focused) {
        sc.focused = window_widget;
        if (Widget* ww = widget(window_widget)) ww->flags |= wflag::FOCUSED;
        note_damage(window_widget);
      }
      return;
    }
    if (sc.focused || window_widget != sc.active_window) {
      if (record->focus == old) record->focus = id;
      return;
    }
  }
  record->focus = id;
  sc.focused = id;
  widget(id)->flags |= wflag::FOCUSED;
  note_damage(id);
  make_event(EVENT_FOCUS, id, 0);
}

void drop_unreachable_focus() {
  uint32_t old = screen().focused;
  if (!old || takes_focus_q(old)) return;
  if (uint32_t win = window_of(old)) set_focus(win, win, nullptr);
}

void free_window_record(void* record) { delete static_cast<WindowRecord*>(record); }

namespace {
void paint_nothing(int32_t, int32_t, uint32_t) {}
}  // namespace

WindowRecord* setup_window(uint32_t id) {
  Widget* w = widget(id);
  if (!w || w->parent) return nullptr;
  auto* r = new WindowRecord{w->left, w->top, w->right, w->bottom, id, 0, 0};
  w->data = r;
  w->free_data = free_window_record;
  w->on_paint = paint_nothing;
  if (w->flags & wflag::FULLSCREEN) console().full_screen = true;
  if (!screen().focused) {
    screen().focused = id;
    w->flags |= wflag::FOCUSED;
  }
  push_window(id);
  return r;
}

void add_to_window(uint32_t child) {
  const Widget* c = widget(child);
  if (!c || !c->parent) return;
  WindowRecord* r = window_record(c->parent);
  if (r) {
    r->left = std::min(r->left, c->left);
    r->top = std::min(r->top, c->top);
    r->right = std::max(r->right, c->right);
    r->bottom = std::max(r->bottom, c->bottom);
  }
  uint32_t win = window_of(child);
  WindowRecord* wr = window_record(win);
  if (!wr) return;
  if (c->flags & wflag::TEXT_CURSOR) ++wr->text_cursors;
  if ((c->flags & wflag::FOCUSABLE) && !takes_focus_q(wr->focus)) set_focus(win, child, wr);
}

void init_widgets() {
  set_face_lookup(&face_lookup);
  gc::remove_root(&mark_widgets);
  gc::add_root(&mark_widgets);
}

void forget_widgets() {
  note_layout_change();
  for (uint32_t i = 0; i < g_slots.size(); ++i) {
    Slot& s = g_slots[i];
    if (s.live && s.w.free_data) s.w.free_data(s.w.data);
    g_first_generation = std::max(g_first_generation, s.generation + 1);
  }
  g_slots.clear();
  g_free.clear();
  g_live = 0;
}

void mark_widgets() {
  for (uint32_t i = 0; i < g_slots.size(); ++i) {
    Slot& s = g_slots[i];
    if (!s.live) continue;
    gc::mark_cells(&s.w.face, &s.w.face + 1);
    gc::mark_cells(&s.w.ui_text, &s.w.ui_text + 1);
  }
}

}  // namespace kel::gui
