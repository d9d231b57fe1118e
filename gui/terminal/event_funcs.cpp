// The eight global event functions start-up inserts, as the backend knows them: which
// events each passes over without a change, so that awake need not run them one by one.
#include "gui/terminal/event_funcs.h"

#include "gui/face_fields.h"
#include "gui/terminal/event_loop.h"
#include "gui/terminal/vocabulary.h"
#include "runtime/cell_api.h"
#include "runtime/context.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/event.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/reactivity.h"
#include "runtime/evaluator/trace.h"
#include "runtime/root_block.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/system.h"

namespace kel::gui {

namespace {

// In the order events.kel leaves them in the list.
enum Kind : int32_t { ESC, TAB, FIELD_SYNC, REACTORS, RADIO, ENTER, DEBUG, DRAGGING, KIND_COUNT };
const char* const NAMES[KIND_COUNT] = {"esc", "tab", "field-sync", "reactors",
                                       "radio", "enter", "debug", "dragging"};

// The functions as first found in the list, kept in the root block (the collector renames
// their nodes there).
bool g_known = false;
uint32_t g_at[KIND_COUNT];

// Start-up's awake, capture-events and do-actor, kept at the backend's start-up (in the
// root block); NOT_KEPT when they were not there.
constexpr uint32_t NOT_KEPT = 0xFFFFFFFFu;
uint32_t g_awake_at = NOT_KEPT, g_capture_at = NOT_KEPT, g_do_actor_at = NOT_KEPT;
// system/reactivity and its check as start-up made them.
uint32_t g_engine_at = NOT_KEPT, g_check_at = NOT_KEPT;

// Names interned once a runtime: looking fields up by them allocates nothing.
struct Names {
  int32_t view, awake, handlers, capture_events, capturing, evt_names, debug, reactivity, check, radio, drag_on, system;
};

// Event type codes of the events left to Kel beside the keys and the click.
enum : uint32_t {
  FOCUS = 17, UNFOCUS = 18, ENTER_EVENT = 19, SELECT = 25, CHANGE = 26, MOVE = 29, RESIZE = 30,
  MOVING = 31, RESIZING = 32
};
Names g_names{};

bool same_function(const Cell* a, const Cell* b) {
  return cell::type(a) == T_FUNCTION && cell::type(b) == T_FUNCTION && a->w1 == b->w1 && a->w2 == b->w2 &&
         a->w3 == b->w3;
}

// Finds the start-up functions the first time the list is just them, library code under
// their names in their order.
bool know_functions(const Cell* handlers) {
  if (g_known) return true;
  int32_t ids[KIND_COUNT];
  for (int32_t i = 0; i < KIND_COUNT; ++i) ids[i] = symbol::canonical_id(symbol::intern_c_text(NAMES[i]));
  Cell list = *handlers;
  if (block::count_from_head(&list) != 2 * KIND_COUNT) return false;
  const Cell* c = block::head_cell(&list);
  for (int32_t i = 0; i < KIND_COUNT; ++i) {
    const Cell* name = c + 2 * i;
    const Cell* fn = name + 1;
    if (!word::any_word_type_q(cell::type(name)) || symbol::canonical_id(int32_t(name->w2)) != ids[i] ||
        cell::type(fn) != T_FUNCTION || !(fn->header & trace::FLAG_LIBRARY))
      return false;
  }
  Cell fns[KIND_COUNT];
  for (int32_t i = 0; i < KIND_COUNT; ++i) fns[i] = c[2 * i + 1];
  stack::TopGuard keep;
  Cell* held = stack::state().top;
  for (int32_t i = 0; i < KIND_COUNT; ++i) *stack::reserve_cell() = fns[i];  // rooted while appending
  for (int32_t i = 0; i < KIND_COUNT; ++i) g_at[i] = runtime::root_append(held + i);
  g_known = true;
  return true;
}

int32_t kind_of(const Cell* fn) {
  for (int32_t i = 0; i < KIND_COUNT; ++i)
    if (same_function(fn, runtime::root_cell(g_at[i]))) return i;
  return -1;
}

// A field of an object by an interned name; null when it has none. Valid until the next
// allocation.
const Cell* field_of(const Cell* object, int32_t name) {
  if (cell::type(object) != T_OBJECT) return nullptr;
  // Where each name was last found, by name (system's, system/view's and the like).
  static int32_t places[32][2];
  int32_t* e = places[uint32_t(name) & 31];
  if (e[0] != name) {
    e[0] = name;
    e[1] = -1;
  }
  return value_in(object->w1, name, &e[1]);
}

// The system object, as the word `system` holds it now.
bool system_object(Cell* out) {
  const Cell* sys = global_value(g_names.system);
  if (!sys) return false;
  *out = *sys;
  return cell::type(out) == T_OBJECT;
}

// `:system/reactivity/check` reads without an error.
bool reactivity_check_readable(const Cell* sys) {
  const Cell* engine = field_of(sys, g_names.reactivity);
  return engine && cell::type(engine) == T_OBJECT && field_of(engine, g_names.check);
}

bool falsy(const Cell* v) { return cell::type(v) == T_NONE || (cell::type(v) == T_LOGIC && !v->w1); }

// Whether `select options 'drag-on` might find something: any word of that name from the
// block's position on (VID gives most faces an options block without one).
bool names_drag_on(const Cell* options) {
  Cell list = *options;
  int32_t n = block::count_from_head(&list);
  if (n < 0) return true;
  const Cell* c = block::head_cell(&list);
  for (int32_t i = 0; i < n; ++i)
    if (word::any_word_type_q(cell::type(c + i)) && symbol::canonical_id(int32_t(c[i].w2)) == g_names.drag_on)
      return true;
  return false;
}

bool kept_same(uint32_t at, const Cell* fn) { return at != NOT_KEPT && same_function(runtime::root_cell(at), fn); }

// Whether do-actor would find no actor of the event's type for the face, run nothing and
// answer unset: the face has no actors, or none that is set under the event's name.
bool no_actor(const Cell* face, const Cell* type_word, const Cell* evt_names) {
  const Cell* actors = face_slot(face, face_field::ACTORS);
  if (!actors) return true;  // `in face 'actors` fails first
  if (cell::type(actors) != T_OBJECT) return cell::type(actors) != T_UNSET;
  uint32_t t = cell::type(evt_names);
  if (t != T_BLOCK && t != T_HASH) return false;
  Cell names = *evt_names;
  int32_t n = block::count_from_head(&names);
  if (n < 0) return false;
  const Cell* c = block::head_cell(&names);
  int32_t wanted = symbol::canonical_id(int32_t(type_word->w2));
  for (int32_t i = 0; i < n; ++i) {
    if (!word::any_word_type_q(cell::type(c + i)) || symbol::canonical_id(int32_t(c[i].w2)) != wanted) continue;
    if (i + 1 >= n) return true;  // select answers none
    const Cell* name = c + i + 1;
    if (falsy(name)) return true;
    if (!word::any_word_type_q(cell::type(name))) return false;
    int32_t at = context::find_symbol(actors->w1, symbol::canonical_id(int32_t(name->w2)), true);
    if (at < 0) return true;
    const Cell* act = context::value_of_symbol(int32_t(name->w2), actors->w1);
    return act && falsy(act);
  }
  return true;
}

bool any_function(uint32_t t) {
  return t == T_FUNCTION || t == T_NATIVE || t == T_ACTION || t == T_OP || t == T_ROUTINE;
}

}  // namespace

ActorLookup actor_of(const Cell* face, const Cell* type_word, Cell* out) {
  if (cell::type(face) != T_OBJECT || !word::any_word_type_q(cell::type(type_word))) return ActorLookup::UNSURE;
  const Cell* actors = face_slot(face, face_field::ACTORS);
  if (!actors) return ActorLookup::NONE;  // `in face 'actors` fails
  uint32_t at = cell::type(actors);
  if (at == T_UNSET) return ActorLookup::UNSURE;  // get raises
  if (at != T_OBJECT) return ActorLookup::NONE;
  Cell sys;
  if (!system_object(&sys)) return ActorLookup::UNSURE;
  const Cell* view = field_of(&sys, g_names.view);
  const Cell* names = view ? field_of(view, g_names.evt_names) : nullptr;
  if (!names) return ActorLookup::UNSURE;
  uint32_t nt = cell::type(names);
  if (nt != T_BLOCK && nt != T_HASH) return ActorLookup::UNSURE;
  Cell list = *names;
  int32_t n = block::count_from_head(&list);
  if (n < 0) return ActorLookup::UNSURE;
  const Cell* c = block::head_cell(&list);
  int32_t wanted = symbol::canonical_id(int32_t(type_word->w2));
  // select: the value after the first word of the type's name
  int32_t i = 0;
  for (; i < n; ++i) {
    if (!word::any_word_type_q(cell::type(c + i))) continue;
    if (symbol::canonical_id(int32_t(c[i].w2)) != wanted) continue;
    if (cell::type(c + i) != cell::type(type_word)) return ActorLookup::UNSURE;
    break;
  }
  if (i + 1 >= n) return ActorLookup::NONE;
  const Cell* name = c + i + 1;
  if (falsy(name)) return ActorLookup::NONE;
  if (cell::type(name) != T_WORD) return ActorLookup::UNSURE;  // `in` is the Kel code's to judge
  if (context::find_symbol(actors->w1, symbol::canonical_id(int32_t(name->w2)), true) < 0) return ActorLookup::NONE;
  const Cell* act = context::value_of_symbol(int32_t(name->w2), actors->w1);
  if (!act) return ActorLookup::NONE;
  if (falsy(act)) return ActorLookup::NONE;
  if (!any_function(cell::type(act))) return ActorLookup::UNSURE;
  *out = *act;
  return ActorLookup::FOUND;
}

bool do_actor_idle_q(const Cell* face, const Cell* type_word) {
  Cell do_actor_name = word::intern_global("do-actor");  // interned at start-up: allocates nothing
  if (!kept_same(g_do_actor_at, word::value_slot(&do_actor_name))) return false;
  Cell out;
  return actor_of(face, type_word, &out) == ActorLookup::NONE;
}

void keep_event_funcs() {
  g_known = false;
  g_awake_at = g_capture_at = g_do_actor_at = g_engine_at = g_check_at = NOT_KEPT;
  g_names = Names{symbol::intern_c_text("view"),       symbol::intern_c_text("awake"),
                  symbol::intern_c_text("handlers"),   symbol::intern_c_text("capture-events"),
                  symbol::intern_c_text("capturing?"), symbol::intern_c_text("evt-names"),
                  symbol::intern_c_text("debug?"),     symbol::intern_c_text("reactivity"),
                  symbol::intern_c_text("check"),      symbol::canonical_id(symbol::intern_c_text("radio")),
                  symbol::canonical_id(symbol::intern_c_text("drag-on")),
                  symbol::intern_c_text("system")};
  stack::TopGuard keep;
  Cell* sys = stack::reserve_cell();
  if (!system_object(sys)) return;
  const Cell* view = field_of(sys, g_names.view);
  if (!view) return;
  Cell* held = stack::push_copy(view);
  Cell do_actor_name = word::intern_global("do-actor");
  Cell* do_actor = stack::push_copy(word::value_slot(&do_actor_name));
  const Cell* awake = field_of(held, g_names.awake);
  if (awake && cell::type(awake) == T_FUNCTION) {
    Cell a = *awake;
    g_awake_at = runtime::root_append(&a);
  }
  const Cell* capture = field_of(held, g_names.capture_events);
  if (capture && cell::type(capture) == T_FUNCTION) {
    Cell c = *capture;
    g_capture_at = runtime::root_append(&c);
  }
  if (cell::type(do_actor) == T_FUNCTION) g_do_actor_at = runtime::root_append(do_actor);
  const Cell* engine = field_of(sys, g_names.reactivity);
  if (!engine) return;
  Cell* engine_held = stack::push_copy(engine);
  const Cell* check = field_of(engine_held, g_names.check);
  if (!check || cell::type(check) != T_FUNCTION) return;
  Cell c = *check;
  g_check_at = runtime::root_append(&c);
  g_engine_at = runtime::root_append(engine_held);
}

bool capture_idle_q() {
  Cell sys;
  if (!system_object(&sys)) return false;
  const Cell* view = field_of(&sys, g_names.view);
  if (!view) return false;
  const Cell* capture = field_of(view, g_names.capture_events);
  const Cell* capturing = field_of(view, g_names.capturing);
  return capture && kept_same(g_capture_at, capture) && capturing && falsy(capturing);
}

bool reactions_idle_q(const Cell* face) {
  if (g_check_at == NOT_KEPT || cell::type(face) != T_OBJECT) return false;
  Cell sys;
  if (!system_object(&sys)) return false;
  const Cell* engine = field_of(&sys, g_names.reactivity);
  if (!engine || cell::type(engine) != T_OBJECT || engine->w1 != runtime::root_cell(g_engine_at)->w1) return false;
  const Cell* check = field_of(engine, g_names.check);
  if (!check || !kept_same(g_check_at, check)) return false;
  return !reactivity::may_react(face);
}

bool event_funcs_idle_q(const Cell* face_in, const Cell* event_in) {
  if (cell::type(face_in) != T_OBJECT || cell::type(event_in) != T_EVENT) return false;
  stack::TopGuard keep;
  Cell* face = stack::push_copy(face_in);
  Cell* event = stack::push_copy(event_in);
  uint32_t type = event->w1;
  Cell* type_word = stack::reserve_cell();
  if (!event_type_word(type, type_word)) return false;
  // The events reactors and field-sync act on, and close (awake's own work) are left to Kel.
  switch (type) {
    case CHANGE: case ENTER_EVENT: case UNFOCUS: case FOCUS: case SELECT:
    case MOVE: case MOVING: case RESIZE: case RESIZING:
      return false;
    default:
      break;
  }
  bool key_event = type == uint32_t(evt::KEY) || type == uint32_t(evt::KEY_DOWN);
  int32_t ch = -1;
  if (key_event) {
    Cell* key = event::push_field(event, event::KEY);
    bool key_word = word::any_word_type_q(cell::type(key));
    if (!key_word && cell::type(key) != T_CHAR) return false;
    ch = key_word ? -1 : cell::get_int(key);
  }
  // radio reads the face's type on a click; a face with no type field would raise there
  if (type == uint32_t(evt::CLICK)) {
    const Cell* face_type = face_slot(face, face_field::TYPE);
    if (!face_type || !word::any_word_type_q(cell::type(face_type)) ||
        symbol::canonical_id(int32_t(face_type->w2)) == g_names.radio)
      return false;
  }
  Cell* sys = stack::reserve_cell();
  if (!system_object(sys)) return false;
  const Cell* view = field_of(sys, g_names.view);
  const Cell* list = view ? field_of(view, g_names.handlers) : nullptr;
  if (!list || cell::type(list) != T_BLOCK) return false;
  Cell* handlers = stack::push_copy(list);
  if (!know_functions(handlers)) return false;
  bool reactors_checked = false, debug_checked = false;
  for (int32_t i = 0;; i += 2) {
    // Read again at each step: the checks below intern names and may collect.
    int32_t n = block::count_from_head(handlers);
    if (n % 2) return false;  // a lone last word would be called as none
    if (i >= n) break;
    int32_t kind = kind_of(block::head_cell(handlers) + i + 1);
    switch (kind) {
      case ESC:  // acts on the key event of Esc
        if (type == uint32_t(evt::KEY) && ch == 27) return false;
        break;
      case TAB:  // on key-down of tab
        if (type == uint32_t(evt::KEY_DOWN) && ch == 9) return false;
        break;
      case ENTER:  // on the key event of CR or LF
        if (type == uint32_t(evt::KEY) && (ch == 13 || ch == 10)) return false;
        break;
      case FIELD_SYNC:  // on change only
      case RADIO:       // on a click of a radio face only
        break;
      case REACTORS:  // reads system/reactivity/check for every event
        if (!reactors_checked && !reactivity_check_readable(sys)) return false;
        reactors_checked = true;
        break;
      case DEBUG:
        if (!debug_checked) {
          const Cell* debug = field_of(field_of(sys, g_names.view), g_names.debug);
          if (!debug || !falsy(debug)) return false;
        }
        debug_checked = true;
        break;
      case DRAGGING: {  // reads face/options for every event, acts when it is a block
        const Cell* options = face_slot(face, face_field::OPTIONS);
        if (!options) return false;
        if (cell::type(options) == T_BLOCK && names_drag_on(options)) return false;
        break;
      }
      default:
        return false;  // a function of the user's, or one of start-up's under another name
    }
  }
  return true;
}

}  // namespace kel::gui

