// Resolved blocks: loop bodies and conditions made of assignments and operator expressions of
// literals and words, kept beside their blocks and computed inline while their guards hold.
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "runtime/evaluator/interp_plan.h"

namespace kel::interp::resolved {

namespace {
// One expression: [set-word] operand (operator operand)*. Operands are literals or words
// (read at each run); the word after it, if any, must hold no op! then (its extent).
// A conditional step is [set-word] if/unless/either, the condition such an expression, then
// its literal branch blocks, each one such expression (Form::branches): the condition runs
// nothing and stores nothing, and the branch stores last, so a guard that fails anywhere
// leaves the whole conditional to the evaluation.
struct Step {
  uint32_t pos;         // where the expression starts (its set-word, if any)
  uint32_t first;       // its first operand in Form::operands
  uint32_t ops, nops;   // its operators in Form::ops, each with the operand after it
  bool set;             // target: the set-word (its context takes a plain store)
  bool follow;          // follow_word: the word after it
  bool quick;           // one operator, taking integer! on both sides: run_int first
  uint8_t conditional;  // CalleeCacheEntry's EITHER, IF or UNLESS; 0 for a plain step
  uint32_t branch;      // a conditional's first branch in Form::branches
  Cell target;
  Cell follow_word;
  Cell* target_slot;
  Cell* follow_slot;
  const Cell* target_ctx;  // a target of another context: its context! cell (context_slot)
  // A conditional's word, the native it held and the types its condition takes.
  Cell cond_word;
  Cell cond_expect;
  Cell* cond_slot;
  uint64_t cond_types;
};
// A branch block a conditional step runs: the stamp it was read at.
struct Branch {
  Node node;
  uint32_t stamp;
};
// A literal, or a word: its value cell while the cell buffers stay where they were (global
// words; null for others, found at each run).
struct Operand {
  Cell cell;
  const Cell* at;   // the literal (its own cell), the global slot, or null
  const Cell* ctx;  // a word of another context: its context! cell (context_slot)
};
struct Op {
  Cell word;
  Cell* slot;
  Cell expect;  // the op! it held
  FastOp fop;
  uint64_t left_types, right_types;
};
bool int_op_q(const Op& o) {
  return o.fop != OP_NONE && takes_type_q(o.left_types, T_INTEGER) &&
         takes_type_q(o.right_types, T_INTEGER);
}
// A step of a tight form: its operands' cells, its target's (null when it has none), its
// operator. A word of another context (a function's local) has no cell of its own until a
// batch of runs starts: its word is kept (else null) and bind_tight finds its cell then.
// A conditional's is its condition's, with its kind and its branches' (Form::tight_branches).
// A step of more operators (`i and 1 = 1`) has the others as links (Form::tight_links); a
// lone value (`t: i`, `[0]`) has no operator (OP_NONE) and no b.
struct Tight {
  const Cell* a;
  const Cell* b;
  Cell* target;
  FastOp fop;
  uint8_t conditional;
  uint32_t branch;
  const Cell* a_word;
  const Cell* b_word;
  const Cell* target_word;
  uint32_t link, links;  // its first link and their count
};
// A further operator of a tight step and the operand after it, as Tight's b.
struct TightLink {
  const Cell* b;
  const Cell* b_word;
  FastOp fop;
};
struct Form {
  Node node = 0;
  uint32_t head = 0, count = 0;  // the block's head and its count of cells
  uint64_t epoch = ~uint64_t(0);  // the slots' (readdress)
  uint32_t rest = 0;  // where the steps end: from there on the evaluation runs it
  std::vector<Step> steps;
  std::vector<Operand> operands;
  std::vector<Op> ops;
  // Set (readdress) when every step is one integer operator of literals and words, its
  // operator and the word after it global words, its target a global word or a word of
  // another context, no target a word the form reads as an operator or as the word after a
  // step. Then a run that found the guards good leaves them good for the next: nothing
  // between two runs runs code, and no store can change an operator or a word after a step
  // (a word of another context is never one: both are global). Each further run checks
  // only its operands' types.
  std::vector<Tight> tight;
  bool tight_words = false;  // a tight step has a word of another context (bind_tight)
  std::vector<Tight> tight_branches;  // the tight conditionals' branches
  std::vector<TightLink> tight_links;  // the tight steps' further operators
  bool tight_more = false;  // a tight step has one of int_op_more's operators, or none
  // The words a tight run reads as operators or conditionals, with what they held, and the
  // cells of the words after its steps: what code run between two runs may have changed.
  std::vector<std::pair<const Cell*, Cell>> tight_held;
  std::vector<const Cell*> tight_follows;
  // Conditional steps' branches, as steps, and their blocks (none: no conditional step).
  std::vector<Step> branches;
  std::vector<Branch> branch_blocks;
  bool conditional = false;  // a step is a conditional (guards_hold)
};

// The value cell of a global word now, else null (found by quick_slot at each run).
Cell* global_slot(const Cell* w, Cell* values) {
  if (!values || w->w1 != context::global || w->w3 == context::NO_INDEX) return nullptr;
  return values + w->w3;
}
// The context! cell of a word bound to another context (a function's, an object's), for
// the same epoch; null for the others. A call between two runs makes its own context the
// one quick_slot keeps: the form keeps the cells of its words' contexts itself.
const Cell* context_cell(const Cell* w) {
  uint32_t t = cell::type(w);
  if ((t != T_WORD && t != T_SET_WORD) || !w->w1 || w->w1 == context::global ||
      w->w3 == context::NO_INDEX)
    return nullptr;
  return memory::head_cells(buf(w->w1));
}
// An operation int_op_more takes and int_op does not, or a lone value's (tight_value).
bool more_op_q(FastOp fop) {
  return fop == OP_MULTIPLY || fop == OP_AND || fop == OP_OR || fop == OP_XOR || fop == OP_NONE;
}
// A slot a store of f could change the meaning of: one of its operators, a word after a
// step (a store there could make it an operator) or a conditional's word.
bool read_as_op_q(const Form* f, const Cell* slot) {
  for (const Op& o : f->ops)
    if (o.slot == slot) return true;
  for (const Step& s : f->steps)
    if ((s.follow && s.follow_slot == slot) || (s.conditional && s.cond_slot == slot))
      return true;
  return false;
}
// Step s of f as a tight step into k: integer operators (global words) of literals and
// words, or a lone one of them, its target and the word after it found; its operators after
// the first into links.
bool tight_step(const Form* f, const Step& s, Tight& k, std::vector<TightLink>& links) {
  const Operand* x = f->operands.data() + s.first;
  const Op* o = f->ops.data() + s.ops;
  for (uint32_t n = 0; n < s.nops; ++n)
    if (!o[n].slot || !int_op_q(o[n])) return false;
  bool lone = s.nops == 0;
  k = Tight{x[0].at, lone ? nullptr : x[1].at, s.target_slot, lone ? OP_NONE : o[0].fop, 0, 0,
            nullptr, nullptr, nullptr, uint32_t(links.size()), lone ? 0 : s.nops - 1};
  if (x[0].ctx) k.a_word = &x[0].cell;
  if (!lone && x[1].ctx) k.b_word = &x[1].cell;
  if (s.target_ctx) k.target_word = &s.target;
  for (uint32_t n = 1; n < s.nops; ++n) {
    TightLink l{x[n + 1].at, x[n + 1].ctx ? &x[n + 1].cell : nullptr, o[n].fop};
    if (!l.b && !l.b_word) return false;
    links.push_back(l);
  }
  return (k.a || k.a_word) && (lone || k.b || k.b_word) &&
         (!s.set || k.target || k.target_word) && (!s.follow || s.follow_slot);
}
// f's tight steps, when it has them (see Form::tight). Its words of other contexts are those
// readdress found context cells for. A conditional is tight when its condition and its
// branches are, its word is a global word and its condition takes what they give.
void make_tight(Form* f) {
  f->tight.clear();
  f->tight_branches.clear();
  f->tight_links.clear();
  f->tight_held.clear();
  f->tight_follows.clear();
  f->tight_words = false;
  f->tight_more = false;
  std::vector<Tight> t, tb;
  std::vector<TightLink> links;
  for (const Step& s : f->steps) {
    Tight k;
    if (!tight_step(f, s, k, links)) return;
    if (s.conditional) {
      if (!s.cond_slot || !takes_type_q(s.cond_types, T_LOGIC) ||
          !takes_type_q(s.cond_types, T_INTEGER))
        return;
      k.conditional = s.conditional;
      k.branch = uint32_t(tb.size());
      for (uint32_t n = 0; n < (s.conditional == CalleeCacheEntry::EITHER ? 2u : 1u); ++n) {
        Tight kb;
        if (!tight_step(f, f->branches[s.branch + n], kb, links)) return;
        tb.push_back(kb);
      }
    }
    t.push_back(k);
  }
  bool words = false, more = false;
  for (const std::vector<Tight>* v : {&t, &tb}) {
    for (const Tight& k : *v) {
      if (k.target && read_as_op_q(f, k.target)) return;
      words = words || k.a_word || k.b_word || k.target_word;
      more = more || more_op_q(k.fop);
    }
  }
  for (const TightLink& l : links) words = words || l.b_word;
  for (const Op& o : f->ops) f->tight_held.emplace_back(o.slot, o.expect);
  for (const std::vector<Step>* v : {&f->steps, &f->branches}) {
    for (const Step& s : *v) {
      if (s.conditional) f->tight_held.emplace_back(s.cond_slot, s.cond_expect);
      if (s.follow) f->tight_follows.push_back(s.follow_slot);
    }
  }
  f->tight = std::move(t);
  f->tight_branches = std::move(tb);
  f->tight_links = std::move(links);
  f->tight_words = words;
  f->tight_more = more;
}
// The cells of the tight steps' words of other contexts, found where their values are now
// for a batch of runs about to start: nothing runs between its runs, so they stay there.
// False when one has none (the batch then runs the steps with all their checks).
bool bind_tight(Form* f) {
  if (!f->tight_words) return true;
  for (std::vector<Tight>* v : {&f->tight, &f->tight_branches}) {
    for (Tight& t : *v) {
      if (t.a_word && !(t.a = quick_slot(t.a_word))) return false;
      if (t.b_word && !(t.b = quick_slot(t.b_word))) return false;
      if (t.target_word && !(t.target = quick_slot(t.target_word))) return false;
    }
  }
  for (TightLink& l : f->tight_links)
    if (l.b_word && !(l.b = quick_slot(l.b_word))) return false;
  return true;
}

// The slots read again after cell buffers moved.
[[gnu::noinline]] void readdress(Form* f) {
  Cell* gx = memory::head_cells(buf(context::global));
  Cell* values = !gx->w2 || (gx->header & hdr::CONTEXT_ON_STACK)
                     ? nullptr
                     : memory::head_cells(buf(gx->w2));
  for (Operand& o : f->operands) {
    o.at = cell::type(&o.cell) == T_WORD ? global_slot(&o.cell, values) : &o.cell;
    o.ctx = o.at ? nullptr : context_cell(&o.cell);
  }
  for (Op& o : f->ops) o.slot = global_slot(&o.word, values);
  auto steps = [values](std::vector<Step>& v) {
    for (Step& s : v) {
      s.target_slot = s.set ? global_slot(&s.target, values) : nullptr;
      s.target_ctx = s.set && !s.target_slot ? context_cell(&s.target) : nullptr;
      s.follow_slot = s.follow ? global_slot(&s.follow_word, values) : nullptr;
      s.cond_slot = s.conditional ? global_slot(&s.cond_word, values) : nullptr;
    }
  };
  steps(f->steps);
  steps(f->branches);
  make_tight(f);
  f->epoch = epoch();
}

// A form per block node, one way; a block is resolved the second time in a row it is met
// there, and one that cannot be is not tried again while its stamp holds. clock: the stamp
// clock when the slot (its form, or its having none) was last found good; 0 while due.
struct Slot {
  Node node = 0;
  uint32_t head = 0;
  uint32_t stamp = 0;
  uint32_t clock = 0;
  uint64_t renames = ~uint64_t(0);
  uint32_t builds = 0;  // makes that met an operator whose entry was not made yet
  Form* form = nullptr;
};
constexpr uint32_t SLOT_BITS = 6;
Slot g_slots[1u << SLOT_BITS];
// Forms freed so far: a loop holding one (Resolving) finds it again after any.
uint32_t g_dropped = 0;
void drop(Slot& s) {
  if (!s.form) return;
  delete s.form;
  s.form = nullptr;
  ++g_dropped;
}

bool plain_literal_q(const Cell* c) {
  uint32_t t = cell::type(c);
  return k_inert[t] && k_plain_value[t];
}

// The op! a word holds now, with its short-path entry, into o; false when it has none
// (missing: it holds one whose entry is still to be made, by its first call).
bool resolve_op(const Cell* w, Op& o, bool& missing) {
  if (cell::type(w) != T_WORD) return false;
  const Cell* v = quick_slot(w);
  if (!v || cell::type(v) != T_OP) return false;
  // An entry made again only from a built argument cache: the block's cells are read here,
  // and nothing may allocate.
  CalleeCacheEntry& e = callee_slot(v->w3);
  if ((e.extras != v->w3 || e.epoch != epoch()) && !remade_callee_entry(v, e)) {
    missing = true;
    return false;
  }
  if (e.extras != v->w3 || e.epoch != epoch() || e.fast_op == OP_NONE) return false;
  o.word = *w;
  o.slot = nullptr;
  o.expect = *v;
  o.fop = e.fast_op;
  o.left_types = e.types[0];
  o.right_types = e.types[1];
  return true;
}
bool operand_q(const Cell* c) {
  if (plain_literal_q(c)) return true;
  if (cell::type(c) != T_WORD) return false;
  const Cell* v = quick_slot(c);
  return v && k_plain_value[cell::type(v)];
}
// The context of a set-word takes the plain store store_assignment makes (not an object's).
bool plain_target_q(const Cell* w) {
  if (!quick_slot(w)) return false;
  return w->w1 == context::global || !object_context_q(w->w1);
}

// The operands and operators of an expression from at into s, appended to f's; false when
// none starts there or an operator lacks its right operand (f unchanged).
bool make_operands(Form* f, const Cell* cells, uint32_t count, uint32_t& at, Step& s,
                   bool& missing) {
  if (at >= count || !operand_q(cells + at)) return false;
  std::vector<Operand> operands{Operand{cells[at], nullptr, nullptr}};
  std::vector<Op> ops;
  uint32_t i = at + 1;
  while (i < count && cell::type(cells + i) == T_WORD) {
    Op o;
    if (!resolve_op(cells + i, o, missing)) break;
    if (i + 1 >= count || !operand_q(cells + i + 1)) return false;
    ops.push_back(o);
    operands.push_back(Operand{cells[i + 1], nullptr, nullptr});
    i += 2;
  }
  s.first = uint32_t(f->operands.size());
  s.ops = uint32_t(f->ops.size());
  s.nops = uint32_t(ops.size());
  s.quick = s.nops == 1 && int_op_q(ops[0]);
  f->operands.insert(f->operands.end(), operands.begin(), operands.end());
  f->ops.insert(f->ops.end(), ops.begin(), ops.end());
  at = i;
  return true;
}
// A set-word at at into s (its context takes a plain store); false when it is one that does not.
bool make_target(const Cell* cells, uint32_t count, uint32_t& at, Step& s) {
  if (at >= count || cell::type(cells + at) != T_SET_WORD) return true;
  if (!plain_target_q(cells + at)) return false;
  s.set = true;
  s.target = cells[at];
  ++at;
  return true;
}
// The conditional w holds now (either, if or unless, called with literal blocks), into s:
// its kind, else 0.
uint8_t resolve_conditional(const Cell* w, Step& s, bool& missing) {
  if (cell::type(w) != T_WORD) return 0;
  const Cell* v = quick_slot(w);
  if (!v || cell::type(v) != T_NATIVE) return 0;
  CalleeCacheEntry& e = callee_slot(v->w3);
  if ((e.extras != v->w3 || e.epoch != epoch()) && !remade_callee_entry(v, e)) {
    missing = true;
    return 0;
  }
  if (e.extras != v->w3 || e.epoch != epoch() || e.plain_kind < CalleeCacheEntry::PLAIN_BUILTIN)
    return 0;
  uint8_t k = e.conditional;
  int32_t n = k == CalleeCacheEntry::EITHER ? 3 : 2;
  if ((k != CalleeCacheEntry::EITHER && k != CalleeCacheEntry::IF &&
       k != CalleeCacheEntry::UNLESS) ||
      e.plain != n || !takes_type_q(e.types[1], T_BLOCK) ||
      (n == 3 && !takes_type_q(e.types[2], T_BLOCK)))
    return 0;
  s.cond_word = *w;
  s.cond_expect = *v;
  s.cond_types = e.types[0];
  return k;
}
// A conditional's branch, the block cell b: one expression from its head to its tail, as a
// step of f's branches.
bool make_branch(Form* f, const Cell* b, bool& missing) {
  if (cell::type(b) != T_BLOCK) return false;
  SeriesBuffer* cb = code_buf(b->w2);
  const Cell* cells = memory::head_cells(cb);
  uint32_t count = cell_units(cb);
  uint32_t at = b->w1;
  Step s{};
  s.pos = at;
  if (!make_target(cells, count, at, s) || !make_operands(f, cells, count, at, s, missing) ||
      at != count)
    return false;
  f->branches.push_back(s);
  f->branch_blocks.push_back(Branch{b->w2, memory::stamp(cb)});
  return true;
}

// Reads the block's cells as they stand (nothing allocates here). missing: an operator's
// entry was not made yet (a form made later may reach further).
Form* make(const Cell* block, SeriesBuffer* cb, bool& missing) {
  const Cell* cells = memory::head_cells(cb);
  uint32_t count = cell_units(cb);
  auto* f = new Form;
  f->node = block->w2;
  f->head = block->w1;
  f->count = count;
  uint32_t pos = block->w1;
  while (pos < count) {
    Step s{};
    s.pos = pos;
    uint32_t at = pos;
    if (!make_target(cells, count, at, s)) break;
    uint8_t k = at < count ? resolve_conditional(cells + at, s, missing) : 0;
    if (k) {
      // What a conditional that cannot be resolved added is taken off again.
      size_t operands = f->operands.size(), ops = f->ops.size(), branches = f->branches.size();
      ++at;
      bool ok = make_operands(f, cells, count, at, s, missing);
      s.branch = uint32_t(branches);
      for (int32_t n = k == CalleeCacheEntry::EITHER ? 2 : 1; ok && n > 0; --n)
        ok = at < count && make_branch(f, cells + at++, missing);
      if (!ok) {
        f->operands.resize(operands);
        f->ops.resize(ops);
        f->branches.resize(branches);
        f->branch_blocks.resize(branches);
        break;
      }
      s.conditional = k;
      f->conditional = true;
    } else if (!make_operands(f, cells, count, at, s, missing)) {
      break;
    }
    if (at < count && cell::type(cells + at) == T_WORD) {
      s.follow = true;
      s.follow_word = cells[at];
    }
    f->steps.push_back(s);
    pos = at;
  }
  f->rest = pos;
  // A lone value is lone_value's; a block with no step has no form.
  if (f->steps.empty() || count - block->w1 < 2) {
    delete f;
    return nullptr;
  }
  return f;
}
// The branch blocks of f are as it read them.
bool branches_hold_q(const Form* f) {
  for (const Branch& b : f->branch_blocks)
    if (memory::stamp_of(b.node) != b.stamp) return false;
  return true;
}

// The form of block while it holds, else null (made here when it is due).
[[gnu::noinline]] Form* find_slow(Slot& s, const Cell* block) {
  Node node = block->w2;
  SeriesBuffer* cb = code_buf(node);
  uint32_t stamp = memory::stamp(cb);
  if (s.node != node || s.head != block->w1 || s.renames != M.renames) {
    // Met for the first time in a row: made the next time.
    drop(s);
    s = Slot{};
    s.node = node;
    s.head = block->w1;
    s.renames = M.renames;
    s.stamp = stamp;
    return nullptr;
  }
  if (s.stamp != stamp || !s.clock || (s.form && !branches_hold_q(s.form))) {
    // Seen before, or its block was written since: made (again) now.
    drop(s);
    bool missing = false;
    s.form = make(block, cb, missing);
    s.stamp = stamp;
    if (missing && s.builds < 4) {
      // Made again when next met, once the operator's first call has made its entry.
      ++s.builds;
      drop(s);
      s.clock = 0;
      return nullptr;
    }
  }
  s.clock = M.stamp_clock;
  return s.form;
}
KEL_FORCE_INLINE inline Form* find(const Cell* block) {
  Slot& s = g_slots[block->w2 & ((1u << SLOT_BITS) - 1)];
  Form* f;
  if (s.node == block->w2 && s.clock == M.stamp_clock && s.head == block->w1 &&
      s.renames == M.renames) [[likely]] {
    f = s.form;
  } else {
    f = find_slow(s, block);
  }
  if (f && f->epoch != epoch()) [[unlikely]] readdress(f);
  return f;
}

// The value cell of word w of another context now, ctx its context! cell: where a running
// function's values are on the stack, else as quick_slot finds it.
KEL_FORCE_INLINE inline Cell* context_slot(const Cell* w, const Cell* ctx) {
  if (ctx && ctx->w2 && (ctx->header & hdr::CONTEXT_ON_STACK)) [[likely]]
    return S.args_begin + (ctx->w2 - 1 + w->w3);
  return quick_slot(w);
}
// A word's value cell now: its global slot, else quick_slot's.
KEL_FORCE_INLINE inline const Cell* word_slot(const Cell* w, Cell* slot) {
  return slot ? slot : quick_slot(w);
}
// An operand's value now: the literal, or the plain value its word holds (null otherwise).
KEL_FORCE_INLINE inline const Cell* operand(const Operand& o) {
  const Cell* v = o.at;
  if (!v) [[unlikely]] v = context_slot(&o.cell, o.ctx);  // a word of another context
  return v && k_plain_value[cell::type(v)] ? v : nullptr;
}

// A value's cell as its two 8-byte words (header and w1, then w2 and w3).
struct Words {
  uint64_t lo, hi;
};
// Stored as two 8-byte stores: the next run reads its type and value straight from them
// (a 16-byte copy made of two 8-byte stores waits for both to land).
KEL_FORCE_INLINE inline void put(Cell* c, Words w) {
  std::memcpy(reinterpret_cast<char*>(c), &w.lo, 8);
  std::memcpy(reinterpret_cast<char*>(c) + 8, &w.hi, 8);
}
// The integer operation fop of i and j (int_fast_path's integer cases, in registers) into
// w; false when fop is not one of them or the result does not fit (the float! result is
// number_fast_path's).
KEL_FORCE_INLINE inline bool int_op(FastOp fop, int32_t i, int32_t j, Words& w) {
  int32_t v;
  switch (fop) {
    case OP_ADD:
      if (__builtin_add_overflow(i, j, &v)) return false;
      break;
    case OP_SUBTRACT:
      if (__builtin_sub_overflow(i, j, &v)) return false;
      break;
    case OP_EQUAL: case OP_STRICT_EQUAL: v = i == j; goto logic;
    case OP_NOT_EQUAL: v = i != j; goto logic;
    case OP_LESSER: v = i < j; goto logic;
    case OP_GREATER: v = i > j; goto logic;
    case OP_LESSER_EQUAL: v = i <= j; goto logic;
    case OP_GREATER_EQUAL: v = i >= j; goto logic;
    default: return false;
  }
  w = Words{T_INTEGER, uint32_t(v)};
  return true;
logic:
  w = Words{T_LOGIC | uint64_t(uint32_t(v)) << 32, 0};
  return true;
}
// int_op with multiplication and the bitwise operations too (division is left to
// number_fast_path: an inexact one gives a float!). Apart: in int_op's switch they made the
// runs of the forms without them slower.
KEL_FORCE_INLINE inline bool int_op_more(FastOp fop, int32_t i, int32_t j, Words& w) {
  static_assert(OP_AND + 1 == OP_OR && OP_OR + 1 == OP_XOR);
  int32_t v;
  if (fop >= OP_AND && fop <= OP_XOR) {
    v = fop == OP_AND ? i & j : fop == OP_OR ? i | j : i ^ j;
  } else if (fop == OP_MULTIPLY) {
    if (__builtin_mul_overflow(i, j, &v)) return false;
  } else {
    return int_op(fop, i, j, w);
  }
  w = Words{T_INTEGER, uint32_t(v)};
  return true;
}
template <bool MORE>
KEL_FORCE_INLINE inline bool int_op_as(FastOp fop, int32_t i, int32_t j, Words& w) {
  if constexpr (MORE) return int_op_more(fop, i, j, w);
  else return int_op(fop, i, j, w);
}

// run_int's operation of the operand cells a and b (null: not found).
KEL_FORCE_INLINE inline int run_int_of(const Form* f, const Step& s, const Cell* a,
                                       const Cell* b, Cell* out) {
  const Op& o = f->ops[s.ops];
  Words w;
  if (!a || !b || !o.slot || cell::type(a) != T_INTEGER || cell::type(b) != T_INTEGER ||
      !plan::same_cell(o.slot, &o.expect) || !int_op(o.fop, cell::get_int(a), cell::get_int(b), w))
    return 0;
  put(out, w);
  return 1;
}
// run_int with a word of another context (a function's local), found where its values are
// now. Out of line: inlined, it cost the global words' way a few instructions a step.
[[gnu::noinline]] int run_int_found(const Form* f, const Step& s, Cell* out) {
  const Operand* x = f->operands.data() + s.first;
  const Cell* a = x[0].at ? x[0].at : context_slot(&x[0].cell, x[0].ctx);
  const Cell* b = x[1].at ? x[1].at : context_slot(&x[1].cell, x[1].ctx);
  return run_int_of(f, s, a, b, out);
}
// A quick step's operation when both operands are integer!: 1 done into out, 0 not this
// way (run_step's general steps decide, nothing consumed).
KEL_FORCE_INLINE inline int run_int(const Form* f, const Step& s, Cell* out) {
  const Operand* x = f->operands.data() + s.first;
  const Cell* a = x[0].at;
  const Cell* b = x[1].at;
  if (!a || !b) [[unlikely]] return run_int_found(f, s, out);
  return run_int_of(f, s, a, b, out);
}

// The value of step s into acc by the general short path of each operator (int_fast_path);
// false when a guard fails.
[[gnu::noinline]] bool compute(const Form* f, const Step& s, Cell* acc) {
  const Operand* x = f->operands.data() + s.first;
  const Cell* v = operand(x[0]);
  if (!v) return false;
  *acc = *v;
  const Op* ops = f->ops.data() + s.ops;
  for (uint32_t k = 0; k < s.nops; ++k) {
    const Op& o = ops[k];
    const Cell* op = word_slot(&o.word, o.slot);
    if (!op || !plan::same_cell(op, &o.expect)) return false;
    const Cell* r = operand(x[1 + k]);
    if (!r || !takes_type_q(o.left_types, cell::type(acc)) ||
        !takes_type_q(o.right_types, cell::type(r)) || !int_fast_path(o.fop, acc, r))
      return false;
  }
  return true;
}

// Computes plain step s into acc (stored in its target); false when a guard fails, nothing
// stored. The run's guards (guards_hold) were checked before its first step: no step runs
// code, so they hold for all of them.
KEL_FORCE_INLINE inline bool run_plain_step(const Form* f, const Step& s, Cell* acc) {
  if (!(s.quick && run_int(f, s, acc)) && !compute(f, s, acc)) return false;
  if (s.follow) {
    const Cell* w = word_slot(&s.follow_word, s.follow_slot);
    if (!w || cell::type(w) == T_OP) return false;
  }
  if (s.set) {
    Cell* slot = s.target_slot ? s.target_slot : context_slot(&s.target, s.target_ctx);
    if (!slot) return false;
    *slot = *acc;
  }
  return true;
}

// The branch a conditional of kind k runs (0 the first, 1 either's second), -1 for none.
KEL_FORCE_INLINE inline int32_t chosen_branch(uint8_t k, bool truthy) {
  if (k == CalleeCacheEntry::EITHER) return truthy ? 0 : 1;
  return truthy == (k == CalleeCacheEntry::IF) ? 0 : -1;
}
// A conditional step (run_step): its condition, then the branch it chooses, which stores
// last. The value is the branch's, else none, as the conditional's call leaves it.
[[gnu::noinline]] bool run_conditional(const Form* f, const Step& s, Cell* acc) {
  Cell c;
  if (!(s.quick && run_int(f, s, &c)) && !compute(f, s, &c)) return false;
  const Cell* w = word_slot(&s.cond_word, s.cond_slot);
  uint32_t t = cell::type(&c);
  if (!w || !plan::same_cell(w, &s.cond_expect) || t == T_UNSET ||
      !takes_type_q(s.cond_types, t))
    return false;
  if (s.follow) {
    const Cell* x = word_slot(&s.follow_word, s.follow_slot);
    if (!x || cell::type(x) == T_OP) return false;
  }
  Cell* slot = nullptr;
  if (s.set) {
    slot = s.target_slot ? s.target_slot : context_slot(&s.target, s.target_ctx);
    if (!slot) return false;
  }
  int32_t k = chosen_branch(s.conditional, t == T_LOGIC ? c.w1 != 0 : t != T_NONE);
  if (k < 0) {
    cell::set_none(acc);
  } else if (!run_plain_step(f, f->branches[s.branch + uint32_t(k)], acc)) {
    return false;
  }
  if (slot) *slot = *acc;
  return true;
}
KEL_FORCE_INLINE inline bool run_step(const Form* f, const Step& s, Cell* acc) {
  return s.conditional ? run_conditional(f, s, acc) : run_plain_step(f, s, acc);
}

// What a run of the steps needs from the evaluation around it: the switch tracing and
// interrupts turn off, the room an assignment's record and cells would take (their
// overflow is the evaluation's to report), and the saved cells and machine stack the
// block's evaluation would check before its first expression.
KEL_FORCE_INLINE inline bool guards_hold(Cell* top) {
  if (!fast_paths_on() || S.frames_top + 2 >= S.frames_limit ||
      g_saved_depth >= SAVED_POSITIONS || top + 4 >= S.args_limit) [[unlikely]]
    return false;
  stack::check_machine_stack();
  return true;
}
// guards_hold of a form with a conditional, which asks for the room of its call too (its
// record, its callee copy, the branch's position and its arguments), so the evaluation
// meets any overflow where it met it before.
[[gnu::noinline]] bool conditional_guards_hold(Cell* top) {
  return guards_hold(top) && S.frames_top + 6 < S.frames_limit &&
         g_saved_depth + 4 < SAVED_POSITIONS && top + 16 < S.args_limit;
}

// The steps of f from the first, their value at out; the position the evaluation must go on
// from (f->count when all ran).
[[gnu::noinline]] uint32_t run_mixed_steps(const Form* f, Cell* out) {
  for (const Step& s : f->steps)
    if (!run_step(f, s, out)) return s.pos;
  return f->rest;
}
KEL_FORCE_INLINE inline uint32_t run_steps(const Form* f, Cell* out) {
  if (f->conditional) [[unlikely]] return run_mixed_steps(f, out);
  const Step* s = f->steps.data();
  const Step* end = s + f->steps.size();
  for (; s != end; ++s)
    if (!run_plain_step(f, *s, out)) [[unlikely]] return s->pos;
  return f->rest;
}

// A tight step t into out and its target when both operands are integer! and the operation
// fits; false otherwise (nothing stored).
KEL_FORCE_INLINE inline bool run_tight(const Tight& t, Cell* out) {
  Words w;
  if (cell::type(t.a) != T_INTEGER || cell::type(t.b) != T_INTEGER ||
      !int_op(t.fop, cell::get_int(t.a), cell::get_int(t.b), w)) [[unlikely]]
    return false;
  put(out, w);
  if (t.target) put(t.target, w);
  return true;
}
// How a batch runs its form again: by run_steps, by its tight steps, by its tight steps
// some of which are conditionals, by any tight steps (links, int_op_more's operations), or
// by those with float! numbers too (tight_float; chosen when a batch starts with one).
enum Again { CHECKED, TIGHT, TIGHT_CONDITIONALS, TIGHT_LINKS, TIGHT_FLOATS };
// The value of tight step t into w, its operators taken in turn as compute takes them, when
// every operand is integer! and each operation gives an integer! that fits (but the last,
// which may give a logic!); false otherwise. A lone value is copied as compute copies it,
// when it is an integer! or a logic!. LINKS: the links, int_op_more's operations and lone
// values are taken (else the form has none of them).
template <bool LINKS>
KEL_FORCE_INLINE inline bool tight_value(const Form* f, const Tight& t, Words& w) {
  if (LINKS && t.fop == OP_NONE) {
    uint32_t type = cell::type(t.a);
    if (type != T_INTEGER && type != T_LOGIC) [[unlikely]] return false;
    std::memcpy(&w, t.a, sizeof w);  // its flags too
    return true;
  }
  if (cell::type(t.a) != T_INTEGER || cell::type(t.b) != T_INTEGER ||
      !int_op_as<LINKS>(t.fop, cell::get_int(t.a), cell::get_int(t.b), w)) [[unlikely]]
    return false;
  if constexpr (!LINKS) return true;
  const TightLink* l = f->tight_links.data() + t.link;
  for (const TightLink* end = l + t.links; l != end; ++l)
    if (uint32_t(w.lo) != T_INTEGER || cell::type(l->b) != T_INTEGER ||
        !int_op_more(l->fop, int32_t(uint32_t(w.hi)), cell::get_int(l->b), w)) [[unlikely]]
      return false;
  return true;
}
// A number as a double: an integer! or a float! (its flags aside), else false.
KEL_FORCE_INLINE inline bool as_double(uint32_t type, uint64_t payload, double& d) {
  if (type == T_FLOAT) d = std::bit_cast<double>(payload);
  else if (type == T_INTEGER) d = double(int32_t(uint32_t(payload)));
  else return false;
  return true;
}
// The value of tight step t (step s) into w where tight_value could not take it because a
// float! is among its numbers: +, -, * and / on doubles as number_fast_path computes them
// (the same float! results), the operations of two integers as int_op_more takes them, and
// each operator taking float! on both sides as compute checks; false for anything else
// (comparisons of floats, integer division, other types: the checked step decides). Out of
// line: the runs of integers never come here.
[[gnu::noinline]] bool tight_float(const Form* f, const Tight& t, const Step& s, Words& w) {
  if (t.fop == OP_NONE) return false;
  std::memcpy(&w, t.a, sizeof w);
  w.lo &= hdr::TYPE_MASK;  // flags: the result is made anew, as number_fast_path stores it
  const Op* ops = f->ops.data() + s.ops;
  const TightLink* l = f->tight_links.data() + t.link;
  for (uint32_t k = 0; k < s.nops; ++k) {
    const Cell* b = k == 0 ? t.b : l[k - 1].b;
    FastOp fop = k == 0 ? t.fop : l[k - 1].fop;
    uint32_t ta = uint32_t(w.lo), tb = cell::type(b);
    if (ta == T_INTEGER && tb == T_INTEGER) {
      if (!int_op_more(fop, int32_t(uint32_t(w.hi)), cell::get_int(b), w)) return false;
      continue;
    }
    double x, y, r;
    if (!takes_type_q(ops[k].left_types, ta) || !takes_type_q(ops[k].right_types, tb) ||
        !as_double(ta, w.hi, x) || !as_double(tb, uint64_t(b->w2) | uint64_t(b->w3) << 32, y))
      return false;
    switch (fop) {
      case OP_ADD: r = x + y; break;
      case OP_SUBTRACT: r = x - y; break;
      case OP_MULTIPLY: r = x * y; break;
      case OP_DIVIDE: r = x / y; break;
      default: return false;
    }
    w = Words{T_FLOAT, std::bit_cast<uint64_t>(r)};
  }
  return true;
}
// A tight step that run_tight or tight_value did not take, into out and its target by
// tight_float; false when it does not take it either (run_plain_step decides).
[[gnu::noinline]] bool run_float_step(const Form* f, const Tight& t, const Step& s, Cell* out) {
  Words w;
  if (!tight_float(f, t, s, w)) return false;
  put(out, w);
  if (t.target) put(t.target, w);
  return true;
}

// A tight conditional t (step s): the condition, then the chosen branch, its operands'
// types checked (FLOATS: a branch tight_float takes); else run_step makes it with all its
// checks (nothing stored yet).
template <bool LINKS, bool FLOATS>
KEL_FORCE_INLINE inline bool run_tight_conditional(const Form* f, const Tight& t, const Step& s,
                                                   Cell* out) {
  Words w;
  if (!tight_value<LINKS>(f, t, w)) [[unlikely]] return run_step(f, s, out);
  // A logic! or an integer!, which is true (a lone value keeps its flags).
  uint32_t type = LINKS ? uint32_t(w.lo) & hdr::TYPE_MASK : uint32_t(w.lo);
  int32_t k = chosen_branch(t.conditional, type != T_LOGIC || (w.lo >> 32) != 0);
  Words v{T_NONE, 0};
  if (k >= 0) {
    const Tight& b = f->tight_branches[t.branch + uint32_t(k)];
    if (!tight_value<LINKS>(f, b, v) &&
        !(FLOATS && tight_float(f, b, f->branches[s.branch + uint32_t(k)], v))) [[unlikely]]
      return run_step(f, s, out);
    if (b.target) put(b.target, v);
  }
  put(out, v);
  if (t.target) put(t.target, v);
  return true;
}
// A run of f's steps after a run of them found the guards good, nothing run in between: by
// its tight steps when it has them, bound for this batch (a step whose operands are not both
// integer! is made by run_step, with all its checks), else by run_steps. The same values and
// stores.
KEL_FORCE_INLINE inline uint32_t run_again(const Form* f, Cell* out, bool tight) {
  if (!tight) return run_steps(f, out);
  const Tight* t = f->tight.data();
  const Tight* end = t + f->tight.size();
  do {  // a tight form has a step
    if (run_tight(*t, out)) [[likely]] continue;
    const Step& s = f->steps[size_t(t - f->tight.data())];
    if (!run_plain_step(f, s, out)) return s.pos;  // this way, a form has no conditional
  } while (++t != end);
  return f->rest;
}
// run_again of a tight form with conditionals, or with links (LINKS); FLOATS: tight_float
// takes what tight_value does not.
template <bool LINKS, bool FLOATS = false>
[[gnu::noinline]] uint32_t run_again_mixed(const Form* f, Cell* out) {
  const Tight* t = f->tight.data();
  const Tight* end = t + f->tight.size();
  for (; t != end; ++t) {
    const Step& s = f->steps[size_t(t - f->tight.data())];
    if (t->conditional) {
      if (!run_tight_conditional<LINKS, FLOATS>(f, *t, s, out)) return s.pos;
      continue;
    }
    Words w;
    if (tight_value<LINKS>(f, *t, w)) [[likely]] {
      put(out, w);
      if (t->target) put(t->target, w);
      continue;
    }
    if (FLOATS && run_float_step(f, *t, s, out)) continue;
    if (!run_plain_step(f, s, out)) return s.pos;
  }
  return f->rest;
}
template <Again MODE>
KEL_FORCE_INLINE inline uint32_t run_again(const Form* f, Cell* out) {
  if constexpr (MODE == TIGHT_CONDITIONALS) return run_again_mixed<false>(f, out);
  else if constexpr (MODE == TIGHT_LINKS) return run_again_mixed<true>(f, out);
  else if constexpr (MODE == TIGHT_FLOATS) return run_again_mixed<true, true>(f, out);
  else return run_again(f, out, MODE == TIGHT);
}
// The tight way of f: run_tight takes one operator a step, none of int_op_more's own, and no
// conditional; the links' way takes any tight form.
Again tight_mode(const Form* f) {
  if (!f->tight_links.empty() || f->tight_more) return TIGHT_LINKS;
  return f->conditional ? TIGHT_CONDITIONALS : TIGHT;
}
// A float! among the numbers of f's tight steps now (bound): its batch takes them too. The
// integer batches keep their code as it was: tight_float there cost them instructions.
bool floats_now_q(const Form* f) {
  auto flt = [](const Cell* c) { return c && cell::type(c) == T_FLOAT; };
  for (const std::vector<Tight>* v : {&f->tight, &f->tight_branches})
    for (const Tight& t : *v)
      if (flt(t.a) || flt(t.b)) return true;
  for (const TightLink& l : f->tight_links)
    if (flt(l.b)) return true;
  return false;
}
// The way a batch of f's runs goes, its words bound when it is tight.
Again again_mode(Form* f) {
  if (f->tight.empty() || !bind_tight(f)) return CHECKED;
  return floats_now_q(f) ? TIGHT_FLOATS : tight_mode(f);
}
}  // namespace

namespace {
// Both forms of a while loop tight, and no store of either changing what the other reads
// as an operator.
bool tight_pair_q(const Form* c, const Form* b) {
  if (c->tight.empty() || b->tight.empty()) return false;
  for (const std::vector<Tight>* v : {&b->tight, &b->tight_branches})
    for (const Tight& t : *v)
      if (t.target && !t.target_word && read_as_op_q(c, t.target)) return false;
  for (const std::vector<Tight>* v : {&c->tight, &c->tight_branches})
    for (const Tight& t : *v)
      if (t.target && !t.target_word && read_as_op_q(b, t.target)) return false;
  return true;
}

KEL_FORCE_INLINE inline uint32_t run_form(Form* f) {
  if (f->conditional ? !conditional_guards_hold(S.base) : !guards_hold(S.base)) return NONE;
  uint32_t pos = run_steps(f, S.base);
  if (pos >= f->count) [[likely]] {
    S.top = S.base + 1;
    return ALL;
  }
  return pos == f->head ? NONE : pos;
}
// The form r found last, while what it was found good with holds; else null.
KEL_FORCE_INLINE inline Form* held(const Resolving& r) {
  auto* f = static_cast<Form*>(r.form);
  if (f && r.clock == M.stamp_clock && r.dropped == g_dropped && r.renames == M.renames &&
      f->epoch == epoch()) [[likely]]
    return f;
  return nullptr;
}
// The form of block, kept in r while its runs run wholly (no code runs between them that
// could replace it).
[[gnu::noinline]] Form* find_held(const Cell* block, Resolving& r) {
  Form* f = find(block);
  r.form = f;
  r.clock = M.stamp_clock;
  r.dropped = g_dropped;
  r.renames = M.renames;
  return f;
}
}  // namespace

}  // namespace kel::interp::resolved

