// Body plans: what a function body's expressions were found to be, and the inline steps that
// compute a simple expression of one in place.
#pragma once
#include <vector>

#include "runtime/evaluator/interp_inline.h"

// Design. Two resolved forms stand beside the blocks they were made from; neither changes
// what a run does, only how much of it is decided again:
// - A body plan (below) is made for a function body and its literal branch blocks: each
//   expression's kind and extent, the global slots its words read and the callee each call
//   word held. The bodies of `loop`, `while`, `until`, `repeat` and `forever` and the
//   condition of `while` get a resolved block (interp_resolved.cpp): its leading run of
//   assignments and expressions of literals and words joined by operators, computed inline
//   (integer and float arithmetic and comparisons, an overflow giving the general path),
//   and `if`, `unless` and `either` whose literal branches are one such expression each
//   (a conditional is left whole to the evaluation when any of its guards fails: its
//   condition stores nothing and its branch stores last);
//   `loop`, `while` and `repeat` run batches of whole runs of it without their catcher
//   (`repeat` storing its counter between them as its assignment would). A body
//   with no form from its head (it starts with a call) runs its first expression by the
//   evaluation and its rest by the form of the block from where that expression ended.
// - Tight steps: in a batch, a run after one that found the guards good runs no code in
//   between, so only stores of its own could change them: a form whose steps are all one
//   integer operator (a global word) of literals and words, storing into no word it reads
//   as an operator, as a word after a step or as a conditional's word, checks only its
//   operands' types in those runs. A conditional of such steps (its condition one of them,
//   its word a global word) is one too. A word of another context (a function's local) is found once a batch: nothing
//   runs between its runs, so its value cell stays where it was.
// - What invalidates them: a node renamed (the collector renumbering), a write to any block
//   they read (its write stamp; one compare of the stamp clock while nothing was written), a
//   move of cell buffers (the slots are read again). What each run guards: every operator
//   word still holds the op! it held (cell identity), as every conditional's word its
//   native, every operand word holds a plain value, a word after an expression holds no
//   op!, tracing and the short paths' switch off.
// - How it falls back: a guard that fails sends the rest of the block through the evaluation
//   itself from the expression it was at, nothing of that expression consumed (values are
//   computed aside and stored only when the expression is done): the same results, records,
//   error reports and trace events as a run that never had the form.

