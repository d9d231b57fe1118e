// Body plans made: a function body's blocks read once into a plan, checked again after a
// move, a write or a rename, and kept per body in a small table.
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

namespace kel::interp {

// ---- Body plans: making them ----
namespace plan {

// The plan after something moved, was written or renamed: good again with its addresses
// read anew, or dead (a node renamed, a block it read written).
bool refresh(Plan* p) {
  if (p->dead) return false;
  if (p->renames != M.renames) {
    p->dead = true;
    return false;
  }
  if (p->clock != M.stamp_clock) {
    for (const Block& b : p->blocks) {
      if (memory::stamp(buf(b.node)) != b.stamp) {
        p->dead = true;
        return false;
      }
    }
    p->clock = M.stamp_clock;
  }
  if (p->epoch != epoch()) {
    p->fctx_cell = memory::head_cells(buf(p->fctx));
    Cell* gx = memory::head_cells(buf(context::global));
    Cell* values = !gx->w2 || (gx->header & hdr::CONTEXT_ON_STACK)
                       ? nullptr
                       : memory::head_cells(buf(gx->w2));
    for (Global& g : p->globals) g.slot = values ? values + g.word.w3 : nullptr;
    p->epoch = epoch();
  }
  return true;
}

namespace {


struct Builder {
  Plan* p;
  bool partial = false;
  // Expressions nest in arguments, operands, parens and branches: past this depth the
  // rest is left to the evaluation (the making recurses on the machine stack).
  static constexpr uint32_t MAX_DEPTH = 64;
  uint32_t depth = 0;
  struct Deeper {
    uint32_t& d;
    explicit Deeper(uint32_t& depth) : d(depth) { ++d; }
    ~Deeper() { --d; }
  };

  bool local_q(const Cell* w) const {
    return cell::type(w) == T_WORD && w->w1 == p->fctx && w->w3 != context::NO_INDEX;
  }
  // A path local/integer (what quick_path_pick picks) whose writes the plan watches.
  bool pick_path(const Cell* v) {
    if (cell::type(v) != T_PATH) return false;
    SeriesBuffer* b = buf(v->w2);
    const Cell* c = memory::head_cells(b) + v->w1;
    if (v->w1 + 2 != cell_units(b) || !local_q(c) || cell::type(c + 1) != T_INTEGER) return false;
    p->blocks.push_back(Block{v->w2, memory::stamp(b), cell_units(b), 0, 0});
    return true;
  }
  // A word of the global context with its value cell now; null otherwise.
  const Cell* global_value(const Cell* w) const {
    if (cell::type(w) != T_WORD || w->w1 != context::global || w->w3 == context::NO_INDEX)
      return nullptr;
    return quick_slot(w);
  }
  uint32_t global_index(const Cell* w) {
    for (uint32_t i = 0; i < p->globals.size(); ++i)
      if (p->globals[i].word.w1 == w->w1 && p->globals[i].word.w3 == w->w3) return i;
    p->globals.push_back(Global{*w, nullptr});
    return uint32_t(p->globals.size() - 1);
  }
  // The valid entry of a callee, when one is at hand (nothing is made here).
  const CalleeCacheEntry* entry_of(const Cell* callee) {
    const CalleeCacheEntry& known = callee_slot(callee->w3);
    if (known.extras == callee->w3 && known.epoch == epoch()) return &known;
    partial = true;
    return nullptr;
  }

