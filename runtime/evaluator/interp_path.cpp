// Paths: eval_path in get, set or neither mode with its short paths, and path calls whose
// refinements run by a plan of the path.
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

// ---- Path calls with refinements ----

namespace {
// A path call `f/r1/r2 args` whose refinements are words of the callee's spec taking
// evaluated arguments: the refinements resolved once to the callee's refinement slots (a
// builtin's refs array, a function's or routine's frame cells) and the arguments it
// fetches, in the order the general call fetches them (the lead arguments, then each
// refinement's in the path's order). A plan is trusted while the path keeps the write
// stamp it was made at, no node was renamed, and the callee is the same; its argument
// cache never changes once built. Anything else (a refinement not found or given twice, a
// get-word or paren in the path, an argument taken unevaluated, more arguments or cells
// than a plan holds) is marked so the general call takes it and makes the same reports.
struct RefinedPlan {
  static constexpr uint32_t ARGS = 6, REFS = 4;
  Node path = 0;
  uint32_t from = 0;  // the path's first refinement item
  uint32_t stamp = 0;
  uint64_t renames = ~uint64_t(0);
  Node extras = 0;
  uint32_t callee_w1 = 0;
  uint32_t callee_type = 0;
  bool ok = false;
  uint8_t nargs = 0;      // arguments fetched, in order
  uint8_t ref_count = 0;  // builtins: their refinements (the refs array)
  uint8_t used = 0;       // refinements the path names
  uint8_t ref_at[REFS];    // each one's first argument (the count of arguments before it)
  uint8_t ref_slot[REFS];  // builtins: its slot in the refs array
  uint16_t ref_index[REFS];  // functions and routines: its cache cell, where its flag lies
  uint16_t arg_k[ARGS];    // each argument's cell in the argument cache, for error reports
  uint64_t types[ARGS];    // the types each argument takes
  // Functions and routines: the cells the first pass pushes after the lead arguments (a
  // false for each refinement, a none for each of their arguments), tail_cells of them, bit
  // i of tail_false set where cell i is a false; then `locals` local cells.
  int32_t tail_cells = 0;
  uint64_t tail_false = 0;
  int32_t locals = 0;
};
constexpr uint32_t REFINED_PLAN_BITS = 7;
RefinedPlan g_refined_plans[1u << REFINED_PLAN_BITS];
constexpr uint32_t NOT_REFINED = ~0u;

inline RefinedPlan& refined_plan_slot(Node path, uint32_t from) {
  return g_refined_plans[(path + from * 7u) & ((1u << REFINED_PLAN_BITS) - 1)];
}

KEL_FORCE_INLINE inline bool refined_plan_holds(const RefinedPlan& p, Node path,
                                                      uint32_t from, uint32_t stamp,
                                                      const Cell* callee) {
  return p.path == path && p.from == from && p.stamp == stamp && p.renames == M.renames &&
         p.extras == callee->w3 && p.callee_w1 == callee->w1 &&
         p.callee_type == cell::type(callee);
}

// Fills p for the path's items from `from` on (the path's buffer pb) called on callee.
// False when the argument cache is still to be built (the general call builds it; p is
// left as it was); otherwise p answers, ok or not. Allocates nothing.
[[gnu::noinline, gnu::cold]] bool make_refined_plan(RefinedPlan& p, Node path, uint32_t from,
                                                    SeriesBuffer* pb, const Cell* callee) {
  const Cell* ex = memory::head_cells(buf(callee->w3));
  if (cell::type(ex + 1) != T_BLOCK) return false;
  const Cell* cc = memory::head_cells(buf(ex[1].w2));
  uint32_t cn = cell_units(buf(ex[1].w2));
  uint32_t ct = cell::type(callee);
  bool builtin = ct == T_NATIVE || ct == T_ACTION;
  p.path = path;
  p.from = from;
  p.stamp = memory::stamp(pb);
  p.renames = M.renames;
  p.extras = callee->w3;
  p.callee_w1 = callee->w1;
  p.callee_type = ct;
  p.ok = false;
  p.nargs = 0;
  p.used = 0;
  p.ref_count = 0;
  p.locals = 0;
  p.tail_cells = 0;
  p.tail_false = 0;
  // An evaluated argument at cache cell k; false for any other kind.
  auto take = [&](uint32_t k) {
    const Cell* c = cc + k;
    if ((c->header & MODE_MASK) != 0 || p.nargs >= RefinedPlan::ARGS) return false;
    p.arg_k[p.nargs] = uint16_t(k);
    p.types[p.nargs] = type_mask(c);
    ++p.nargs;
    return true;
  };
  uint32_t k = 0;
  for (; k < cn && cell::type(cc + k) == T_TYPESET; ++k) {
    if ((cc[k].header & MODE_MASK) == MODE_RETURN) continue;
    if (!take(k)) return true;
  }
  int32_t refs = 0;
  if (builtin) {
    if (cn == 0 || cell::type(cc + cn - 1) != T_INTEGER) return true;
    refs = cell::get_int(cc + cn - 1);
    if (refs < 1 || refs > 64) return true;
    p.ref_count = uint8_t(refs);
  } else {
    // What the first pass pushes for the cells from the first refinement on.
    if (cn - k > 64) return true;
    for (uint32_t j = k; j < cn; ++j) {
      const Cell* c = cc + j;
      uint32_t t = cell::type(c);
      if (t == T_TYPESET) {
        if ((c->header & MODE_MASK) != MODE_RETURN) ++p.tail_cells;
      } else if (t == T_REFINEMENT) {
        p.tail_false |= uint64_t(1) << p.tail_cells++;
      } else if (t == T_INTEGER && j + 1 == cn) {
        p.locals = cell::get_int(c);
      } else {
        return true;
      }
    }
  }
  const Cell* items = memory::head_cells(pb);
  uint32_t n = cell_units(pb);
  uint64_t seen = 0;
  for (uint32_t i = from; i < n; ++i) {
    if (cell::type(items + i) != T_WORD || p.used >= RefinedPlan::REFS) return true;
    int32_t index = blk::find_spec_symbol(callee, int32_t(items[i].w2));
    if (index < 0 || uint32_t(index) >= cn || cell::type(cc + index) != T_REFINEMENT) return true;
    // A refinement's bit: its slot for builtins, its cell past the lead for the others.
    int32_t slot = builtin ? int32_t(cc[index].w3) - 1 : index - int32_t(k);
    if (slot < 0 || slot >= (builtin ? refs : 64) || (seen >> slot) & 1) return true;
    seen |= uint64_t(1) << slot;
    p.ref_slot[p.used] = uint8_t(builtin ? slot : 0);
    p.ref_index[p.used] = uint16_t(index);
    p.ref_at[p.used] = p.nargs;
    ++p.used;
    for (uint32_t a = uint32_t(index) + 1; a < cn; ++a) {
      const Cell* c = cc + a;
      if (cell::type(c) != T_TYPESET || (c->header & MODE_MASK) == MODE_RETURN) break;
      if (!take(a)) return true;
    }
  }
  // The general call computes two numbers under an operator's action in place.
  if (builtin && fast_op_of(ct, int32_t(callee->w1)) != OP_NONE) return true;
  p.ok = p.used > 0;
  return true;
}

// A plan's copy, read before any argument runs: a nested call can take the plan's slot.
struct RefinedArgs {
  uint32_t nargs, used, stamp;
  uint64_t types[RefinedPlan::ARGS];
  uint16_t arg_k[RefinedPlan::ARGS];
  uint8_t ref_at[RefinedPlan::REFS];
  KEL_FORCE_INLINE explicit RefinedArgs(const RefinedPlan& p)
      : nargs(p.nargs), used(p.used), stamp(p.stamp) {
    std::memcpy(types, p.types, sizeof types);
    std::memcpy(arg_k, p.arg_k, sizeof arg_k);
    std::memcpy(ref_at, p.ref_at, sizeof ref_at);
  }
};

// Fetches argument i of a plan at pos and checks its type, as the plain calls fetch theirs
// (`ran` is set when code may have run).
KEL_FORCE_INLINE inline uint32_t fetch_refined(const RefinedArgs& a, uint32_t i,
                                                     const Cell* callee, const stack::Frame* f,
                                                     const Node& code, SeriesBuffer*& cb,
                                                     uint64_t& cb_moves, uint32_t pos,
                                                     uint32_t end, bool& ran) {
  if (pos >= end) [[unlikely]] raise_no_arg_at(callee, a.arg_k[i], f);
  pos = push_quick_arg(code, cb, cb_moves, pos, end, ran);
  if (!takes_type_q(a.types[i], cell::type(S.top - 1))) [[unlikely]]
    raise_bad_type_at(callee, a.arg_k[i], f);
  return pos;
}

// The rest of a refined call whose path was written by its own arguments' evaluation: the
// general call reads the path item by item between the refinements' arguments, so from
// item on it is read as fetch_arguments reads it. path is a rooted copy; refs is the
// builtin's refs array (null for functions and routines, whose frame starts at frame_base).
// The path's items from item on, each a refinement (its arguments fetched), read as
// fetch_arguments reads them.
[[gnu::noinline, gnu::cold]] void take_path_items(CallState& s, const Cell* path, uint32_t item,
                                                  int32_t* refs, Cell* frame_base,
                                                  int32_t& fetched) {
  for (; item < blk::count(path->w2); ++item) {
    Cell it = blk::cells(path->w2)[item];
    gc::Root it_root(&it);
    uint32_t it_t = cell::type(&it);
    if (it_t != T_WORD && it_t != T_GET_WORD) error::raise(err::script::bad_refine, &it);
    bool used = true;
    if (it_t == T_GET_WORD) {
      Cell val = *slot_of(&it);
      used = logic::truth_of(&val, true, &it);
    }
    take_refinement(s, &it, used, path, refs, frame_base, fetched);
  }
}

[[gnu::noinline, gnu::cold]] uint32_t refined_call_rest(const Cell* callee, const Cell* path,
                                                        uint32_t item, int32_t* refs,
                                                        int32_t fetched, Cell* frame_base,
                                                        const stack::Frame* f,
                                                        const Node& code, uint32_t pos,
                                                        uint32_t end) {
  CallState s{callee, &code, pos, end, f, false, false, false, false};
  take_path_items(s, path, item, refs, frame_base, fetched);
  return s.pos;
}

// A builtin's path call `f/r1/r2 args` (the head word's value is slot, the path's buffer
// pb) by its plan, with the general call's frame, checks, order of evaluation and result:
// the position after it, or NOT_REFINED (nothing done) when the general call must take it.
// Callers test that nothing is traced and the path is neither set nor get.
[[gnu::noinline]] uint32_t refined_call(const Cell* path, const Cell* slot, SeriesBuffer* pb,
                                        const Node& code, uint32_t pos, uint32_t end,
                                        bool push) {
  if (!fast_paths_on() || (!push && S.top != S.base)) return NOT_REFINED;
  uint32_t head = path->w1;
  RefinedPlan& p = refined_plan_slot(path->w2, head + 1);
  if (!refined_plan_holds(p, path->w2, head + 1, memory::stamp(pb), slot)) [[unlikely]] {
    if (!make_refined_plan(p, path->w2, head + 1, pb, slot)) return NOT_REFINED;
  }
  if (!p.ok) return NOT_REFINED;
  RefinedArgs a(p);
  uint8_t ref_slot[RefinedPlan::REFS];
  std::memcpy(ref_slot, p.ref_slot, sizeof ref_slot);
  int32_t refs[64];
  for (uint32_t i = 0; i < p.ref_count; ++i) refs[i] = -1;
  // The path's copy, the head's value and the callee's copy below the frame, as the general
  // call keeps them (so the argument stack fills up at the same depth): the path's node
  // and the callee stay current there while arguments run.
  Cell* kept = S.top;
  if (kept + 3 >= S.args_limit) [[unlikely]] return NOT_REFINED;  // the general call raises
  kept[0] = *path;
  kept[1] = *slot;
  kept[2] = *slot;
  S.top = kept + 3;
  const Cell* callee = kept + 2;
  stack::Frame* f = stack::detail::push_record_unchecked(
      memory::head_cells(pb) + head,
      (stack::kind::NATIVE << stack::fflag::KIND_SHIFT) | stack::fflag::INTERPRETED);
  SeriesBuffer* cb = code_buf(code);
  uint64_t cb_moves = epoch();
  bool ran = false;  // code ran since the path was read last
  uint32_t i = 0;
  // The lead arguments, then each refinement's: the general call reads the path's item
  // before each refinement's arguments, so an argument that wrote the path is noticed there.
  for (uint32_t g = 0;; ++g) {
    uint32_t stop = g < a.used ? a.ref_at[g] : a.nargs;
    for (; i < stop; ++i) pos = fetch_refined(a, i, callee, f, code, cb, cb_moves, pos, end, ran);
    if (g == a.used) break;
    if (ran) {
      if (memory::stamp_of(kept->w2) != a.stamp) [[unlikely]] {
        pos = refined_call_rest(callee, kept, head + 1 + g, refs, int32_t(i), nullptr, f, code,
                                pos, end);
        break;
      }
      ran = false;
    }
    refs[ref_slot[g]] = a.ref_at[g];
  }
  int32_t id = int32_t(callee->w1);
  run_builtin(cell::type(callee), id, refs);
  stack::pop_frame();
  Cell r = kept[3];
  S.top = kept;
  if (push) push_cell(&r);
  else only_result(&r);
  return pos;
}

}  // namespace