namespace kel::interp {

// ---- Body plans ----
// A plan is what a function body's expressions were found to be when it was made: for each
// expression its kind (a literal, a local, a call of a plain function, either/if/unless
// with literal branches, a paren, anything else) and its extent, and the operators after
// it with their right operands. It runs the same steps as the evaluation it stands for
// (the same records, saved cells, positions, checks and results) without deciding them
// again at each run. It is trusted while no node was renamed and every block it read keeps
// the write stamp it had (one compare of the stamp clock while nothing was written); the
// words' values are compared at run time. Any mismatch goes on through the evaluation
// itself from that expression, operator or argument, where nothing was consumed yet.
namespace plan {
enum Head : uint8_t {
  H_LITERAL, H_LOCAL, H_GLOBAL, H_CALL, H_COND, H_BUILTIN, H_QUOTED, H_SET, H_PAREN, H_OTHER,
  H_PICK  // local/integer: the pick of a block the local holds
};
enum Right : uint8_t { R_LITERAL, R_LOCAL, R_EXPR, R_PICK };
enum Follow : uint8_t { F_NONE, F_LOCAL, F_GLOBAL };
constexpr uint8_t TESTED_COND = 0x80;  // in Expr::conditional, beside the entry's kind

struct Op {
  uint32_t pos;  // the operator's position
  Cell word;    // the operator's word
  Cell expect;  // the op! it held
  CalleeCacheEntry* entry;  // callee_slot(expect.w3): the entry of the op! held while it is
  uint32_t global;
  FastOp fop;
  uint8_t right;
  uint64_t left_types, right_types;
  Cell right_cell;  // R_LITERAL: the literal; R_LOCAL, R_PICK: the word
  uint32_t right_expr;
  int32_t pick;  // R_PICK: the index
};

struct Expr {
  Head head;
  uint8_t conditional;  // H_COND: the entry's kind, with TESTED_COND when the condition is
                        // a type test of a lone local, nothing after it
  bool branch_args;     // H_COND: a word follows the branches, fetched as arguments
  bool ops_complete;    // every operator after the head is planned, and no word follows
  bool exact;           // the extent is what the values it was made with give
  bool simple;          // a literal, local or global, then at most one operator with a
                        // literal or local
  bool lone_call;       // a call of a plain function or a conditional, nothing after it
  bool loop_body;       // H_QUOTED: foreach with a literal body block, planned as block[0]
  bool each_word;       // loop_body, its word a word! and its series a lone local or global
  bool pair;            // `(...) op (...)`: a paren, then one operator whose right operand is
                        // a paren, nothing after it
  bool set_op_call;     // H_SET: its value a local, then one operator whose right operand is
                        // a function's call (`s: s + walk x`)
  uint8_t follow;       // a word after it, asked at run time (F_LOCAL, F_GLOBAL: its index in
                        // follow_at)
  uint32_t follow_at;
  uint32_t pos, head_next;
  uint32_t next;  // the position after the expression; 0 when it depends on values
  Cell cell;      // the literal, the local's or call's word, the paren
  Cell expect;    // H_CALL, H_COND: the value the word held
  CalleeCacheEntry* entry;  // callee_slot(expect.w3): the entry of the value held while it is
  uint32_t global;
  uint32_t args, nargs;  // indexes of the argument expressions
  uint32_t block[2];     // H_PAREN: its block; H_COND: the branches' blocks
  Cell branches[2];      // H_COND: the branch cells
  uint32_t ops, nops;
  int32_t pick;  // H_PICK: the index (the local's word is the cell)
  // H_BUILTIN: a datatype predicate (`block? x`) of one simple argument: its C++ function
  // and the datatype it tests for (0 otherwise).
  uint32_t tested_type;
  routine::Fn test_fn;
  // Its argument a lone local: the local's index + 1 (0 otherwise). What a full check of
  // the routine found (the plain types it takes), good while no block is written
  // (test_clock, the stamp clock then): the routine, its spec and cache are as they were.
  uint32_t test_local;
  mutable uint32_t test_clock;
  mutable uint64_t test_takes;
};

struct Block {
  Node node;
  uint32_t stamp;
  uint32_t count;
  uint32_t first, n;  // its planned expressions, in order, in Plan::tops
  // How a loop body of it runs, fixed with the plan: run_branch_planned's steps (OTHER),
  // run_block's (STEPS: two cells or more, an expression planned), or run_lone_set's
  // (LONE_SET: all of it one set_op_call assignment).
  enum : uint8_t { OTHER, STEPS, LONE_SET };
  uint8_t loop = OTHER;
  // Two cells or more, all of them one lone call (run_lone_block runs it).
  bool lone_call = false;
};

struct Global {
  Cell word;
  Cell* slot;  // for the plan's epoch; null when the word has no value cell now
};

struct Plan {
  Node body = 0;
  Node fctx = 0;
  bool dead = false;
  bool partial = false;  // some callee entry was not at hand when it was made
  bool retired = false;  // replaced: freed when its last run ends
  // How a recursion runs the body: 0 not in place (no planned expression), 1 by
  // run_planned_body_inline, 2 by run_cond_body<true> (one lone conditional whose condition
  // is a type test of a lone local, TESTED_COND), 3 by run_cond_body<false> (one other lone
  // conditional).
  uint8_t recursion = 0;
  // recursion 2 and 3: the conditional, and the body's count it was planned with.
  const Expr* cond = nullptr;
  uint32_t cond_end = 0;
  uint32_t runs = 0;
  uint64_t renames = 0, epoch = 0;
  uint32_t clock = 0;
  Cell* fctx_cell = nullptr;
  std::vector<Block> blocks;
  std::vector<uint32_t> tops;
  std::vector<Expr> exprs;
  std::vector<Op> ops;
  std::vector<Global> globals;
  // The same, for the runs (the vectors never change once it is made).
  Expr* X = nullptr;
  Op* O = nullptr;
  uint32_t* T = nullptr;
  Block* B = nullptr;
  Global* G = nullptr;
};

[[gnu::noinline]] bool refresh(Plan* p);
// Still good: no node renamed, no block written, nothing moved since it was last checked.
KEL_FORCE_INLINE inline bool fresh(Plan* p) {
  if (p->clock == M.stamp_clock && p->epoch == epoch() && p->renames == M.renames) [[likely]]
    return true;
  return refresh(p);
}
KEL_FORCE_INLINE inline const Cell* local_slot(const Plan* p, uint32_t index) {
  const Cell* x = p->fctx_cell;  // its values pointer is read live, as quick_slot reads it
  if (!x->w2 || !(x->header & hdr::CONTEXT_ON_STACK)) return nullptr;
  return S.args_begin + (x->w2 - 1 + index);
}
// H_PICK and R_PICK: the pick quick_path_pick makes of the block local `index` holds, into
// out; null when the local holds no block or the pick is a function.
KEL_FORCE_INLINE inline const Cell* local_pick(const Plan* p, uint32_t index, int32_t at,
                                                     Cell* out) {
  const Cell* v = local_slot(p, index);
  if (!v || cell::type(v) != T_BLOCK) return nullptr;
  *out = *v;
  series::pick_cell(out, at);
  return function_type_q(cell::type(out)) ? nullptr : out;
}
// One 16-byte compare: a memcmp of 16 bytes was at times left a call into the C library.
KEL_FORCE_INLINE inline bool same_cell(const Cell* a, const Cell* b) {
  static_assert(sizeof(Cell) == 16);
#if defined(__SSE2__)
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF;
#else
  return std::memcmp(a, b, sizeof(Cell)) == 0;
#endif
}
KEL_FORCE_INLINE inline bool ok(Plan* p) { return fast_paths_on() && fresh(p); }
// The word after a simple expression ends it unless it holds an operator now.
KEL_FORCE_INLINE inline bool follow_ok_inline(Plan* p, const Expr& e) {
  const Cell* w = e.follow == F_LOCAL ? local_slot(p, e.follow_at) : p->G[e.follow_at].slot;
  return w && cell::type(w) != T_OP;
}
// Out of line where the caller's registers matter more than the call (run_simple).
[[gnu::noinline]] bool follow_ok(Plan* p, const Expr& e);
[[gnu::noinline]] bool run_simple_pick(Plan* p, const Expr& e, bool push);
// A simple expression e (`n < 2`, `n - 1`) pushed when its operator computes it in place,
// as run_expr would; false (nothing consumed) otherwise. QUICK (the calls' paths): a pick
// (H_PICK, R_PICK) is sent to run_simple_pick, its steps and registers out of line.
template <bool QUICK>
KEL_FORCE_INLINE inline bool run_simple_as(Plan* p, const Expr& e, bool push) {
  Cell* left = S.top;
  if (left + 1 >= S.args_limit || !(push || left == S.base)) return false;
  Cell picked, right;
  const Cell* v;
  if (QUICK) {
    v = e.head == H_LOCAL    ? local_slot(p, e.cell.w3)
        : e.head == H_GLOBAL ? p->G[e.global].slot
        : e.head == H_PICK   ? nullptr
                             : &e.cell;
  } else {
    v = e.head == H_LOCAL    ? local_slot(p, e.cell.w3)
        : e.head == H_GLOBAL ? p->G[e.global].slot
        : e.head == H_PICK   ? local_pick(p, e.cell.w3, e.pick, &picked)
                             : &e.cell;
  }
  if (!v || !k_plain_value[cell::type(v)]) {
    if (QUICK && e.head == H_PICK) [[unlikely]] return run_simple_pick(p, e, push);
    return false;
  }
  if (e.follow != F_NONE && !follow_ok(p, e)) return false;
  if (e.nops == 0) {
    *left = *v;
    S.top = left + 1;
    return true;
  }
  const Op& o = p->O[e.ops];
  const Cell* op = p->G[o.global].slot;
  if (!op || !same_cell(op, &o.expect)) return false;
  const Cell* rv;
  if (QUICK) {
    if (o.right == R_PICK) [[unlikely]] return run_simple_pick(p, e, push);
    rv = o.right == R_LITERAL ? &o.right_cell : local_slot(p, o.right_cell.w3);
  } else {
    rv = o.right == R_LITERAL ? &o.right_cell
         : o.right == R_PICK  ? local_pick(p, o.right_cell.w3, o.pick, &right)
                              : local_slot(p, o.right_cell.w3);
  }
  if (!rv) return false;
  *left = *v;
  if (!takes_type_q(o.left_types, cell::type(left)) ||
      !takes_type_q(o.right_types, cell::type(rv)) || !int_fast_path(o.fop, left, rv))
    return false;
  S.top = left + 1;
  if (!push) *S.base = *left;
  return true;
}
KEL_FORCE_INLINE inline bool run_simple(Plan* p, const Expr& e, bool push) {
  return run_simple_as<false>(p, e, push);
}
KEL_FORCE_INLINE inline bool run_simple_quick(Plan* p, const Expr& e, bool push) {
  return run_simple_as<true>(p, e, push);
}

struct Slot {
  Node body = 0;
  uint64_t renames = 0;
  Plan* plan = nullptr;
  uint32_t seen = 0;
  uint32_t builds = 0;
};
constexpr uint32_t SLOT_BITS = 6;
extern Slot g_slots[1u << SLOT_BITS];

[[gnu::noinline]] Plan* find_slow(Slot& s, Node body, Node fctx);

// The plan of a body about to run in the function context fctx, or null.
KEL_FORCE_INLINE inline Plan* find(Node body, Node fctx) {
  Slot& s = g_slots[body & ((1u << SLOT_BITS) - 1)];
  if (s.body == body && s.plan && !s.plan->dead && !s.plan->partial && s.plan->fctx == fctx &&
      s.renames == M.renames) [[likely]]
    return s.plan;
  return find_slow(s, body, fctx);
}

void run_planned_body(Plan* p, const Cell* body);
// A plan no slot holds any more: freed now, or when its last run ends.
void retire(Plan* p);
}  // namespace plan

// ---- Resolved blocks ----
namespace resolved {
constexpr uint32_t ALL = RESOLVED_ALL, NONE = RESOLVED_NONE, NO_FORM = RESOLVED_NO_FORM;
// A loop condition (eval_block(cond, true)'s result in the caller's frame) by its resolved
// form: ALL when done, NO_FORM when it has none, NONE when a guard failed (nothing done).
uint32_t run_condition(const Cell* block, Resolving& r);
}  // namespace resolved

}  // namespace kel::interp
