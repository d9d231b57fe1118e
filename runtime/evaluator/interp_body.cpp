// Function bodies run from C++: compiled bodies, call_function_body, call_in_frame and the
// kept frames of comparators, and run_body with its trace events.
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
#include "runtime/evaluator/interp_plan.h"

namespace kel::interp {

namespace {
std::vector<CompiledBody> g_compiled(1, nullptr);

// Points a function context's values at the frame base; the context is read through the
// function cell (a stack cell the collector updates), never kept as a node.
struct ContextValues {
  // Restored through the function frame's record (the collector keeps its context node
  // current). When an unwinding has already dropped that record, the drop restored the
  // context; the function cell itself may then have been overwritten by a landing value.
  uint32_t frame_index;
  uint32_t saved;
  ContextValues(const Cell* f, uint32_t frame_base_index) {
    frame_index = stack::frame_count() - 1;
    Cell* x = memory::head_cells(buf(f->w1));
    saved = x->w2;
    x->w2 = frame_base_index + 1;
  }
  ~ContextValues() {
    if (stack::frame_count() <= frame_index) return;
    Node ctx = S.frames_begin[frame_index].function_context;
    if (ctx) memory::head_cells(buf(ctx))->w2 = saved;
  }
};
}  // namespace

int32_t register_compiled_body(CompiledBody body) {
  g_compiled.push_back(body);
  return int32_t(g_compiled.size() - 1);
}

void call_function_body(const Cell* fn, Node context_node, const Cell* name, uint32_t trace_mask) {
  if (trace_mask && switches.trace_enabled) [[unlikely]] {
    // Callers with a mask show the call as a call and a return.
    Cell f = *fn, n = name ? *name : words.anon;
    gc::Root keep_f(&f), keep_n(&n);
    trace::call_event(&n, &f);
    call_function_body(&f, context_node, &n, 0);
    trace::return_event(&n, &f);
    return;
  }
  Cell* ex = memory::head_cells(buf(fn->w3));
  Cell* code = ex + 2;
  if (cell::type(code) == T_INTEGER && cell::get_int(code) != 0) {
    int32_t index = cell::get_int(code);
    if (index <= 0 || size_t(index) >= g_compiled.size()) rt::fatal_error(101, 0);
    CompiledBody body = g_compiled[size_t(index)];
    ContextValues cv(fn, stack::index_of(base()));
    uint32_t caught = stack::land(unwind_code::ERROR, [&] {
      body(context_node == context::global ? 0 : context_node);
    });
    if (caught) {
      stack::take_pending_code();
      if (caught != unwind_code::RETURN && caught != unwind_code::EXIT) throw_code(caught);
    }
    return;
  }
  Cell body = ex[0];
  // The short path of a function frame already on top (comparators, callbacks): run_body's
  // steps without its trace events and switches, which are off.
  if (fast_paths_on() && cell::type(&body) == T_BLOCK &&
      !(fn->header & (function::FLAG_TRACE | function::FLAG_NO_TRACE))) {
    stack::Frame* f = stack::top_frame();
    if (f && stack::frame_kind(f) == stack::kind::FUNCTION) {
      ContextValues cv(fn, stack::index_of(base()));
      f->header |= stack::fflag::BODY | stack::fflag::INLINE_BODY;
      try {
        eval_body_inline(&body);  // reads the body cell before anything allocates
      } catch (const Unwind& u) {
        if (u.code != unwind_code::RETURN && u.code != unwind_code::EXIT) rethrow();
        S.top = base() + 1;
      }
      stack::top_frame()->header &= ~(stack::fflag::BODY | stack::fflag::INLINE_BODY);
      return;
    }
  }
  gc::Root keep(&body);  // nodes may move while the body runs
  run_body(fn, &body, name);
}

AtBodyHead::AtBodyHead(const Cell* body) : depth_(g_saved_depth) {
  // PositionKeep's steps, then eval_body_in's position.
  if (depth_ >= SAVED_POSITIONS) [[unlikely]] stack::raise_overflow();
  g_saved_positions[depth_] = current_position;
  g_saved_depth = depth_ + 1;
  cell::store(&current_position, T_BLOCK, body->w1, body->w2, 0);
}

AtBodyHead::~AtBodyHead() {
  current_position = g_saved_positions[depth_];
  g_saved_depth = depth_;
}

Cell call_in_frame(const Cell* fn, const Cell* values, int32_t given, int32_t nargs,
                   int32_t rest, const Cell* name) {
  // The frame as stack::push_function_frame makes it, flagged interpreted.
  stack::Frame* f = stack::detail::push_record(
      name, (stack::kind::FUNCTION << stack::fflag::KIND_SHIFT) | stack::fflag::INTERPRETED);
  Node fctx = fn->w1;
  f->function_context = fctx;
  f->saved_values = fctx ? memory::head_cells(buf(fctx))->w2 : 0;
  Cell* result = S.base;
  for (int32_t i = 0; i < nargs; ++i) {
    if (i < given) push_cell(values + i);
    else cell::set_none(reserve());
  }
  function::push_defaults(rest);
  const Cell* ex = memory::head_cells(buf(fn->w3));
  Cell body = ex[function::extras::BODY];
  if (fast_paths_on() && fctx && cell::type(&body) == T_BLOCK &&
      !(cell::type(ex + 2) == T_INTEGER && cell::get_int(ex + 2) != 0) &&
      !(fn->header & (function::FLAG_TRACE | function::FLAG_NO_TRACE))) {
    // call_function_body's short path, with the context cell read once: its values point
    // at the frame for the body and are put back after it (by the record when it unwinds).
    Cell* fx = memory::head_cells(buf(fctx));
    uint64_t fx_epoch = epoch();
    fx->w2 = stack::index_of(base()) + 1;
    f->header |= stack::fflag::BODY | stack::fflag::INLINE_BODY;
    try {
      eval_body_inline(&body);
    } catch (const Unwind& u) {
      if (u.code != unwind_code::RETURN && u.code != unwind_code::EXIT) rethrow();
      S.top = base() + 1;
    }
    f = stack::top_frame();
    f->header &= ~(stack::fflag::BODY | stack::fflag::INLINE_BODY);
    if (fx_epoch != epoch()) fx = memory::head_cells(buf(f->function_context));
    fx->w2 = f->saved_values;
    f->function_context = 0;
  } else {
    call_function_body(fn, fctx, name, 0);
  }
  Cell answer = *result;
  stack::pop_frame();
  return answer;
}

[[gnu::hot]] bool call_in_kept_frame(KeptFrame& k, const Cell* fn, const Cell* values, int32_t nargs,
                        int32_t rest, const Cell* name, Cell* answer) {
  Node fctx = fn->w1;
  if (!fast_paths_on() || !fctx || (fn->header & (function::FLAG_TRACE | function::FLAG_NO_TRACE)))
    [[unlikely]] {
    close_kept_frame(k);
    return false;
  }
  if (k.epoch != epoch()) [[unlikely]] {
    k.ex = memory::head_cells(buf(fn->w3));
    k.fx = memory::head_cells(buf(fctx));
    k.epoch = epoch();
  }
  Cell body = k.ex[function::extras::BODY];
  if (cell::type(&body) != T_BLOCK ||
      (cell::type(k.ex + 2) == T_INTEGER && cell::get_int(k.ex + 2) != 0)) [[unlikely]] {
    close_kept_frame(k);
    return false;
  }
  stack::Frame* f = k.f;
  if (!f) {
    f = stack::detail::push_record(
        name, (stack::kind::FUNCTION << stack::fflag::KIND_SHIFT) | stack::fflag::INTERPRETED);
    f->function_context = fctx;
    f->saved_values = k.fx->w2;
    k.f = f;
    k.base = S.base;
  }
  Cell* at = k.base;
  if (nargs == 2 && at + 2 + rest < S.args_limit) [[likely]] {
    // The two values, then the locals' defaults, with one room test for the frame.
    Cell a = values[0], b = values[1];
    at[0] = a;
    at[1] = b;
    S.top = at + 2;
  } else {
    S.top = at;
    for (int32_t i = 0; i < nargs; ++i) {
      if (i < 2) push_cell(values + i);
      else cell::set_none(reserve());
    }
  }
  function::push_defaults(rest);
  // The context's values point at the frame from the first call until the record is popped.
  k.fx->w2 = stack::index_of(k.base) + 1;
  f->header |= stack::fflag::BODY | stack::fflag::INLINE_BODY;
  try {
    // The body by its plan when it has one, as call_plain_function runs it.
    SeriesBuffer* cb = code_buf(body.w2);
    uint32_t count = cell_units(cb);
    // A body its plan leaves to the evaluation from the start is not looked up again.
    plan::Plan* bp = body.w1 == 0 && count >= 2 && body.w2 != k.unplanned
                         ? plan::find(body.w2, fctx)
                         : nullptr;
    if (bp && bp->B[0].n == 0) [[unlikely]] k.unplanned = body.w2;
    if (bp && bp->B[0].n > 0 && bp->B[0].count == count && plan::ok(bp)) {
      // A body of one simple expression (`x/3 < y/3`) is computed in place as the plan's run
      // computes it: nothing there runs code or raises, so no position need be kept.
      const plan::Expr& e = bp->X[bp->T[bp->B[0].first]];
      if (e.simple && e.next == count && plan::run_simple(bp, e, true)) {
        *S.base = S.top[-1];
        S.top = S.base + 1;
      } else {
        plan::run_planned_body(bp, &body);
      }
    } else {
      eval_body_in(&body, cb);
    }
  } catch (const Unwind& u) {
    if (u.code != unwind_code::RETURN && u.code != unwind_code::EXIT) rethrow();
    S.top = base() + 1;
  }
  f->header &= ~(stack::fflag::BODY | stack::fflag::INLINE_BODY);
  *answer = *k.base;
  return true;
}

void close_kept_frame(KeptFrame& k) {
  if (!k.f) return;
  S.top = k.base;  // pop_frame's steps: the record restores the context's values
  stack::pop_frame();
  S.top = k.base;
  k.f = nullptr;
}

namespace {
KEL_FORCE_INLINE inline void run_body_in(const Cell* fn, const Cell* body, const Cell* name) {
  ContextValues cv(fn, stack::index_of(base()));
  stack::set_body_flag(true);
  std::optional<trace::BodySwitch> trace_switch;
  if (fn->header & (function::FLAG_TRACE | function::FLAG_NO_TRACE)) [[unlikely]]
    trace_switch.emplace(fn->header);
  KEL_TRACE(PROLOG, body->w2, trace::NO_POSITION, name, fn);
  if (cell::type(body) != T_BLOCK) {
    cell::set_none(base());
    S.top = base() + 1;
  } else {
    // In a function frame with fast paths on, the body runs in that frame as a plain
    // call's does (comparators, change handlers and callbacks come this way).
    stack::Frame* f = stack::top_frame();
    bool inline_body = !trace_switch && fast_paths_on() && f &&
                       stack::frame_kind(f) == stack::kind::FUNCTION;
    run_body_block(inline_body ? f : nullptr, body,
                   [&] { KEL_TRACE(EPILOG, body->w2, trace::NO_POSITION, name, fn); });
    if (inline_body) stack::top_frame()->header &= ~stack::fflag::INLINE_BODY;
  }
  KEL_TRACE(EPILOG, body->w2, trace::NO_POSITION, name, fn);
  stack::set_body_flag(false);
}

// The events read the function, body and name again after the body has run: an exit on
// its way has written over the stack cells above its target, and a collection moves the
// buffers they stand in. Copies kept where the collector sees them serve instead.
[[gnu::cold, gnu::noinline]] void run_body_traced(const Cell* fn, const Cell* body,
                                                  const Cell* name) {
  Cell kept[3] = {*fn, *body, name ? *name : Cell{T_NONE, 0, 0, 0}};
  gc::RootRange root(kept, kept + 3);
  run_body_in(&kept[0], &kept[1], name ? &kept[2] : nullptr);
}
}  // namespace

void run_body(const Cell* fn, const Cell* body, const Cell* name) {
  if (trace::active) [[unlikely]] run_body_traced(fn, body, name);
  else run_body_in(fn, body, name);
}

}  // namespace kel::interp
