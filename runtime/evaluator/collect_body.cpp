// collect's routines. `run-restoring saved own code`: evaluates code, which rebinds words of
// collect's body to own and records each in saved (its place, then the word as it was
// there), and on every way out (an error, throw, break or return too) gives those words
// their earlier binding back. A recursive call's body is its caller's: the caller's words
// must be its own again when the call is over. `keep-into 'collected value only code`: keep's
// body in one step.
#include "runtime/evaluator/collect_body.h"

#include "runtime/cell_api.h"
#include "runtime/context.h"
#include "runtime/datatypes/blk.h"
#include "runtime/datatypes/block_actions.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/word.h"
#include "runtime/error.h"
#include "runtime/evaluator/interp.h"
#include "runtime/evaluator/natives.h"
#include "runtime/gc.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/unwind.h"

namespace kel::collect_body {

namespace {

int32_t g_index = -1;
int32_t g_keep_index = -1;

bool word_kind_q(uint32_t t) {
  return t == T_WORD || t == T_SET_WORD || t == T_GET_WORD || t == T_LIT_WORD;
}

bool cells_series_q(uint32_t t) {
  return t == T_BLOCK || t == T_PAREN || t == T_PATH || t == T_LIT_PATH || t == T_SET_PATH ||
         t == T_GET_PATH;
}

// The records of saved from the last to the first (a block walked twice was recorded
// twice, the second time as bound to ctx): a word still at its place, of the same kind and
// symbol and bound to ctx, takes the binding it had. A body that changed itself meanwhile
// keeps what it put there. Nothing here allocates.
void restore(const Cell* saved, Node ctx) {
  if (cell::type(saved) != T_BLOCK) return;
  Node sn = saved->w2;
  uint32_t n = blk::count(sn);
  for (uint32_t i = n & ~1u; i >= 2; i -= 2) {
    const Cell* place = blk::cells(sn) + i - 2;
    const Cell* was = place + 1;
    if (!cells_series_q(cell::type(place)) || !word_kind_q(cell::type(was))) continue;
    Node pn = place->w2;
    if (place->w1 >= blk::count(pn)) continue;
    Cell* c = blk::cells(pn) + place->w1;
    if (cell::type(c) != cell::type(was) || c->w2 != was->w2 || c->w1 != ctx) continue;
    c->w1 = was->w1;
    c->w3 = was->w3;
    memory::touch_node(pn);
  }
}

void run_restoring_routine() {
  Cell* a = stack::state().base;
  // Kept off the stack: an exit's value lands on its target frame's base as it unwinds.
  gc::Kept saved(a);
  gc::Kept own(a + 1);
  Cell* code = stack::push_copy(a + 2);
  try {
    interp::eval_block(code, false);
  } catch (const Unwind&) {
    restore(&saved.c, own.c.w1);
    throw;
  }
  restore(&saved.c, own.c.w1);
  stack::set_only_result(cell::unset_value());
}

// keep's body: `keep-into 'collected :v only [either only [append/only collected :v] [append
// collected :v]]` answers v. The value of collected, a block no owner watches, takes v at
// once as append would; any other buffer (a string, a hash!, a series an owner watches, a
// word set to something else or to nothing) gets the code block evaluated instead, so what
// it does and the errors it raises stay append's own. A keep was a call of either, of
// append and a read of v (about 1,300 instructions beside the call of keep itself). Four
// arguments at most: the interpreter's short call of a routine takes no more.
void keep_into_routine() {
  Cell* a = stack::state().base;
  const Cell* word = a;
  if (cell::type(word) == T_WORD && word->w1) {
    Cell* slot = context::value_slot(word, word->w1);
    if (cell::type(slot) == T_BLOCK && !(memory::node_buffer(slot->w2)->flags & sflag::OWNED)) {
      Cell buffer = *slot;  // append leaves its result in the cell
      block::append(&buffer, a + 1, -1, natives::truthy_q(a + 2), 1, true);
      stack::set_only_result(a + 1);
      return;
    }
  }
  if (cell::type(a + 3) != T_BLOCK) error::raise(err::script::invalid_arg, a + 3);
  gc::Kept value(a + 1);
  Cell* code = stack::push_copy(a + 3);
  interp::eval_block(code, false);
  stack::set_only_result(&value.c);
}

}  // namespace

void register_routines() {
  if (g_index >= 0) return;
  g_index = routine::register_routine(
      {nullptr, "saved [block!] own [object!] code [block!]", &run_restoring_routine,
       int32_t(T_UNSET)});
  // Every argument any-type!: the call skips the type checks.
  g_keep_index = routine::register_routine(
      {nullptr,
       "word [any-type!] value [any-type!] only [any-type!] code [any-type!]",
       &keep_into_routine, int32_t(T_UNSET)});
}

void place_routines() {
  Node ctx = routine::place_in_body_object("collect", "run-restoring", g_index);
  if (!ctx || g_keep_index < 0) return;
  // The same object: found once, not by a second walk of collect's body.
  gc::Root keep(&ctx);
  Cell* top = stack::state().top;
  Cell name = word::intern_global("keep-into");
  Cell* field = stack::push_copy(&name);
  Cell* built = routine::push_built(g_keep_index);
  context::set_or_add(ctx, field, built);
  stack::state().top = top;
}

}  // namespace kel::collect_body