namespace {
// The arguments of a function's or routine's path call whose plan p holds (the path's
// refinements from item `from` on), pushed above the record f opened at the stack top: the
// general fetch's frame cells, checks and order of evaluation, then the locals. path is a
// rooted copy. The position after them.
KEL_FORCE_INLINE inline uint32_t fetch_by_plan(const RefinedPlan& p, const Cell* callee,
                                               const Cell* path, uint32_t from,
                                               const Node& code, uint32_t pos, uint32_t end,
                                               const stack::Frame* f) {
  RefinedArgs a(p);
  uint16_t ref_index[RefinedPlan::REFS];
  std::memcpy(ref_index, p.ref_index, sizeof ref_index);
  int32_t tail_cells = p.tail_cells;
  uint64_t tail_false = p.tail_false;
  int32_t locals = p.locals;
  SeriesBuffer* cb = code_buf(code);
  uint64_t cb_moves = epoch();
  Cell* frame_base = base();
  bool ran = false;  // code ran since the path was read last
  uint32_t i = 0;
  for (; i < (a.used ? a.ref_at[0] : a.nargs); ++i)
    pos = fetch_refined(a, i, callee, f, code, cb, cb_moves, pos, end, ran);
  // The flags (false) and the refinements' argument cells (none) the first pass pushes.
  function::push_unused(tail_cells, tail_false);
  for (uint32_t g = 0; g < a.used; ++g) {
    if (ran) {
      if (memory::stamp_of(path->w2) != a.stamp) [[unlikely]] {
        pos = refined_call_rest(callee, path, from + g, nullptr, 0, frame_base, f, code, pos, end);
        break;
      }
      ran = false;
    }
    uint32_t index = ref_index[g];
    frame_base[index].w1 = 1;
    Cell* mark = S.top;
    uint32_t stop = g + 1 < a.used ? a.ref_at[g + 1] : a.nargs;
    for (uint32_t arg = 1; i < stop; ++i, ++arg) {
      pos = fetch_refined(a, i, callee, f, code, cb, cb_moves, pos, end, ran);
      frame_base[index + arg] = S.top[-1];
    }
    S.top = mark;
  }
  function::push_defaults(locals);
  return pos;
}
}  // namespace

