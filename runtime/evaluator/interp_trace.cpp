// The evaluator's trace hooks: the open, call, prolog and epilog events of calls and bodies,
// out of line so the paths that test for tracing keep their registers.
#include "runtime/evaluator/interp.h"
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "runtime/cell_api.h"
#include "runtime/context.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/word.h"
#include "runtime/error.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/blk.h"
#include "runtime/evaluator/natives.h"
#include "runtime/evaluator/natives_control.h"
#include "runtime/evaluator/path_set.h"
#include "runtime/evaluator/predicates.h"
#include "runtime/evaluator/trace.h"
#include "runtime/gc.h"
#include "runtime/hash_mem.h"
#include "runtime/rt.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"

#include "runtime/evaluator/interp_inline.h"

namespace kel::interp {

// The open event; the naming word comes back in a rooted cell, as the tracer may move nodes.
// An infix call's left operand is the top cell: the tracer works above it.
[[gnu::cold, gnu::noinline]] const Cell* open_event(const Node& code, uint32_t pos, const Cell* nm,
                                                    bool infix) {
  Cell* kept = trace::open_name();
  *kept = *nm;
  if (infix) ++S.top;
  fire(trace_ev::OPEN, code, pos, nullptr, kept);
  if (infix) --S.top;
  return kept;
}

[[gnu::cold, gnu::noinline]] uint32_t push_event(const Node& code, uint32_t pos, uint32_t end,
                                                 const Cell* value) {
  fire(trace_ev::PUSH, code, pos, nullptr, value);
  return within_code(code, end);
}

// An expression's first value that the tracer took away (the code is shorter now): a block
// being evaluated ends there with the value it had so far, as a block its own code cut
// short does; an argument, an operand, an assignment's value or an expression asked for
// alone (reduce, any, do/next...) raises past-end. The tracer's call writes over the cell
// at the top, which is the block's value between its expressions.
[[gnu::cold, gnu::noinline]] uint32_t fetch_event(const Node& code, uint32_t pos, uint32_t end,
                                                  bool push, Cell* v) {
  bool block_level = !push && S.top == S.base &&
                     stack::frame_kind(stack::top_frame()) == stack::kind::EVAL;
  Cell last = block_level ? *S.base : Cell{T_NONE, 0, 0, 0};
  gc::Root keep_last(&last);
  fire(trace_ev::FETCH, code, pos, nullptr, v);
  SeriesBuffer* cb = code_buf(code);  // read again: the tracer may have moved it
  uint32_t count = cell_units(cb);
  if (pos >= count) {
    if (!block_level) error::raise(err::script::past_end);
    *S.base = last;
    return 0;
  }
  *v = memory::head_cells(cb)[pos];
  return end > count ? count : end;
}

// Prolog and epilog of an interpreted body: its code and naming word read afresh (the
// record and the callee's stack cell are kept current by the collector).
[[gnu::cold, gnu::noinline]] void body_event(uint32_t ev, const stack::Frame* f, const Cell* callee) {
  Cell n{T_WORD, f->word_context, f->symbol, context::NO_INDEX};
  Node body = memory::head_cells(buf(callee->w3))[function::extras::BODY].w2;
  fire(ev, body, trace::NO_POSITION, &n, callee);
}

BodyCells::BodyCells(const stack::Frame* f, const Cell* callee)
    : cells{Cell{T_WORD, f->word_context, f->symbol, context::NO_INDEX}, *callee},
      root(cells, cells + 2) {}

[[gnu::cold, gnu::noinline]] void body_event(uint32_t ev, const BodyCells& kept) {
  Node body = memory::head_cells(buf(kept.cells[1].w3))[function::extras::BODY].w2;
  Cell n = kept.cells[0];
  fire(ev, body, trace::NO_POSITION, &n, &kept.cells[1]);
}

// The call event of the general call, its arguments fetched.
void call_event(const CallState& s) {
  Cell n = name_of(s);
  Cell v = traced_value(s);
  gc::Root keep_v(&v);
  trace::fire_call(trace_ev::CALL, *s.code, s.pos, &n, &v, s.callee);
}

}  // namespace kel::interp