  // Block node's plan (its expressions from the head while their extents are known).
  uint32_t block(Node node) {
    SeriesBuffer* b = buf(node);
    uint32_t index = uint32_t(p->blocks.size());
    p->blocks.push_back(Block{node, memory::stamp(b), cell_units(b), 0, 0});
    std::vector<uint32_t> tops;
    uint32_t count = cell_units(b);
    uint32_t pos = 0;
    while (pos < count) {
      int32_t e = expr(node, pos, count, false);
      if (e < 0) break;
      tops.push_back(uint32_t(e));
      if (!p->exprs[uint32_t(e)].exact) break;
      pos = p->exprs[uint32_t(e)].next;
    }
    // Expressions run as they stand gain nothing at the end of what is planned.
    while (!tops.empty() && p->exprs[tops.back()].head == H_OTHER) tops.pop_back();
    p->blocks[index].first = uint32_t(p->tops.size());
    p->blocks[index].n = uint32_t(tops.size());
    Block& made = p->blocks[index];
    made.loop = made.count < 2 || made.n == 0 ? Block::OTHER
                : made.n == 1 && p->exprs[tops[0]].set_op_call && p->exprs[tops[0]].next == count
                    ? Block::LONE_SET
                    : Block::STEPS;
    made.lone_call = made.count >= 2 && made.n == 1 && p->exprs[tops[0]].lone_call &&
                     p->exprs[tops[0]].pos == 0 && p->exprs[tops[0]].exact &&
                     p->exprs[tops[0]].next == count;
    p->tops.insert(p->tops.end(), tops.begin(), tops.end());
    return index;
  }

