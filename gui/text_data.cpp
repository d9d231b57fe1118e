// text-to-data's common texts without running load in Kel: the first token's type from a
// scan, then, for a scalar, the text transcoded as load would. Typed text reaches here at
// every set of a field's text, and load's own steps are most of that set's cost.
#include "gui/text_data.h"

#include "gui/face_fields.h"
#include "runtime/cell_api.h"
#include "runtime/context.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/transcode.h"
#include "runtime/root_block.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/system.h"
#include "runtime/unwind.h"

namespace kel::gui {

namespace {

constexpr uint32_t NOT_KEPT = 0xFFFFFFFFu;
uint32_t g_load_at = NOT_KEPT, g_transcode_at = NOT_KEPT;
int32_t g_sync = -1, g_lexer = -1, g_pre_load = -1, g_load = -1, g_transcode = -1, g_system = -1,
        g_scalars = -1;

bool same_value(const Cell* a, const Cell* b) {
  return cell::type(a) == cell::type(b) && a->w1 == b->w1 && a->w2 == b->w2 && a->w3 == b->w3;
}

// The global word's value is still the one kept at start-up.
bool unchanged(uint32_t at, int32_t name) {
  if (at == NOT_KEPT) return false;
  const Cell* v = global_value(name);
  return v && same_value(v, runtime::root_cell(at));
}

uint32_t keep_global(const char* name) {
  Cell w = word::intern_global(name);
  if (!w.w1) return NOT_KEPT;
  Cell v = *word::value_slot(&w);
  uint32_t t = cell::type(&v);
  if (t != T_FUNCTION && t != T_NATIVE && t != T_ACTION && t != T_ROUTINE) return NOT_KEPT;
  return runtime::root_append(&v);
}

// load calls system/lexer/pre-load first when it is a function of the user's.
bool pre_load_set() {
  const Cell* sys = global_value(g_system);
  if (!sys || cell::type(sys) != T_OBJECT) return true;
  static int32_t lexer_at = -1, hook_at = -1;
  const Cell* lexer = value_in(sys->w1, g_lexer, &lexer_at);
  if (!lexer || cell::type(lexer) != T_OBJECT) return true;
  const Cell* hook = value_in(lexer->w1, g_pre_load, &hook_at);
  if (!hook) return true;
  uint32_t t = cell::type(hook);
  return t == T_FUNCTION || t == T_NATIVE || t == T_ACTION || t == T_ROUTINE || t == T_OP;
}

// The lexer over the whole text; false when it raised an error (left for the Kel code to
// raise again, or catch, as it does).
bool run_lexer(Cell* result, const Cell* text, bool scan_only, int32_t* type) {
  Cell* mark = stack::state().top;
  stack::push_try_frame(nullptr);
  try {
    *type = lexer::transcode_string(result, text, -1, scan_only, true, !scan_only, false, nullptr, nullptr,
                                    nullptr);
    stack::pop_frame();
    stack::state().top = mark;
    return true;
  } catch (const Unwind& u) {
    if (u.code != unwind_code::ERROR) rethrow();
    stack::state().top = mark;
    return false;
  }
}

}  // namespace

bool names_word(const Cell* block, int32_t canonical) {
  Cell list = *block;
  int32_t n = block::count_from_head(&list);
  if (n < 0) return true;
  const Cell* c = block::head_cell(&list);
  for (int32_t i = 0; i < n; ++i)
    if (word::any_word_type_q(cell::type(c + i)) && symbol::canonical_id(int32_t(c[i].w2)) == canonical)
      return true;
  return false;
}

void keep_text_data_functions() {
  g_sync = symbol::canonical_id(symbol::intern_c_text("sync"));
  g_lexer = symbol::intern_c_text("lexer");
  g_pre_load = symbol::intern_c_text("pre-load");
  g_load = symbol::intern_c_text("load");
  g_transcode = symbol::intern_c_text("transcode");
  g_system = symbol::intern_c_text("system");
  g_scalars = symbol::intern_c_text("scalar!");
  word::intern_global("scalar!");
  g_load_at = keep_global("load");
  g_transcode_at = keep_global("transcode");
}

TextData quick_text_data(const Cell* text_in, const Cell* options_in, Cell* out) {
  if (cell::type(text_in) != T_STRING) return TextData::DEFAULT;
  stack::TopGuard keep;
  Cell* text = stack::push_copy(text_in);
  if (string::count_from_head(text) <= 0) return TextData::DEFAULT;
  // The types the data may take: options/sync is the Kel code's to read.
  uint32_t ot = cell::type(options_in);
  if (ot == T_BLOCK && names_word(options_in, g_sync)) return TextData::UNSURE;
  // `block? options` would call a function held there
  if (ot == T_FUNCTION || ot == T_NATIVE || ot == T_ACTION || ot == T_ROUTINE || ot == T_OP)
    return TextData::UNSURE;
  const Cell* scalars_value = global_value(g_scalars);
  if (!scalars_value || cell::type(scalars_value) != T_TYPESET) return TextData::UNSURE;
  Cell* scalars = stack::push_copy(scalars_value);
  if (!unchanged(g_transcode_at, g_transcode)) return TextData::UNSURE;
  Cell* result = stack::reserve_cell();
  cell::set_none(result);
  int32_t type = 0;
  if (!run_lexer(result, text, true, &type)) return TextData::UNSURE;
  // No token (blank text) is no datatype; a bad one is error!, which is no scalar.
  if (type <= 0 || !typeset::has_q(scalars, uint32_t(type))) return TextData::DEFAULT;
  if (!unchanged(g_load_at, g_load) || pre_load_set()) return TextData::UNSURE;
  cell::set_none(result);
  if (!run_lexer(result, text, false, &type)) return TextData::UNSURE;
  if (cell::type(result) != T_BLOCK) return TextData::UNSURE;
  // load's answer: the one value alone, else the block
  if (block::count_from_head(result) == 1) *out = *block::head_cell(result);
  else *out = *result;
  return TextData::VALUE;
}

}  // namespace kel::gui