namespace kel::interp {
uint32_t eval_loop_resolved(const Cell* block, Resolving& r) {
  using namespace resolved;
  if (r.misses >= 2) return NO_FORM;
  Form* f = held(r);
  if (!f) [[unlikely]] {
    f = find_held(block, r);
    if (!f) {
      ++r.misses;
      return NO_FORM;
    }
  }
  uint32_t at = run_form(f);
  if (at != ALL) [[unlikely]] r.form = nullptr;  // code runs next: found again after it
  return at;
}

namespace {
// eval_loop_resolved_n's further runs of f, the way MODE says.
template <resolved::Again MODE>
uint32_t loop_runs(resolved::Form* f, Resolving& r, int32_t& count) {
  using namespace resolved;
  Cell* base = S.base;
  int32_t left = count;  // in a register: count is the caller's
  while (left > 0) {
    if (!fast_paths_on()) [[unlikely]] {
      count = left;
      S.top = base;
      return NONE;
    }
    uint32_t pos = run_again<MODE>(f, base);
    if (pos < f->count) [[unlikely]] {
      count = left;
      S.top = base;
      r.form = nullptr;  // code runs next: found again after it
      return pos == f->head ? NONE : pos;
    }
    --left;
  }
  count = 0;
  S.top = base + 1;
  return ALL;
}
}  // namespace

uint32_t eval_loop_resolved_n(const Cell* block, Resolving& r, int32_t& count) {
  using namespace resolved;
  uint32_t at = eval_loop_resolved(block, r);
  if (at != ALL) return at;
  --count;
  // The same form again while the switch stays off: a whole run runs no code, so nothing
  // else it was found good with (stamps, slots, records, stacks) can change in between.
  auto* f = static_cast<Form*>(r.form);
  switch (again_mode(f)) {
    case TIGHT: return loop_runs<TIGHT>(f, r, count);
    case TIGHT_CONDITIONALS: return loop_runs<TIGHT_CONDITIONALS>(f, r, count);
    case TIGHT_LINKS: return loop_runs<TIGHT_LINKS>(f, r, count);
    case TIGHT_FLOATS: return loop_runs<TIGHT_FLOATS>(f, r, count);
    default: return loop_runs<CHECKED>(f, r, count);
  }
}

namespace {
// eval_repeat_resolved_n's further runs of f, the way MODE says, each after the next
// counter stored into slot.
template <resolved::Again MODE>
uint32_t repeat_runs(resolved::Form* f, Resolving& r, Cell* slot, Cell* counter,
                     int32_t& remaining) {
  using namespace resolved;
  Cell* base = S.base;
  // In registers while the runs go; the counter cell as assign copies it, as two 8-byte
  // stores (put).
  int32_t left = remaining;
  uint32_t n = counter->w2;
  uint64_t lo, hi;
  std::memcpy(&lo, counter, 8);
  std::memcpy(&hi, reinterpret_cast<const char*>(counter) + 8, 8);
  hi &= ~uint64_t(0xFFFFFFFF);
  uint32_t at = ALL;
  while (left > 1 && fast_paths_on()) {
    --left;
    ++n;
    put(slot, Words{lo, hi | n});
    uint32_t pos = run_again<MODE>(f, base);
    if (pos < f->count) [[unlikely]] {
      r.form = nullptr;  // code runs next: found again after it
      at = pos == f->head ? NONE : pos;
      break;
    }
  }
  remaining = left;
  counter->w2 = n;
  S.top = at == ALL ? base + 1 : base;
  return at;
}
}  // namespace

uint32_t eval_repeat_resolved_n(const Cell* block, Resolving& r, const Cell* word, Cell* counter,
                                int32_t& remaining) {
  using namespace resolved;
  uint32_t at = eval_loop_resolved(block, r);
  if (at != ALL || remaining <= 1) return at;
  // The counter goes into the word's cell as assign puts it there: a global word or a
  // running function's, which no change handler watches, and no word the form reads as an
  // operator (nothing else runs between the runs).
  auto* f = static_cast<Form*>(r.form);
  if (!plain_target_q(word)) return ALL;
  Cell* slot = quick_slot(word);
  if (read_as_op_q(f, slot)) return ALL;
  switch (again_mode(f)) {
    case TIGHT: return repeat_runs<TIGHT>(f, r, slot, counter, remaining);
    case TIGHT_CONDITIONALS: return repeat_runs<TIGHT_CONDITIONALS>(f, r, slot, counter, remaining);
    case TIGHT_LINKS: return repeat_runs<TIGHT_LINKS>(f, r, slot, counter, remaining);
    case TIGHT_FLOATS: return repeat_runs<TIGHT_FLOATS>(f, r, slot, counter, remaining);
    default: return repeat_runs<CHECKED>(f, r, slot, counter, remaining);
  }
}

namespace {
// A plain value: none and false are false, as truthy_strict_q answers.
KEL_FORCE_INLINE inline bool false_value_q(const Cell* v) {
  return cell::type(v) == T_NONE || (cell::type(v) == T_LOGIC && v->w1 == 0);
}
// While's runs of its condition's form fc and its body's form fb after a first run of each
// found their guards good, while the switch stays off: whole runs run no code, so nothing
// else they were found good with (stamps, slots, records, stacks) can change in between.
// C and MODE (the condition's and the body's): both are tight and neither one's stores
// touch the other's operators (run_again), else CHECKED.
// The condition's value goes straight into the frame's result: a guard that fails leaves
// the frame empty, and the condition's evaluation writes it again.
using resolved::Form;
template <resolved::Again C, resolved::Again MODE>
uint32_t while_runs(Form* fc, Form* fb, Resolving& c, Resolving& b, Cell* base,
                    uint32_t& body_at) {
  using namespace resolved;
  for (;;) {
    if (!fast_paths_on()) [[unlikely]] break;
    if (run_again<C>(fc, base) != fc->rest) [[unlikely]] break;
    if (false_value_q(base)) {
      S.top = base + 1;
      return WHILE_FALSE;
    }
    uint32_t pos = run_again<MODE>(fb, base);
    if (pos < fb->count) [[unlikely]] {
      b.form = nullptr;  // code runs next: found again after it
      S.top = base;
      body_at = pos == fb->head ? NONE : pos;
      return WHILE_BODY;
    }
  }
  // The condition is evaluated again: nothing of it ran.
  c.form = nullptr;
  S.top = base;
  return WHILE_COND;
}

}  // namespace

uint32_t eval_while_resolved(const Cell* cond, const Cell* body, Resolving& c, Resolving& b,
                             uint32_t& body_at) {
  using namespace resolved;
  Cell* base = S.base;
  S.top = base;  // stack::clear_frame
  if (c.misses >= 2 || run_condition(cond, c) != ALL) return WHILE_COND;
  if (false_value_q(base)) return WHILE_FALSE;
  S.top = base;  // as run_loop_body empties the frame
  body_at = eval_loop_resolved(body, b);
  if (body_at != ALL) return WHILE_BODY;
  auto* fc = static_cast<Form*>(c.form);
  auto* fb = static_cast<Form*>(b.form);
  if (tight_pair_q(fc, fb) && bind_tight(fc) && bind_tight(fb)) {
    // A condition has no conditional: its links' way or the plain tight one. Beside a body
    // with floats, the links' way for any tight condition (one more way of a plain tight
    // condition made the other batches' code slower).
    if (floats_now_q(fb))
      return while_runs<TIGHT_LINKS, TIGHT_FLOATS>(fc, fb, c, b, base, body_at);
    Again body = tight_mode(fb);
    if (tight_mode(fc) == TIGHT_LINKS)
      return while_runs<TIGHT_LINKS, TIGHT_LINKS>(fc, fb, c, b, base, body_at);
    if (body == TIGHT_LINKS) return while_runs<TIGHT, TIGHT_LINKS>(fc, fb, c, b, base, body_at);
    if (body == TIGHT_CONDITIONALS)
      return while_runs<TIGHT, TIGHT_CONDITIONALS>(fc, fb, c, b, base, body_at);
    return while_runs<TIGHT, TIGHT>(fc, fb, c, b, base, body_at);
  }
  return while_runs<CHECKED, CHECKED>(fc, fb, c, b, base, body_at);
}
}  // namespace kel::interp

