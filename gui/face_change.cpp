// face!'s change handler on its commonest calls (faces being made and laid out, targets of
// reactions): when it would only move the ownership of the old and new values, that is
// done here and its body is not run, its many steps each costing an interpreter call.
#include "gui/face_change.h"

#include "gui/face_fields.h"
#include "gui/terminal/event_funcs.h"
#include "runtime/cell_api.h"
#include "runtime/context.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/word.h"
#include "runtime/owner.h"
#include "runtime/root_block.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"

namespace kel::gui {

namespace {

constexpr uint32_t NOT_KEPT = 0xFFFFFFFFu;
uint32_t g_debug_info_at = NOT_KEPT;
struct Names {
  int32_t view, debug, field, text, rich_text, debug_info, system, series;
};
Names g_names{};

bool falsy(const Cell* v) { return cell::type(v) == T_NONE || (cell::type(v) == T_LOGIC && !v->w1); }

// system/view/debug? reads false, and debug-info? is start-up's (which then answers false).
bool debug_off() {
  const Cell* fn = global_value(g_names.debug_info);
  if (!fn || g_debug_info_at == NOT_KEPT) return false;
  const Cell* kept = runtime::root_cell(g_debug_info_at);
  if (cell::type(fn) != cell::type(kept) || fn->w1 != kept->w1 || fn->w2 != kept->w2 || fn->w3 != kept->w3)
    return false;
  const Cell* sys = global_value(g_names.system);
  if (!sys || cell::type(sys) != T_OBJECT) return false;
  const Cell* view = context::value_of_symbol(g_names.view, sys->w1);
  if (!view || cell::type(view) != T_OBJECT) return false;
  const Cell* debug = context::value_of_symbol(g_names.debug, view->w1);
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

}  // namespace

void keep_face_change_functions() {
  g_names = Names{symbol::intern_c_text("view"), symbol::intern_c_text("debug?"),
                  symbol::canonical_id(symbol::intern_c_text("field")),
                  symbol::canonical_id(symbol::intern_c_text("text")),
                  symbol::canonical_id(symbol::intern_c_text("rich-text")),
                  symbol::intern_c_text("debug-info?"), symbol::intern_c_text("system"),
                  symbol::intern_c_text("series!")};
  word::intern_global("debug-info?");
  g_debug_info_at = NOT_KEPT;
  const Cell* fn = global_value(g_names.debug_info);
  if (!fn || cell::type(fn) != T_FUNCTION) return;
  Cell f = *fn;
  g_debug_info_at = runtime::root_append(&f);
}

bool plain_face_change(const Cell* face_in, const Cell* word_in, const Cell* old_in, const Cell* new_in) {
  if (cell::type(face_in) != T_OBJECT || !word::any_word_type_q(cell::type(word_in))) return false;
  int32_t field = face_field_named(symbol::canonical_id(int32_t(word_in->w2)));
  // state and extra: the handler does nothing at all (but print, debugging)
  if (field == face_field::STATE || field == face_field::EXTRA) return debug_off();
  uint32_t ot = cell::type(old_in), nt = cell::type(new_in);
  if (field == face_field::SIZE || field == face_field::OFFSET) {
    // an equal size or offset changes nothing; pairs and none compare here, others in Kel
    bool comparable = (ot == T_PAIR || ot == T_NONE) && (nt == T_PAIR || nt == T_NONE);
    if (!comparable) return false;
    if (ot == nt && (ot == T_NONE || (old_in->w1 == new_in->w1 && old_in->w2 == new_in->w2 && old_in->w3 == new_in->w3)))
      return debug_off();
  }
  switch (field) {
    case face_field::PANE: case face_field::FONT: case face_field::PARA: case face_field::SELECTED:
      return false;
    default:
      break;
  }
  if (ot == T_IMAGE) return false;
  const Cell* type = face_slot(face_in, face_field::TYPE);
  if (!type) return false;
  if (canonical_is(type, g_names.rich_text)) return false;
  if ((field == face_field::TEXT || field == face_field::DATA) &&
      (canonical_is(type, g_names.field) || canonical_is(type, g_names.text)))
    return false;
  // `type` compared with a word: a value of another kind is no field, text or rich-text;
  // only words are judged here.
  if (!word::any_word_type_q(cell::type(type))) return false;
  const Cell* state = face_slot(face_in, face_field::STATE);
  if (!state || cell::type(state) == T_BLOCK) return false;
  if (!debug_off()) return false;
  const Cell* series_types = global_value(g_names.series);
  if (!series_types || cell::type(series_types) != T_TYPESET) return false;
  bool same_pane = ot == T_BLOCK && nt == T_BLOCK && old_in->w2 == new_in->w2;
  bool own_new = !(field == face_field::FONT || field == face_field::PARA || field == face_field::EDGE ||
                   field == face_field::ACTORS || field == face_field::EXTRA);
  int32_t old_owned = same_pane ? 0 : ownable(old_in, series_types);
  int32_t new_owned = same_pane || !own_new ? 0 : ownable(new_in, series_types);
  if (old_owned < 0 || new_owned < 0) return false;
  if (!reactions_idle_q(face_in)) return false;
  stack::TopGuard keep;
  Cell* face = stack::push_copy(face_in);
  Cell* old_value = stack::push_copy(old_in);
  Cell* new_value = stack::push_copy(new_in);
  Cell* word = stack::push_copy(word_in);
  *word = Cell{T_WORD, word->w1, word->w2, word->w3};  // `to word! word`
  if (old_owned) owner::disown(old_value);
  if (new_owned) {
    owner::disown(new_value);
    owner::attach_flagged(new_value, face, word);
  }
  return true;
}

}  // namespace kel::gui