  // The expression at pos of block node (count cells), -1 when it is not planned.
  int32_t expr(Node node, uint32_t pos, uint32_t count, bool no_infix) {
    if (depth >= MAX_DEPTH) return -1;
    Deeper deeper(depth);
    const Cell* cells = memory::head_cells(buf(node));
    Cell v = cells[pos];
    uint32_t t = cell::type(&v);
    Expr e{};
    e.pos = pos;
    e.cell = v;
    e.head_next = pos + 1;
    e.ops_complete = true;
    e.exact = true;
    if (k_inert[t]) {
      e.head = H_LITERAL;
    } else if (t == T_PAREN) {
      if (v.w1 != 0) return -1;
      e.head = H_PAREN;
      e.block[0] = block(v.w2);
    } else if (pick_path(&v)) {
      e.head = H_PICK;
      e.cell = memory::head_cells(buf(v.w2))[v.w1];
      e.pick = cell::get_int(&memory::head_cells(buf(v.w2))[v.w1 + 1]);
    } else if (local_q(&v)) {
      e.head = H_LOCAL;
    } else if (const Cell* slot = global_value(&v)) {
      uint32_t vt = cell::type(slot);
      if (vt == T_OP || vt == T_UNSET) return -1;
      e.global = global_index(&v);
      if (!function_type_q(vt)) {
        e.head = H_GLOBAL;
      } else {
        const CalleeCacheEntry* known = entry_of(slot);
        if (!known) return -1;
        e.expect = *slot;
        e.entry = &callee_slot(slot->w3);
        uint32_t at = pos + 1;
        if (known->plain_kind == CalleeCacheEntry::PLAIN_FUNCTION && known->plain >= 0 &&
            !(slot->header & (function::FLAG_TRACE | function::FLAG_NO_TRACE))) {
          e.head = H_CALL;
          if (!args(node, at, count, uint32_t(known->plain), e)) return -1;
        } else if (known->plain_kind == CalleeCacheEntry::PLAIN_BUILTIN &&
                   (known->conditional == CalleeCacheEntry::EITHER ||
                    known->conditional == CalleeCacheEntry::IF ||
                    known->conditional == CalleeCacheEntry::UNLESS)) {
          e.head = H_COND;
          e.conditional = known->conditional;
          uint32_t plain = uint32_t(known->plain);
          uint64_t types[CalleeCacheEntry::PLAIN_TYPES];
          std::memcpy(types, known->types, sizeof types);
          uint32_t cond_at = at;
          if (!args(node, at, count, 1, e)) return -1;
          cells = memory::head_cells(buf(node));
          uint32_t after = at + plain - 1;
          const Cell* b = cells + at;
          if (!(after <= count && cell::type(b) == T_BLOCK && b->w1 == 0 &&
                takes_type_q(types[1], T_BLOCK) &&
                (plain == 2 || (cell::type(b + 1) == T_BLOCK && b[1].w1 == 0 &&
                                takes_type_q(types[2], T_BLOCK)))))
            return -1;
          e.branch_args = after < count && cell::type(b + plain - 1) == T_WORD;
          if (e.branch_args) {
            // The condition and the branches side by side, each an argument.
            at = cond_at;
            if (!args(node, at, count, plain, e) || at != after) return -1;
            cells = memory::head_cells(buf(node));
            b = cells + after - (plain - 1);
          }
          e.branches[0] = b[0];
          e.branches[1] = plain == 3 ? b[1] : b[0];
          e.block[0] = block(e.branches[0].w2);
          e.block[1] = plain == 3 ? block(e.branches[1].w2) : e.block[0];
          at = after;
          if (p->exprs[e.args].test_local && p->exprs[e.args].lone_call) e.conditional |= TESTED_COND;
        } else if ((known->plain_kind == CalleeCacheEntry::PLAIN_BUILTIN &&
                    known->conditional == CalleeCacheEntry::NOT_CONDITIONAL) ||
                   known->plain_kind == CalleeCacheEntry::PLAIN_ROUTINE) {
          e.head = H_BUILTIN;
          e.conditional = known->plain_kind;  // checked again at run time
          routine::Fn fn = known->plain_kind == CalleeCacheEntry::PLAIN_ROUTINE &&
                                   known->plain == 1 && known->routine_result == T_LOGIC
                               ? known->routine_fn
                               : nullptr;
          if (!args(node, at, count, uint32_t(known->plain), e)) return -1;
          if (fn && p->exprs[e.args].simple) {
            e.tested_type = predicates::datatype_tested(fn);
            if (e.tested_type) e.test_fn = fn;
            const Expr& x = p->exprs[e.args];
            if (e.tested_type && x.head == H_LOCAL && x.nops == 0 && x.follow == F_NONE)
              e.test_local = x.cell.w3 + 1;
          }
        } else if (known->plain_kind == CalleeCacheEntry::PLAIN_BUILTIN_REFS) {
          // append, copy, reduce... through a word: the arguments before the first
          // refinement, every refinement absent (as call_plain calls it).
          e.head = H_BUILTIN;
          e.conditional = known->plain_kind;  // checked again at run time
          if (!args(node, at, count, uint32_t(known->lead), e)) return -1;
        } else if (known->plain_kind == CalleeCacheEntry::PLAIN_BUILTIN_QUOTED) {
          e.head = H_QUOTED;
          bool each = cell::type(slot) == T_NATIVE &&
                      natives::table[slot->w1 - 1] == &natives::foreach && known->lead == 3;
          if (!args(node, at, count, uint32_t(known->lead), e, known->lit_mask)) return -1;
          Cell body = each ? p->exprs[e.args + 2].cell : Cell{};
          if (each && p->exprs[e.args + 2].head == H_LITERAL && cell::type(&body) == T_BLOCK &&
              body.w1 == 0) {
            e.block[0] = block(body.w2);
            e.loop_body = true;
            const Expr& w = p->exprs[e.args];
            const Expr& from = p->exprs[e.args + 1];
            const Expr& code = p->exprs[e.args + 2];
            e.each_word = cell::type(&w.cell) == T_WORD &&
                          (from.head == H_LOCAL || from.head == H_GLOBAL) && from.simple &&
                          from.nops == 0 && from.follow == F_NONE && code.simple &&
                          code.nops == 0;
          }
        } else {
          return -1;
        }
        e.head_next = at;
      }
    } else if (t == T_SET_WORD && (v.w1 == p->fctx || v.w1 == context::global) &&
               v.w3 != context::NO_INDEX) {
      if (pos + 1 >= count) return -1;
      uint32_t at = pos + 1;
      if (!args(node, at, count, 1, e)) return -1;
      e.head = H_SET;
      if (v.w1 == context::global) e.global = global_index(&v);
      const Expr& a = p->exprs[e.args];
      e.set_op_call = a.head == H_LOCAL && a.pos == pos + 1 && a.nops == 1 && a.ops_complete &&
                      p->ops[a.ops].right == R_EXPR && a.head_next == p->ops[a.ops].pos &&
                      p->exprs[p->ops[a.ops].right_expr].head == H_CALL;
      e.head_next = e.next = at;
      follows(node, at, count, e);
      p->exprs.push_back(e);
      return int32_t(p->exprs.size() - 1);
    } else {
      return -1;
    }
    uint32_t at = e.head_next;
    if (!no_infix) operators(node, at, count, e);
    e.next = at;
    e.simple = (e.head == H_LITERAL || e.head == H_LOCAL || e.head == H_GLOBAL ||
                e.head == H_PICK) &&
               e.nops <= 1 && e.exact && (e.nops == 0 || p->ops[e.ops].right != R_EXPR);
    e.lone_call = (e.head == H_CALL || e.head == H_COND || e.head == H_BUILTIN) && e.nops == 0 &&
                  e.ops_complete;
    e.pair = e.head == H_PAREN && e.nops == 1 && e.ops_complete && e.exact &&
             p->ops[e.ops].right == R_EXPR && p->exprs[p->ops[e.ops].right_expr].head == H_PAREN;
    // A word follows (operators() saw no operator in it): checked at each run.
    if (!e.ops_complete && e.exact) follows(node, at, count, e);
    if (e.simple && !e.ops_complete && e.follow == F_NONE) e.simple = false;
    p->exprs.push_back(e);
    return int32_t(p->exprs.size() - 1);
  }