namespace kel::interp::resolved {

namespace {
// A condition's one step by its form f into the frame, as eval_block's record leaves its
// result: at its base and in the caller's. False when a guard failed, nothing stored.
KEL_FORCE_INLINE inline bool condition_step(Form* f, Resolving& r) {
  Cell v;
  if (!run_plain_step(f, f->steps[0], &v)) [[unlikely]] {
    r.form = nullptr;
    return false;
  }
  Cell* at = S.top;
  *at = v;
  S.top = at + 1;
  *S.base = v;
  return true;
}
}  // namespace

uint32_t run_condition(const Cell* block, Resolving& r) {
  Form* f = held(r);
  if (!f) [[unlikely]] {
    f = find_held(block, r);
    // One expression, nothing after it: a guard that fails has run nothing, and eval_block
    // makes the whole evaluation. A conditional is left to it.
    if (f && (f->steps.size() != 1 || f->rest < f->count || f->conditional)) {
      r.form = nullptr;
      f = nullptr;
    }
    if (!f) return NO_FORM;
  }
  // eval_block's checks too: its record.
  if (!guards_hold(S.top)) [[unlikely]] {
    r.form = nullptr;
    return NONE;
  }
  return condition_step(f, r) ? ALL : NONE;
}

}  // namespace kel::interp::resolved