// The arguments of a function's or routine's path call (fetch_arguments' part for a path
// whose refinements start at item `from`) by its plan: the same frame cells, checks and
// order of evaluation. False (nothing done) when the general fetch must take it.
[[gnu::noinline]] bool refined_fetch(CallState& s, const Cell* path, uint32_t from) {
  const Cell* callee = s.callee;
  SeriesBuffer* pb = code_buf(path->w2);
  RefinedPlan& p = refined_plan_slot(path->w2, from);
  if (!refined_plan_holds(p, path->w2, from, memory::stamp(pb), callee)) [[unlikely]] {
    if (!make_refined_plan(p, path->w2, from, pb, callee)) return false;
  }
  if (!p.ok) return false;
  s.pos = fetch_by_plan(p, callee, path, from, *s.code, s.pos, s.end, s.frame);
  return true;
}

namespace {

// A function's path call whose refinement plan p holds (the refinements from item `from`
// of path, a rooted copy): call_value's steps for it, the fetch by the plan. The callee's
// copy is on the stack top, as call_value pushes it, and the result takes its place. nm
// names the record; owner is the object a method is called in (null for none). A body
// that is compiled or traced, or a trace switched on by an argument, takes the general
// call's body step and events.
KEL_FORCE_INLINE inline uint32_t refined_function_steps(Cell* callee, const RefinedPlan& p,
                                                        const Cell* path, uint32_t from,
                                                        const Cell* nm, const Cell* owner,
                                                        const Node& code, uint32_t pos,
                                                        uint32_t end) {
  // The callee's entry gives the addresses of its context cell and extras while nothing
  // moved (its argument cache is built: the plan was made from it).
  const CalleeCacheEntry* known = &plain_entry(callee);
  stack::Frame* f = stack::detail::push_record(
      nm, (stack::kind::FUNCTION << stack::fflag::KIND_SHIFT) | stack::fflag::INTERPRETED);
  Node fctx = callee->w1;
  f->function_context = fctx;
  Cell* fx = fctx == known->fctx ? known->fctx_cell : fctx ? memory::head_cells(buf(fctx)) : nullptr;
  uint64_t fx_epoch = epoch();
  f->saved_values = fx ? fx->w2 : 0;
  pos = fetch_by_plan(p, callee, path, from, code, pos, end, f);
  known = &plain_entry(callee);  // again: an argument may have moved it or taken its slot
  Cell* ex = known->extras_cells;
  if (switches.trace_enabled || trace::active ||
      (callee->header & (function::FLAG_TRACE | function::FLAG_NO_TRACE)) ||
      (cell::type(ex + function::extras::CODE) == T_INTEGER &&
       cell::get_int(ex + function::extras::CODE) != 0)) [[unlikely]] {
    run_called_body(f, callee, owner, fx, fx_epoch);
    Cell traced_callee;
    if (switches.trace_enabled) [[unlikely]] traced_callee = *callee;
    stack::pop_frame();
    if (switches.trace_enabled) [[unlikely]] {
      // The record just popped still names the call.
      Cell n{T_WORD, f->word_context, f->symbol, context::NO_INDEX};
      trace::fire_call(trace_ev::RETURN, code, pos, &n, S.top - 1, &traced_callee);
    }
  } else {
    // An interpreted body, as the general call runs it untraced.
    Cell body = ex[function::extras::BODY];
    if (!fx || fx_epoch != epoch()) fx = memory::head_cells(buf(fctx_now(f)));
    fx->w2 = stack::index_of(base()) + 1;
    fx_epoch = epoch();
    f->header |= stack::fflag::BODY;
    if (cell::type(&body) != T_BLOCK) [[unlikely]] {
      cell::set_none(base());
      S.top = base() + 1;
    } else {
      run_body_block(f, &body, [] {});
    }
    if (switches.trace_enabled) [[unlikely]] body_event(trace_ev::EPILOG, f, callee);
    f->header &= ~(stack::fflag::BODY | stack::fflag::INLINE_BODY);
    Cell traced_callee;
    if (switches.trace_enabled) [[unlikely]] traced_callee = *callee;
    if (fx_epoch == epoch()) [[likely]] {
      // The context cell is where it was: restored here, so the pop needs no look-up.
      fx->w2 = f->saved_values;
      f->function_context = 0;
      pop_own_record(true);
    } else {
      stack::pop_frame();
    }
    if (switches.trace_enabled) [[unlikely]] {
      Cell n{T_WORD, f->word_context, f->symbol, context::NO_INDEX};
      trace::fire_call(trace_ev::RETURN, code, pos, &n, S.top - 1, &traced_callee);
    }
  }
  Cell r = top()[-1];
  S.top -= 1;
  top()[-1] = r;
  return pos;
}

// The plan of a function's path call with refinements from item `from`, when it holds for
// callee (the path's buffer pb); else null.
KEL_FORCE_INLINE inline const RefinedPlan* function_plan(const Cell* path, uint32_t from,
                                                         SeriesBuffer* pb, const Cell* callee) {
  const RefinedPlan& p = refined_plan_slot(path->w2, from);
  if (cell::type(callee) == T_FUNCTION && p.ok &&
      refined_plan_holds(p, path->w2, from, memory::stamp(pb), callee))
    return &p;
  return nullptr;
}

// A path call whose head word holds a function or routine (slot, the path's buffer pb) by
// the general path's steps for it (the path's copy and the head's value kept below the
// call), without the walk over the path's other items: call_value, whose fetch makes the
// refinements' plan.
[[gnu::noinline, gnu::cold]] uint32_t path_call_general(const Cell* path_in, SeriesBuffer* pb,
                                                        const Node& code, uint32_t pos,
                                                        uint32_t end, bool push) {
  Cell* path = push_cell(path_in);  // a stack cell: its node is kept current
  uint32_t remembered = stack::index_of(path);
  Cell hw = memory::head_cells(pb)[path->w1];
  Cell* current = push_cell(slot_of(&hw));
  pos = call_value(current, code, pos, end, true, path, path->w1 + 1, &hw, nullptr, 0, false);
  Cell r = *last_pushed();
  S.top = stack::at_index(remembered);
  deliver(&r, push, code, pos);
  return pos;
}

// The same for a function whose plan holds, by refined_function_steps with the same cells
// below the call; anything else by path_call_general.
[[gnu::noinline]] uint32_t path_function_call(const Cell* path_in, const Cell* slot,
                                              SeriesBuffer* pb, const Node& code, uint32_t pos,
                                              uint32_t end, bool push) {
  uint32_t from = path_in->w1 + 1;
  const RefinedPlan* p = function_plan(path_in, from, pb, slot);
  Cell* path = S.top;
  if (!p || path + 3 >= S.args_limit) [[unlikely]]  // the general steps raise the overflow
    return path_call_general(path_in, pb, code, pos, end, push);
  // The path's copy (its node kept current), the head's value, the callee's copy.
  path[0] = *path_in;
  path[1] = *slot;
  path[2] = *slot;
  S.top = path + 3;
  // The head word names the record (read before anything runs).
  pos = refined_function_steps(path + 2, *p, path, from, memory::head_cells(pb) + path->w1,
                               nullptr, code, pos, end);
  Cell r = path[2];
  S.top = path;
  deliver(&r, push, code, pos);
  return pos;
}

// refined_function_steps for a method (obj/word/refinement... args).
[[gnu::noinline]] uint32_t refined_method_call(Cell* callee, const RefinedPlan& p,
                                               const Cell* path, uint32_t from, const Cell* nm,
                                               const Cell* owner, const Node& code,
                                               uint32_t pos, uint32_t end) {
  return refined_function_steps(callee, p, path, from, nm, owner, code, pos, end);
}
// The field index an obj/word site found last, for the object it found it in: trusted
// while the path keeps its write stamp, nothing moved or was renamed (a word list only
// grows, and a node is given to another context only after a rename), and the word at the
// index still has the key's symbol. Kept only where the index is the one the object's own
// look-up gives (a key bound to another word of the object gives another).
struct MethodSite {
  Node path = 0;
  uint32_t head = 0;
  uint32_t stamp = 0;
  Node ctx = 0;
  uint64_t moves = ~uint64_t(0);
  uint64_t renames = ~uint64_t(0);
  const Cell* word = nullptr;  // the context's word at index
  int32_t index = -1;
};
constexpr uint32_t METHOD_SITE_BITS = 6;
MethodSite g_method_sites[1u << METHOD_SITE_BITS];

inline MethodSite& method_site_slot(Node path, uint32_t head) {
  return g_method_sites[(path + head * 7u) & ((1u << METHOD_SITE_BITS) - 1)];
}

// The index of the field the path's key names in ctx, when the site's look-up holds; else -1.
KEL_FORCE_INLINE inline int32_t method_site_index(const Cell* path, SeriesBuffer* pb,
                                                        const Cell* key, Node ctx) {
  const MethodSite& m = method_site_slot(path->w2, path->w1);
  if (m.path == path->w2 && m.head == path->w1 && m.ctx == ctx && m.moves == M.moves &&
      m.renames == M.renames && m.stamp == memory::stamp(pb) && m.word->w2 == key->w2)
    return m.index;
  return -1;
}

// The rest of a method call with a plain function (its arguments all evaluated, no
// refinement) and a path that ends at its key: call_value's own steps for such a callee,
// with the fetch read off the callee's entry. The callee is at the stack's top (pushed as
// call_value pushes its copy); known is its general entry, valid now. Items added to the
// path by the arguments are taken as the general fetch takes them.
[[gnu::noinline]] uint32_t method_call_plain(Cell* callee, const CalleeCacheEntry& known,
                                             const Node& code, uint32_t pos, uint32_t end,
                                             const Cell* path, uint32_t path_index,
                                             const Cell* nm, const Cell* owner) {
  CallState s{callee, &code, pos, end, nullptr, false, false, false, false};
  auto [f, fx, fx_epoch] = push_function_record(nm, callee);
  s.frame = f;
  {
    // The general fetch's first pass (every argument evaluated), its second over the items
    // the path may have gained, its event and the locals.
    Node cache = known.cache;
    Cell* cache_cells = known.cells;
    uint32_t cache_n = known.count;
    uint64_t cache_epoch = known.epoch;
    int32_t locals = known.locals;  // read now: fetching can take the slot
    for (uint32_t k = 0; k < cache_n; ++k) {
      const Cell* c = cache_cells + k;
      if (cell::type(c) != T_TYPESET) break;
      if ((c->header & MODE_MASK) == MODE_RETURN) continue;
      if (s.pos >= s.end) fetch_argument(s, 0, callee, k);  // raises no-arg
      s.pos = eval_quick(code, s.pos, s.end, false, true);
      if (cache_epoch != epoch()) [[unlikely]] {
        cache_cells = memory::head_cells(buf(cache));
        cache_epoch = epoch();
        c = cache_cells + k;
      }
      check_type(s, c, last_pushed(), k);
    }
    if (path_index < blk::count(path->w2)) [[unlikely]] {
      int32_t fetched = 0;  // the function has no refinement: the first item is refused
      take_path_items(s, path, path_index, nullptr, base(), fetched);
    }
    if (switches.trace_enabled) [[unlikely]] call_event(s);
    function::push_defaults(locals);
  }
  run_called_body(f, callee, owner, fx, fx_epoch);
  Cell traced_callee;
  if (switches.trace_enabled) [[unlikely]] traced_callee = *callee;
  stack::pop_frame();
  if (switches.trace_enabled) [[unlikely]] {
    // The record just popped still names the call.
    Cell n{T_WORD, s.frame->word_context, s.frame->symbol, context::NO_INDEX};
    trace::fire_call(trace_ev::RETURN, code, s.pos, &n, S.top - 1, &traced_callee);
  }
  // The result takes the place of the kept callee copy.
  Cell r = top()[-1];
  S.top -= 1;
  top()[-1] = r;
  return s.pos;
}

// obj/word args where the field holds a function: the general steps' cells and call (the
// path's copy, the object, the owner, the head word, the key bound to the field, the taken
// container, the field's value twice), without the step machinery and the object's path
// action, whose look-up for such a field allocates nothing and raises nothing. NOT_REFINED
// (nothing done) for anything else: a field it lacks or without a value cell (the action
// extends the values), a value that is no function, too little room for the cells (the
// steps then raise where they push). known_index: the field's index when the site's
// look-up held, else -1.
constexpr uint32_t METHOD_CELLS = 8;  // pushed below the call by the steps
[[gnu::noinline]] uint32_t path_method_call(const Cell* path_in, const Cell* obj, SeriesBuffer* pb,
                                            const Node& code, uint32_t pos, uint32_t end,
                                            bool push, int32_t known_index) {
  const Cell* pc = memory::head_cells(pb) + path_in->w1;
  const Cell* key = pc + 1;
  Node ctx = obj->w1;
  int32_t words = context::word_count(ctx);
  int32_t i = known_index;
  if (i < 0) {
    if (key->w1 == ctx && int32_t(key->w3) >= 0 && int32_t(key->w3) < words) i = int32_t(key->w3);
    else i = context::find_symbol(ctx, int32_t(key->w2), true);
    if (i >= 0 && context::word_at(ctx, i)->w2 == key->w2 &&
        i == context::find_symbol(ctx, int32_t(key->w2), true)) {
      MethodSite& m = method_site_slot(path_in->w2, path_in->w1);
      m = MethodSite{path_in->w2, path_in->w1, memory::stamp(pb), ctx, M.moves, M.renames,
                     context::word_at(ctx, i), i};
    }
  }
  Node vn = context::values_node(ctx);
  if (i < 0 || !vn || S.top + METHOD_CELLS + 1 >= S.args_limit) return NOT_REFINED;
  SeriesBuffer* vb = buf(vn);
  if (int32_t(cell_units(vb)) < words) return NOT_REFINED;
  const Cell* fn = memory::head_cells(vb) + i;
  if (!function_type_q(cell::type(fn))) return NOT_REFINED;
  Cell* path = S.top;
  *path = *path_in;  // a stack cell: its node is kept current
  uint32_t remembered = stack::index_of(path);
  Cell hw = *pc;
  Cell* current = path + 1;
  *current = *obj;
  Cell* owner = path + 2;
  *owner = Cell{T_NONE, 0, 0, 0};
  if (hw.w1 && hw.w1 != context::global && context::has_self_q(hw.w1)) {
    Cell* self = context::self_cell(hw.w1);
    if (cell::type(self) != T_OBJECT) *owner = *self;
  }
  path[3] = hw;  // the previous element
  Cell* el = path + 4;
  *el = *key;
  el->w1 = ctx;
  el->w3 = uint32_t(i);
  path[5] = *current;  // the container the value was taken from
  path[6] = *fn;
  path[7] = *fn;
  S.top = path + METHOD_CELLS;
  uint32_t after = path_in->w1 + 2;
  // A function taking evaluated arguments alone, called by a path that ends at its key:
  // nothing for the refinements' steps to do (call_value pushes the same copy).
  const CalleeCacheEntry& known = general_slot(fn->w3);
  if (cell::type(fn) == T_FUNCTION && after == cell_units(pb) && known.extras == fn->w3 &&
      known.epoch == epoch() && known.plain >= 0) {
    Cell* callee = push_cell(path + 7);
    pos = method_call_plain(callee, known, code, pos, end, path, after, el, current);
  } else if (const RefinedPlan* p = function_plan(path, after, pb, fn)) {
    Cell* callee = push_cell(path + 7);
    pos = refined_method_call(callee, *p, path, after, el, current, code, pos, end);
  } else {
    pos = call_value(path + 7, code, pos, end, true, path, after, el, current, 0, false);
  }
  *current = *last_pushed();
  Cell value = *current;
  S.top = stack::at_index(remembered);
  deliver(&value, push, code, pos);
  return pos;
}
}  // namespace

