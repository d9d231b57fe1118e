// face!'s change handler on its commonest calls (faces being made and laid out, targets of
// reactions): when it would only move the ownership of the old and new values, that is
// done here and its body is not run, its many steps each costing an interpreter call.
#include "gui/face_change.h"

#include "gui/face_fields.h"
#include "gui/text_data.h"
#include "gui/terminal/event_funcs.h"
#include "gui/terminal/screen.h"
#include "gui/terminal/widgets.h"
#include "runtime/cell_api.h"
#include "runtime/memory.h"
#include "runtime/context.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/blk.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/function.h"
#include "runtime/evaluator/trace.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/word.h"
#include "runtime/owner.h"
#include "runtime/root_block.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"

namespace kel::gui {

namespace {

constexpr uint32_t NOT_KEPT = 0xFFFFFFFFu;
uint32_t g_debug_info_at = NOT_KEPT, g_text_to_data_at = NOT_KEPT;
struct Names {
  int32_t view, debug, field, text, rich_text, debug_info, system, series, text_to_data, default_word, auto_sync;
};
Names g_names{};

bool falsy(const Cell* v) { return cell::type(v) == T_NONE || (cell::type(v) == T_LOGIC && !v->w1); }

bool same_value(const Cell* a, const Cell* b) {
  return cell::type(a) == cell::type(b) && a->w1 == b->w1 && a->w2 == b->w2 && a->w3 == b->w3;
}

uint32_t keep_function(int32_t name) {
  const Cell* fn = global_value(name);
  if (!fn || cell::type(fn) != T_FUNCTION) return NOT_KEPT;
  Cell f = *fn;
  return runtime::root_append(&f);
}

bool kept_global(uint32_t at, int32_t name) {
  const Cell* v = at == NOT_KEPT ? nullptr : global_value(name);
  return v && same_value(v, runtime::root_cell(at));
}

// The types `form` turns into text without any Kel code.
bool plain_form_q(uint32_t t) {
  switch (t) {
    case T_INTEGER: case T_FLOAT: case T_PERCENT: case T_PAIR: case T_TUPLE: case T_CHAR: case T_STRING:
    case T_LOGIC: case T_WORD:
      return true;
    default:
      return false;
  }
}

// The face's own word for a field, bound to it as the handler's body words are.
Cell field_word(const Cell* face, int32_t field) {
  Cell* slot = face_slot(face, field);
  Node ctx = face->w1;
  int32_t at = int32_t(slot - reinterpret_cast<Cell*>(memory::head(memory::node_buffer(context::values_node(ctx)))));
  return Cell{T_WORD, ctx, context::word_at(ctx, at)->w2, uint32_t(at)};
}

// system/view/debug? reads false, and debug-info? is start-up's (which then answers false).
bool debug_off() {
  const Cell* fn = global_value(g_names.debug_info);
  if (!fn || g_debug_info_at == NOT_KEPT) return false;
  const Cell* kept = runtime::root_cell(g_debug_info_at);
  if (cell::type(fn) != cell::type(kept) || fn->w1 != kept->w1 || fn->w2 != kept->w2 || fn->w3 != kept->w3)
    return false;
  const Cell* sys = global_value(g_names.system);
  if (!sys || cell::type(sys) != T_OBJECT) return false;
  static int32_t view_at = -1, debug_at = -1;
  const Cell* view = value_in(sys->w1, g_names.view, &view_at);
  if (!view || cell::type(view) != T_OBJECT) return false;
  const Cell* debug = value_in(view->w1, g_names.debug, &debug_at);
  return debug && falsy(debug);
}

// What `modify value 'owned ...` does for the value: 0 nothing (no series, no object), 1
// the owner table's records (string!, block!, object!), -1 a type left to the Kel code.
int32_t ownable(const Cell* value, const Cell* series_types) {
  uint32_t t = cell::type(value);
  if (t == T_STRING || t == T_BLOCK || t == T_OBJECT) return 1;
  return typeset::has_q(series_types, t) ? -1 : 0;
}

bool canonical_is(const Cell* v, int32_t canonical) {
  return v && word::any_word_type_q(cell::type(v)) && symbol::canonical_id(int32_t(v->w2)) == canonical;
}

// The handler's steps, kept aside at start-up, the routine that heads its body, and face!.
uint32_t g_steps_at = NOT_KEPT, g_steps_routine_at = NOT_KEPT, g_proto_at = NOT_KEPT;
constexpr uint32_t BODY_CELLS = 9, ROUTINE_AT = 2, STEPS_AT = 8;

// The steps block of a handler of face!'s shape (`either item: <routine> self word :old :new
// [...] [steps]`), else null. Valid until the next allocation.
Cell* steps_cell(const Cell* handler) {
  if (cell::type(handler) != T_FUNCTION) return nullptr;
  const Cell* body = function::extras_cell(handler, function::extras::BODY);
  if (cell::type(body) != T_BLOCK || body->w1 != 0 || blk::count(body->w2) != BODY_CELLS) return nullptr;
  Cell* c = blk::cells(body->w2);
  if (cell::type(c + ROUTINE_AT) != T_ROUTINE || cell::type(c + STEPS_AT) != T_BLOCK || c[STEPS_AT].w1 != 0)
    return nullptr;
  if (g_steps_routine_at != NOT_KEPT && !same_value(c + ROUTINE_AT, runtime::root_cell(g_steps_routine_at)))
    return nullptr;
  return c + STEPS_AT;
}

// Words bound to from, anywhere in block, bound to the same index of to: a face's first
// fields are its prototype's, in the same order.
void rebind_to(Cell* block, Node from, Node to) {
  uint32_t n = blk::count(block->w2);
  for (uint32_t i = 0; i < n; ++i) {
    Cell* c = blk::cells(block->w2) + i;
    uint32_t t = cell::type(c);
    if (word::any_word_type_q(t)) {
      if (c->w1 == from) c->w1 = to;
    } else if (block::any_block_q(t) && c->w2) {
      rebind_to(c, from, to);
    }
  }
}

// The function whose frame is the innermost function call: the handler that called the
// routine (a routine runs in no function frame of its own).
const Cell* calling_function() {
  stack::State& s = stack::state();
  for (stack::Frame* f = s.frames_top; f-- > s.frames_begin;) {
    if (stack::frame_kind(f) != stack::kind::FUNCTION) continue;
    if (!f->function_context) return nullptr;
    const Cell* fn = context::self_cell(f->function_context);
    return cell::type(fn) == T_FUNCTION ? fn : nullptr;
  }
  return nullptr;
}

}  // namespace

void set_aside_handler_steps(const Cell* proto, const Cell* handler_in) {
  g_steps_at = g_steps_routine_at = g_proto_at = NOT_KEPT;
  if (cell::type(proto) != T_OBJECT) return;
  stack::TopGuard keep;
  Cell* handler = stack::push_copy(handler_in);
  Cell kept_proto = *proto;
  Cell* steps = steps_cell(handler);
  if (!steps || blk::count(steps->w2) == 0) return;
  Cell kept = *steps;
  Cell routine = blk::cells(function::extras_cell(handler, function::extras::BODY)->w2)[ROUTINE_AT];
  uint32_t mark = memory::node_buffer(kept.w2)->flags & trace::SERIES_LIBRARY;
  uint32_t steps_at = runtime::root_append(&kept);
  uint32_t routine_at = runtime::root_append(&routine);
  uint32_t proto_at = runtime::root_append(&kept_proto);
  Cell* empty = stack::reserve_cell();
  cell::set_none(empty);
  blk::init(empty, 0);
  memory::node_buffer(empty->w2)->flags |= mark;  // library code stays library code
  steps = steps_cell(handler);
  *steps = Cell{T_BLOCK, 0, empty->w2, 0};
  memory::touch_node(function::extras_cell(handler, function::extras::BODY)->w2);
  g_steps_at = steps_at;
  g_steps_routine_at = routine_at;
  g_proto_at = proto_at;
}

bool plain_handler_q(const Cell* face) {
  if (g_steps_at == NOT_KEPT || cell::type(face) != T_OBJECT) return false;
  const Cell* handler = face_slot(face, face_field::ON_CHANGE);
  return handler && steps_cell(handler) && debug_off() && reactions_idle_q(face);
}

void fill_handler_steps(const Cell* face_in) {
  if (g_steps_at == NOT_KEPT || cell::type(face_in) != T_OBJECT) return;
  const Cell* fn = calling_function();
  Cell* steps = fn ? steps_cell(fn) : nullptr;
  if (!steps || blk::count(steps->w2) != 0) return;
  stack::TopGuard keep;
  Cell* face = stack::push_copy(face_in);
  Cell* handler = stack::push_copy(fn);
  Cell* target = stack::push_copy(steps);
  // The copy as make would have made it: the handler's copy of its body (marked as its
  // body is), bound to the face, then to the handler's arguments and locals. Only face!'s
  // own fields of the face are bound, as in a face made from face!: a field the face's spec
  // added (`copy`, `show`...) never takes the place of a global word the steps call.
  uint32_t mark = memory::node_buffer(target->w2)->flags & trace::SERIES_LIBRARY;
  Cell* master = stack::push_copy(runtime::root_cell(g_steps_at));
  Cell* copy = block::clone(master, true, true, mark);
  Node proto_ctx = runtime::root_cell(g_proto_at)->w1;
  context::bind_block(copy, proto_ctx, true);
  if (face->w1 != proto_ctx) rebind_to(copy, proto_ctx, face->w1);
  context::bind_block(copy, handler->w1, false);
  block::append_range(target, copy);
}

void keep_face_change_functions() {
  g_names = Names{symbol::intern_c_text("view"), symbol::intern_c_text("debug?"),
                  symbol::canonical_id(symbol::intern_c_text("field")),
                  symbol::canonical_id(symbol::intern_c_text("text")),
                  symbol::canonical_id(symbol::intern_c_text("rich-text")),
                  symbol::intern_c_text("debug-info?"), symbol::intern_c_text("system"),
                  symbol::intern_c_text("series!"), symbol::intern_c_text("text-to-data"),
                  symbol::canonical_id(symbol::intern_c_text("default")),
                  symbol::intern_c_text("auto-sync?")};
  word::intern_global("debug-info?");
  g_debug_info_at = g_text_to_data_at = NOT_KEPT;
  g_debug_info_at = keep_function(g_names.debug_info);
  g_text_to_data_at = keep_function(g_names.text_to_data);
}

PlainChange plain_face_change(const Cell* face_in, const Cell* word_in, const Cell* old_in, const Cell* new_in) {
  constexpr PlainChange NOT_DONE = PlainChange::NOT_DONE;
  if (cell::type(face_in) != T_OBJECT || !word::any_word_type_q(cell::type(word_in))) return NOT_DONE;
  int32_t field = face_field_named(symbol::canonical_id(int32_t(word_in->w2)));
  // state and extra: the handler does nothing at all (but print, debugging)
  if (field == face_field::STATE || field == face_field::EXTRA) return debug_off() ? PlainChange::DONE : NOT_DONE;
  uint32_t ot = cell::type(old_in), nt = cell::type(new_in);
  if (field == face_field::SIZE || field == face_field::OFFSET) {
    // an equal size or offset changes nothing; pairs and none compare here, others in Kel
    bool comparable = (ot == T_PAIR || ot == T_NONE) && (nt == T_PAIR || nt == T_NONE);
    if (!comparable) return NOT_DONE;
    if (ot == nt && (ot == T_NONE || (old_in->w1 == new_in->w1 && old_in->w2 == new_in->w2 && old_in->w3 == new_in->w3)))
      return debug_off() ? PlainChange::DONE : NOT_DONE;
  }
  switch (field) {
    case face_field::PANE: case face_field::FONT: case face_field::PARA: case face_field::SELECTED:
      return NOT_DONE;
    default:
      break;
  }
  if (ot == T_IMAGE) return NOT_DONE;
  const Cell* type = face_slot(face_in, face_field::TYPE);
  if (!type) return NOT_DONE;
  if (canonical_is(type, g_names.rich_text)) return NOT_DONE;
  // A field or text face keeps text and data in step: a data set of a value formed without
  // Kel code, a text set whose data the lexer settles.
  bool text_face = canonical_is(type, g_names.field) || canonical_is(type, g_names.text);
  bool data_to_text = text_face && field == face_field::DATA;
  bool text_bit = data_to_text;  // the handler counts a data change as one of the text
  bool text_to_data = text_face && field == face_field::TEXT;
  const Cell* text_now = face_slot(face_in, face_field::TEXT);
  const Cell* options = face_slot(face_in, face_field::OPTIONS);
  if (data_to_text) {
    if (!text_now) return NOT_DONE;
    if (falsy(new_in)) {
      if (cell::type(text_now) == T_STRING) return NOT_DONE;  // cleared: its owner hears of it
      data_to_text = false;
    } else if (!plain_form_q(nt)) {
      return NOT_DONE;
    }
  }
  if (text_to_data) {
    if (!options || !kept_global(g_text_to_data_at, g_names.text_to_data)) return NOT_DONE;
    // options naming sync or default: the Kel code reads them
    if (cell::type(options) == T_BLOCK && (names_word(options, g_names.default_word)))
      return NOT_DONE;
  }
  // `type` compared with a word: a value of another kind is no field, text or rich-text;
  // only words are judged here.
  if (!word::any_word_type_q(cell::type(type))) return NOT_DONE;
  // A realised face's change bits: its state block is its own (no owner hears of a poke)
  // and holds an integer second.
  const Cell* state = face_slot(face_in, face_field::STATE);
  if (!state) return NOT_DONE;
  bool realised = cell::type(state) == T_BLOCK;
  if (realised) {
    Cell list = *state;
    if (block::count_from_head(&list) < 2 || cell::type(block::head_cell(&list) + 1) != T_INTEGER ||
        owner::find(state))
      return NOT_DONE;
  }
  // then `if all [state/1 system/view/auto-sync?] [show self]`
  bool show = false;
  if (realised) {
    Cell list = *state;
    const Cell* first = block::head_cell(&list);
    if (cell::type(first) == T_UNSET) return NOT_DONE;
    if (!falsy(first)) {
      const Cell* sys = global_value(g_names.system);
      static int32_t view_at = -1, sync_at = -1;
      const Cell* view = sys && cell::type(sys) == T_OBJECT ? value_in(sys->w1, g_names.view, &view_at) : nullptr;
      const Cell* sync = view && cell::type(view) == T_OBJECT ? value_in(view->w1, g_names.auto_sync, &sync_at) : nullptr;
      if (!sync || cell::type(sync) == T_UNSET) return NOT_DONE;
      show = !falsy(sync);
    }
  }
  if (!debug_off()) return NOT_DONE;
  const Cell* series_types = global_value(g_names.series);
  if (!series_types || cell::type(series_types) != T_TYPESET) return NOT_DONE;
  bool same_pane = ot == T_BLOCK && nt == T_BLOCK && old_in->w2 == new_in->w2;
  bool own_new = !(field == face_field::FONT || field == face_field::PARA || field == face_field::EDGE ||
                   field == face_field::ACTORS || field == face_field::EXTRA);
  int32_t old_owned = same_pane ? 0 : ownable(old_in, series_types);
  int32_t new_owned = same_pane || !own_new ? 0 : ownable(new_in, series_types);
  if (old_owned < 0 || new_owned < 0) return NOT_DONE;
  if (!reactions_idle_q(face_in)) return NOT_DONE;
  stack::TopGuard keep;
  Cell* face = stack::push_copy(face_in);
  Cell* old_value = stack::push_copy(old_in);
  Cell* new_value = stack::push_copy(new_in);
  Cell* word = stack::push_copy(word_in);
  *word = Cell{T_WORD, word->w1, word->w2, word->w3};  // `to word! word`
  // the data first: a text the lexer cannot settle leaves everything to the Kel code
  Cell* data = stack::reserve_cell();
  cell::set_none(data);
  if (text_to_data) {
    Cell* text = stack::push_copy(face_slot(face, face_field::TEXT));
    Cell* opts = stack::push_copy(face_slot(face, face_field::OPTIONS));
    switch (quick_text_data(text, opts, data)) {
      case TextData::VALUE:
        break;
      case TextData::DEFAULT:
        cell::set_none(data);  // the options name no default here
        break;
      case TextData::UNSURE:
        return NOT_DONE;
    }
  }
  if (old_owned) owner::disown(old_value);
  if (new_owned) {
    owner::disown(new_value);
    owner::attach_flagged(new_value, face, word);
  }
  if (data_to_text) {
    Cell* text = stack::push_copy(face_slot(face, face_field::TEXT));
    if (cell::type(text) == T_STRING) owner::disown(text);
    Cell* formed = actions::form(new_value, nullptr);
    Cell* text_word = stack::reserve_cell();
    *text_word = field_word(face, face_field::TEXT);
    context::assign(text_word, formed, text_word->w1, false);  // set-quiet
    owner::attach_flagged(formed, face, text_word);
  }
  if (text_to_data) {
    Cell* data_word = stack::reserve_cell();
    *data_word = field_word(face, face_field::DATA);
    context::assign(data_word, data, data_word->w1, false);  // set-quiet
  }
  if (!realised) return PlainChange::DONE;
  note_face_change(face_handle_q(face));
  Cell* state_block = stack::push_copy(face_slot(face, face_field::STATE));
  Cell* cells = block::head_cell(state_block);
  int32_t bit_field = text_bit ? face_field::TEXT : field;
  if (bit_field >= 0 && bit_field <= face_field::DRAW)
    cells[1] = Cell{T_INTEGER, 0, uint32_t(cell::get_int(cells + 1) | int32_t(1u << bit_field)), 0};
  memory::touch_node(state_block->w2);
  return show ? PlainChange::SHOW : PlainChange::DONE;
}

}  // namespace kel::gui
