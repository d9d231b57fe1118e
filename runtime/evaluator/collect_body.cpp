// collect's routine `run-restoring saved own code`: evaluates code, which rebinds words of
// collect's body to own and records each in saved (its place, then the word as it was
// there), and on every way out (an error, throw, break or return too) gives those words
// their earlier binding back. A recursive call's body is its caller's: the caller's words
// must be its own again when the call is over.
#include "runtime/evaluator/collect_body.h"

#include "runtime/cell_api.h"
#include "runtime/datatypes/blk.h"
#include "runtime/datatypes/routine.h"
#include "runtime/evaluator/interp.h"
#include "runtime/gc.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/unwind.h"

namespace kel::collect_body {

namespace {

int32_t g_index = -1;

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

}  // namespace

void register_routines() {
  if (g_index >= 0) return;
  g_index = routine::register_routine(
      {nullptr, "saved [block!] own [object!] code [block!]", &run_restoring_routine,
       int32_t(T_UNSET)});
}

void place_routines() { routine::place_in_body_object("collect", "run-restoring", g_index); }

}  // namespace kel::collect_body
