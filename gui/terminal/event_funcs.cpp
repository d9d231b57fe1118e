// The eight global event functions start-up inserts, as the backend knows them: which
// events each passes over without a change, so that awake need not run them one by one.
#include "gui/terminal/event_funcs.h"

#include "gui/face_fields.h"
#include "gui/terminal/event_loop.h"
#include "runtime/cell_api.h"
#include "runtime/context.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/event.h"
#include "runtime/datatypes/word.h"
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

// `:system/reactivity/check` reads without an error.
bool reactivity_check_readable() {
  Cell engine;
  if (!system::find_field("", "reactivity", &engine) || cell::type(&engine) != T_OBJECT) return false;
  int32_t check = symbol::intern_c_text("check");  // may allocate: the context is read after
  if (!system::find_field("", "reactivity", &engine) || cell::type(&engine) != T_OBJECT) return false;
  return context::find_symbol(engine.w1, symbol::canonical_id(check), true) >= 0;
}

// `system/view/debug?` reads as none or false.
bool debug_off() {
  Cell v;
  if (!system::find_field("view", "debug?", &v)) return false;
  return cell::type(&v) == T_NONE || (cell::type(&v) == T_LOGIC && !v.w1);
}

}  // namespace

void forget_event_funcs() { g_known = false; }

bool event_funcs_idle_q(const Cell* face_in, const Cell* event_in) {
  if (cell::type(face_in) != T_OBJECT || cell::type(event_in) != T_EVENT) return false;
  stack::TopGuard keep;
  Cell* face = stack::push_copy(face_in);
  Cell* event = stack::push_copy(event_in);
  // Only the key events, the ones typed text brings, are looked at here.
  uint32_t type = event->w1;
  if (type != uint32_t(evt::KEY) && type != uint32_t(evt::KEY_DOWN)) return false;
  Cell* key = event::push_field(event, event::KEY);
  bool key_word = word::any_word_type_q(cell::type(key));
  if (!key_word && cell::type(key) != T_CHAR) return false;
  int32_t ch = key_word ? -1 : cell::get_int(key);
  Cell* handlers = stack::reserve_cell();
  if (!system::find_field("view", "handlers", handlers) || cell::type(handlers) != T_BLOCK) return false;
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
      case RADIO:       // on click only
        break;
      case REACTORS:  // reads system/reactivity/check for every event
        if (!reactors_checked && !reactivity_check_readable()) return false;
        reactors_checked = true;
        break;
      case DEBUG:
        if (!debug_checked && !debug_off()) return false;
        debug_checked = true;
        break;
      case DRAGGING: {  // reads face/options for every event, acts when it is a block
        const Cell* options = face_slot(face, face_field::OPTIONS);
        if (!options || cell::type(options) == T_BLOCK) return false;
        break;
      }
      default:
        return false;  // a function of the user's, or one of start-up's under another name
    }
  }
  return true;
}

}  // namespace kel::gui