namespace kel::gui {

bool awake_idle_q(const Cell* face_in, const Cell* event_in) {
  if (cell::type(face_in) != T_OBJECT || cell::type(event_in) != T_EVENT) return false;
  // Keys alone: awake does work of its own for some other events (a close).
  if (event_in->w1 != uint32_t(evt::KEY) && event_in->w1 != uint32_t(evt::KEY_DOWN)) return false;
  if (!event_funcs_idle_q(face_in, event_in)) return false;
  stack::TopGuard keep;
  Cell* face = stack::push_copy(face_in);
  Cell* type_word = stack::reserve_cell();
  if (!event_type_word(event_in->w1, type_word)) return false;
  Cell* sys = stack::reserve_cell();
  if (!system_object(sys)) return false;
  const Cell* view = field_of(sys, g_names.view);
  if (!view) return false;
  // awake itself, and what it calls, as start-up made them
  const Cell* awake = field_of(view, g_names.awake);
  const Cell* capture = field_of(view, g_names.capture_events);
  const Cell* capturing = field_of(view, g_names.capturing);
  const Cell* names = field_of(view, g_names.evt_names);
  if (!awake || !kept_same(g_awake_at, awake) || !capture || !kept_same(g_capture_at, capture) || !capturing ||
      !falsy(capturing) || !names)
    return false;
  Cell* evt_names = stack::push_copy(names);
  Cell do_actor_name = word::intern_global("do-actor");  // interned at start-up: allocates nothing
  if (!kept_same(g_do_actor_at, word::value_slot(&do_actor_name))) return false;
  // The face and the faces it bubbles up to: no actor for the event, each with a parent
  // field to read.
  for (int32_t depth = 0; depth < 64; ++depth) {
    if (!no_actor(face, type_word, evt_names)) return false;
    const Cell* parent = face_slot(face, face_field::PARENT);
    if (!parent) return false;  // face/parent would raise an error
    if (cell::type(parent) != T_OBJECT) return true;
    *face = *parent;
  }
  return false;
}

}  // namespace kel::gui
