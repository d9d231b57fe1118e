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

namespace {

// A word of the block (nested blocks and parens too) bound to an object context that has
// a word named `field`; that context, or 0. With depth left, also a word of the body of a
// function that such a word (bound to another object) holds: an object that only the
// codec's inner functions are bound to.
Node object_context_in(const Cell* block, int32_t field, int depth) {
  Cell* b = stack::push_copy(block);
  Node found = 0;
  for (uint32_t i = b->w1; !found && i < blk::count(b->w2); ++i) {
    Cell c = blk::cells(b->w2)[i];
    uint32_t t = cell::type(&c);
    if (t == T_WORD || t == T_SET_WORD || t == T_GET_WORD || t == T_LIT_WORD) {
      Node ctx = c.w1;
      if (!ctx || ctx == context::global || context::kind_of(ctx) != context::KIND_OBJECT) continue;
      if (context::find_symbol(ctx, field, true) >= 0) {
        found = ctx;
      } else if (depth > 0) {
        const Cell* v = context::value_slot(&c, ctx);
        if (v && cell::type(v) == T_FUNCTION) {
          Cell* body = stack::push_copy(function::extras_cell(v, function::extras::BODY));
          found = object_context_in(body, field, depth - 1);
          stack::drop_cells(1);
        }
      }
    } else if (t == T_BLOCK || t == T_PAREN) {
      found = object_context_in(&c, field, depth);
    }
  }
  stack::drop_cells(1);
  return found;
}

}  // namespace

void place(const char* exported, const char* field_name, int32_t index) {
  Cell entry = word::intern_global(exported);
  const Cell* fn = word::value_slot(&entry);
  if (cell::type(fn) != T_FUNCTION) return;  // started without the boot library
  Cell* top = stack::state().top;
  Cell* body = stack::push_copy(function::extras_cell(fn, function::extras::BODY));
  Cell name = word::intern_global(field_name);
  Cell* field = stack::push_copy(&name);
  Node ctx = object_context_in(body, int32_t(field->w2), 0);
  if (!ctx) ctx = object_context_in(body, int32_t(field->w2), 1);
  gc::Root keep(&ctx);  // building the routine allocates
  if (ctx) {
    Cell* built = routine::push_built(index);
    context::set_or_add(ctx, field, built);
  }
  stack::state().top = top;
}

}  // namespace kel::codec_routines