// ---- Paths ----

namespace {
inline bool word_key_q(uint32_t t) { return t == T_WORD || t == T_GET_WORD; }

// map/key and map/:word, read or set, with a string! or word key: the map's own look-up
// without the step machinery (which keeps nothing a map step needs). m is the head word's
// value (a map!), pb the path's buffer. False, with nothing done, for anything else: another
// shape or key, or a function read (called by the steps).
KEL_FORCE_INLINE inline bool map_path_quick(const Cell* path, const Cell* m,
                                                  SeriesBuffer* pb, bool set, bool get,
                                                  Cell* out) {
  const Cell* key = memory::head_cells(pb) + path->w1 + 1;
  if (path->w1 + 2 != cell_units(pb)) return false;
  if (cell::type(key) == T_GET_WORD) {
    key = quick_slot(key);
    if (!key) return false;
  } else if (cell::type(key) != T_WORD) {
    return false;
  }
  if (!set) return map::path_read(m, key, out) && (get || !function_type_q(cell::type(out)));
  Cell culprit = *path;
  if (!map::path_write(m, key, base(), &culprit)) return false;
  *out = *base();
  return true;
}

uint32_t eval_path_steps(const Cell* path_in, const Node& code, uint32_t pos, uint32_t end,
                         bool set, bool get, bool push, uint32_t option);

// After a paren element ran: its code may have given the current value's holder another
// value, so the current value is read again from where it lives, the head word's slot for
// the first element, else the previous step's container at its element. A holder left
// without a value fails as a fresh walk of the path would. Calls nothing, fires no event.
[[gnu::noinline, gnu::cold]] void refind_current(Cell* current, const Cell* hw, Cell* path,
                                                 const Cell* taken, const Cell* previous,
                                                 int32_t index, bool set, bool get,
                                                 uint32_t option) {
  if (index == 0) {
    Cell v = *slot_of(hw);
    uint32_t t = cell::type(&v);
    if (t == T_UNSET) error::raise(err::script::unset_path, path, hw);
    if (function_type_q(t)) {
      if (set) error::raise(err::script::invalid_path_set, path);
      if (get) error::raise(err::script::invalid_path_get, path);
    }
    *current = v;
    return;
  }
  uint32_t ct = cell::type(taken);
  datatype::SlotFn<datatype::action::EVAL_PATH> fn =
      ct < datatype::TABLE_TYPES ? datatype::slot<datatype::action::EVAL_PATH>(ct) : nullptr;
  if (!fn) return;  // the previous step went through it: not reached
  Cell* top = S.top;
  // Copies: a step may write its container and element cells.
  Cell* parent = push_cell(taken);
  Cell* key = push_cell(previous);
  Cell* none = reserve();
  *none = Cell{T_NONE, 0, 0, 0};
  Cell* r = fn(parent, key, nullptr, path, none, none, index - 1, false, option != 0, false,
               false);
  *current = *r;
  S.top = top;
}
}  // namespace