  // The word at `at` after e (a local's or global's), to be asked at run time whether it
  // holds an operator now instead of looking it up.
  void follows(Node node, uint32_t at, uint32_t count, Expr& e) {
    e.follow = F_NONE;
    if (at >= count) return;
    const Cell* w = memory::head_cells(buf(node)) + at;
    if (local_q(w)) {
      e.follow = F_LOCAL;
      e.follow_at = w->w3;
    } else if (cell::type(w) == T_WORD && w->w1 == context::global &&
               w->w3 != context::NO_INDEX) {
      e.follow = F_GLOBAL;
      e.follow_at = global_index(w);
    }
  }

  // n argument expressions from at (moved past them), their indexes in e.args; those of
  // lit taken as written (one cell, never run by the plan).
  bool args(Node node, uint32_t& at, uint32_t count, uint32_t n, Expr& e, uint32_t lit = 0) {
    std::vector<uint32_t> made;
    for (uint32_t k = 0; k < n; ++k) {
      if (at >= count) return false;
      if ((lit >> k) & 1) {
        Expr q{};
        q.head = H_OTHER;
        q.cell = memory::head_cells(buf(node))[at];  // the cell as written
        q.pos = at;
        q.head_next = q.next = at + 1;
        q.exact = true;
        p->exprs.push_back(q);
        made.push_back(uint32_t(p->exprs.size() - 1));
        ++at;
        continue;
      }
      int32_t a = expr(node, at, count, false);
      if (a < 0 || !p->exprs[uint32_t(a)].exact) return false;
      made.push_back(uint32_t(a));
      at = p->exprs[uint32_t(a)].next;
    }
    // The arguments side by side, after whatever their own planning added.
    e.args = uint32_t(p->exprs.size());
    e.nargs = n;
    for (uint32_t a : made) {
      Expr copy = p->exprs[a];
      p->exprs.push_back(copy);
    }
    return true;
  }

