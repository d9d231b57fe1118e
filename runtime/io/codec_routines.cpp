// Placing the codecs' routines: a registered routine put in a field of the object that an
// exported function's body is bound to (the codec objects of the boot library bound to no word).
#include "runtime/io/codec_routines.h"

#include "runtime/cell_api.h"
#include "runtime/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/blk.h"
#include "runtime/gc.h"
#include "runtime/stack.h"

namespace kel::codec_routines {

void place(const char* exported, const char* field_name, int32_t index) {
  Cell entry = word::intern_global(exported);
  const Cell* fn = word::value_slot(&entry);
  if (cell::type(fn) != T_FUNCTION) return;  // started without the boot library
  Cell* top = stack::state().top;
  Cell* body = stack::push_copy(function::extras_cell(fn, function::extras::BODY));
  Cell name = word::intern_global(field_name);
  Cell* field = stack::push_copy(&name);
  Node ctx = routine::object_context_in(body, int32_t(field->w2), 0);
  if (!ctx) ctx = routine::object_context_in(body, int32_t(field->w2), 1);
  gc::Root keep(&ctx);  // building the routine allocates
  if (ctx) {
    Cell* built = routine::push_built(index);
    context::set_or_add(ctx, field, built);
  }
  stack::state().top = top;
}

}  // namespace kel::codec_routines