namespace {
// The fields named by the path's word keys from k on, each read from the object the one
// before gave (value holds it, and gets the last); false when a key is no word, a value
// before the last no object, or a read fails. Out of line: most paths have one key.
[[gnu::noinline]] bool read_object_fields(SeriesBuffer* pb, uint32_t k, Cell* value) {
  for (uint32_t n = cell_units(pb); k < n; ++k) {
    const Cell* key = memory::head_cells(pb) + k;
    Cell from = *value;
    if (cell::type(&from) != T_OBJECT || cell::type(key) != T_WORD ||
        !object::path_read(&from, key, value))
      return false;
  }
  return true;
}
}  // namespace

uint32_t eval_path(const Cell* path_in, const Node& code, uint32_t pos, uint32_t end, bool set,
                   bool get, bool push, uint32_t option) {
  // word/integer read from a block: the block's pick without the step machinery; a call
  // word/refinement... by its plan; anything else (a function picked this way is called)
  // takes the general steps. A map head with a word or string key, read or set, takes the
  // map's own look-up.
  if (!switches.trace_enabled) {
    SeriesBuffer* pb = code_buf(path_in->w2);
    const Cell* pc = memory::head_cells(pb) + path_in->w1;
    if (path_in->w1 + 2 <= cell_units(pb) && cell::type(pc) == T_WORD) {
      if (!set && cell::type(pc + 1) == T_INTEGER) {
        Cell value;
        if (quick_path_pick(path_in, &value)) {
          deliver(&value, push, code, pos);
          return pos;
        }
      } else if (const Cell* slot = word_key_q(cell::type(pc + 1)) ? quick_slot(pc) : nullptr) {
        // (a key of another kind, x/(i) or b/1: v, leaves without looking the head up)
        uint32_t t = cell::type(slot);
        if (t == T_MAP) {
          Cell value;
          if (option == 0 && fast_paths_on() &&
              map_path_quick(path_in, slot, pb, set, get, &value)) {
            deliver(&value, push, code, pos);
            return pos;
          }
        } else if (!set && !get && cell::type(pc + 1) == T_WORD) {
          if (t == T_OBJECT) {
            // obj/word/word... read: each field straight from its object's values, while
            // every key is a word and every value before the last an object. Anything else
            // (a function, an unset field, another key) goes through the steps from the head:
            // nothing was consumed, and a plain read allocates nothing, so pb stays good.
            if (option == 0 && fast_paths_on() &&
                datatype::slot<datatype::action::EVAL_PATH>(T_OBJECT) == &object::eval_path) {
              // A site whose look-up holds goes straight to the call when its field holds
              // a function (the read would fail there and look the key up again); nothing
              // is done otherwise.
              int32_t known = method_site_index(path_in, pb, pc + 1, slot->w1);
              if (known >= 0) {
                uint32_t after = path_method_call(path_in, slot, pb, code, pos, end, push, known);
                if (after != NOT_REFINED) return after;
              }
              Cell value;
              uint32_t k = path_in->w1 + 2;
              if (object::path_read(slot, pc + 1, &value) &&
                  (k == cell_units(pb) || read_object_fields(pb, k, &value))) {
                deliver(&value, push, code, pos);
                return pos;
              }
              uint32_t after = path_method_call(path_in, slot, pb, code, pos, end, push, -1);
              if (after != NOT_REFINED) return after;
            }
          } else if (t == T_NATIVE || t == T_ACTION) {
            uint32_t after = refined_call(path_in, slot, pb, code, pos, end, push);
            if (after != NOT_REFINED) return after;
          } else if ((t == T_FUNCTION || t == T_ROUTINE) && fast_paths_on()) {
            return path_function_call(path_in, slot, pb, code, pos, end, push);
          }
        } else if (set && !get && t == T_OBJECT && cell::type(pc + 1) == T_WORD) {
          // obj/word: value: the field set in place, its change fired, without the steps'
          // stack of containers (an object is never written back). The value is the frame's.
          if (option == 0 && path_in->w1 + 2 == cell_units(pb) && fast_paths_on() &&
              datatype::slot<datatype::action::EVAL_PATH>(T_OBJECT) == &object::eval_path &&
              object::path_write(slot, pc + 1, base())) {
            Cell value = *base();
            deliver(&value, push, code, pos);
            return pos;
          }
        }
      }
    }
  }
  return eval_path_steps(path_in, code, pos, end, set, get, push, option);
}

