// The backend routines of system/view/platform and the three of TUI-helpers: each checks
// its arguments and calls one backend operation. They are registered without a name and
// put in their fields once gui/backend.kel has made the two objects.
#include "gui/terminal/platform.h"

#include <climits>
#include <cstring>

#include "gui/face_change.h"
#include "gui/face_fields.h"
#include "gui/text_data.h"
#include "gui/terminal/console_io.h"
#include "gui/terminal/draw.h"
#include "gui/terminal/event_funcs.h"
#include "gui/terminal/event_loop.h"
#include "gui/terminal/face_tree.h"
#include "gui/terminal/face_values.h"
#include "gui/terminal/rich_text.h"
#include "gui/terminal/screen.h"
#include "gui/terminal/widget_kinds.h"
#include "gui/terminal/widgets.h"
#include "runtime/cell_api.h"
#include "runtime/context.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/immediate.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/object.h"
#include "runtime/error.h"
#include "runtime/evaluator/interp.h"
#include "runtime/evaluator/trace.h"
#include "runtime/gc.h"
#include "runtime/memory.h"
#include "runtime/owner.h"
#include "runtime/root_block.h"
#include "runtime/rt.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/system.h"

namespace kel::gui {

namespace {

// Arguments sit in the routine's frame from the stack base, in the order its spec string declares
// them, so arg(0) is the first parameter named in the entry's spec.
Cell* arg(int32_t i) { return stack::state().base + i; }
// The routine's single result; every routine here ends by answering exactly once, even when it
// only answers none.
void answer(const Cell& c) { stack::set_only_result(&c); }
void answer_none() { answer(Cell{T_NONE, 0, 0, 0}); }
// Cells are built as {type, w1, w2, w3}: a logic keeps its value in w1, an integer in w2, which is
// where the routines below read their integer arguments from.
void answer_logic(bool v) { answer(Cell{T_LOGIC, v ? 1u : 0u, 0, 0}); }
void answer_integer(int32_t v) { answer(Cell{T_INTEGER, 0, uint32_t(v), 0}); }
// Only none and logic false count as false; any other value, integer 0 included, counts as true
// (used for the parent's state head below).
bool falsy(const Cell* v) { return cell::type(v) == T_NONE || (cell::type(v) == T_LOGIC && !v->w1); }
// Marks that no root cell holds the placed make-view routine; show-new-face declines while this is
// set.
constexpr uint32_t NOT_KEPT_CELL = 0xFFFFFFFFu;

// The name is interned before the cell is read: interning may allocate.
bool word_named(const Cell* c, const char* name) {
  int32_t id = symbol::canonical_id(symbol::intern_c_text(name));
  // A null cell never matches, so a missing face slot can be passed straight in; words of any word
  // type compare by canonical id.
  return c && word::any_word_type_q(cell::type(c)) && symbol::canonical_id(int32_t(c->w2)) == id;
}

// ---- Routines of the platform object ----

void make_null_handle() { answer(*handle::push_null()); }
// The terminal has one screen and no list to fetch: the answer is none.
void fetch_all_screens() { answer_none(); }

void get_screen_size() {
  // The size is read from the terminal again on each call, so the pair is the current columns by
  // rows; the id argument is not read.
  read_terminal_size();
  Cell r;
  pair::init_cell(&r, console().columns, console().rows);
  answer(r);
}

// Measures either the given string or, when value is none, the face's own text; any other type of
// value raises an invalid type error.
void size_text() {
  Cell* face = arg(0);
  Cell* value = arg(1);
  const Cell* text = value;
  if (cell::type(value) == T_NONE) text = face_slot(face, face_field::TEXT);
  else if (cell::type(value) != T_STRING) immediate::raise_invalid_type(cell::type(value));
  // A face whose text is not a string gives none rather than an error.
  if (!text || cell::type(text) != T_STRING) return answer_none();
  Cell t = *text;  // measuring allocates nothing
  int32_t lines = 0;
  // The largest int is passed as the width limit; the answer is a point of the widest line and the
  // line count.
  int32_t widest = measure_text(&t, INT32_MAX, nullptr, &lines);
  Cell r;
  point2D::init_cell(&r, float(widest), float(lines));
  answer(r);
}

// The word screen, interned when the routines are placed: update-view meets it once a face.
int32_t g_screen_word = 0;

// Screen faces are skipped, and only a face whose state is a block (it has a view) reaches
// os_update_view; others are left unchanged.
void update_view_of(Cell* face) {
  const Cell* type = face_slot(face, face_field::TYPE);
  if (type && word::any_word_type_q(cell::type(type)) &&
      symbol::canonical_id(int32_t(type->w2)) == g_screen_word)
    return;
  const Cell* state = face_slot(face, face_field::STATE);
  if (state && cell::type(state) == T_BLOCK) os_update_view(face);
}

// Takes one face object or a block of them; any other type raises.
void update_view() {
  Cell* value = arg(0);
  if (cell::type(value) == T_OBJECT) {
    update_view_of(value);
    return answer_none();
  }
  if (cell::type(value) != T_BLOCK) immediate::raise_invalid_type(cell::type(value));
  // Every element is checked before any is updated, so a block holding a non-object raises before
  // any face changes.
  int32_t n = block::count_from_head(value);
  for (int32_t i = 0; i < n; ++i) {
    const Cell* c = block::head_cell(value) + i;
    if (cell::type(c) != T_OBJECT) immediate::raise_invalid_type(cell::type(c));
  }
  // The count is read again each step and each face is copied to the stack before its update,
  // since an update may change the block it came from.
  for (int32_t i = 0; i < n && i < block::count_from_head(value); ++i) {
    Cell* face = stack::push_copy(block::head_cell(value) + i);
    update_view_of(face);
    stack::drop_cells(1);
  }
  answer_none();
}

// The fifth argument, new, is not read: the changed series (value) and the action word tell the
// cases apart.
void on_change_facet() {
  Cell* owner = arg(0);
  Cell* word = arg(1);
  Cell* value = arg(2);
  Cell* action = arg(3);
  // Integers keep their value in w2.
  int32_t index = int32_t(arg(5)->w2);
  int32_t part = int32_t(arg(6)->w2);
  uint32_t id = face_handle_q(owner);
  // Only the data and pane facets can cause an update; for a drop-list, a data change with part 0
  // is answered without one.
  if (word_named(word, "data")) {
    if (!id) return answer_none();
    const Widget* w = widget(id);
    // The changed series is what tells a removal apart: `new` is none for those. A removal
    // is told before the items go, and the change itself after.
    if (text_list_q(w) && cell::type(value) == T_BLOCK &&
        (word_named(action, "remove") || word_named(action, "clear") ||
         word_named(action, "move") || word_named(action, "take")))
      text_list_pull_back(id, index, part);
    else if (text_list_q(w) && cell::type(value) == T_BLOCK &&
             (word_named(action, "removed") || word_named(action, "cleared") ||
              word_named(action, "taken") || word_named(action, "changed")))
      text_list_fit(id);
    else if (drop_list_q(w) && part == 0)
      return answer_none();
  } else if (!word_named(word, "pane")) {
    // Changes to any other facet need no view update here.
    return answer_none();
  }
  update_view_of(owner);
  answer_none();
}

void update_text() { answer_none(); }

// Flags 0, 1, 2, 4 and 6 clear the font's state to none; any other flag value leaves it untouched.
void update_font() {
  int32_t flags = int32_t(arg(1)->w2);
  if (flags == 0 || flags == 1 || flags == 2 || flags == 4 || flags == 6)
    if (Cell* st = font_slot(arg(0), font_field::STATE)) cell::set_none(st);
  answer_none();
}

void update_para() {
  Cell* state = face_slot(arg(0), face_field::STATE);
  // Needs a state block of at least two cells whose second is an integer: bit 18 of it is set (0
  // becomes 0x40000), and the face is noted as changed whenever the block has two cells.
  if (state && cell::type(state) == T_BLOCK && block::count_from_head(state) >= 2) {
    Cell* bits = block::head_cell(state) + 1;
    if (cell::type(bits) == T_INTEGER) bits->w2 |= 1u << 18;
    note_face_change(face_handle_q(arg(0)));
  }
  answer_none();
}

void destroy_view() {
  // The empty? logic keeps its value in w1.
  os_destroy_view(arg(0), arg(1)->w1 != 0);
  answer_none();
}

// The image stops being owned; the answer is none.
void detach_image() {
  owner::disown(arg(0));
  answer_none();
}

// The window of a handle! that names a live widget; 0 otherwise.
uint32_t widget_of_handle(const Cell* h) {
  // Only a window-kind handle whose id names a live widget gives an id; a stale handle gives 0,
  // which callers treat as no widget.
  if (cell::type(h) != T_HANDLE || h->w1 != handle::KIND_WINDOW) return 0;
  return widget_live_q(h->w2) ? h->w2 : 0;
}

// The whole screen is repainted, and only when the handle's window is the active one; a window
// below it is left for a later paint.
void refresh_window() {
  if (uint32_t id = widget_of_handle(arg(0))) {
    if (uint32_t win = window_of(id)) {
      if (win == screen().active_window) redraw_all();
    }
  }
  answer_none();
}

void redraw() {
  // Same rule as refresh-window, reached from a face instead of a handle.
  if (uint32_t id = face_handle_q(arg(0)))
    if (window_of(id) == screen().active_window) redraw_all();
  answer_none();
}

void show_window() {
  uint32_t id = widget_of_handle(arg(0));
  // A window not on the window stack is ignored. One on it is made active only when none is active
  // or it lies above the active one, and the screen is redrawn in both cases.
  if (id && window_on_stack_q(id)) {
    Screen& sc = screen();
    if (id != sc.active_window && (!sc.active_window || window_above_active_q(id)))
      activate_window(id);
    redraw_all();
  }
  answer_none();
}

void make_view() {
  // A parent handle that names no live widget becomes 0 for os_make_view.
  uint32_t parent = widget_of_handle(arg(1));
  uint32_t id = os_make_view(arg(0), parent);
  Cell r;
  // The new widget's id is answered as a window-kind handle, the kind widget_of_handle accepts.
  handle::init_cell(&r, int32_t(id), handle::KIND_WINDOW);
  answer(r);
}

void draw_image() {
  Cell* image = arg(0);
  // An image with zero width or height is not drawn into.
  if (image::width_of(image) > 0 && image::height_of(image) > 0) do_draw(image, arg(1));
  answer_none();
}

void draw_face() {
  const Cell* flags = face_slot(arg(0), face_field::FLAGS);
  if (flags) get_flags(flags);  // checked; faces draw their `draw` block when painted
  answer_none();
}

// no-wait? keeps its value in w1; the answer is do_events's logic.
void do_event_loop() { answer_logic(do_events(arg(0)->w1 != 0)); }

void exit_event_loop() {
  post_quit_msg();
  answer_none();
}

// No font requester exists in the terminal: the font given comes back unchanged.
void request_font() { answer(*arg(0)); }

// Calls the TUI-helpers requester (9 file, 10 folder) with the routine's five arguments.
void call_requester(int32_t index) {
  // The stack top is saved so every early return and the normal end restore it, dropping the
  // object, the call block and the function copy pushed below.
  Cell* top = stack::state().top;
  Cell helpers = word::intern_global("TUI-helpers");
  Cell* object = stack::push_copy(word::value_slot(&helpers));
  Cell* call = stack::reserve_cell();
  cell::set_none(call);
  // The call block holds six cells: the requester function followed by the routine's five
  // arguments, so evaluating it calls the function with them.
  block::init_cell(call, 6);
  Node values = cell::type(object) == T_OBJECT ? context::values_node(object->w1) : 0;
  // Returns none when TUI-helpers is not an object or has too few fields for the index; e.g. index
  // 10 needs at least 11 words.
  if (!values || context::word_count(object->w1) <= index) {
    stack::state().top = top;
    return answer_none();
  }
  Cell* fn = stack::push_copy(reinterpret_cast<Cell*>(memory::node_head(values)) + index);
  block::append_copy(call, fn);
  for (int32_t i = 0; i < 5; ++i) block::append_copy(call, arg(i));
  Cell* held = stack::push_copy(call);
  interp::eval_block(held, false);
  // The result is read from the cell just above the held block, before the stack top is set back.
  Cell r = held[1];
  stack::state().top = top;
  answer(r);
}

// Field 9 of TUI-helpers is the file requester.
void request_file() { call_requester(9); }
// Field 10 is the folder requester.
void request_dir() { call_requester(10); }
// There is no colour requester: the answer is none.
void request_color() { answer_none(); }

void text_box_metrics_routine() {
  Cell* box = arg(0);
  const Cell* type = face_slot(box, face_field::TYPE);
  // Only a rich-text face is measured; any other type, or no type (raised as none), raises a face
  // type error.
  if (!word_named(type, "rich-text")) {
    Cell t = type ? *type : Cell{T_NONE, 0, 0, 0};
    error::raise(err::script::face_type, &t);
  }
  // The output cell lives on the stack so it is held while text_box_metrics fills it.
  Cell* out = stack::reserve_cell();
  cell::set_none(out);
  text_box_metrics(box, arg(1), int32_t(arg(2)->w2), out);
  answer(*out);
}

void update_scroller() { answer_none(); }
void set_dark_mode() { answer_none(); }
// The terminal backend answers that dark mode is not supported.
void support_dark_mode_q() { answer_logic(false); }
void toggle_gpu() { answer_none(); }

// ---- Routines of TUI-helpers ----

void focused_q() { answer_logic(widget_focused_q(face_handle_q(arg(0)))); }
// The face's handle names the widget; the answer is its data word as an integer.
void widget_data() { answer_integer(widget_data_word(face_handle_q(arg(0)))); }
void set_face_ui() {
  // A face without a handle is ignored.
  if (uint32_t id = face_handle_q(arg(0))) set_ui_text(id, arg(1));
  answer_none();
}

// ---- The start-up routine init calls, and the one in awake's body ----

void start_up_routine() {
  // Replaces gui-start-up inside the platform's init body (see place_start_up).
  start_up();
  answer_none();
}

// Placed in place of idle-event-funcs? in view/awake's body.
void idle_event_funcs_routine() { answer_logic(event_funcs_idle_q(arg(0), arg(1))); }

// Called by the face change handlers where they set a face's change bits.
void note_face_change_routine() {
  // Placed in the face handlers for note-face-change.
  note_face_change(face_handle_q(arg(0)));
  answer_none();
}

// text-to-data's quick answer: a block of the data, true for the default, none for unsure.
void quick_text_data_routine() {
  // The out cell is reserved on the stack so it is held while quick_text_data fills it and while
  // the block is made.
  Cell* out = stack::reserve_cell();
  cell::set_none(out);
  switch (quick_text_data(arg(0), arg(1), out)) {
    case TextData::VALUE: {
      // A one-cell block holding the found value.
      Cell* data = block::push_empty(1);
      block::append_copy(data, out);
      return answer(*data);
    }
    case TextData::DEFAULT:
      return answer_logic(true);
    case TextData::UNSURE:
      break;
  }
  answer_none();
}

// do-actor's look-up: the actor, none when there is none, false for the Kel steps to judge.
void quick_actor_routine() {
  // Reserved on the stack so the actor found stays held until it is answered.
  Cell* out = stack::reserve_cell();
  switch (actor_of(arg(0), arg(1), out)) {
    case ActorLookup::FOUND:
      return answer(*out);
    case ActorLookup::NONE:
      return answer_none();
    case ActorLookup::UNSURE:
      break;
  }
  answer_logic(false);
}

// face-mask-bit: a face field's bit in the change mask (bit n - 1 for field n), else 0.
void face_mask_bit_routine() {
  const Cell* word = arg(0);
  int32_t field = -1;
  // Only words are looked up; a non-word or an unknown name leaves field negative.
  if (word::any_word_type_q(cell::type(word))) field = face_field_named(symbol::canonical_id(int32_t(word->w2)));
  // The mask is 1 shifted by the field number face_field_named gives: 3 gives 8, a negative one
  // gives 0.
  answer_integer(field < 0 ? 0 : int32_t(1u << field));
}

void capture_idle_routine() { answer_logic(capture_idle_q()); }

// True when the face's reactions are not idle.
void face_reacts_routine() { answer_logic(!reactions_idle_q(arg(0))); }

// plain-face-change: false for the handler's own steps, true when done, the word show when
// the face is then to be shown.
void plain_face_change_routine() {
  // For NOT_DONE the handler's own steps are filled in first, then false tells the Kel code to run
  // them.
  switch (plain_face_change(arg(0), arg(1), arg(2), arg(3))) {
    case PlainChange::NOT_DONE:
      fill_handler_steps(arg(0));
      return answer_logic(false);
    case PlainChange::DONE:
      return answer_logic(true);
    case PlainChange::SHOW:
      break;
  }
  answer(word::intern_global("show"));
}

// Root index of the make-view routine cell built at placement; show-new-face compares the
// platform's current make-view with it.
uint32_t g_make_view_at = NOT_KEPT_CELL;  // the make-view routine placed in the platform
// The first five are interned ids used to look up globals and fields; kinds are canonical ids,
// compared with a face's type.
struct ShowNames {
  int32_t null_handle, view, platform, make_view, system;
  int32_t kinds[6];  // the face types whose views are made by C++ alone
};
ShowNames g_show{};

// Only a plain word (T_WORD) can match; other word types give false.
bool show_kind_q(const Cell* type) {
  if (cell::type(type) != T_WORD) return false;
  int32_t id = symbol::canonical_id(int32_t(type->w2));
  for (int32_t k : g_show.kinds)
    if (k == id) return true;
  return false;
}

// show-new-face: `show/with face parent` of a new face that is no group, window or screen,
// with no font, para, rate or extra and no create or created actor, whose parent and state
// changes are its handler's plain case: the view made, parent and state set through the
// handler as the Kel steps would, and true; false (nothing done) for anything else.
void show_new_face_routine() {
  const Cell* face = arg(0);
  const Cell* parent = arg(1);
  // While tracing, or before make-view was kept, the Kel steps always run so the trace sees them.
  if (interpreter::tracing_q() || cell::type(face) != T_OBJECT || cell::type(parent) != T_OBJECT ||
      !face_layout_q(face) || g_make_view_at == NOT_KEPT_CELL)
    return answer_logic(false);
  // Any of these fields set makes the face more than the plain case.
  for (int32_t f : {face_field::STATE, face_field::EXTRA, face_field::RATE, face_field::PARA, face_field::FONT})
    if (cell::type(face_slot_at(face, f)) != T_NONE) return answer_logic(false);
  // A face with a pane block (a group) or of a type not in the six kinds is left to Kel.
  if (cell::type(face_slot_at(face, face_field::PANE)) == T_BLOCK || !show_kind_q(face_slot_at(face, face_field::TYPE)))
    return answer_logic(false);
  if (!plain_handler_q(face)) return answer_logic(false);
  Cell create = word::intern_global("create"), created = word::intern_global("created");
  // The create and created actors must both be idle.
  if (!do_actor_idle_q(face, &create) || !do_actor_idle_q(face, &created)) return answer_logic(false);
  // make-view and null-handle as start-up made them
  static int32_t view_at = -1, platform_at = -1, make_view_at = -1;
  const Cell* sys = global_value(g_show.system);
  const Cell* view = sys && cell::type(sys) == T_OBJECT ? value_in(sys->w1, g_show.view, &view_at) : nullptr;
  const Cell* platform = view && cell::type(view) == T_OBJECT ? value_in(view->w1, g_show.platform, &platform_at) : nullptr;
  const Cell* make_view = platform && cell::type(platform) == T_OBJECT ? value_in(platform->w1, g_show.make_view, &make_view_at) : nullptr;
  const Cell* kept = runtime::root_cell(g_make_view_at);
  // All three words must equal the kept cell: a make-view replaced by the program sends the call
  // back to Kel.
  if (!make_view || cell::type(make_view) != T_ROUTINE || make_view->w1 != kept->w1 || make_view->w2 != kept->w2 ||
      make_view->w3 != kept->w3)
    return answer_logic(false);
  // the owner: parent/state/1 when the parent is realised, else null-handle
  const Cell* owner = global_value(g_show.null_handle);
  const Cell* pstate = face_slot(parent, face_field::STATE);
  // A parent without a state slot would raise in the Kel steps, so those steps run to raise it.
  if (!pstate) return answer_logic(false);  // parent/state would raise
  if (cell::type(pstate) == T_BLOCK) {
    Cell list = *pstate;
    // A realised parent's state starts with its handle; an empty state or a falsy head keeps
    // null-handle as the owner.
    if (block::count_from_head(&list) > 0 && !falsy(block::head_cell(&list))) owner = block::head_cell(&list);
  }
  if (!owner || cell::type(owner) != T_HANDLE) return answer_logic(false);
  // The guard restores the stack top when the routine returns.
  stack::TopGuard keep;
  Cell* held = stack::push_copy(face);
  Cell* up = stack::push_copy(parent);
  Cell* handle = stack::reserve_cell();
  // A handle that names no live widget gives parent 0 to os_make_view.
  handle::init_cell(handle, int32_t(os_make_view(held, widget_of_handle(owner))), handle::KIND_WINDOW);
  Cell* word = stack::reserve_cell();
  *word = word::intern_global("parent");
  // Written as a path, so face's on-change handler runs as it would for the Kel step.
  object::path_write(held, word, up);  // its handler runs
  Cell* state = stack::reserve_cell();
  cell::set_none(state);
  // State becomes the four-cell block [handle 0 none false].
  block::init_cell(state, 4);
  block::append_copy(state, handle);
  Cell zero{T_INTEGER, 0, 0, 0}, none{T_NONE, 0, 0, 0}, no{T_LOGIC, 0, 0, 0};
  block::append_copy(state, &zero);
  block::append_copy(state, &none);
  block::append_copy(state, &no);
  *word = word::intern_global("state");
  object::path_write(held, word, state);
  answer_logic(true);
}

// A routine entry and the field of its object that receives it.
struct Placed {
  const char* field;
  routine::Entry entry;
};

// Each spec string declares the arguments arg() reads, in order; the last value of an entry is the
// answer's type. Entries map to g_platform_index by position.
Placed g_platform[] = {
    {"make-null-handle", {nullptr, "return: [handle!]", make_null_handle, T_HANDLE}},
    {"fetch-all-screens", {nullptr, "", fetch_all_screens, T_NONE}},
    {"get-screen-size", {nullptr, "id [integer!] return: [pair!]", get_screen_size, T_PAIR}},
    {"size-text", {nullptr, "face [object!] value [any-type!]", size_text, T_POINT2D}},
    {"on-change-facet",
     {nullptr,
      "owner [object!] word [any-word!] value [any-type!] action [word!] new [any-type!] "
      "index [integer!] part [integer!]",
      on_change_facet, T_NONE}},
    {"update-text", {nullptr, "face [object!]", update_text, T_NONE}},
    {"update-font", {nullptr, "font [object!] flags [integer!]", update_font, T_NONE}},
    {"update-para", {nullptr, "face [object!] flags [integer!]", update_para, T_NONE}},
    {"destroy-view", {nullptr, "face [object!] empty? [logic!]", destroy_view, T_NONE}},
    {"detach-image", {nullptr, "img [image!]", detach_image, T_NONE}},
    {"update-view", {nullptr, "face [any-type!]", update_view, T_NONE}},
    {"refresh-window", {nullptr, "h [handle!]", refresh_window, T_NONE}},
    {"redraw", {nullptr, "face [object!]", redraw, T_NONE}},
    {"show-window", {nullptr, "id [handle!]", show_window, T_NONE}},
    {"make-view", {nullptr, "face [object!] parent [handle!] return: [handle!]", make_view, T_HANDLE}},
    {"draw-image", {nullptr, "image [image!] cmds [block!]", draw_image, T_NONE}},
    {"draw-face", {nullptr, "face [object!] cmds [block!]", draw_face, T_NONE}},
    {"do-event-loop", {nullptr, "no-wait? [logic!] return: [logic!]", do_event_loop, T_LOGIC}},
    {"exit-event-loop", {nullptr, "", exit_event_loop, T_NONE}},
    {"request-font",
     {nullptr, "font [object!] selected [any-type!] mono? [logic!]", request_font, T_OBJECT}},
    {"request-file",
     {nullptr,
      "title [any-type!] name [any-type!] filter [any-type!] save? [logic!] multi? [logic!]",
      request_file, T_NONE}},
    {"request-dir",
     {nullptr,
      "title [any-type!] dir [any-type!] filter [any-type!] keep? [logic!] multi? [logic!]",
      request_dir, T_NONE}},
    {"request-color", {nullptr, "color [tuple!] recent [block!]", request_color, T_NONE}},
    {"text-box-metrics",
     {nullptr, "box [object!] arg0 [any-type!] type [integer!]", text_box_metrics_routine, T_NONE}},
    {"update-scroller", {nullptr, "scroller [object!] flags [integer!]", update_scroller, T_NONE}},
    {"set-dark-mode", {nullptr, "face [object!] dark? [logic!]", set_dark_mode, T_NONE}},
    {"support-dark-mode?", {nullptr, "return: [logic!]", support_dark_mode_q, T_LOGIC}},
    {"toggle-GPU", {nullptr, "", toggle_gpu, T_NONE}},
};
// Counts follow the tables, so adding an entry adds its index slot.
constexpr int32_t PLATFORM_COUNT = int32_t(sizeof g_platform / sizeof g_platform[0]);
int32_t g_platform_index[PLATFORM_COUNT];

Placed g_helpers[] = {
    {"focused?", {nullptr, "face [object!] return: [logic!]", focused_q, T_LOGIC}},
    {"widget-data", {nullptr, "face [object!] return: [integer!]", widget_data, T_INTEGER}},
    {"set-face-ui", {nullptr, "face [object!] ui [string!]", set_face_ui, T_NONE}},
};
constexpr int32_t HELPER_COUNT = int32_t(sizeof g_helpers / sizeof g_helpers[0]);
int32_t g_helper_index[HELPER_COUNT];
// -1 until register_once has run.
int32_t g_start_up_index = -1;
int32_t g_idle_index = -1;
int32_t g_note_change_index = -1;
int32_t g_quick_text_index = -1;
int32_t g_quick_actor_index = -1;
int32_t g_mask_bit_index = -1;
int32_t g_reacts_index = -1;
int32_t g_capture_idle_index = -1;
int32_t g_plain_change_index = -1;
int32_t g_show_new_index = -1;

void register_once() {
  // Each routine is registered once per process; the indices are reused when the runtime is made
  // again.
  static bool registered = false;  // the registry outlives a runtime made again
  if (registered) return;
  registered = true;
  for (int32_t i = 0; i < PLATFORM_COUNT; ++i)
    g_platform_index[i] = routine::register_routine(g_platform[i].entry);
  for (int32_t i = 0; i < HELPER_COUNT; ++i)
    g_helper_index[i] = routine::register_routine(g_helpers[i].entry);
  // The routines placed into Kel function bodies are registered alone, as they fill no object
  // field.
  g_start_up_index = routine::register_routine({nullptr, "", start_up_routine, T_NONE});
  g_idle_index = routine::register_routine(
      {nullptr, "face [any-type!] event [any-type!] return: [logic!]", idle_event_funcs_routine, T_LOGIC});
  g_note_change_index =
      routine::register_routine({nullptr, "face [any-type!]", note_face_change_routine, T_NONE});
  g_quick_text_index = routine::register_routine(
      {nullptr, "text [any-type!] options [any-type!]", quick_text_data_routine, T_NONE});
  g_quick_actor_index =
      routine::register_routine({nullptr, "face [any-type!] type [any-type!]", quick_actor_routine, T_NONE});
  g_plain_change_index = routine::register_routine(
      {nullptr, "face [any-type!] word [any-type!] old [any-type!] new [any-type!]",
       plain_face_change_routine, T_NONE});
  g_capture_idle_index = routine::register_routine({nullptr, "return: [logic!]", capture_idle_routine, T_LOGIC});
  g_show_new_index = routine::register_routine(
      {nullptr, "face [any-type!] parent [any-type!] return: [logic!]", show_new_face_routine, T_LOGIC});
  g_reacts_index =
      routine::register_routine({nullptr, "face [any-type!] return: [logic!]", face_reacts_routine, T_LOGIC});
  g_mask_bit_index =
      routine::register_routine({nullptr, "word [any-type!] return: [integer!]", face_mask_bit_routine, T_INTEGER});
}

// The value cell of an object's field by name (null when it has none); valid until the
// next allocation.
Cell* field_cell(const Cell* object, const char* name) {
  if (cell::type(object) != T_OBJECT) return nullptr;
  // Interning comes before the values node is read, as it may allocate.
  int32_t id = symbol::canonical_id(symbol::intern_c_text(name));  // may allocate: first
  int32_t at = context::find_symbol(object->w1, id, true);
  Node values = context::values_node(object->w1);
  if (at < 0 || !values) return nullptr;
  // A field not found, or an object with no values node, gives null.
  return reinterpret_cast<Cell*>(memory::node_head(values)) + at;
}

// TUI-helpers as the widget code expects it: the fields in their order, else an error.
void check_helpers_layout(const Cell* helpers) {
  bool ok = cell::type(helpers) == T_OBJECT && context::word_count(helpers->w1) >= TUI_HELPER_COUNT;
  for (int32_t i = 0; ok && i < TUI_HELPER_COUNT; ++i) {
    int32_t id = symbol::canonical_id(symbol::intern_c_text(TUI_HELPER_NAMES[i]));  // may allocate
    // Field i must bear TUI_HELPER_NAMES[i]: the names must come first and in the same order,
    // extra fields after them being allowed.
    ok = symbol::canonical_id(int32_t(context::word_at(helpers->w1, i)->w2)) == id;
  }
  // A start-up fault of the library itself: raised where start-up reports its errors.
  if (!ok) error::raise(err::script::invalid_arg, helpers);
}

// The word gui-start-up in init's body becomes the start-up routine.
void place_start_up(Cell* platform) {
  // A missing init, or one that is not a function, leaves nothing placed.
  Cell* init = field_cell(platform, "init");
  if (!init || cell::type(init) != T_FUNCTION) return;
  Cell* body = reinterpret_cast<Cell*>(memory::node_head(init->w3)) + function::extras::BODY;
  if (cell::type(body) != T_BLOCK) return;
  // The body is written through the copy held on the stack; the stack is restored by
  // place_routines's guard.
  Cell* held = stack::push_copy(body);
  Cell* built = routine::push_built(g_start_up_index);
  int32_t n = block::count_from_head(held);
  // Only the first gui-start-up at the top level of the body is replaced; nested blocks are not
  // searched.
  for (int32_t i = 0; i < n; ++i) {
    Cell* c = block::head_cell(held) + i;
    if (cell::type(c) == T_WORD && word_named(c, "gui-start-up")) {
      *c = *built;
      break;
    }
  }
}

// Every use of the word in a block and the blocks within it (eight deep) becomes the
// routine, in one walk: the routine is no word and no block, so nothing placed is met again.
// Nothing allocates here (the stack only holds the inner blocks), so the cells stay put.
void place_in_blocks(Cell* block, const Cell* built, int32_t name, int32_t depth) {
  int32_t n = block::count_from_head(block);
  Cell* head = block::head_cell(block);
  for (int32_t i = 0; i < n; ++i) {
    Cell* c = head + i;
    uint32_t t = cell::type(c);
    // Only plain words are replaced; set-words and other word types with the name stay.
    if (t == T_WORD && symbol::canonical_id(int32_t(c->w2)) == name) {
      *c = *built;
    } else if (t == T_BLOCK && depth < 8) {
      Cell* inner = stack::push_copy(c);
      place_in_blocks(inner, built, name, depth + 1);
      stack::drop_cells(1);
    }
  }
}

// The routine in place of every use of the word in the function's body.
void place_in_function(const Cell* fn, const char* word, int32_t index) {
  // A value that is not a function changes nothing; the stack top is restored either way.
  Cell* top = stack::state().top;
  if (cell::type(fn) == T_FUNCTION) {
    Cell* held = stack::push_copy(fn);
    Cell* built = routine::push_built(index);
    // Interned after the function and the built routine are held on the stack, and before the body
    // is read.
    int32_t name = symbol::canonical_id(symbol::intern_c_text(word));  // may allocate: first
    Cell* body = stack::push_copy(function::extras_cell(held, function::extras::BODY));
    if (cell::type(body) == T_BLOCK) place_in_blocks(body, built, name, 0);
  }
  stack::state().top = top;
}

void place_in_global(const char* function, const char* word, int32_t index) {
  Cell name = word::intern_global(function);
  Cell fn = *word::value_slot(&name);
  // The function is copied out of the global and kept as a GC root while its body is rewritten.
  gc::Root keep(&fn);
  place_in_function(&fn, word, index);
}

void place_hooks() {
  // Run before any body is rewritten.
  keep_event_funcs();
  stack::TopGuard keep;
  Cell* awake = stack::reserve_cell();
  if (system::find_field("view", "awake", awake)) {
    place_in_function(awake, "idle-event-funcs?", g_idle_index);
    place_in_function(awake, "capture-idle?", g_capture_idle_index);
  }
  // face!'s handler is placed before any face is made from it: each face's copy has it.
  Cell proto_name = word::intern_global("face!");
  Cell* proto = stack::push_copy(word::value_slot(&proto_name));
  // Only a face! prototype with an on-change* field gets its four routines; its steps are set
  // aside after all four are placed.
  if (Cell* handler = field_cell(proto, "on-change*")) {
    Cell* fn = stack::push_copy(handler);
    place_in_function(fn, "note-face-change", g_note_change_index);
    place_in_function(fn, "face-mask-bit", g_mask_bit_index);
    place_in_function(fn, "face-reacts?", g_reacts_index);
    place_in_function(fn, "plain-face-change", g_plain_change_index);
    set_aside_handler_steps(proto, fn);
  }
  place_in_global("on-face-deep-change*", "note-face-change", g_note_change_index);
  place_in_global("on-face-deep-change*", "face-mask-bit", g_mask_bit_index);
  place_in_global("update-font-faces", "note-face-change", g_note_change_index);
  // These two run before quick-text-data, quick-actor and show-new-face are placed into their
  // functions.
  keep_text_data_functions();
  keep_face_change_functions();
  place_in_global("text-to-data", "quick-text-data", g_quick_text_index);
  place_in_global("do-actor", "quick-actor", g_quick_actor_index);
  place_in_global("show", "show-new-face", g_show_new_index);
}

}  // namespace

void place_routines() {
  // Registration comes first, so every index used below is set.
  register_once();
  g_screen_word = symbol::canonical_id(symbol::intern_c_text("screen"));
  stack::TopGuard keep;
  Cell* platform = stack::reserve_cell();
  cell::set_none(platform);
  // Without an object at view/platform nothing is placed, the screen word aside.
  if (!system::find_field("view", "platform", platform) || cell::type(platform) != T_OBJECT) return;
  // Reset each time, so show-new-face stays off unless this pass keeps a make-view.
  g_make_view_at = NOT_KEPT_CELL;
  auto id = [](const char* name) { return symbol::canonical_id(symbol::intern_c_text(name)); };
  // The first five are interned ids; the kinds are canonical ids, matching show_kind_q.
  g_show = ShowNames{symbol::intern_c_text("null-handle"), symbol::intern_c_text("view"),
                     symbol::intern_c_text("platform"), symbol::intern_c_text("make-view"),
                     symbol::intern_c_text("system"),
                     {id("face"), id("text"), id("field"), id("button"), id("base"), id("group-box")}};
  for (int32_t i = 0; i < PLATFORM_COUNT; ++i) {
    // Each step restores the stack top so the built routines do not pile up.
    Cell* top = stack::state().top;
    Cell* built = routine::push_built(g_platform_index[i]);
    if (Cell* slot = field_cell(platform, g_platform[i].field)) *slot = *built;
    // The built make-view is kept in a root cell, even when the platform lacks the field, for
    // show-new-face to compare against.
    if (std::strcmp(g_platform[i].field, "make-view") == 0) g_make_view_at = runtime::root_append(built);
    stack::state().top = top;
  }
  place_start_up(platform);
  place_hooks();
  Cell name = word::intern_global("TUI-helpers");
  Cell* helpers = stack::push_copy(word::value_slot(&name));
  // Checked before any helper field is filled: a wrong layout raises and nothing is placed there.
  check_helpers_layout(helpers);
  for (int32_t i = 0; i < HELPER_COUNT; ++i) {
    Cell* top = stack::state().top;
    Cell* built = routine::push_built(g_helper_index[i]);
    if (Cell* slot = field_cell(helpers, g_helpers[i].field)) *slot = *built;
    stack::state().top = top;
  }
}

// Evaluates a one-cell block holding platform/init, i.e. calls it with no arguments; no platform
// object or no init field does nothing.
void run_platform_init() {
  stack::TopGuard keep;
  Cell* platform = stack::reserve_cell();
  cell::set_none(platform);
  if (!system::find_field("view", "platform", platform) || cell::type(platform) != T_OBJECT) return;
  Cell* init = field_cell(platform, "init");
  if (!init) return;
  Cell* fn = stack::push_copy(init);
  Cell* call = stack::reserve_cell();
  cell::set_none(call);
  block::init_cell(call, 1);
  block::append_copy(call, fn);
  interp::eval_block(call, false);
}

}  // namespace kel::gui