  // The operators after a head that ended at `at` (moved past those planned).
  void operators(Node node, uint32_t& at, uint32_t count, Expr& e) {
    std::vector<Op> made;
    for (;;) {
      if (at >= count) break;
      const Cell* cells = memory::head_cells(buf(node));
      Cell w = cells[at];
      if (cell::type(&w) != T_WORD) break;
      // A word that is no operator now may hold one at run time: asked then.
      e.ops_complete = false;
      const Cell* op = global_value(&w);
      if (!op || cell::type(op) != T_OP) break;
      const CalleeCacheEntry* known = entry_of(op);
      if (!known || known->plain_kind != CalleeCacheEntry::PLAIN_BUILTIN || known->plain != 2 ||
          at + 1 >= count) {
        e.exact = false;
        break;
      }
      e.ops_complete = true;
      Op o{};
      o.pos = at;
      o.word = w;
      o.expect = *op;
      o.entry = &callee_slot(op->w3);
      o.global = global_index(&w);
      o.fop = known->fast_op;
      o.left_types = known->types[0];
      o.right_types = known->types[1];
      Cell r = cells[at + 1];
      o.right_cell = r;
      uint32_t next = at + 2;
      if (k_inert[cell::type(&r)]) {
        o.right = R_LITERAL;
      } else if (local_q(&r)) {
        o.right = R_LOCAL;
      } else if (pick_path(&r)) {
        o.right = R_PICK;
        o.right_cell = memory::head_cells(buf(r.w2))[r.w1];
        o.pick = cell::get_int(&memory::head_cells(buf(r.w2))[r.w1 + 1]);
      } else {
        int32_t x = expr(node, at + 1, count, true);
        if (x < 0 || !p->exprs[uint32_t(x)].exact ||
            !(p->exprs[uint32_t(x)].head == H_PAREN || p->exprs[uint32_t(x)].head == H_CALL ||
              p->exprs[uint32_t(x)].head == H_COND)) {
          e.ops_complete = false;
          e.exact = false;
          break;
        }
        o.right = R_EXPR;
        o.right_expr = uint32_t(x);
        next = p->exprs[uint32_t(x)].next;
      }
      made.push_back(o);
      at = next;
    }
    e.ops = uint32_t(p->ops.size());
    e.nops = uint32_t(made.size());
    p->ops.insert(p->ops.end(), made.begin(), made.end());
  }
};

Plan* build(Node body, Node fctx, bool& partial) {
  Plan* p = new Plan;
  p->body = body;
  p->fctx = fctx;
  p->renames = M.renames;
  p->clock = M.stamp_clock;
  p->epoch = ~uint64_t(0);
  Builder b{p};
  b.block(body);
  p->X = p->exprs.data();
  p->O = p->ops.data();
  p->T = p->tops.data();
  p->B = p->blocks.data();
  p->G = p->globals.data();
  p->recursion = p->B[0].n > 0;
  if (p->B[0].n == 1) {
    const Expr& e = p->X[p->T[p->B[0].first]];
    if (e.pos == 0 && e.lone_call && e.head == H_COND) {
      p->recursion = e.conditional & TESTED_COND ? 2 : 3;
      p->cond = &e;
      p->cond_end = p->B[0].count;
    }
  }
  partial = b.partial;
  p->partial = partial;
  if (!refresh(p)) {
    delete p;
    return nullptr;
  }
  return p;
}
}  // namespace

Plan* find_slow(Slot& s, Node body, Node fctx) {
  if (!fctx) return nullptr;
  if (s.body != body || s.renames != M.renames) {
    if (s.plan) retire(s.plan);
    s = Slot{body, M.renames, nullptr, 0, 0};
  }
  if (s.plan && (s.plan->dead || s.plan->fctx != fctx)) {
    retire(s.plan);  // made again at the next run
    s.plan = nullptr;
    s.seen = 1;
  }
  // Made at the second run, and again (a few times) while callee entries were missing:
  // a body written at every run is left to the evaluation.
  ++s.seen;
  if (s.builds >= 6 || (s.seen != 2 && s.seen != 16 && s.seen != 256 && s.seen != 4096))
    return s.plan;
  if (s.plan) retire(s.plan);
  s.plan = nullptr;
  ++s.builds;
  bool partial = false;
  s.plan = build(body, fctx, partial);
  return s.plan;
}

}  // namespace plan

}  // namespace kel::interp