namespace {
[[gnu::noinline]] uint32_t eval_path_steps(const Cell* path_in, const Node& code, uint32_t pos,
                                           uint32_t end, bool set, bool get, bool push,
                                           uint32_t option) {
  Cell* path = push_cell(path_in);  // a stack cell: its node is kept current
  uint32_t n = blk::count(path->w2);
  uint32_t head = path->w1 > n ? n : path->w1;
  if (head >= n) error::raise(err::script::empty_path);
  Cell hw = blk::cells(path->w2)[head];
  gc::Root hw_root(&hw);
  if (cell::type(&hw) != T_WORD) error::raise(err::script::word_first, path);
  uint32_t remembered = stack::index_of(path);  // the path copy stays below everything
  if (switches.trace_enabled) [[unlikely]]
    trace::fire_in(trace_ev::ENTER, path, head, nullptr, nullptr);
  Cell* current = push_cell(slot_of(&hw));
  if (function_type_q(cell::type(current))) {
    if (set) error::raise(err::script::invalid_path_set, path);
    if (get) error::raise(err::script::invalid_path_get, path);
    pos = call_value(current, code, pos, end, true, path, head + 1, &hw, nullptr, 0, false);
    if (switches.trace_enabled) [[unlikely]]
      trace::fire_in(trace_ev::EXIT, path, blk::count(path->w2), nullptr, last_pushed());
    Cell r = *last_pushed();
    S.top = stack::at_index(remembered);
    deliver(&r, push, code, pos);
    return pos;
  }
  if (cell::type(current) == T_UNSET) error::raise(err::script::unset_path, path, &hw);
  if (switches.trace_enabled) [[unlikely]]
    trace::fire_in(trace_ev::PUSH, path, head, nullptr, current);
  // The owner and the previous element live on the stack beside the current value.
  Cell* owner = reserve();
  *owner = Cell{T_NONE, 0, 0, 0};
  // The first element's owner: the head word's context's own value, unless that context
  // is the global one or belongs to an object.
  if (hw.w1 && hw.w1 != context::global && context::has_self_q(hw.w1)) {
    Cell* self = context::self_cell(hw.w1);
    if (cell::type(self) != T_OBJECT) *owner = *self;
  }
  Cell* previous = push_cell(&hw);
  Cell* el = reserve();
  *el = Cell{T_NONE, 0, 0, 0};
  // The container the previous step took its value from, for a paren to read it again.
  Cell* taken = reserve();
  *taken = Cell{T_NONE, 0, 0, 0};
  // A set path keeps each step's container and element for the write-back.
  uint32_t steps = set ? n - head - 1 : 0;
  Cell* chain = S.top;
  for (uint32_t k = 0; k < steps * path_set::CELLS_PER_STEP; ++k) *reserve() = Cell{T_NONE, 0, 0, 0};
  Cell* work = S.top;
  int32_t index = 0;
  for (uint32_t i = head + 1; i < blk::count(path->w2); ++i, ++index) {
    *el = blk::cells(path->w2)[i];
    if (switches.trace_enabled) [[unlikely]] trace::fire_in(trace_ev::FETCH, path, i, nullptr, el);
    if (cell::type(el) == T_GET_WORD) {
      *el = *slot_of(el);
    } else if (cell::type(el) == T_PAREN) {
      stack::push_interp_native_frame(&words.anon);
      eval_block(el, true);
      stack::pop_frame();
      *el = *last_pushed();
      S.top = work;
      refind_current(current, &hw, path, taken, previous, index, set, get, option);
    }
    if (switches.trace_enabled) [[unlikely]] trace::fire_in(trace_ev::PUSH, path, i, nullptr, el);
    if (cell::type(el) == T_UNSET) error::raise(err::script::invalid_path, path, el);
    bool last = i + 1 >= blk::count(path->w2);
    Cell* new_value = (set && last) ? base() : nullptr;
    uint32_t ct = cell::type(current);
    datatype::SlotFn<datatype::action::EVAL_PATH> fn =
        ct < datatype::TABLE_TYPES ? datatype::slot<datatype::action::EVAL_PATH>(ct) : nullptr;
    if (!fn) {
      Cell dt{T_DATATYPE, ct, 0, 0};
      Cell* cut = reserve();
      *cut = Cell{T_NONE, 0, 0, 0};
      blk::copy(cut, path, false);
      SeriesBuffer* cb = memory::node_buffer(cut->w2);
      uint32_t keep = uint32_t(index) + 1;
      if (cell_units(cb) > keep) cb->tail = cb->head + keep * 16;
      error::raise(err::script::bad_path_type, path, &dt, cut);
    }
    if (uint32_t(index) < steps) {
      chain[index * path_set::CELLS_PER_STEP] = *current;
      chain[index * path_set::CELLS_PER_STEP + 1] = *el;
    }
    // The step may write the current value's cell (a series it picks from, a value held in
    // a cell it sets): taken keeps the container as it was, owner gets it as the step left it.
    *taken = *current;
    Cell* r = fn(current, el, new_value, path, owner, previous, index, false, option != 0, last,
                 false);
    Cell* result = push_cell(r);
    if (!get && !set && function_type_q(cell::type(result))) {
      pos = call_value(result, code, pos, end, true, path, i + 1, el, current, 0, false);
      *current = *last_pushed();
      break;
    }
    *owner = *current;
    *current = *result;
    *previous = *el;
    S.top = work;
  }
  // A path the tracer cut short was set at its new last key: the steps taken are written back.
  if (set && uint32_t(index) <= steps) path_set::write_back(&hw, path, chain, uint32_t(index), owner, base());
  if (switches.trace_enabled) [[unlikely]]
    trace::fire_in(trace_ev::EXIT, path, blk::count(path->w2), nullptr, nullptr);
  Cell value = *current;
  S.top = stack::at_index(remembered);
  deliver(&value, push, code, pos);
  return pos;
}
}  // namespace

}  // namespace kel::interp
