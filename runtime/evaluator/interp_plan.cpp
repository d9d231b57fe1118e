// The planned paths: body plans run, with the plain and planned calls of functions, builtins,
// conditionals, foreach and assignments that they share (one template for both of each).
#include "runtime/evaluator/interp_plan.h"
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

// One translation unit on purpose: the planned calls and the plan runs inline into each other
// (a planned call runs its callee's body through run_planned_body_inline and run_block, a
// conditional its chosen branch through run_branch_planned), and each plain call shares its
// template with the planned one. Split apart, each of those steps of a recursion (fib, the
// tree walk) becomes a call.
namespace kel::interp {

namespace {
// The callee's copy kept in the saved cells only once code may run: until then the slot the
// caller checked still holds it. The depth is put back on every exit after it was read.
// LAZY reads it when the copy is kept: read at the opening, the plain call's cell address
// was computed there and spilled in every call, though most calls keep nothing. The
// conditional reads it at the opening, where that costs less than the test at the exit.
template <bool LAZY>
struct LateKeep {
  static constexpr uint32_t NONE = ~0u;
  uint32_t depth = LAZY ? NONE : g_saved_depth;
  const Cell* hold(const Cell* value) {  // nothing was kept since the opening
    uint32_t d = LAZY ? g_saved_depth : depth;
    if (d >= SAVED_POSITIONS) [[unlikely]] stack::raise_overflow();
    Cell* cell = &g_saved_positions[d];
    *cell = *value;
    g_saved_depth = d + 1;
    if (LAZY) depth = d;
    return cell;
  }
  ~LateKeep() {
    if (!LAZY || depth != NONE) g_saved_depth = depth;
  }
};
// The reports read the callee after allocating: it is kept first.
[[noreturn, gnu::cold, gnu::noinline]] void raise_kept_no_arg(const Cell* callee, int32_t k,
                                                              const stack::Frame* f) {
  CalleeKeep keep(callee);
  raise_plain_no_arg(keep.cell, k, f);
}
[[noreturn, gnu::cold, gnu::noinline]] void raise_kept_bad_type(const Cell* callee, int32_t k,
                                                                const stack::Frame* f) {
  CalleeKeep keep(callee);
  raise_plain_bad_type(keep.cell, k, f);
}

// The opening of a builtin's frame, shared by call_plain_builtin and call_conditional: the
// types each argument takes, read now (nested calls can take the entry's slot; the argument
// cache they come from never changes), the callee's copy kept in the saved cells (the guard
// lives as long as this object, in the caller's scope), and the native's record pushed.
struct BuiltinFrame {
  uint64_t types[CalleeCacheEntry::PLAIN_TYPES];
  CalleeKeep keep;
  stack::Frame* f;
  Cell* frame_base;
  KEL_FORCE_INLINE BuiltinFrame(const Cell* slot, const CalleeCacheEntry& known,
                                      const Cell* word)
      : keep(slot) {
    std::memcpy(types, known.types, sizeof types);
    f = stack::detail::push_record_unchecked(
        word, (stack::kind::NATIVE << stack::fflag::KIND_SHIFT) | stack::fflag::INTERPRETED);
    frame_base = S.base;
  }
};

// Fetches plain argument k at pos and checks it against the types it takes.
KEL_FORCE_INLINE inline uint32_t fetch_plain(const Cell* callee, int32_t k, uint64_t types,
                                                   const Node& code, SeriesBuffer*& cb,
                                                   uint64_t& cb_moves, uint32_t pos,
                                                   uint32_t end, const stack::Frame* f) {
  if (pos >= end) [[unlikely]] raise_plain_no_arg(callee, k, f);
  bool ran = false;
  pos = push_quick_arg(code, cb, cb_moves, pos, end, ran);
  if (!takes_type_q(types, cell::type(S.top - 1))) [[unlikely]] raise_plain_bad_type(callee, k, f);
  return pos;
}

// Fetches argument k taken as written ('word) at pos, as fetch_argument takes it (a paren
// evaluated, a get-word's value, a get-path's pick, anything else as it stands; unset past
// the end when the argument takes it), and checks it against the types it takes.
[[gnu::noinline]] uint32_t fetch_quoted(const Cell* callee, int32_t k, uint64_t types,
                                        const Node& code, uint32_t pos, uint32_t end,
                                        const stack::Frame* f) {
  if (pos >= end) {
    if (!takes_type_q(types, T_UNSET)) raise_plain_no_arg(callee, k, f);
    cell::set_unset(reserve());
  } else {
    SeriesBuffer* cb = code_buf(code);
    if (pos >= cell_units(cb)) error::raise(err::script::past_end);  // an argument cut it short
    Cell v = memory::head_cells(cb)[pos];  // used only before anything allocates
    push_as_written(v, code, pos, end);
    ++pos;
  }
  if (!takes_type_q(types, cell::type(S.top - 1))) [[unlikely]] raise_plain_bad_type(callee, k, f);
  return pos;
}
}  // namespace

[[gnu::noinline]] void eval_body_out(const Cell* body, SeriesBuffer* cb) { eval_body_in(body, cb); }

namespace plan {
Slot g_slots[1u << SLOT_BITS];

[[gnu::noinline]] bool follow_ok(Plan* p, const Expr& e) { return follow_ok_inline(p, e); }
bool run_simple_pick(Plan* p, const Expr& e, bool push) { return run_simple_as<false>(p, e, push); }

namespace {
// Callers run it only while the plan is good and the short paths are on (checked again
// after anything that may have run code).
uint32_t run_expr(Plan* p, const Expr& e, const Node& code, uint32_t end, bool no_infix,
                  bool push);
uint32_t generic_expr(const Node& code, uint32_t pos, uint32_t end, bool no_infix, bool push);
uint32_t run_lone_call(Plan* p, const Expr& e, const Node& code, uint32_t end, bool push);
uint32_t run_pair(Plan* p, const Expr& e, const Node& code, uint32_t end, bool push);
// An argument at pos: the plan's expression a when it starts there (and, after the first,
// while the plan is still good).
KEL_FORCE_INLINE inline uint32_t run_arg(Plan* p, const Expr& a, const Node& code,
                                               uint32_t pos, uint32_t end, bool first) {
  if (pos == a.pos && (first || ok(p))) [[likely]] {
    if (a.simple && run_simple_quick(p, a, true)) return a.next;
    if (a.lone_call) return run_lone_call(p, a, code, end, true);
    if (a.pair) return run_pair(p, a, code, end, true);
    return run_expr(p, a, code, end, false, true);
  }
  return generic_expr(code, pos, end, false, true);
}
// A planned call's arguments k to plain - 1 (of e, the call), each run at pos (the first
// as run_arg runs it when first) and checked against the types it takes. KEEP: the reports
// keep the callee's copy first.
template <bool KEEP>
KEL_FORCE_INLINE inline uint32_t run_args(Plan* p, const Expr* e, const Cell* callee,
                                                const uint64_t* types, int32_t k, int32_t plain,
                                                const Node& code, uint32_t pos, uint32_t end,
                                                const stack::Frame* f, bool first) {
  for (; k < plain; ++k, first = false) {
    if (pos >= end) [[unlikely]] {
      if (KEEP) raise_kept_no_arg(callee, k, f);
      raise_plain_no_arg(callee, k, f);
    }
    pos = run_arg(p, p->X[e->args + uint32_t(k)], code, pos, end, first);
    if (!takes_type_q(types[k], cell::type(S.top - 1))) [[unlikely]] {
      if (KEEP) raise_kept_bad_type(callee, k, f);
      raise_plain_bad_type(callee, k, f);
    }
  }
  return pos;
}
// A planned call's arguments from k on (k: the first one that may run code); callee is kept.
[[gnu::noinline]] uint32_t run_args_rest(Plan* p, const Expr* e, const Cell* callee,
                                         const uint64_t* types, int32_t k, int32_t plain,
                                         const Node& code, uint32_t pos, uint32_t end,
                                         const stack::Frame* f) {
  return run_args<true>(p, e, callee, types, k, plain, code, pos, end, f, true);
}
KEL_FORCE_INLINE inline void run_branch_planned(Plan* p, const Cell* chosen, uint32_t block);

// The body plan a planned foreach call hands to the native (take_loop_plan).
LoopPlan g_loop_plan;

void run_planned_body_inline(Plan* p, const Cell* body, bool held);
template <bool TESTED>
void run_cond_body(Plan* p, const Cell* body);
}  // namespace
}  // namespace plan

namespace {
// either, if and unless called through a word: call_plain_builtin's steps with the native's
// own run here, the chosen branch in this frame (flagged as stack::mark_branch_frame
// flags it). Branches that are literal blocks (no operator after them) are taken from the
// code as they stand, without pushing them: the branch's run overwrites the frame's cells
// anyway. Only either's condition may not be unset.
// PLANNED: the condition and branches come from the plan p's expression e (the branches
// while the plan is still good after the condition ran).
// Literal branches (v on, the types taking blocks) with a word after them that holds no op!
// now, which would take the last one as its left operand (as eval_quick's infix loop tells
// it). Out of line: the conditional's own steps keep their registers.
[[gnu::noinline]] bool blocks_before_plain_word(const Cell* v, uint32_t after, uint32_t limit,
                                                const uint64_t* types, int32_t plain) {
  if (after >= limit || cell::type(v) != T_BLOCK || !takes_type_q(types[1], T_BLOCK)) return false;
  if (plain == 3 && (cell::type(v + 1) != T_BLOCK || !takes_type_q(types[2], T_BLOCK))) return false;
  const Cell* w = v + plain - 1;
  if (cell::type(w) != T_WORD) return false;
  const Cell* op = quick_slot(w);
  return !op || cell::type(op) != T_OP;
}


// The entry known of a datatype predicate's routine still answers as fn did when it was
// found: same routine, spec and logic! result, and no argument check due (slot what its
// word holds).
KEL_FORCE_INLINE inline bool type_test_entry_q(const CalleeCacheEntry& known,
                                                     const Cell* slot, routine::Fn fn) {
  return known.routine_fn == fn && known.routine_spec == slot->w2 &&
         known.routine_result == T_LOGIC &&
         ((slot->header & routine::FLAG) || (known.routine_any && routine_blocks_same_q(known)));
}

constexpr uint64_t plain_value_mask() {
  uint64_t m = 0;
  for (uint32_t t = 0; t < 64; ++t)
    if (k_plain_value[t]) m |= uint64_t(1) << t;
  return m;
}

// The routine of a planned type test a, slot what its word holds (the value the plan read):
// call_type_test's checks of its entry, kept in a while no block is written.
[[gnu::noinline]] bool type_test_checked(const plan::Expr& a, const Cell* slot) {
  const CalleeCacheEntry& known = callee_slot(slot->w3);
  if (known.extras != slot->w3 || known.epoch != epoch() || known.plain_kind != a.conditional ||
      !type_test_entry_q(known, slot, a.test_fn))
    return false;
  a.test_takes = known.types[0] & plain_value_mask();
  a.test_clock = M.stamp_clock;
  return true;
}

// A conditional's planned condition that is a type test of a lone local (`block? t`): the
// answer its call would give, 1 or 0, where that call runs nothing and can report nothing
// (call_type_test's checks, and room for the callee copies the conditional and the call
// keep); -1 when the call must be made, nothing consumed. The plan is good.
KEL_FORCE_INLINE inline int32_t condition_type_answer(plan::Plan* p, const plan::Expr& a) {
  const Cell* slot = p->G[a.global].slot;
  if (!a.test_local || !slot || !plan::same_cell(slot, &a.expect)) return -1;
  if (a.test_clock != M.stamp_clock && !type_test_checked(a, slot)) return -1;
  if (S.frames_top >= S.frames_limit || g_saved_depth + 1 >= SAVED_POSITIONS ||
      S.top + 1 >= S.args_limit)
    return -1;
  const Cell* v = plan::local_slot(p, a.test_local - 1);
  if (!v) return -1;
  uint32_t t = cell::type(v);
  if (t >= 64 || !((a.test_takes >> t) & 1)) return -1;
  return t == a.tested_type;
}

[[gnu::noinline]] uint32_t call_conditional_tested(const Cell* slot, const Node& code,
                                                   uint32_t end, bool push, plan::Plan* p,
                                                   const plan::Expr* e);
// TESTED: the plan's condition is a type test (tested_type) alone.
template <bool PLANNED, bool TESTED = false>
KEL_FORCE_INLINE inline uint32_t call_conditional_as(
    const Cell* slot, const CalleeCacheEntry& known, const Node& code, SeriesBuffer* cb,
    uint32_t pos, uint32_t end, bool push, const Cell* word, plan::Plan* p,
    const plan::Expr* e) {
  uint64_t cb_moves = epoch();  // cb is good for this count of moves
  int32_t plain = known.plain;  // 3 for either, 2 for if and unless
  uint8_t conditional = known.conditional;
  uint64_t types[CalleeCacheEntry::PLAIN_TYPES];  // as in BuiltinFrame
  std::memcpy(types, known.types, sizeof types);
  // PLANNED: a condition the plan computes in place runs no code, and nothing reads the
  // callee once a planned branch runs: its copy is kept only where code may run before.
  const plan::Expr* a = PLANNED ? &p->X[e->args] : nullptr;
  // A type test of a lone local is answered in place (condition_type_answer) or made.
  bool tested = TESTED && a->lone_call;
  bool quick = PLANNED && pos == a->pos && (TESTED ? tested : a->simple);
  LateKeep<false> late;
  const Cell* callee = quick ? slot : late.hold(slot);
  stack::Frame* f = stack::detail::push_record_unchecked(
      word, (stack::kind::NATIVE << stack::fflag::KIND_SHIFT) | stack::fflag::INTERPRETED);
  Cell* frame_base = S.base;
  const Cell* branches;  // the true branch, then either's false one
  bool planned_branches = false;
  if constexpr (PLANNED) {
    if (pos >= end) [[unlikely]] raise_kept_no_arg(callee, 0, f);
    int32_t answer;
    if (TESTED && quick && (answer = condition_type_answer(p, *a)) >= 0) {
      Cell* top = S.top;
      *top = Cell{T_LOGIC, uint32_t(answer), 0, 0};
      S.top = top + 1;
      pos = a->next;
      planned_branches = true;  // nothing ran: the plan is as good as it was
      if (!takes_type_q(types[0], T_LOGIC)) [[unlikely]] raise_kept_bad_type(callee, 0, f);
      if (e->branch_args) callee = late.hold(slot);  // they run code
    } else if (!TESTED && quick && plan::run_simple_quick(p, *a, true)) {
      pos = a->next;
      planned_branches = true;  // nothing ran: the plan is as good as it was
      if (!takes_type_q(types[0], cell::type(S.top - 1))) [[unlikely]]
        raise_kept_bad_type(callee, 0, f);
      if (e->branch_args) callee = late.hold(slot);  // they run code
    } else {
      if (quick) callee = late.hold(slot);
      pos = plan::run_arg(p, *a, code, pos, end, true);
      planned_branches = pos == a->next && plan::fresh(p);
      if (!takes_type_q(types[0], cell::type(S.top - 1))) [[unlikely]]
        raise_plain_bad_type(callee, 0, f);
    }
    cb_moves = ~uint64_t(0);
  } else {
    pos = fetch_plain(callee, 0, types[0], code, cb, cb_moves, pos, end, f);
  }
  if (planned_branches && e->branch_args) {
    // A word after the branches: they are fetched as arguments, as the evaluation does.
    pos = plan::run_args<false>(p, e, callee, types, 1, plain, code, pos, end, f, false);
    branches = frame_base + 1;
    planned_branches = plan::same_cell(branches, &e->branches[0]) &&
                       (plain == 2 || plan::same_cell(branches + 1, &e->branches[1])) &&
                       plan::fresh(p);
  } else if (planned_branches) {
    branches = e->branches;  // checked in the plan: literal blocks the branches take
    pos = e->head_next;
  } else {
    if (cb_moves != epoch()) {
      cb = code_buf(code);
      cb_moves = epoch();
    }
    uint32_t limit = cell_units(cb);
    if (end < limit) limit = end;
    const Cell* v = memory::head_cells(cb) + pos;
    uint32_t after = pos + uint32_t(plain) - 1;  // past the branches
    if (after <= limit && cell::type(v) == T_BLOCK && takes_type_q(types[1], T_BLOCK) &&
        (plain == 2 || (cell::type(v + 1) == T_BLOCK && takes_type_q(types[2], T_BLOCK))) &&
        (after >= limit || cell::type(v + plain - 1) != T_WORD)) {
      branches = v;  // nothing allocates before the chosen one is copied
      pos = after;
    } else if (!PLANNED && blocks_before_plain_word(v, after, limit, types, plain)) [[unlikely]] {
      branches = v;
      pos = after;
    } else {
      for (int32_t k = 1; k < plain; ++k)
        pos = fetch_plain(callee, k, types[k], code, cb, cb_moves, pos, end, f);
      branches = frame_base + 1;
    }
  }
  uint32_t t = cell::type(frame_base);
  bool either = conditional == CalleeCacheEntry::EITHER;
  bool truthy = t == T_LOGIC                ? frame_base->w1 != 0
                : t == T_UNSET && either ? natives::truthy_strict_q(frame_base)  // raises
                                         : t != T_NONE;
  if constexpr (PLANNED) {
    // One place runs the chosen branch, in this level (the plan's branch is inlined here).
    int32_t k = either ? (truthy ? 1 : 2) : truthy == (conditional == CalleeCacheEntry::IF) ? 1 : 0;
    if (k) {
      Cell chosen = branches[k - 1];
      f->header |= stack::fflag::BRANCH;
      if (planned_branches) plan::run_branch_planned(p, &chosen, e->block[k - 1]);
      else run_branch(&chosen);
    } else {
      cell::set_none(frame_base);
    }
  } else if (either) {
    Cell chosen = branches[truthy ? 0 : 1];
    f->header |= stack::fflag::BRANCH;
    run_branch(&chosen);
  } else if (truthy == (conditional == CalleeCacheEntry::IF)) {
    Cell chosen = branches[0];
    f->header |= stack::fflag::BRANCH;
    run_branch(&chosen);
  } else {
    cell::set_none(frame_base);
  }
  S.top = frame_base + 1;
  pop_own_record(push);
  return pos;
}

[[gnu::noinline]] uint32_t call_conditional(const Cell* slot, const CalleeCacheEntry& known,
                                            const Node& code, SeriesBuffer* cb, uint32_t pos,
                                            uint32_t end, bool push, const Cell* word) {
  return call_conditional_as<false>(slot, known, code, cb, pos, end, push, word, nullptr, nullptr);
}
// The plan's expression e, slot the value its word holds, its callee entry valid. Six
// arguments, all in registers; the rest is read from e.
[[gnu::noinline]] uint32_t call_conditional_planned(const Cell* slot, const Node& code,
                                                    uint32_t end, bool push, plan::Plan* p,
                                                    const plan::Expr* e) {
  return call_conditional_as<true>(slot, callee_slot(slot->w3), code, nullptr, e->pos + 1, end,
                                   push, &e->cell, p, e);
}
// call_conditional_planned of a condition that is a type test of a lone local (TESTED_COND).
[[gnu::noinline]] uint32_t call_conditional_tested(const Cell* slot, const Node& code,
                                                   uint32_t end, bool push, plan::Plan* p,
                                                   const plan::Expr* e) {
  return call_conditional_as<true, true>(slot, callee_slot(slot->w3), code, nullptr, e->pos + 1,
                                         end, push, &e->cell, p, e);
}

// The builtin (native or action) side of call_plain but the conditionals; known is its
// valid entry. PLANNED: the arguments are the plan p's expression e's.
template <bool PLANNED>
KEL_FORCE_INLINE inline uint32_t call_plain_builtin_as(
    const Cell* slot, const CalleeCacheEntry& known, const Node& code, SeriesBuffer* cb,
    uint32_t pos, uint32_t end, bool push, const Cell* word, plan::Plan* p,
    const plan::Expr* e) {
  uint64_t cb_moves = epoch();  // cb is good for this count of moves
  uint32_t ct = cell::type(slot);
  bool with_refs = known.plain_kind == CalleeCacheEntry::PLAIN_BUILTIN_REFS;
  int32_t plain = with_refs ? known.lead : known.plain;
  int32_t ref_count = with_refs ? known.ref_count : 0;
  FastOp op = with_refs ? OP_NONE : known.fast_op;
  BuiltinFrame open(slot, known, word);
  const uint64_t* types = open.types;
  const Cell* callee = open.keep.cell;
  stack::Frame* f = open.f;
  Cell* frame_base = open.frame_base;
  if constexpr (PLANNED) {
    pos = plan::run_args<false>(p, e, callee, types, 0, plain, code, pos, end, f, true);
  } else {
    for (int32_t k = 0; k < plain; ++k)
      pos = fetch_plain(callee, k, types[k], code, cb, cb_moves, pos, end, f);
  }
  if (!int_fast_path(op, frame_base, frame_base + 1)) {
    int32_t id = int32_t(callee->w1);
    int32_t none[64];  // every refinement absent
    none[0] = -1;
    for (int32_t i = 1; i < ref_count; ++i) none[i] = -1;
    if (ct == T_ROUTINE) [[unlikely]] {
      call_plain_routine(callee);  // as call_value calls it, after the same argument checks
    } else {
      run_builtin(ct, id, none);
    }
  }
  if (push) stack::pop_frame();
  else stack::pop_frame_to_result();
  return pos;
}

[[gnu::noinline]] uint32_t call_plain_builtin_rest(const Cell* slot, const CalleeCacheEntry& known,
                                                   const Node& code, SeriesBuffer* cb,
                                                   uint32_t pos, uint32_t end, bool push,
                                                   const Cell* word) {
  return call_plain_builtin_as<false>(slot, known, code, cb, pos, end, push, word, nullptr,
                                      nullptr);
}
[[gnu::noinline]] uint32_t call_planned_builtin(const Cell* slot, const CalleeCacheEntry& known,
                                                const Node& code, uint32_t pos, uint32_t end,
                                                bool push, const Cell* word, plan::Plan* p,
                                                const plan::Expr* e) {
  return call_plain_builtin_as<true>(slot, known, code, nullptr, pos, end, push, word, p, e);
}

// A datatype predicate of one simple argument (`block? t`, e->tested_type set), answered
// without its call while the routine's entry says what it said when the plan was made (the
// same function and result, no argument check to make) and the records the call pushes have
// room (a full stack raises in the call): the call's answer, the argument pushed and turned
// into it. Otherwise, or when the argument is not computed in place, the call itself.
[[gnu::noinline]] uint32_t call_type_test(const Cell* slot, const CalleeCacheEntry& known,
                                          const Node& code, uint32_t pos, uint32_t end,
                                          bool push, const Cell* word, plan::Plan* p,
                                          const plan::Expr* e) {
  if (S.frames_top < S.frames_limit && g_saved_depth < SAVED_POSITIONS &&
      type_test_entry_q(known, slot, e->test_fn)) {
    const plan::Expr& a = p->X[e->args];
    Cell* top = S.top;
    uint32_t t = T_UNSET;
    if (a.head == plan::H_LOCAL && a.nops == 0 && a.follow == plan::F_NONE) {
      // A local alone (run_simple's steps for one, the value read where it is).
      const Cell* v = plan::local_slot(p, a.cell.w3);
      if (v && top + 1 < S.args_limit) t = cell::type(v);
    } else if (pos == a.pos && plan::run_simple(p, a, true)) {
      t = cell::type(top);
    }
    // A plain value the argument takes: the call's answer where the argument went.
    if (k_plain_value[t] && takes_type_q(known.types[0], t)) [[likely]] {
      *top = Cell{T_LOGIC, t == e->tested_type ? 1u : 0u, 0, 0};
      S.top = top + 1;
      return a.next;
    }
    S.top = top;  // nothing consumed: the call checks it and reports
  }
  return call_planned_builtin(slot, known, code, pos, end, push, word, p, e);
}

// A builtin without refinements taking some arguments as written (foreach's 'word, repeat,
// forall...): call_plain_builtin_rest's steps with those arguments taken as fetch_argument
// takes them. known is its valid entry.
[[gnu::noinline]] uint32_t call_quoted_builtin(const Cell* slot, const CalleeCacheEntry& known,
                                               const Node& code, SeriesBuffer* cb, uint32_t pos,
                                               uint32_t end, bool push, const Cell* word) {
  uint64_t cb_moves = epoch();  // cb is good for this count of moves
  uint32_t ct = cell::type(slot);
  int32_t args = known.lead;
  uint32_t lit = known.lit_mask;
  BuiltinFrame open(slot, known, word);
  const uint64_t* types = open.types;
  const Cell* callee = open.keep.cell;
  stack::Frame* f = open.f;
  for (int32_t k = 0; k < args; ++k) {
    if ((lit >> k) & 1) pos = fetch_quoted(callee, k, types[k], code, pos, end, f);
    else pos = fetch_plain(callee, k, types[k], code, cb, cb_moves, pos, end, f);
  }
  int32_t id = int32_t(callee->w1);
  int32_t none[1] = {-1};  // no refinement
  run_builtin(ct, id, none);
  if (push) stack::pop_frame();
  else stack::pop_frame_to_result();
  return pos;
}

// call_quoted_builtin with the arguments evaluated ones take the plan p's expression e's.
// ARGS > 0: the callee takes ARGS arguments, those of LIT taken as written (foreach's
// shape, its steps unrolled); 0: as its entry says.
template <int32_t ARGS, uint32_t LIT>
KEL_FORCE_INLINE inline uint32_t call_quoted_planned_as(
    const Cell* slot, const CalleeCacheEntry& known, const Node& code, uint32_t pos,
    uint32_t end, bool push, const Cell* word, plan::Plan* p, const plan::Expr* e) {
  uint32_t ct = cell::type(slot);
  int32_t args = ARGS > 0 ? ARGS : known.lead;
  uint32_t lit = ARGS > 0 ? LIT : known.lit_mask;
  BuiltinFrame open(slot, known, word);
  const uint64_t* types = open.types;
  const Cell* callee = open.keep.cell;
  stack::Frame* f = open.f;
  bool ran = false;  // code may have run since the plan was last found good
#pragma GCC unroll 4
  for (int32_t k = 0; k < args; ++k) {
    const plan::Expr& a = p->X[e->args + uint32_t(k)];
    if ((lit >> k) & 1) {
      // Taken as written: the plan's cell while the plan is good, when fetch_quoted would
      // push it as it stands (a word, mostly).
      uint32_t t = cell::type(&a.cell);
      if (!ran && pos == a.pos && pos < end && t != T_PAREN && t != T_GET_WORD &&
          t != T_GET_PATH) {
        push_cell(&a.cell);
        if (!takes_type_q(types[k], t)) [[unlikely]] raise_plain_bad_type(callee, k, f);
        pos = a.next;
      } else {
        pos = fetch_quoted(callee, k, types[k], code, pos, end, f);
        ran = true;
      }
    } else {
      if (pos >= end) [[unlikely]] raise_plain_no_arg(callee, k, f);
      if (!ran && pos == a.pos && a.simple && plan::run_simple(p, a, true)) {
        pos = a.next;
      } else {
        pos = plan::run_arg(p, a, code, pos, end, !ran);
        ran = true;
      }
      if (!takes_type_q(types[k], cell::type(S.top - 1))) [[unlikely]]
        raise_plain_bad_type(callee, k, f);
    }
  }
  int32_t id = int32_t(callee->w1);
  int32_t none[1] = {-1};  // no refinement
  // foreach's body, when it is the block the plan read, is handed to it with its plan.
  struct Handed {
    ~Handed() { plan::g_loop_plan.plan = nullptr; }
  } handed;
  if (e->loop_body) {
    const Cell* planned = &p->X[e->args + uint32_t(args) - 1].cell;
    if (plan::same_cell(open.frame_base + args - 1, planned))
      plan::g_loop_plan = LoopPlan{p, e->block[0], planned->w2};
  }
  run_builtin(ct, id, none);
  if (push) stack::pop_frame();
  else stack::pop_frame_to_result();
  return pos;
}

[[gnu::noinline]] uint32_t call_quoted_planned_rest(const Cell* slot, const CalleeCacheEntry& known,
                                                    const Node& code, uint32_t pos, uint32_t end,
                                                    bool push, const Cell* word, plan::Plan* p,
                                                    const plan::Expr* e);

// `foreach word block [body]` of a good plan (e->each_word): call_quoted_planned's steps
// when each of them would take its short way (the word pushed from the plan, the series a
// block where the local or global is, the literal body with no operator after it, each
// taken by its argument, room for the records and cells): one test of them all, then the
// record, the three arguments and the copies foreach makes, and the native's steps for one
// word over a block with the body's plan in hand. Anything else is call_quoted_planned's,
// with nothing consumed.
[[gnu::noinline]] uint32_t call_foreach_planned(const Cell* slot, const CalleeCacheEntry& known,
                                                const Node& code, uint32_t pos, uint32_t end,
                                                bool push, const Cell* word, plan::Plan* p,
                                                const plan::Expr* e) {
  const plan::Expr* a = &p->X[e->args];
  const plan::Expr& body = a[2];
  const Cell* series = a[1].head == plan::H_LOCAL ? plan::local_slot(p, a[1].cell.w3)
                                                   : p->G[a[1].global].slot;
  Cell* top = S.top;
  if (series && cell::type(series) == T_BLOCK && body.pos < end && top + 6 < S.args_limit &&
      S.frames_top < S.frames_limit && g_saved_depth < SAVED_POSITIONS &&
      takes_type_q(known.types[1], T_BLOCK) && takes_type_q(known.types[0], T_WORD) &&
      takes_type_q(known.types[2], T_BLOCK) &&
      (body.follow == plan::F_NONE || plan::follow_ok_inline(p, body))) [[likely]] {
    CalleeKeep keep(slot);
    stack::detail::push_record_unchecked(
        word, (stack::kind::NATIVE << stack::fflag::KIND_SHIFT) | stack::fflag::INTERPRETED);
    Cell v = *series;
    top[0] = a[0].cell;
    top[1] = v;
    top[2] = body.cell;
    top[3] = v;
    top[4] = a[0].cell;
    S.top = top + 5;
    natives::foreach_planned(LoopPlan{p, e->block[0], body.cell.w2});
    pop_own_record(push);
    return body.next;
  }
  return call_quoted_planned_rest(slot, known, code, pos, end, push, word, p, e);
}

[[gnu::noinline]] uint32_t call_quoted_planned(const Cell* slot, const CalleeCacheEntry& known,
                                               const Node& code, uint32_t pos, uint32_t end,
                                               bool push, const Cell* word, plan::Plan* p,
                                               const plan::Expr* e) {
  if (e->each_word) return call_foreach_planned(slot, known, code, pos, end, push, word, p, e);
  return call_quoted_planned_rest(slot, known, code, pos, end, push, word, p, e);
}

uint32_t call_quoted_planned_rest(const Cell* slot, const CalleeCacheEntry& known,
                                  const Node& code, uint32_t pos, uint32_t end, bool push,
                                  const Cell* word, plan::Plan* p, const plan::Expr* e) {
  if (known.lead == 3 && known.lit_mask == 1)
    return call_quoted_planned_as<3, 1>(slot, known, code, pos, end, push, word, p, e);
  return call_quoted_planned_as<0, 0>(slot, known, code, pos, end, push, word, p, e);
}

// The value cell of the word an assignment e of a good plan p sets, as store_assignment's
// look-up finds it: a local of the running frame (its context no object's, whose words may
// have a change handler) or a global's; null when there is none now.
KEL_FORCE_INLINE inline Cell* planned_set_slot(plan::Plan* p, const plan::Expr* e) {
  if (e->cell.w1 == context::global) return p->G[e->global].slot;
  const Cell* x = p->fctx_cell;
  if (((x->header & hdr::CONTEXT_KIND_MASK) >> hdr::CONTEXT_KIND_SHIFT) == context::KIND_OBJECT)
    return nullptr;
  return const_cast<Cell*>(plan::local_slot(p, e->cell.w3));
}

}  // namespace
namespace plan {
namespace {
uint32_t infix_plain_planned(Plan* p, const Op& o, const Cell* op, const Node& code,
                             uint32_t pos, uint32_t end, bool push);
}  // namespace
}  // namespace plan

namespace {
// same_cell, inline whatever the caller's size (two loads and compares).
KEL_FORCE_INLINE inline bool same_words(const Cell* a, const Cell* b) {
  uint64_t x[2], y[2];
  std::memcpy(x, a, sizeof x);
  std::memcpy(y, b, sizeof y);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

// An assignment's value a at pos, pushed, as run_arg runs it. `s + walk x` (a local, then
// one operator whose right operand runs code) takes run_expr's and run_ops' steps
// here, one level less: the local pushed, the operator's checks, its call.
KEL_FORCE_INLINE inline uint32_t run_set_value(plan::Plan* p, const plan::Expr& a,
                                                     const Node& code, uint32_t pos,
                                                     uint32_t end) {
  using namespace plan;
  if (pos == a.pos && a.head == H_LOCAL && a.nops == 1 && a.ops_complete) {
    const Op& o = p->O[a.ops];
    Cell* left = S.top;
    const Cell* v = local_slot(p, a.cell.w3);
    const Cell* op = p->G[o.global].slot;
    if (o.right == R_EXPR && a.head_next == o.pos && v && k_plain_value[cell::type(v)] &&
        left + 1 < S.args_limit && op && same_words(op, &o.expect)) {
      const CalleeCacheEntry& known = *o.entry;  // the same word held the same op!
      if (known.extras == op->w3 && known.epoch == epoch() &&
          known.plain_kind == CalleeCacheEntry::PLAIN_BUILTIN && known.plain == 2) {
        *left = *v;  // the left operand, at the top (its operator's frame base)
        return infix_plain_planned(p, o, op, code, o.pos + 1, end, true);
      }
    }
  }
  return run_arg(p, a, code, pos, end, true);
}

// set_word_step with the value the plan p's expression e's argument.
KEL_FORCE_INLINE inline uint32_t set_word_planned_in(plan::Plan* p, const plan::Expr* e,
                                                           const Node& code, uint32_t end,
                                                           bool no_infix, bool push) {
  Cell v = e->cell;
  uint32_t start_top = uint32_t(S.top - S.args_begin);
  uint32_t pos = e->pos + 1;
  const plan::Expr& a = p->X[e->args];
  Cell* slot;
  if (a.simple && pos < end && S.frames_top < S.frames_limit && S.top + 2 < S.args_limit &&
      (slot = planned_set_slot(p, e)) && plan::run_simple(p, a, true)) {
    // Nothing runs for the value (never unset): the frame the assignment opens for what
    // does is not needed, nor the look-up. The value stays as the result (the top cell is
    // the frame's base when it is not pushed).
    *slot = S.top[-1];
    pos = a.next;
    // run_simple asked the word after the value (the same as after e) and found no
    // operator in it; nothing ran since.
    if (a.follow != plan::F_NONE && a.follow == e->follow && a.follow_at == e->follow_at &&
        pos == e->next)
      return pos;
  } else {
    stack::push_interp_native_frame(&v);
    push_cell(&v);
    if (pos >= end) error::raise(err::script::need_value, base());
    pos = run_set_value(p, a, code, pos, end);
    Cell* b = base();
    if (cell::type(b + 1) != T_UNSET && plan::ok(p) && (slot = planned_set_slot(p, e))) {
      *slot = b[1];
      *b = b[1];
      pop_own_record(push);  // the assignment's own record, no context on it
    } else {
      store_assignment(b, push);
    }
  }
  if (no_infix) return pos;
  // The word after it, planned: asked whether it holds an operator now.
  if (e->follow != plan::F_NONE && pos == e->next && plan::ok(p) && plan::follow_ok_inline(p, *e))
    return pos;
  return infix_after(code, pos, end, push, start_top);
}

}  // namespace
namespace plan {
namespace {
uint32_t set_op_call_planned(Plan* p, const Expr* e, const Node& code, uint32_t end, bool push);
}  // namespace
}  // namespace plan

namespace {

// set_op_call_planned's way back when its checks fail.
[[gnu::noinline]] uint32_t set_word_planned_steps(plan::Plan* p, const plan::Expr* e,
                                                  const Node& code, uint32_t end, bool no_infix,
                                                  bool push) {
  return set_word_planned_in(p, e, code, end, no_infix, push);
}
[[gnu::noinline]] uint32_t set_word_planned(plan::Plan* p, const plan::Expr* e,
                                            const Node& code, uint32_t end, bool no_infix,
                                            bool push) {
  if (e->set_op_call && !no_infix) return plan::set_op_call_planned(p, e, code, end, push);
  return set_word_planned_in(p, e, code, end, no_infix, push);
}

// A datatype predicate called through a word (known a TYPE_TEST entry) whose argument is a
// literal or a word holding a plain value, with no operator after it: answered without its
// call while the routine is the one its entry was made with (as call_type_test checks it)
// and the records the call pushes have room (a full stack raises in the call). cb is the
// code's buffer, read since the last allocation. Anything else takes the call.
[[gnu::noinline]] uint32_t call_type_test_plain(const Cell* slot, const CalleeCacheEntry& known,
                                                const Node& code, SeriesBuffer* cb,
                                                uint32_t pos, uint32_t end, bool push,
                                                const Cell* word) {
  uint32_t limit = cell_units(cb);
  if (end < limit) limit = end;
  if (pos < limit && S.frames_top < S.frames_limit && g_saved_depth < SAVED_POSITIONS &&
      S.top + 2 < S.args_limit && type_test_entry_q(known, slot, known.test_fn)) {
    const Cell* v = memory::head_cells(cb) + pos;
    uint32_t t = cell::type(v);
    if (t == T_WORD) {
      v = quick_slot(v);
      t = v ? cell::type(v) : T_UNSET;
    } else if (!k_inert[t]) {
      t = T_UNSET;
    }
    bool op_after = false;
    if (pos + 1 < limit && cell::type(v = memory::head_cells(cb) + pos + 1) == T_WORD) {
      const Cell* o = quick_slot(v);
      op_after = !o || cell::type(o) == T_OP;
    }
    if (k_plain_value[t] && !op_after && takes_type_q(known.types[0], t)) [[likely]] {
      Cell r{T_LOGIC, t == known.tested_type ? 1u : 0u, 0, 0};
      if (push) push_cell(&r);
      else only_result(&r);
      return pos + 1;
    }
  }
  return call_plain_builtin_rest(slot, known, code, cb, pos, end, push, word);
}

}  // namespace

// The builtin side of call_plain; known is its valid entry. Two tail calls and nothing
// else, so no prologue runs before the conditionals are sent on (inlined in call_plain,
// the test moved the registers of every short path).
[[gnu::noinline]] uint32_t call_plain_builtin(const Cell* slot, const CalleeCacheEntry& known,
                                              const Node& code, SeriesBuffer* cb, uint32_t pos,
                                              uint32_t end, bool push, const Cell* word) {
  if (known.conditional != CalleeCacheEntry::NOT_CONDITIONAL) {
    if (known.conditional == CalleeCacheEntry::QUOTED) [[unlikely]]
      return call_quoted_builtin(slot, known, code, cb, pos, end, push, word);
    if (known.conditional == CalleeCacheEntry::TYPE_TEST)
      return call_type_test_plain(slot, known, code, cb, pos, end, push, word);
    return call_conditional(slot, known, code, cb, pos, end, push, word);
  }
  return call_plain_builtin_rest(slot, known, code, cb, pos, end, push, word);
}

namespace {
// The interpreted-function side of call_plain; known is its valid entry. PLANNED: the
// arguments are the plan p's expression e's.
template <bool PLANNED>
KEL_FORCE_INLINE inline uint32_t call_plain_function_as(
    const Cell* slot, const CalleeCacheEntry& known, const Node& code, SeriesBuffer* cb,
    uint32_t pos, uint32_t end, bool push, const Cell* word, plan::Plan* p,
    const plan::Expr* e) {
  uint64_t moves = epoch();
  uint64_t cb_moves = moves;  // cb is good for this count of moves
  int32_t plain = known.plain;
  // The types each argument takes, read in the entry while nothing ran, else in this copy
  // made before the first argument that may run code (nested calls can take the entry's
  // slot; the argument cache they come from never changes).
  const uint64_t* types = known.types;
  uint64_t kept_types[CalleeCacheEntry::PLAIN_TYPES];
  Node known_fctx = known.fctx;
  Cell* known_fctx_cell = known.fctx_cell;
  // Arguments the plan computes in place and literals run no code, and nothing reads the
  // callee once the body runs (the record keeps the context, the positions the body's
  // blocks): its copy is kept only once an argument may run code.
  LateKeep<true> late;
  const Cell* callee = slot;
  Node fctx = callee->w1;
  Cell* fx = fctx == known_fctx ? known_fctx_cell  // its context! cell
             : fctx ? memory::head_cells(buf(fctx)) : nullptr;
  stack::Frame* f = stack::detail::push_function_record(
      word, (stack::kind::FUNCTION << stack::fflag::KIND_SHIFT) | stack::fflag::INTERPRETED,
      fctx, fx ? fx->w2 : 0);
  uint64_t fx_epoch = moves;
  bool ran = false;  // code may have run (PLANNED: since the plan was last found good)
  if constexpr (PLANNED) {
    // The arguments the plan computes in place, then (from the first that may run code) the
    // rest, out of line: the common calls keep their registers.
    int32_t k = 0;
    for (; k < plain; ++k) {
      if (pos >= end) [[unlikely]] raise_kept_no_arg(callee, k, f);
      const plan::Expr& a = p->X[e->args + uint32_t(k)];
      if (pos != a.pos || !a.simple || !plan::run_simple_quick(p, a, true)) break;
      pos = a.next;
      if (!takes_type_q(types[k], cell::type(S.top - 1))) [[unlikely]]
        raise_kept_bad_type(callee, k, f);
    }
    if (k < plain) [[unlikely]] {
      callee = late.hold(slot);  // nothing ran yet: slot still holds it
      std::memcpy(kept_types, known.types, sizeof kept_types);
      pos = plan::run_args_rest(p, e, callee, kept_types, k, plain, code, pos, end, f);
      ran = true;
    }
  } else {
    for (int32_t k = 0; k < plain; ++k) {
      if (pos >= end) [[unlikely]] raise_kept_no_arg(callee, k, f);
      if (push_literal_arg(code, cb, cb_moves, pos, end)) {
        ++pos;
      } else {
        if (!ran) {  // nothing ran yet: slot and entry still hold what they held
          callee = late.hold(slot);
          std::memcpy(kept_types, known.types, sizeof kept_types);
          types = kept_types;
          ran = true;
        }
        pos = eval_quick_in(code, cb, pos, end, false, true);
      }
      if (!takes_type_q(types[k], cell::type(S.top - 1))) [[unlikely]]
        raise_kept_bad_type(callee, k, f);
    }
  }
  // The entry as it was while nothing ran; else looked up again (the callee is kept then).
  const CalleeCacheEntry& now = ran ? plain_entry(callee) : known;
  int32_t locals = now.locals;
  Cell* extras_cells = now.extras_cells;  // good while nothing moves
  SeriesBuffer* body_buf = now.body_buf;
  if (locals > 0) function::push_unused(locals, now.unused_logic);  // allocates nothing
  // An interpreted body, as call_value runs it.
  Cell body = extras_cells[function::extras::BODY];
  if (!fx || fx_epoch != epoch()) fx = memory::head_cells(buf(fctx_now(f)));
  fx->w2 = stack::index_of(base()) + 1;
  fx_epoch = epoch();
  if (cell::type(&body) != T_BLOCK) [[unlikely]] {
    cell::set_none(base());
    S.top = base() + 1;
  } else {
    f->header |= stack::fflag::BODY | stack::fflag::INLINE_BODY;
    try {
      // The caller's plan runs its own body again (a recursion) and nothing ran since it was
      // found good: it holds as it is, its blocks as it read them, and the caller's run
      // keeps it.
      // The guards once, then the way the plan runs it.
      if (PLANNED && !ran && p->recursion != 0 && body.w1 == 0 && body.w2 == p->body &&
          fctx_now(f) == p->fctx) [[likely]] {
        if (p->recursion == 1) plan::run_planned_body_inline(p, &body, true);
        else if (p->recursion == 2) plan::run_cond_body<true>(p, &body);  // as above, in one level
        else plan::run_cond_body<false>(p, &body);
      } else {
        uint32_t count = cell_units(body_buf);
        plan::Plan* bp = nullptr;
        bool same = false;
        if (body.w1 == 0 && count >= 2) {
          // A call planned in a body of the same plan (a recursion) needs no look-up, and
          // no count of its runs: the caller's run holds it.
          if (PLANNED && body.w2 == p->body && fctx_now(f) == p->fctx) {
            bp = p;
            same = true;
          } else {
            bp = plan::find(body.w2, fctx_now(f));
          }
        }
        // Nothing ran since the caller's plan was found good: it still is.
        if (bp && bp->B[0].n > 0 && bp->B[0].count == count &&
            ((PLANNED && same && !ran) || plan::ok(bp))) {
          if constexpr (PLANNED) plan::run_planned_body_inline(bp, &body, same);
          else plan::run_planned_body(bp, &body);
        } else {
          if constexpr (PLANNED) eval_body_out(&body, body_buf);
          else eval_body_in(&body, body_buf);
        }
      }
    } catch (const Unwind& u) {
      // return and exit end here: the exit left the value in the frame's result slot.
      if (u.code != unwind_code::RETURN && u.code != unwind_code::EXIT) rethrow();
      S.top = base() + 1;
    }
    // The flags stay: the record is popped next, and nothing reads a popped record's flags.
  }
  if (fx_epoch == epoch()) [[likely]] {
    // The context cell is where it was: restored here, so the pop needs no look-up.
    fx->w2 = f->saved_values;
    pop_own_record(push);
  } else if (push) {
    stack::pop_frame();
  } else {
    stack::pop_frame_to_result();
  }
  return pos;
}
}  // namespace

[[gnu::noinline]] uint32_t call_plain_function(const Cell* slot, const CalleeCacheEntry& known,
                                               const Node& code, SeriesBuffer* cb, uint32_t pos,
                                               uint32_t end, bool push, const Cell* word) {
  return call_plain_function_as<false>(slot, known, code, cb, pos, end, push, word, nullptr,
                                       nullptr);
}

namespace {
// As call_conditional_planned.
[[gnu::noinline]] uint32_t call_planned_function(const Cell* slot, const Node& code, uint32_t end,
                                                 bool push, plan::Plan* p, const plan::Expr* e) {
  return call_plain_function_as<true>(slot, *e->entry, code, nullptr, e->pos + 1, end,
                                      push, &e->cell, p, e);
}
}  // namespace

// ---- Body plans: running them ----
namespace plan {
namespace {

// The expression at pos through the evaluation itself (nothing of it was consumed).
template <bool NO_INFIX, bool PUSH>
[[gnu::noinline]] uint32_t generic_expr_as(const Node& code, uint32_t pos, uint32_t end) {
  SeriesBuffer* cb = code_buf(code);
  return eval_quick_at(code, cb, cell_units(cb), pos, end, NO_INFIX, PUSH);
}
uint32_t generic_expr(const Node& code, uint32_t pos, uint32_t end, bool no_infix, bool push) {
  if (push) {
    return no_infix ? generic_expr_as<true, true>(code, pos, end)
                    : generic_expr_as<false, true>(code, pos, end);
  }
  return no_infix ? generic_expr_as<true, false>(code, pos, end)
                  : generic_expr_as<false, false>(code, pos, end);
}

void run_paren(Plan* p, const Expr& e, bool push);

// An operator's right operand r (a paren or call, R_EXPR), pushed as run_expr pushes it
// (no operator taken after it), one level less for a paren or a plain function's call.
KEL_FORCE_INLINE inline uint32_t run_right(Plan* p, const Expr& r, const Node& code,
                                                 uint32_t end) {
  if (r.head == H_PAREN) {
    run_paren(p, r, true);
    return r.head_next;
  }
  if (r.head == H_CALL) {
    const Cell* slot = p->G[r.global].slot;
    if (!slot || !same_cell(slot, &r.expect)) [[unlikely]]
      return generic_expr(code, r.pos, end, true, true);
    CalleeCacheEntry& known = *r.entry;  // the same word held the same value
    if (known.extras != slot->w3 || known.epoch != epoch() ||
        known.plain_kind != CalleeCacheEntry::PLAIN_FUNCTION) [[unlikely]]
      return generic_expr(code, r.pos, end, true, true);
    return call_planned_function(slot, code, end, true, p, &r);
  }
  return run_expr(p, r, code, end, true, true);
}

// infix_plain with the right operand the plan's expression r (o the operator, its slot
// holding the op! the plan expects; the left operand is the top cell).
[[gnu::noinline]] uint32_t infix_plain_planned(Plan* p, const Op& o, const Cell* op,
                                               const Node& code, uint32_t pos, uint32_t end,
                                               bool push) {
  CalleeCacheEntry& known = callee_slot(op->w3);  // valid: run_ops checked it
  InfixCall call(op, known, &o.word);
  if (pos >= end) [[unlikely]] call.no_right();
  pos = run_right(p, p->X[o.right_expr], code, end);
  call.finish();
  pop_own_record(push);
  return pos;
}

// A set_op_call assignment e (`s: s + walk x`) as set_word_planned, run_set_value,
// infix_plain_planned and run_right run it, in one level. Every check they make before code
// runs is made first, with nothing consumed: when one fails, set_word_planned takes the
// assignment and makes them again (and raises where they raise). The two records and the
// cells are those the steps push, so reports from inside the call are the same.
// An integer sum that fits, stored over a (both integers): int_fast_path's OP_ADD case in
// two stores; false (a untouched) for anything else.
KEL_FORCE_INLINE inline bool add_integers(Cell* a, const Cell* b) {
  int32_t sum;
  if (cell::type(a) != T_INTEGER || cell::type(b) != T_INTEGER ||
      __builtin_add_overflow(cell::get_int(a), cell::get_int(b), &sum))
    return false;
  uint64_t words[2] = {T_INTEGER, uint32_t(sum)};  // header, w1 0; w2, w3 0
  std::memcpy(a, words, sizeof words);
  return true;
}

// LONE: e is all of a loop body block, which ends at end (its right operand is within).
template <bool LONE>
KEL_FORCE_INLINE inline uint32_t set_op_call_in(Plan* p, const Expr* e, const Node& code,
                                                      uint32_t end, bool push) {
  const Expr& a = p->X[e->args];
  const Op& o = p->O[a.ops];
  const Expr& r = p->X[o.right_expr];
  Cell* top = S.top;
  const Cell* v = local_slot(p, a.cell.w3);
  const Cell* op = p->G[o.global].slot;
  const Cell* fn = p->G[r.global].slot;
  if (!((LONE || o.pos + 1 < end) && top + 3 < S.args_limit && S.frames_top + 2 <= S.frames_limit &&
        g_saved_depth < SAVED_POSITIONS && v && k_plain_value[cell::type(v)] && op &&
        same_words(op, &o.expect) && fn && same_words(fn, &r.expect))) [[unlikely]]
    return set_word_planned_steps(p, e, code, end, false, push);
  const CalleeCacheEntry& known = *o.entry;  // the same words held the same values
  const CalleeCacheEntry& fk = *r.entry;
  if (!(known.extras == op->w3 && known.epoch == epoch() &&
        known.plain_kind == CalleeCacheEntry::PLAIN_BUILTIN && known.plain == 2 &&
        takes_type_q(known.types[0], cell::type(v)) && fk.extras == fn->w3 &&
        fk.epoch == epoch() && fk.plain_kind == CalleeCacheEntry::PLAIN_FUNCTION)) [[unlikely]]
    return set_word_planned_steps(p, e, code, end, false, push);
  // Read now: nested calls can take these cache slots.
  FastOp fop = known.fast_op;
  uint64_t right_types = known.types[1];
  uint32_t start_top = uint32_t(top - S.args_begin);
  // The assignment's record and its set-word, then the operator's record over the left
  // operand (its base), the operator kept in the saved cells while the call runs.
  stack::detail::push_record_unchecked(
      &e->cell, (stack::kind::NATIVE << stack::fflag::KIND_SHIFT) | stack::fflag::INTERPRETED);
  Cell* left = top + 1;
  *top = e->cell;
  *left = *v;
  uint32_t pos;
  {
    uint32_t ct = (op->header & hdr::OP_TYPE_MASK) >> hdr::OP_TYPE_SHIFT;
    CalleeKeep keep(op);
    Cell* callee = keep.cell;
    callee->header = ct;
    S.top = left;
    stack::Frame* f = stack::detail::push_record_unchecked(
        &o.word, (stack::kind::NATIVE << stack::fflag::KIND_SHIFT) | stack::fflag::INTERPRETED);
    S.top = left + 1;
    pos = call_planned_function(fn, code, end, true, p, &r);
    if (!takes_type_q(right_types, cell::type(left + 1))) [[unlikely]]
      raise_plain_bad_type(callee, 1, f);
    if (!(fop == OP_ADD && add_integers(left, left + 1)) && !int_fast_path(fop, left, left + 1)) {
      int32_t id = int32_t(callee->w1);
      int32_t none[1] = {-1};
      run_builtin(ct, id, none);
    }
    pop_own_record(true);
  }
  Cell* b = S.base;
  Cell* slot;
  if (cell::type(b + 1) != T_UNSET && ok(p) && (slot = planned_set_slot(p, e))) {
    *slot = b[1];
    *b = b[1];
    pop_own_record(push);
  } else {
    store_assignment(b, push);
  }
  if (e->follow != F_NONE && pos == e->next && ok(p) && follow_ok_inline(p, *e)) return pos;
  return infix_after(code, pos, end, push, start_top);
}
[[gnu::noinline]] uint32_t set_op_call_planned(Plan* p, const Expr* e, const Node& code,
                                               uint32_t end, bool push) {
  return set_op_call_in<false>(p, e, code, end, push);
}

// The operators after the head of e, which ended at `at` (ran: code may have run since the
// expression began), as eval_quick_at's loop and infix_steps take them.
KEL_FORCE_INLINE inline uint32_t run_ops(Plan* p, const Expr& e, const Node& code,
                                               uint32_t at, uint32_t end, bool push,
                                               uint32_t start_top, bool ran) {
  for (uint32_t k = 0; k < e.nops; ++k) {
    const Op& o = p->O[e.ops + k];
    if (at != o.pos) [[unlikely]] return infix_after(code, at, end, push, start_top);
    if (ran) {
      if (fast_exit) return at;
      if (!ok(p)) return infix_steps(code, at, end, push, start_top);
    }
    const Cell* op = p->G[o.global].slot;
    if (!op || !same_cell(op, &o.expect)) return infix_steps(code, at, end, push, start_top);
    Cell* left = S.args_begin + start_top;
    if (o.right != R_EXPR) {
      Cell right;
      const Cell* rv = o.right == R_LITERAL ? &o.right_cell
                       : o.right == R_PICK  ? local_pick(p, o.right_cell.w3, o.pick, &right)
                                            : local_slot(p, o.right_cell.w3);
      if (rv && takes_type_q(o.left_types, cell::type(left)) &&
          takes_type_q(o.right_types, cell::type(rv)) && int_fast_path(o.fop, left, rv)) {
        S.top = left + 1;
        if (!push) *S.base = *left;
        at += 2;
        continue;
      }
      return infix_steps(code, at, end, push, start_top);
    }
    const CalleeCacheEntry& known = *o.entry;  // the same word held the same op!
    if (!(known.extras == op->w3 && known.epoch == epoch()) ||
        known.plain_kind != CalleeCacheEntry::PLAIN_BUILTIN || known.plain != 2) [[unlikely]]
      return infix_steps(code, at, end, push, start_top);
    S.top = left;
    at = infix_plain_planned(p, o, op, code, at + 1, end, push);
    ran = true;
  }
  if (e.ops_complete) return at;
  if (e.follow != F_NONE && at == e.next && (!ran || ok(p)) && follow_ok_inline(p, e)) return at;
  return infix_after(code, at, end, push, start_top);
}

void run_paren(Plan* p, const Expr& e, bool push);

uint32_t run_expr(Plan* p, const Expr& e, const Node& code, uint32_t end, bool no_infix,
                  bool push) {
  Cell* left = S.top;
  if (!(push || left == S.base)) [[unlikely]] return generic_expr(code, e.pos, end, no_infix, push);
  uint32_t start_top = uint32_t(left - S.args_begin);
  const Cell* v;
  uint32_t at;
  Cell picked;
  switch (e.head) {
    case H_LITERAL: v = &e.cell; break;
    case H_PICK:
      v = local_pick(p, e.cell.w3, e.pick, &picked);
      if (!v || !k_plain_value[cell::type(v)]) return generic_expr(code, e.pos, end, no_infix, push);
      break;
    case H_LOCAL:
      v = local_slot(p, e.cell.w3);
      if (!v || !k_plain_value[cell::type(v)]) return generic_expr(code, e.pos, end, no_infix, push);
      break;
    case H_GLOBAL:
      v = p->G[e.global].slot;
      if (!v || !k_plain_value[cell::type(v)]) return generic_expr(code, e.pos, end, no_infix, push);
      break;
    case H_PAREN:
      run_paren(p, e, push);
      at = e.head_next;
      goto after_head;
    case H_SET: return set_word_planned(p, &e, code, end, no_infix, push);
    case H_CALL:
    case H_COND:
    case H_BUILTIN:
    case H_QUOTED: {
      const Cell* slot = p->G[e.global].slot;
      if (!slot || !same_cell(slot, &e.expect)) return generic_expr(code, e.pos, end, no_infix, push);
      CalleeCacheEntry& known = *e.entry;  // the same word held the same value
      if (known.extras != slot->w3 || known.epoch != epoch())
        return generic_expr(code, e.pos, end, no_infix, push);
      if (e.head == H_CALL) {
        if (known.plain_kind != CalleeCacheEntry::PLAIN_FUNCTION)
          return generic_expr(code, e.pos, end, no_infix, push);
        at = call_planned_function(slot, code, end, push, p, &e);
      } else if (e.head == H_BUILTIN) {
        if (known.plain_kind != e.conditional)  // the kind it was planned with
          return generic_expr(code, e.pos, end, no_infix, push);
        at = e.tested_type
                 ? call_type_test(slot, known, code, e.pos + 1, end, push, &e.cell, p, &e)
                 : call_planned_builtin(slot, known, code, e.pos + 1, end, push, &e.cell, p, &e);
      } else if (e.head == H_QUOTED) {
        if (known.plain_kind != CalleeCacheEntry::PLAIN_BUILTIN_QUOTED)
          return generic_expr(code, e.pos, end, no_infix, push);
        at = call_quoted_planned(slot, known, code, e.pos + 1, end, push, &e.cell, p, &e);
      } else {
        if (known.conditional != e.conditional) {
          if (known.conditional != (e.conditional & ~TESTED_COND))
            return generic_expr(code, e.pos, end, no_infix, push);
          at = call_conditional_tested(slot, code, end, push, p, &e);
        } else {
          at = call_conditional_planned(slot, code, end, push, p, &e);
        }
      }
      goto after_head;
    }
    default: return generic_expr(code, e.pos, end, no_infix, push);
  }
  // A value: as eval_quick_at pushes it.
  if (left + 1 >= S.args_limit) [[unlikely]] return generic_expr(code, e.pos, end, no_infix, push);
  *left = *v;
  S.top = left + 1;
  if (no_infix) return e.head_next;
  return run_ops(p, e, code, e.head_next, end, push, start_top, false);
after_head:
  if (no_infix) return at;
  return run_ops(p, e, code, at, end, push, start_top, true);
}

// A lone call expression of a block (lone_call), as run_expr runs it, one level less.
KEL_FORCE_INLINE inline uint32_t run_lone_call(Plan* p, const Expr& e, const Node& code,
                                                     uint32_t end, bool push) {
  const Cell* slot = p->G[e.global].slot;
  if (!(push || S.top == S.base) || !slot || !same_cell(slot, &e.expect)) [[unlikely]]
    return generic_expr(code, e.pos, end, false, push);
  CalleeCacheEntry& known = *e.entry;  // the same word held the same value
  if (known.extras != slot->w3 || known.epoch != epoch()) [[unlikely]]
    return generic_expr(code, e.pos, end, false, push);
  if (e.head == H_CALL) {
    if (known.plain_kind != CalleeCacheEntry::PLAIN_FUNCTION) [[unlikely]]
      return generic_expr(code, e.pos, end, false, push);
    return call_planned_function(slot, code, end, push, p, &e);
  }
  if (e.head == H_BUILTIN) {
    if (known.plain_kind != e.conditional) [[unlikely]]  // the kind it was planned with
      return generic_expr(code, e.pos, end, false, push);
    if (e.tested_type) return call_type_test(slot, known, code, e.pos + 1, end, push, &e.cell, p, &e);
    return call_planned_builtin(slot, known, code, e.pos + 1, end, push, &e.cell, p, &e);
  }
  // A tested condition's kind has TESTED_COND too: its own call, off the plain one's path.
  if (known.conditional != e.conditional) [[unlikely]] {
    if (known.conditional != (e.conditional & ~TESTED_COND))
      return generic_expr(code, e.pos, end, false, push);
    return call_conditional_tested(slot, code, end, push, p, &e);
  }
  return call_conditional_planned(slot, code, end, push, p, &e);
}

// Counts a plan's runs, so a plan replaced meanwhile is freed when its last run ends.
[[gnu::cold, gnu::noinline]] void free_plan(Plan* p) { delete p; }
// Not counted (null) where a run of the same plan around it holds it.
struct Running {
  Plan* p;
  explicit Running(Plan* plan) : p(plan) {
    if (p) ++p->runs;
  }
  ~Running() {
    if (p && --p->runs == 0 && p->retired) [[unlikely]] free_plan(p);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
};
}  // namespace
void retire(Plan* p) {
  if (p->runs == 0) delete p;
  else p->retired = true;
}

namespace {

// The expressions of block b of p run in the current frame from its first one, as
// eval_in_frame (body: eval_body_in) runs them; code is the block's cell.
template <bool BODY>
KEL_FORCE_INLINE inline void run_block(Plan* p, const Block& b, const Cell* code, bool push) {
  Cell* start = S.top;
  if constexpr (!BODY) stack::check_machine_stack();
  PositionKeep keep;
  cell::store(&current_position, cell::type(code), 0, code->w2, 0);
  uint32_t end = b.count;
  uint32_t pos = 0;
  uint32_t i = 0;
  for (;;) {
    const Expr& e = p->X[p->T[b.first + i]];
    // A body is most often one call (a lone conditional): asked first there.
    if (BODY && e.lone_call) pos = run_lone_call(p, e, current_position.w2, end, push);
    else if (e.simple && run_simple_quick(p, e, push)) pos = e.next;
    else if (!BODY && e.lone_call) pos = run_lone_call(p, e, current_position.w2, end, push);
    else if (e.pair) pos = run_pair(p, e, current_position.w2, end, push);
    else if (e.head == H_SET && (push || S.top == S.base))
      pos = set_word_planned(p, &e, current_position.w2, end, false, push);
    else pos = run_expr(p, e, current_position.w2, end, false, push);
    if (fast_exit) [[unlikely]] {
      if constexpr (BODY) fast_exit = false;
      break;
    }
    if (pos >= end) break;
    ++i;
    if (i >= b.n || pos != p->X[p->T[b.first + i]].pos || !ok(p)) [[unlikely]] {
      // The rest through the evaluation itself, as its loop goes on.
      SeriesBuffer* cb = code_buf(current_position.w2);
      uint32_t count = cell_units(cb);
      if (pos >= count) break;
      S.top = start;
      current_position.w1 = pos;
      run_expressions(start, cb, count, pos, end, push);
      if constexpr (BODY) fast_exit = false;
      break;
    }
    S.top = start;
    current_position.w1 = pos;
  }
}

// The rest of a block from pos through the evaluation itself, as run_block goes on after
// its last planned expression.
[[gnu::noinline]] void run_block_rest_as(Cell* start, uint32_t pos, uint32_t end, bool push) {
  SeriesBuffer* cb = code_buf(current_position.w2);
  uint32_t count = cell_units(cb);
  if (pos >= count) return;
  S.top = start;
  current_position.w1 = pos;
  run_expressions(start, cb, count, pos, end, push);
}

// run_block<false> of a block that is one lone call (Block::lone_call), without its loop.
KEL_FORCE_INLINE inline void run_lone_block(Plan* p, const Block& b, const Cell* code,
                                            bool push) {
  Cell* start = S.top;
  stack::check_machine_stack();
  PositionKeep keep;
  cell::store(&current_position, cell::type(code), 0, code->w2, 0);
  uint32_t end = b.count;
  uint32_t pos = run_lone_call(p, p->X[p->T[b.first]], current_position.w2, end, push);
  if (fast_exit || pos >= end) [[likely]] return;
  run_block_rest_as(start, pos, end, push);
}

KEL_FORCE_INLINE inline void run_paren_inline(Plan* p, const Expr& e, bool push) {
  const Block& b = p->B[e.block[0]];
  // As eval_paren: the plan is good and the paren starts at its head (both checked).
  if (b.count < 2 || b.n == 0) {
    Cell paren = e.cell;
    eval_paren(&paren, push);
    return;
  }
  if (b.lone_call) run_lone_block(p, b, &e.cell, push);
  else run_block<false>(p, b, &e.cell, push);
}
void run_paren(Plan* p, const Expr& e, bool push) { run_paren_inline(p, e, push); }

// A pair e (`(fib n - 1) + (fib n - 2)`) as run_expr, run_ops and infix_plain_planned run
// it, in one level: the left paren, the operator's checks and frame, the right paren.
[[gnu::noinline]] uint32_t run_pair(Plan* p, const Expr& e, const Node& code, uint32_t end,
                                    bool push) {
  Cell* left = S.top;
  if (!(push || left == S.base)) [[unlikely]] return generic_expr(code, e.pos, end, false, push);
  uint32_t start_top = uint32_t(left - S.args_begin);
  run_paren_inline(p, e, push);
  uint32_t at = e.head_next;  // the operator's position, as planned
  if (fast_exit) return at;
  if (!ok(p)) return infix_steps(code, at, end, push, start_top);
  const Op& o = p->O[e.ops];
  const Cell* op = p->G[o.global].slot;
  if (!op || !same_cell(op, &o.expect)) return infix_steps(code, at, end, push, start_top);
  CalleeCacheEntry& known = *o.entry;  // the same word held the same op!
  if (!(known.extras == op->w3 && known.epoch == epoch()) ||
      known.plain_kind != CalleeCacheEntry::PLAIN_BUILTIN || known.plain != 2) [[unlikely]]
    return infix_steps(code, at, end, push, start_top);
  S.top = S.args_begin + start_top;
  // infix_plain_planned's steps, its right operand the paren.
  InfixCall call(op, known, &o.word);
  if (at + 1 >= end) [[unlikely]] call.no_right();
  const Expr& r = p->X[o.right_expr];
  run_paren_inline(p, r, true);
  call.finish();
  pop_own_record(push);
  return r.head_next;
}

// The expressions of a block from pos (end: its count) through the evaluation itself, as
// run_block (not a body) goes on once the plan no longer covers them; start is its top.
[[gnu::noinline]] void run_block_rest(Cell* start, uint32_t pos, uint32_t end) {
  SeriesBuffer* cb = code_buf(current_position.w2);
  uint32_t count = cell_units(cb);
  if (pos >= count) return;
  S.top = start;
  current_position.w1 = pos;
  run_expressions(start, cb, count, pos, end, false);
}

KEL_FORCE_INLINE inline void run_branch_planned(Plan* p, const Cell* chosen, uint32_t block) {
  const Block& b = p->B[block];
  // As run_branch: nothing ran since the plan was found good.
  if (b.count == 1 && b.n == 1 && fast_paths_on()) {
    // One cell: a literal or a local holding a plain value is the result (lone_value).
    const Expr& e = p->X[p->T[b.first]];
    const Cell* v = e.head == H_LITERAL ? &e.cell
                    : e.head == H_LOCAL ? local_slot(p, e.cell.w3)
                                        : nullptr;
    if (v && (e.head == H_LITERAL || k_plain_value[cell::type(v)])) {
      only_result(v);
      return;
    }
  }
  if (b.count < 2 || b.n == 0 || !fast_paths_on()) {
    run_branch(chosen);
    return;
  }
  Cell c = *chosen;
  S.top = S.base;
  run_block<false>(p, b, &c, false);
}

// A loop body block code of one planned expression e, a set_op_call assignment: as
// run_block<false> runs it (end its count), without the loop over expressions.
[[gnu::noinline]] void run_lone_set(Plan* p, const Expr& e, const Cell* code, uint32_t end) {
  Cell* start = S.base;
  S.top = start;
  stack::check_machine_stack();
  PositionKeep keep;
  cell::store(&current_position, cell::type(code), 0, code->w2, 0);
  uint32_t pos = set_op_call_in<true>(p, &e, current_position.w2, end, false);
  if (fast_exit || pos >= end) [[likely]] return;
  run_block_rest(start, pos, end);
}
// The other planned loop bodies, as run_branch_planned runs them.
[[gnu::noinline]] void run_loop_steps(Plan* p, const Block& b, const Cell* body, uint32_t block) {
  if (b.loop == Block::STEPS) [[likely]] {  // run_branch_planned's last case
    S.top = S.base;
    run_block<false>(p, b, body, false);
    return;
  }
  run_branch_planned(p, body, block);
}

// An interpreted body run in its function's frame by its plan p, as eval_body_in runs it
// (p is good, its body has at least two cells and starts at its head).
// held: a run of p is under way around this one (a recursion), which keeps p.
KEL_FORCE_INLINE inline void run_planned_body_inline(Plan* p, const Cell* body, bool held) {
  Running running(held ? nullptr : p);
  run_block<true>(p, p->B[0], body, true);
  *S.base = S.top[-1];
  S.top = S.base + 1;
}
}  // namespace
void run_planned_body(Plan* p, const Cell* body) { run_planned_body_inline(p, body, false); }

namespace {

// run_planned_body_inline of a recursion (held) whose body is one conditional (recursion 2
// when TESTED, else 3): run_block's and run_lone_call's steps for it and the conditional's
// own, in one level.
template <bool TESTED>
[[gnu::noinline]] void run_cond_body(Plan* p, const Cell* body) {
  const Expr& e = *p->cond;
  Cell* start = S.top;
  PositionKeep keep;
  cell::store(&current_position, cell::type(body), 0, body->w2, 0);
  uint32_t end = p->cond_end;
  uint32_t pos;
  const Cell* slot = p->G[e.global].slot;
  const CalleeCacheEntry* known = slot && same_cell(slot, &e.expect) ? e.entry : nullptr;
  if (known && known->extras == slot->w3 && known->epoch == epoch() &&
      known->conditional == (TESTED ? e.conditional & ~TESTED_COND : e.conditional)) [[likely]] {
    pos = call_conditional_as<true, TESTED>(slot, *known, current_position.w2, nullptr,
                                            e.pos + 1, end, true, &e.cell, p, &e);
  } else {
    pos = generic_expr(current_position.w2, e.pos, end, false, true);
  }
  if (fast_exit) [[unlikely]] {
    fast_exit = false;
  } else if (pos < end) [[unlikely]] {
    // The rest through the evaluation itself, as run_block goes on.
    for (;;) {
      SeriesBuffer* cb = code_buf(current_position.w2);
      uint32_t count = cell_units(cb);
      if (pos >= count) break;
      S.top = start;
      current_position.w1 = pos;
      pos = eval_quick_at(current_position.w2, cb, count, pos, end, false, true);
      if (fast_exit) [[unlikely]] {
        fast_exit = false;
        break;
      }
      if (pos >= end) break;
    }
  }
  *S.base = S.top[-1];
  S.top = S.base + 1;
}
}  // namespace

}  // namespace plan

LoopPlan take_loop_plan(const Cell* body) {
  LoopPlan lp = plan::g_loop_plan;
  plan::g_loop_plan.plan = nullptr;
  // The body cell is the native's argument: nothing changes it while the loop runs.
  if (lp.plan && !(body->w2 == lp.node && body->w1 == 0 && cell::type(body) == T_BLOCK))
    lp.plan = nullptr;
  return lp;
}

// The plan's run of the body holds while the plan does: the plan that handed it is running
// (its caller's call is not over) and it is checked before each run.
[[gnu::noinline]] void eval_loop_body_checked(const Cell* body, const LoopPlan& lp) {
  auto* p = static_cast<plan::Plan*>(lp.plan);
  if (p && plan::ok(p)) {
    const plan::Block& b = p->B[lp.block];
    if (b.loop == plan::Block::LONE_SET) return plan::run_lone_set(p, p->X[p->T[b.first]], body, b.count);
    return plan::run_loop_steps(p, b, body, lp.block);
  }
  run_branch(body);
}
// Each step's way in: no call but the one it goes on to, so it keeps no frame of its own.
void eval_loop_body(const Cell* body, const LoopPlan& lp) {
  auto* p = static_cast<plan::Plan*>(lp.plan);
  if (!p) return eval_branch(body);
  if (fast_paths_on() && p->clock == M.stamp_clock && p->epoch == epoch() &&
      p->renames == M.renames) [[likely]] {  // plan::ok without the refresh
    const plan::Block& b = p->B[lp.block];
    if (b.loop == plan::Block::LONE_SET) return plan::run_lone_set(p, p->X[p->T[b.first]], body, b.count);
    return plan::run_loop_steps(p, b, body, lp.block);
  }
  eval_loop_body_checked(body, lp);
}

}  // namespace kel::interp