namespace kel::interp {
namespace {
KEL_FORCE_INLINE inline uint32_t cond_after_rest(Resolving& r) {
  using namespace resolved;
  if (r.misses >= 2) return COND_NOT_RUN;
  Form* f = held(r);
  if (!f) return COND_NOT_RUN;
  // The rest's guards were found good with the frame empty, as the condition's are.
  S.top = S.base;
  if (!condition_step(f, r)) [[unlikely]] return COND_NOT_RUN;
  return false_value_q(S.base) ? COND_FALSE : COND_TRUE;
}

// A body's rest from pos by the evaluation, the frame emptied: to end, or to the block's
// count now when it shrank (the block read again from its frame cell).
KEL_FORCE_INLINE inline void rest_evaluated(const Cell* block, uint32_t pos, uint32_t end) {
  S.top = S.base;
  Cell b = *block;
  SeriesBuffer* cb = code_buf(b.w2);
  uint32_t count = cell_units(cb);
  eval_in_frame(&b, pos, end < count ? end : count, false, cb);
}

// eval_branch_rest after its first expression ended at pos (end: the block's count before it).
KEL_FORCE_INLINE inline bool rest_after(const Cell* block, BodyResolving& body, uint32_t pos,
                                        uint32_t end) {
  Resolving& rest = body.rest;
  // The block may have moved, been renumbered or changed: read again from its frame cell.
  Cell b = *block;
  SeriesBuffer* cb = code_buf(b.w2);
  uint32_t count = cell_units(cb);
  if (pos >= end || pos >= count) {
    rest.misses = 2;  // one expression took it all: the plain way from now on
    return false;
  }
  S.top = S.base;
  if (count == end) {  // else the evaluation stops at end, the form at its count
    Cell at{cell::type(&b), pos, b.w2, 0};
    if (pos != body.rest_at) {
      rest.form = nullptr;  // the form held is of another position
      body.rest_at = pos;
    }
    uint32_t r = eval_loop_resolved(&at, rest);
    if (r == RESOLVED_ALL) return true;
    if (r < RESOLVED_NO_FORM) pos = r;  // the steps before it ran
  }
  rest_evaluated(block, pos, end);
  return false;
}
// The first expression of a body (its head before end, its cells cb) as eval_in_frame runs it.
KEL_FORCE_INLINE inline uint32_t body_head(const Cell& b, SeriesBuffer* cb, uint32_t head,
                                           uint32_t end) {
  S.top = S.base;
  stack::check_machine_stack();
  PositionKeep keep;
  cell::store(&current_position, cell::type(&b), head, b.w2, 0);
  return eval_quick_at(current_position.w2, cb, end, head, end, false, false);
}
KEL_FORCE_INLINE inline bool branch_rest(const Cell* block, BodyResolving& body) {
  SeriesBuffer* cb = code_buf(block->w2);
  uint32_t end = cell_units(cb);
  uint32_t head = block->w1 > end ? end : block->w1;
  if (head >= end || end - head < 3) [[unlikely]] {
    body.rest.misses = 2;  // a rest of one cell at most: no form, the plain way from now on
    run_branch(block);
    return false;
  }
  if (!fast_paths_on()) {
    run_branch(block);
    return false;
  }
  uint32_t pos = body_head(*block, cb, head, end);
  if (fast_exit) [[unlikely]] return false;  // return or exit of the function body around it
  return rest_after(block, body, pos, end);
}
// After a while body's run by branch_rest (whole: its answer): the plain way from now on
// when its rest has no form, and the condition by its form when the rest ran wholly.
KEL_FORCE_INLINE inline uint32_t after_body(bool whole, Resolving& c, BodyResolving& b) {
  if (b.rest.misses >= 2) b.misses = BodyResolving::PLAIN;
  if (!whole) return COND_NOT_RUN;
  return cond_after_rest(c);
}
// What held_runs answered, or the position the rest stopped at (its steps before it made).
enum : uint32_t {
  PASS_FALSE = RESOLVED_NO_FORM - 1,  // the condition was false
  PASS_COND = RESOLVED_NO_FORM - 2,   // the condition is to be evaluated (nothing of it ran)
  PASS_CHECKED = RESOLVED_NO_FORM - 3  // after_head's turn, from the head's end
};
// What code run between two runs of a tight pair may change of what their tight steps take
// on trust: the words they read as operators and conditionals (with what they held when the
// forms were made), the words after their steps (no op! there), and the cells of their words
// of other contexts (bound again when bind is set).
struct Watches {
  static constexpr uint32_t MAX = 6;
  std::pair<const Cell*, Cell> held[MAX];
  const Cell* follows[MAX];
  uint32_t nheld = 0, nfollows = 0;
  bool bind = false;
};
bool watch(const Form* f, Watches& w) {
  if (f->tight_held.size() > Watches::MAX - w.nheld ||
      f->tight_follows.size() > Watches::MAX - w.nfollows)
    return false;
  for (const auto& h : f->tight_held) w.held[w.nheld++] = h;
  for (const Cell* c : f->tight_follows) w.follows[w.nfollows++] = c;
  w.bind = w.bind || f->tight_words;
  return true;
}
KEL_FORCE_INLINE inline bool watches_hold(const Watches& w, Form* fc, Form* fb) {
  for (uint32_t k = 0; k < w.nheld; ++k)
    if (!plan::same_cell(w.held[k].first, &w.held[k].second)) [[unlikely]] return false;
  for (uint32_t k = 0; k < w.nfollows; ++k)
    if (cell::type(w.follows[k]) == T_OP) [[unlikely]] return false;
  return !w.bind || (bind_tight(fb) && bind_tight(fc));
}
// held_steps' steps of a tight pair: each head by the evaluation, then, while the head wrote
// no block, dropped no form and moved or renamed nothing (the rest's form fb held, and the
// condition's fc with it) and ended where the rest starts, the rest and the condition by
// their tight steps as while_runs takes them. Both ran wholly in this frame since code last
// ran, so the stack's records, saved cells and rooms are as they found them; what the head
// may have changed of their words is checked first (w). pos: where the last head ended.
template <resolved::Again C, resolved::Again MODE>
[[gnu::noinline]] uint32_t held_runs(const Cell* body, const Cell& blk, SeriesBuffer* cb,
                                     uint32_t head, uint32_t end, uint32_t rest_at, Form* fc,
                                     Form* fb, const Watches& w, uint32_t& pos) {
  using namespace resolved;
  const uint32_t clock = M.stamp_clock, dropped = g_dropped;
  const uint64_t moves = epoch(), renames = M.renames;
  Cell* base = S.base;
  // Every head starts at the same depth of the machine stack and keeps the same caller's
  // position: both done once for them all, as eval_branch_runs does.
  stack::check_machine_stack();
  PositionKeep keep;
  for (;;) {
    S.top = base;
    cell::store(&current_position, cell::type(&blk), head, blk.w2, 0);
    pos = eval_quick_at(current_position.w2, cb, end, head, end, false, false);
    if (fast_exit) [[unlikely]] return PASS_CHECKED;
    if (M.stamp_clock != clock || epoch() != moves || M.renames != renames ||
        g_dropped != dropped || pos != rest_at || !plan::same_cell(body, &blk) ||
        !fast_paths_on() || !watches_hold(w, fc, fb)) [[unlikely]]
      return PASS_CHECKED;
    uint32_t at = run_again<MODE>(fb, base);
    if (at < fb->count) [[unlikely]] return at;
    S.top = base + 1;
    if (run_again<C>(fc, base) != fc->rest) [[unlikely]] return PASS_COND;
    if (false_value_q(base)) return PASS_FALSE;
  }
}
using HeldRuns = uint32_t (*)(const Cell*, const Cell&, SeriesBuffer*, uint32_t, uint32_t,
                              uint32_t, Form*, Form*, const Watches&, uint32_t&);
// held_runs for the pair, chosen as eval_while_resolved chooses its batch, its watches in w;
// null when the pair is not tight or has more to watch than w takes.
HeldRuns held_runs_for(Form* fc, Form* fb, Watches& w) {
  using namespace resolved;
  if (!tight_pair_q(fc, fb) || !bind_tight(fc) || !bind_tight(fb) || !watch(fc, w) ||
      !watch(fb, w))
    return nullptr;
  if (floats_now_q(fb)) return held_runs<TIGHT_LINKS, TIGHT_FLOATS>;
  Again body = tight_mode(fb);
  if (tight_mode(fc) == TIGHT_LINKS) return held_runs<TIGHT_LINKS, TIGHT_LINKS>;
  if (body == TIGHT_LINKS) return held_runs<TIGHT, TIGHT_LINKS>;
  if (body == TIGHT_CONDITIONALS) return held_runs<TIGHT, TIGHT_CONDITIONALS>;
  return held_runs<TIGHT, TIGHT>;
}
// held_steps' rest and condition after a head that ended at pos: COND_TRUE to go on with the
// next head, else what after_body answered. rest_form and cond_form: as held_steps found them.
KEL_FORCE_INLINE inline uint32_t after_head(const Cell* body, const Cell& blk, Resolving& c,
                                            BodyResolving& b, uint32_t pos, uint32_t end,
                                            const void* rest_form, resolved::Form* cond_form) {
  using namespace resolved;
  // Held, the rest's form says nothing was written since, so the count is still end.
  Form* f = held(b.rest);
  if (!f || pos != b.rest_at || !plan::same_cell(body, &blk)) [[unlikely]]
    return after_body(rest_after(body, b, pos, end), c, b);
  // eval_loop_resolved's run of the rest.
  S.top = S.base;
  uint32_t at = run_form(f);
  if (at != ALL) [[unlikely]] {
    b.rest.form = nullptr;  // code runs next: found again after it
    if (at < NO_FORM) pos = at;  // the steps before it ran
    rest_evaluated(body, pos, end);
    return COND_NOT_RUN;
  }
  if (cond_form && f == rest_form && cond_form->epoch == epoch()) [[likely]] {
    S.top = S.base;  // as cond_after_rest
    if (!condition_step(cond_form, c)) [[unlikely]] return COND_NOT_RUN;
    return false_value_q(S.base) ? COND_FALSE : COND_TRUE;
  }
  return cond_after_rest(c);
}
// While's steps after one that went wholly (its rest and condition by their forms): each
// by branch_rest and after_body's steps, with what the last one read of the body's block
// (its buffer, head and count, where its rest starts) trusted while the forms are held,
// for nothing was written, moved or renamed since. COND_TRUE when the next step is to go
// the general way (nothing of it ran), else what after_body answered.
uint32_t held_steps(const Cell* body, Resolving& c, BodyResolving& b) {
  using namespace resolved;
  const Cell blk = *body;
  SeriesBuffer* cb = code_buf(blk.w2);
  uint32_t end = cell_units(cb);
  uint32_t head = blk.w1 > end ? end : blk.w1;
  uint32_t rest_at = b.rest_at;
  if (head >= end || end - head < 3 || rest_at >= end) return COND_TRUE;
  // What they were read with: a form held again later may have been readdressed meanwhile.
  const uint32_t clock = M.stamp_clock;
  const uint64_t moves = epoch(), renames = M.renames;
  auto same = [&] {
    return fast_paths_on() && plan::same_cell(body, &blk) && M.stamp_clock == clock &&
           epoch() == moves && M.renames == renames;
  };
  // The condition's form, when it was found good with the same clock, drops and renames as
  // the rest's: held whenever the rest's form is held after the call and its cells are not
  // moved, as the rest's run writes no block, drops no form and moves nothing. Only this
  // loop's own exits change either record.
  const void* rest_form = b.rest.form;
  Form* cond_form = static_cast<Form*>(c.form);
  if (!rest_form || c.misses >= 2 || c.clock != b.rest.clock || c.dropped != b.rest.dropped ||
      c.renames != b.rest.renames)
    cond_form = nullptr;
  // Both tight: each head, then the rest and the condition by one pass, while the head
  // writes no block, drops no form and moves or renames nothing (the rest's form held, and
  // the condition's with it), its end where the rest starts.
  Form* held_rest = held(b.rest);
  Watches w;
  HeldRuns runs = cond_form && held_rest && held_rest == rest_form && cond_form->epoch == moves
                      ? held_runs_for(cond_form, held_rest, w)
                      : nullptr;
  if (runs) {
    if (!same()) [[unlikely]] return COND_TRUE;
    uint32_t pos;
    uint32_t r = runs(body, blk, cb, head, end, rest_at, cond_form, held_rest, w, pos);
    if (fast_exit) [[unlikely]] return COND_NOT_RUN;
    if (r == PASS_FALSE) return COND_FALSE;
    if (r == PASS_COND) {
      c.form = nullptr;  // evaluated next
      return COND_NOT_RUN;
    }
    if (r != PASS_CHECKED) {
      b.rest.form = nullptr;  // code runs next: found again after it
      rest_evaluated(body, r, end);
      return COND_NOT_RUN;
    }
    uint32_t ran = after_head(body, blk, c, b, pos, end, rest_form, cond_form);
    if (ran != COND_TRUE) return ran;
  }
  for (;;) {
    if (!same()) [[unlikely]] return COND_TRUE;
    uint32_t pos = body_head(blk, cb, head, end);
    if (fast_exit) [[unlikely]] return COND_NOT_RUN;
    uint32_t ran = after_head(body, blk, c, b, pos, end, rest_form, cond_form);
    if (ran != COND_TRUE) return ran;
  }
}
}  // namespace

uint32_t condition_after_rest(Resolving& r) { return cond_after_rest(r); }
bool eval_branch_rest(const Cell* block, BodyResolving& body) { return branch_rest(block, body); }

uint32_t while_rest_steps(const Cell* body, Resolving& c, BodyResolving& b) {
  for (;;) {
    S.top = S.base;  // the frame emptied, as while's steps empty it before the body
    uint32_t ran = after_body(branch_rest(body, b), c, b);
    if (ran != COND_TRUE) return ran;
    ran = held_steps(body, c, b);
    if (ran != COND_TRUE) return ran;
  }
}
}  // namespace kel::interp
