// The evaluator's shared inline helpers: the stack and code-buffer short cuts, the caches of
// word slots and callees, and the short path of one expression every unit of it runs.
#pragma once
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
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
#include "runtime/evaluator/action_entries.h"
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

#include "runtime/evaluator/interp.h"

namespace kel::interp {


// Every event site is this one test.
#define KEL_TRACE(ev, code, pos, ref, val) \
  do {                                     \
    if (switches.trace_enabled) [[unlikely]]        \
      fire(trace_ev::ev, code, pos, ref, val); \
  } while (0)

// Calls and returns, which library code shows for the functions it calls.
#define KEL_TRACE_CALL(ev, code, pos, ref, val, callee) \
  do {                                                 \
    if (switches.trace_enabled) [[unlikely]]                    \
      trace::fire_call(trace_ev::ev, code, pos, ref, val, callee); \
  } while (0)

// The switch of every short path (operators, arithmetic and comparison calls): off while
// tracing, so the full calls fire their events, and when KEL_NO_FAST_PATHS=1 asks.
inline bool fast_paths_on() {
  uint16_t both;
  std::memcpy(&both, &switches, sizeof both);
  return both == 0;
}
static_assert(sizeof(Switches) == 2);

constexpr uint32_t MODE_MASK = 0x300000;
constexpr uint32_t MODE_GET = 0x100000;
constexpr uint32_t MODE_LIT = 0x200000;
constexpr uint32_t MODE_RETURN = 0x300000;

extern int32_t g_local_canon;

// The positions that block evaluations restore on their way out, the operator copies of
// infix calls and the callee copies of the short paths; a collector root up to the current
// depth. A record can hold two (a function's callee and its body's position, a builtin's
// callee and the branch it runs in its own record), and parens nest in their caller's
// record: sized so that the frame stack (or the machine stack) is what a recursion reaches
// first, never this array.
constexpr uint32_t SAVED_POSITIONS = 3 * (stack::FRAME_CAPACITY + stack::FRAME_HEADROOM) + 64;
extern Cell g_saved_positions[SAVED_POSITIONS];
extern uint32_t g_saved_depth;
extern int32_t g_system_canon;
extern int32_t g_system_global_canon;

// The stack and memory states are static objects: their addresses are taken once so the
// hot paths read them without a call.
inline constexpr stack::State& S = stack::detail::g_state;
inline constexpr memory::MemoryState& M = memory::detail::g_memory;

// memory::node_buffer over the cached state, with the same checks.
inline SeriesBuffer* buf(Node node) {
  uint32_t i = node - 1;
  uint32_t p = i / memory::POOL_NODES;
  if (p >= M.pool_table_count) [[unlikely]] memory::node_fault(node);
  memory::NodePool* pool = M.pool_table[p];
  if (!pool) [[unlikely]] memory::node_fault(node);
  uintptr_t v = pool->slots[i - p * memory::POOL_NODES];
  if ((v & 1) || v == 0) [[unlikely]] memory::node_fault(node);
  return reinterpret_cast<SeriesBuffer*>(v);
}
// Blocks hold 16-byte cells: the count needs no division.
inline uint32_t cell_units(const SeriesBuffer* b) { return (b->tail - b->head) >> 4; }

inline Cell* base() { return S.base; }
inline Cell* top() { return S.top; }

// A whole-cell copy in one 16-byte load and store: a copy the compiler builds from fields
// it has read already (the type, tested just before) takes five times the instructions.
KEL_FORCE_INLINE inline void copy_whole(Cell* to, const Cell* from) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
#else
  *to = *from;
#endif
}

// Inline twins of the stack unit's cell operations, for the hot paths.
inline Cell* reserve() {
  Cell* c = S.top;
  if (c + 1 >= S.args_limit) [[unlikely]] stack::raise_overflow();
  S.top = c + 1;
  return c;
}
inline Cell* push_cell(const Cell* value) {
  Cell* c = reserve();  // the value may be that very cell: it is copied onto itself
  copy_whole(c, value);
  return c;
}
inline Cell* last_pushed() { return S.top - 1; }
KEL_FORCE_INLINE inline void only_result(const Cell* value) {
  Cell* b = S.base;
  S.top = b + 1;
  copy_whole(b, value);
}
// The push event's position: the value's own cell for literals, the next one for words.
inline void deliver(const Cell* v, bool pushed, const Node& code, uint32_t pos) {
  if (pushed) push_cell(v);
  else only_result(v);
  KEL_TRACE(PUSH, code, pos, nullptr, pushed ? S.top - 1 : S.base);
}

// Buffers and nodes move only when the collector runs or a series takes a larger buffer:
// an address read through a node stays good while the move counter is unchanged.
// Every cache of the interpreter holds addresses of cell series alone (code blocks,
// contexts, extras, argument caches, specs): a string growing moves none of them.
inline uint64_t epoch() { return M.cell_moves; }

// The code block read last, for the same epoch: a block evaluation, its expressions and
// their arguments read the same node one after another.
// Many ways, so a loop body and the functions it calls do not evict each other.
struct CodeBuffer {
  uint64_t epoch = ~uint64_t(0);
  Node node = 0;
  SeriesBuffer* b = nullptr;
};
constexpr uint32_t CODE_WAYS_BITS = 6;
extern CodeBuffer g_code[1u << CODE_WAYS_BITS];
[[gnu::noinline]] SeriesBuffer* code_buf_read(Node code);
// The look-up inline, the read of a buffer not at hand out of line: the short paths that
// inline it stay the same size whatever else the unit holds.
KEL_FORCE_INLINE inline SeriesBuffer* code_buf(Node code) {
  uint64_t e = epoch();
  // Nodes made one after another differ in their low bits.
  CodeBuffer& c = g_code[code & ((1u << CODE_WAYS_BITS) - 1)];
  if (code == c.node && e == c.epoch) [[likely]] return c.b;
  return code_buf_read(code);
}
inline Cell* code_cells(Node code) { return memory::head_cells(code_buf(code)); }
inline uint32_t code_count(Node code) { return cell_units(code_buf(code)); }

// The global context's value cells, cached for the current epoch.
struct GlobalValues {
  uint64_t epoch = ~uint64_t(0);
  Node ctx = 0;
  Cell* values = nullptr;
};
extern GlobalValues g_globals;

struct LastContext {
  uint64_t epoch = ~uint64_t(0);
  Node ctx = 0;
  Cell* cell = nullptr;
};
extern LastContext g_last_context;


// The value slot of a bound, resolved word whose context has its values; null otherwise.
KEL_FORCE_INLINE inline Cell* quick_slot(const Cell* w) {
  Node ctx = w->w1;
  // The global context first: the cached one is never 0 once its epoch is a real one.
  if (ctx == g_globals.ctx && g_globals.epoch == epoch() && w->w3 != context::NO_INDEX)
    return g_globals.values + w->w3;
  // Then the last other context (a function's, mostly), for the same epoch.
  if (ctx == g_last_context.ctx && g_last_context.epoch == epoch() && w->w3 != context::NO_INDEX) {
    Cell* x = g_last_context.cell;  // its values pointer is read live
    if (!x->w2) return nullptr;
    if (x->header & hdr::CONTEXT_ON_STACK) return S.args_begin + (x->w2 - 1 + w->w3);
    return memory::head_cells(buf(x->w2)) + w->w3;
  }
  if (!ctx || w->w3 == context::NO_INDEX) return nullptr;
  if (ctx == context::global) {
    Cell* gx = memory::head_cells(buf(ctx));
    if (!gx->w2 || (gx->header & hdr::CONTEXT_ON_STACK)) return nullptr;
    g_globals.values = memory::head_cells(buf(gx->w2));
    g_globals.ctx = ctx;
    g_globals.epoch = epoch();
    return g_globals.values + w->w3;
  }
  // Another context: its cell becomes the last one (its values pointer is read live).
  Cell* x = memory::head_cells(buf(ctx));  // the context! cell
  g_last_context = {epoch(), ctx, x};
  if (!x->w2) return nullptr;
  if (x->header & hdr::CONTEXT_ON_STACK) return S.args_begin + (x->w2 - 1 + w->w3);
  return memory::head_cells(buf(x->w2)) + w->w3;
}

inline bool object_context_q(Node ctx) {
  const Cell* x = memory::head_cells(buf(ctx));
  return ((x->header & hdr::CONTEXT_KIND_MASK) >> hdr::CONTEXT_KIND_SHIFT) == context::KIND_OBJECT;
}

// word/value-slot with its errors.
KEL_FORCE_INLINE inline Cell* slot_of(const Cell* w) {
  if (Cell* s = quick_slot(w)) return s;
  return word::value_slot(w);
}

inline bool function_type_q(uint32_t t) {
  return t == T_NATIVE || t == T_ACTION || t == T_FUNCTION || t == T_ROUTINE;
}

[[noreturn]] void raise_expect_arg(const Cell* name, const Cell* value, const Cell* arg_word);
// The spec word of cache cell k (the same walk as the cache building), for error reports.
Cell spec_word_of_cache_index(const Cell* callee, uint32_t k);

template <bool PATHS = false>
KEL_FORCE_INLINE inline bool infix_fast(const Cell* op, const Cell* right, Cell* left,
                                              bool push);
KEL_FORCE_INLINE inline uint32_t call_plain(const Cell* slot, const Node& code,
                                                  SeriesBuffer* cb, uint32_t pos, uint32_t end,
                                                  bool push, const Cell* word);
void eval_paren(const Cell* paren, bool push);
KEL_FORCE_INLINE inline void run_branch(const Cell* block);
uint32_t infix_steps(const Node& code, uint32_t pos, uint32_t end, bool push, uint32_t start_top);
inline bool word_left_q(const Cell* left) { return cell::type(left) - T_WORD <= T_ISSUE - T_WORD; }
uint32_t set_word_step(const Node& code, Cell v, uint32_t pos, uint32_t end, bool no_infix,
                       bool push);

// Cell types that evaluate to themselves, and the values a word yields as they are.
constexpr std::array<bool, 256> inert_table() {
  std::array<bool, 256> t{};
  for (uint32_t i = 1; i < T_TYPE_COUNT; ++i) t[i] = true;
  for (uint32_t i : {T_PAREN, T_SET_WORD, T_SET_PATH, T_GET_WORD, T_LIT_WORD, T_WORD, T_PATH,
                     T_GET_PATH, T_LIT_PATH, T_OP, T_NATIVE, T_ACTION, T_FUNCTION, T_ROUTINE,
                     T_ISSUE})
    t[i] = false;
  return t;
}
constexpr std::array<bool, 256> plain_value_table() {
  std::array<bool, 256> t{};
  for (uint32_t i = 1; i < T_TYPE_COUNT; ++i) t[i] = true;
  for (uint32_t i : {T_UNSET, T_NATIVE, T_ACTION, T_FUNCTION, T_ROUTINE, T_OP}) t[i] = false;
  return t;
}
constexpr std::array<bool, 256> k_inert = inert_table();
constexpr std::array<bool, 256> k_plain_value = plain_value_table();

// The infix step after a value, entered only when a word follows it (or a return is on its
// way, which infix_steps answers).
KEL_FORCE_INLINE inline uint32_t infix_after(const Node& code, uint32_t pos, uint32_t end,
                                                   bool push, uint32_t start_top) {
  if (pos >= end) return pos;
  SeriesBuffer* cb = code_buf(code);
  if (pos >= cell_units(cb) || cell::type(memory::head_cells(cb) + pos) != T_WORD) return pos;
  return infix_steps(code, pos, end, push, start_top);
}

// The short path of one expression: a value that needs no evaluation (a literal, or a
// word holding a plain value) with any operators after it that infix_fast computes; an
// operator it declines goes on through infix_steps with the value in place. Any other
// expression goes through eval_expression from the start: nothing was consumed.
// cb is the code's buffer, read since the last allocation, and count its cells (the loops
// over a block's expressions have just read it).
KEL_FORCE_INLINE inline uint32_t eval_quick_at(const Node& code, SeriesBuffer* cb,
                                                     uint32_t count, uint32_t pos, uint32_t end,
                                                     bool no_infix, bool push) {
  Cell* left = S.top;
  uint32_t asked = end;  // eval_expression tells a block that shrank from a caller's slip
  if (fast_paths_on() && (push || left == S.base)) [[likely]] {
    if (end > count) end = count;
    if (pos < end) {
      const Cell* cells = memory::head_cells(cb);
      const Cell* v = cells + pos;
      uint32_t t = cell::type(v);
      if (!k_inert[t]) {
        if (t == T_PAREN) {
          uint32_t start_top = uint32_t(left - S.args_begin);
          Cell paren = *v;  // the code's cells can move while it runs
          eval_paren(&paren, push);
          return no_infix ? pos + 1 : infix_after(code, pos + 1, end, push, start_top);
        }
        if (t != T_WORD) {
          if (t == T_SET_WORD) return set_word_step(code, *v, pos, end, no_infix, push);
          if (t != T_PATH) return eval_expression(code, pos, end, no_infix, push, false);
          // As eval_expression takes it, without its dispatch.
          uint32_t start_top = uint32_t(left - S.args_begin);
          Cell path = *v;
          uint32_t p = eval_path(&path, code, pos + 1, end, false, false, push, 0);
          return no_infix ? p : infix_after(code, p, end, push, start_top);
        }
        const Cell* slot = quick_slot(v);
        if (!slot) return eval_expression(code, pos, end, no_infix, push, false);
        uint32_t vt = cell::type(slot);
        if (vt == T_FUNCTION || vt == T_NATIVE || vt == T_ACTION || vt == T_ROUTINE) {
          // A call: as eval_expression makes it, without its dispatch. call_value copies
          // the callee and reads the name before anything can move them.
          uint32_t start_top = uint32_t(left - S.args_begin);
          uint32_t p = call_plain(slot, code, cb, pos + 1, end, push, v);
          return no_infix ? p : infix_after(code, p, end, push, start_top);
        }
        v = k_plain_value[vt] ? slot : nullptr;
      }
      if (v && left + 1 < S.args_limit) {
        *left = *v;
        S.top = left + 1;
        uint32_t p = pos + 1;
        if (!no_infix) {
          while (p < end) {
            const Cell* w = cells + p;
            if (cell::type(w) != T_WORD) break;
            const Cell* op = quick_slot(w);
            if (!op || cell::type(op) != T_OP) break;
            // A declined operator (its right operand needs evaluating or is missing, or
            // another type) takes the infix step from here: the value computed so far is
            // its left operand, as an evaluation from the start would leave it.
            if (p + 1 >= end || !infix_fast(op, w + 1, left, push)) [[unlikely]]
              return infix_steps(code, p, end, push, uint32_t(left - S.args_begin));
            p += 2;
          }
        }
        return p;
      }
    }
  }
  return eval_expression(code, pos, asked, no_infix, push, false);
}

KEL_FORCE_INLINE inline uint32_t eval_quick_in(const Node& code, SeriesBuffer* cb,
                                                     uint32_t pos, uint32_t end, bool no_infix,
                                                     bool push) {
  return eval_quick_at(code, cb, cell_units(cb), pos, end, no_infix, push);
}

KEL_FORCE_INLINE inline uint32_t eval_quick(const Node& code, uint32_t pos, uint32_t end,
                                                  bool no_infix, bool push) {
  return eval_quick_in(code, code_buf(code), pos, end, no_infix, push);
}

// The value of a block of one cell that needs no evaluation (a literal, or a word holding
// a plain value), else null. Nothing can fail there, so the caller gives the value
// without setting the position. Short paths only.
KEL_FORCE_INLINE inline const Cell* lone_value(SeriesBuffer* cb, uint32_t head,
                                                     uint32_t end) {
  if (end - head != 1) return nullptr;
  const Cell* v = memory::head_cells(cb) + head;
  uint32_t t = cell::type(v);
  if (k_inert[t]) return v;
  if (t != T_WORD) return nullptr;
  const Cell* slot = quick_slot(v);
  return slot && k_plain_value[cell::type(slot)] ? slot : nullptr;
}
// Keeps the caller's position in the rooted array and puts it back on every exit.
// Inlined by force: the large run loops that hold one would otherwise call both halves.
struct PositionKeep {
  uint32_t depth;
  KEL_FORCE_INLINE PositionKeep() : depth(g_saved_depth) {
    if (depth >= SAVED_POSITIONS) [[unlikely]] stack::raise_overflow();
    g_saved_positions[depth] = current_position;
    g_saved_depth = depth + 1;
  }
  KEL_FORCE_INLINE ~PositionKeep() {
    current_position = g_saved_positions[depth];
    g_saved_depth = depth;
  }
  PositionKeep(const PositionKeep&) = delete;
  PositionKeep& operator=(const PositionKeep&) = delete;
};

// A paren evaluated in the caller's frame: its expressions one after another, each value
// dropped but the last, which stays pushed or becomes the result. The block frame
// eval_block would add is named `<body>`, which no report shows; an empty paren, or
// tracing, takes eval_block.
KEL_FORCE_INLINE inline void eval_in_frame(const Cell* code, uint32_t head, uint32_t end,
                                                 bool push, SeriesBuffer* cb);

// The expressions of the block current_position holds from pos (its position) to end, each
// from the top start; cb is the code's buffer, read since the last allocation, and count its
// cells. Stops at a return or exit of the function body around it (fast_exit).
KEL_FORCE_INLINE inline void run_expressions(Cell* start, SeriesBuffer* cb, uint32_t count,
                                             uint32_t pos, uint32_t end, bool push) {
  for (;;) {
    pos = eval_quick_at(current_position.w2, cb, count, pos, end, false, push);
    if (fast_exit) [[unlikely]] break;
    if (pos >= end) break;
    cb = code_buf(current_position.w2);
    count = cell_units(cb);
    if (pos >= count) break;
    S.top = start;
    current_position.w1 = pos;
  }
}

// The expressions of a block or paren run in the current frame (head < end); cb is the
// code's buffer, read since the last allocation, and end the count of its cells.
KEL_FORCE_INLINE inline void eval_in_frame(const Cell* code, uint32_t head, uint32_t end,
                                                 bool push, SeriesBuffer* cb) {
  Cell* start = S.top;
  stack::check_machine_stack();  // these evaluations nest without frames
  PositionKeep keep;
  // The block's node is read through current_position from here on: the collector keeps it
  // current when it renumbers nodes. Written whole: a nested evaluation copies it at once.
  cell::store(&current_position, cell::type(code), head, code->w2, 0);
  run_expressions(start, cb, end, head, end, push);  // the callers read end as the count
}

KEL_FORCE_INLINE inline void run_branch(const Cell* block) {
  SeriesBuffer* cb = code_buf(block->w2);
  uint32_t end = cell_units(cb);
  uint32_t head = block->w1 > end ? end : block->w1;
  if (!fast_paths_on()) {
    eval_block(block, true);
    return;
  }
  if (head >= end) {
    cell::set_unset(base());
    S.top = base() + 1;
    return;
  }
  if (const Cell* v = lone_value(cb, head, end)) {
    only_result(v);
    return;
  }
  Cell b = *block;  // the frame's cells are overwritten; current_position keeps it after
  S.top = S.base;
  eval_in_frame(&b, head, end, false, cb);
}

// The end of an assignment: the value above the set-word at b goes into its word (a missing
// value is an error) and the frame's result becomes that value.
KEL_FORCE_INLINE inline void store_assignment(Cell* b, bool push) {
  if (cell::type(b + 1) == T_UNSET) error::raise(err::script::need_value, b);
  Cell* slot = quick_slot(b);
  // The global context is never an object's: its kind needs no look.
  if (slot && (b->w1 == context::global || !object_context_q(b->w1))) *slot = b[1];
  else word::assign_value(b, b + 1);
  *b = b[1];
  S.top = b + 1;
  if (push) stack::pop_frame();
  else stack::pop_frame_to_result();
}

// The function context of a function-call record, as the collector keeps it current.
inline Node fctx_now(const stack::Frame* f) { return f->function_context; }

// Runs a native's (ct T_NATIVE) or an action's code number id on the record its caller
// opened, with the refinements' places refs.
KEL_FORCE_INLINE inline void run_builtin(uint32_t ct, int32_t id, int32_t* refs) {
  // Memory a C++ container could not get raises internal/no-memory on the call's own record.
  stack::heap_checked([&] {
    if (ct == T_NATIVE) natives::table[id - 1](0, refs);
    else actions::entry_table[id - 1](refs);
  });
}

struct CallState {
  const Cell* callee;  // a stack cell or a rooted copy; never a series cell
  const Node* code;    // re-read after every allocation
  uint32_t pos, end;
  const stack::Frame* frame;  // the call's own record: its name for error reports
  bool infix;
  bool apply;
  bool safer;
  bool refs_in_block;
};

// Fetches one argument by mode and pushes it.
// The call's naming word, read from its frame record (which the collector keeps current).
inline Cell name_of(const CallState& s) {
  return Cell{T_WORD, s.frame->word_context, s.frame->symbol, context::NO_INDEX};
}
// The value a call event shows: the word's own value, so an infix call shows its op!
// (the kept copy was turned into the function it wraps).
inline Cell traced_value(const CallState& s) {
  Cell v = *s.callee;
  if (s.infix) v.header = T_OP | (cell::type(&v) << hdr::OP_TYPE_SHIFT);
  return v;
}

// An argument taken as written, v being the cell at pos: a paren is evaluated, a get-word
// or get-path gives its value, anything else is pushed as it stands. Inlined by force: its
// two callers keep their state in registers across it.
KEL_FORCE_INLINE inline void push_as_written(Cell v, const Node& code, uint32_t pos, uint32_t end) {
  switch (cell::type(&v)) {
    case T_PAREN:
      stack::push_interp_native_frame(&words.anon);
      eval_block(&v, true);
      stack::pop_frame();
      break;
    case T_GET_WORD: {
      Cell val = *slot_of(&v);
      push_cell(&val);
      break;
    }
    case T_GET_PATH: eval_path(&v, code, pos + 1, end, false, true, true, 0); break;
    default: push_cell(&v); break;
  }
}

// Fetches one argument by mode and pushes it.
void fetch_argument(CallState& s, uint32_t mode, const Cell* arg_word_source, uint32_t k);
[[noreturn, gnu::noinline, gnu::cold]] void raise_bad_type(CallState& s, const Cell* value, uint32_t k);
// A refinement named by a path or an apply block, with its arguments (the general call's).
void take_refinement(CallState& s, const Cell* it, bool used, const Cell* path, int32_t* refs,
                     Cell* frame_base, int32_t& fetched);

inline void check_type(CallState& s, const Cell* ts, const Cell* value, uint32_t k) {
  if (!typeset::has_q(ts, cell::type(value))) [[unlikely]] raise_bad_type(s, value, k);
}

inline bool number_type_q(uint32_t t) { return t == T_INTEGER || t == T_FLOAT || t == T_PERCENT; }

// The operations the short path knows, named once per callee (see fast_op_of).
enum FastOp : uint8_t {
  OP_NONE, OP_ADD, OP_SUBTRACT, OP_MULTIPLY, OP_DIVIDE, OP_AND, OP_OR, OP_XOR,
  OP_EQUAL, OP_NOT_EQUAL, OP_STRICT_EQUAL, OP_LESSER, OP_GREATER, OP_LESSER_EQUAL,
  OP_GREATER_EQUAL,
  OP_REMAINDER  // last: the ranges above (arithmetic, bitwise, comparisons) stay whole
};

// The short-path operation of an action or native (its datatype and table id).
FastOp fast_op_of(uint32_t type, int32_t id);

bool number_fast_path(FastOp op, Cell* a, const Cell* b);

// The one place where operators and the arithmetic and comparison calls short-cut: two
// operands of integer!, float! or percent! under add, subtract, multiply, divide or a
// comparison native (two integers under remainder too), computed with the datatypes' own results (integer overflow gives the
// float! of the exact operation). Anything that could raise (a zero or overflowing integer
// division, another type, another callee) answers false and takes the full call, so the
// errors and their reports stay those of the call. The result replaces the first operand.
// Callers test fast_paths_on() first. Integer add, subtract and comparisons are taken
// inline, the other cases out of line.
KEL_FORCE_INLINE inline bool int_fast_path(FastOp op, Cell* a, const Cell* b) {
  if (op == OP_NONE) return false;
  if (cell::type(a) == T_INTEGER && cell::type(b) == T_INTEGER) {
    int64_t x = cell::get_int(a), y = cell::get_int(b), v;
    bool t;
    switch (op) {
      case OP_ADD: v = x + y; goto integer;
      case OP_SUBTRACT: v = x - y; goto integer;
      case OP_EQUAL: case OP_STRICT_EQUAL: t = x == y; break;
      case OP_NOT_EQUAL: t = x != y; break;
      case OP_LESSER: t = x < y; break;
      case OP_GREATER: t = x > y; break;
      case OP_LESSER_EQUAL: t = x <= y; break;
      case OP_GREATER_EQUAL: t = x >= y; break;
      default: return number_fast_path(op, a, b);
    }
    cell::store(a, T_LOGIC, t ? 1u : 0u, 0, 0);
    return true;
  integer:
    if (v >= INT32_MIN && v <= INT32_MAX) {
      cell::store(a, T_INTEGER, 0, uint32_t(int32_t(v)), 0);
      return true;
    }
  }
  return number_fast_path(op, a, b);
}

// Where each callee's argument cache lies, for as long as nothing moved, keyed by its
// extras node; with what the cache says about plain calls.
// Every field starts at zero, so the tables stay untouched memory until a slot is used (no
// constructor runs at start-up): epoch 0 is never current, as the move clocks start at 1.
struct alignas(64) CalleeCacheEntry {
  // The fields every call and operator reads, in the first cache line.
  uint64_t epoch = 0;
  Node extras = 0;
  // How call_plain may call it: not at all, as a builtin, as an interpreted function, or as
  // a builtin with refinements, none of them used (its `lead` evaluated arguments before the
  // first refinement, then `ref_count` absent refinements).
  // A routine without refinements or locals is called as a builtin is (PLAIN_ROUTINE). A
  // builtin without refinements whose arguments are evaluated or taken as written ('word),
  // `lead` of them, those of `lit_mask` taken as written, is PLAIN_BUILTIN_QUOTED.
  // The kinds from PLAIN_BUILTIN on take call_plain_builtin.
  enum : uint8_t {
    NOT_PLAIN, PLAIN_FUNCTION, PLAIN_BUILTIN, PLAIN_BUILTIN_REFS, PLAIN_ROUTINE,
    PLAIN_BUILTIN_QUOTED
  };
  uint8_t plain_kind = NOT_PLAIN;
  // The short-path operation of a two-argument builtin (OP_NONE otherwise).
  FastOp fast_op = OP_NONE;
  // either, if or unless: call_plain_builtin runs the chosen branch itself. QUOTED (a
  // PLAIN_BUILTIN_QUOTED callee) is sent on by the same test to call_quoted_builtin.
  // TYPE_TEST (a PLAIN_ROUTINE datatype predicate, tested_type set) is sent on to
  // call_type_test_plain.
  enum : uint8_t { NOT_CONDITIONAL, EITHER, IF, UNLESS, QUOTED, TYPE_TEST };
  uint8_t conditional = NOT_CONDITIONAL;
  // PLAIN_BUILTIN_QUOTED: bit k for each argument k taken as written.
  uint8_t lit_mask = 0;
  // The callee takes only evaluated arguments and no refinement: `plain` of them, and
  // `locals` local cells after them (function-like callees). -1 when not. An interpreted
  // function whose refinements follow its evaluated arguments is taken so when called
  // without them: `locals` are then every cell after those arguments (refinements, their
  // arguments, locals), the bits of `unused_logic` (below) the ones that start as false.
  int32_t plain = 0;
  int32_t locals = 0;
  int32_t lead = 0;
  int32_t ref_count = 0;
  // The types each of the first PLAIN_TYPES plain arguments takes: bit t for type t.
  static constexpr int32_t PLAIN_TYPES = 4;
  uint64_t types[PLAIN_TYPES] = {};
  // The rename count it was made at: with the same extras node and cache node since, what
  // it says of the cache still holds and only its addresses are read again.
  uint64_t renames = 0;
  Node cache = 0;
  uint32_t count = 0;
  Cell* cells = nullptr;
  // The callee's extras cells (body, cache, code...), for the same epoch.
  Cell* extras_cells = nullptr;
  // Function callees: the context node and its context! cell, and the body's buffer (null
  // when the body is not a block), for the same epoch.
  Node fctx = 0;
  Cell* fctx_cell = nullptr;
  SeriesBuffer* body_buf = nullptr;
  uint64_t unused_logic = 0;
  // PLAIN_ROUTINE callees: the C++ function and result type (extras cells 2 and 4, null
  // when there is none), and whether each checked argument's type block starts with
  // any-type!: its checks then pass whatever any word holds, while the spec and those
  // blocks keep the write stamps read with it. A move reads only their buffers again.
  routine::Fn routine_fn = nullptr;
  int32_t routine_result = 0;
  bool routine_any = false;
  uint32_t type_count = 0;
  Node routine_spec = 0;
  uint32_t spec_stamp = 0;
  SeriesBuffer* spec_buf = nullptr;
  uint32_t type_stamps[PLAIN_TYPES] = {};
  Node type_nodes[PLAIN_TYPES] = {};
  SeriesBuffer* type_bufs[PLAIN_TYPES] = {};
  // TYPE_TEST callees: the type their routine answers for, and that routine.
  uint32_t tested_type = 0;
  routine::Fn test_fn = nullptr;
};
static_assert(offsetof(CalleeCacheEntry, types) + sizeof(uint64_t) * 4 <= 64,
              "the fields of every call share one cache line");
static_assert(T_TYPE_COUNT <= 64, "argument type masks hold one bit per datatype");

// Value cells hold types below 64 (asserted above).
inline bool takes_type_q(uint64_t mask, uint32_t t) { return (mask >> (t & 63)) & 1; }

// A typeset's first 64 bits, bit t for type t: its bytes hold them from the top bit down
// (typeset::has_q), so each byte is reversed. Entries are refreshed after every move.
uint64_t type_mask(const Cell* ts);
constexpr uint32_t CALLEE_CACHE_BITS = 8;
// The entries of the short paths (plain calls, operators), and apart from them those of
// the general call (fetch_arguments): a loop native or foreach called the general way
// never takes the entry of a function its body calls. Behind each slot's entry lies the one
// it held before (take_back): callees whose handles hash alike (a tracer's calls and the
// traced code's, a report loop's natives) trade places at a miss instead of each making its
// entry anew at every call, and the look-up stays one compare.
extern CalleeCacheEntry g_callee_cache[1u << CALLEE_CACHE_BITS][2];
extern CalleeCacheEntry g_general_cache[1u << CALLEE_CACHE_BITS][2];
// Extras nodes are handed out with strides that share low bits (a flat object's words
// take several nodes each), so the slot comes from a multiplicative hash of the whole
// handle: the low bits alone put the callees of a tree walk on a few slots.
inline uint32_t callee_cache_index(Node extras) {
  return (static_cast<uint32_t>(extras) * 0x9E3779B1u) >> (32 - CALLEE_CACHE_BITS);
}
inline CalleeCacheEntry& callee_slot(Node extras) {
  return g_callee_cache[callee_cache_index(extras)][0];
}
inline CalleeCacheEntry& general_slot(Node extras) {
  return g_general_cache[callee_cache_index(extras)][0];
}

[[gnu::noinline]] CalleeCacheEntry& refresh_callee_entry(const Cell* callee, CalleeCacheEntry& known);

// After buffers moved but no node was released or renamed, an entry for the same extras and
// cache nodes reads its addresses again: the cache never changes, so what it says still
// holds. Allocates nothing; false when the entry must be made anew.
bool readdress_callee_entry(CalleeCacheEntry& known, const Cell* callee);

// A callee's entry made again in into (its callee_slot) where another callee took it or
// its nodes were renamed (a collection, a release of deferred buffers): only when the
// argument cache is built already, so nothing allocates and the callee may be a series
// cell. False when the cache is still to be built (the general call builds it) or the
// callee is no function; the caller reads the entry's kind.
[[gnu::noinline]] bool remade_callee_entry(const Cell* callee, CalleeCacheEntry& into);

// A short path's entry of a callee whose argument cache is built.
inline CalleeCacheEntry& plain_entry(const Cell* callee) {
  CalleeCacheEntry& known = callee_slot(callee->w3);
  if (known.extras == callee->w3 && known.epoch == epoch()) [[likely]] return known;
  return refresh_callee_entry(callee, known);
}

// The entry of a callee (a stack cell or a rooted copy: building the cache allocates).
KEL_FORCE_INLINE inline CalleeCacheEntry& callee_entry(const Cell* callee) {
  CalleeCacheEntry& known = general_slot(callee->w3);
  if (known.extras == callee->w3 && known.epoch == epoch()) [[likely]] return known;
  return refresh_callee_entry(callee, known);
}

// A word/integer path on a block: the block's pick, read straight from the word's slot.
// Nothing here can raise or allocate; false for anything else and for a picked function.
[[gnu::noinline]] bool quick_path_pick(const Cell* path, Cell* out);

// PATHS: a word/integer path on the right is picked here too (the infix step after a path
// or paren; the short path of a plain value restarts through that step when it declines).
template <bool PATHS>
KEL_FORCE_INLINE inline bool infix_fast(const Cell* op, const Cell* right, Cell* left,
                                              bool push) {
  // An operation known to the short path implies a plain two-argument action or native.
  const CalleeCacheEntry& e = callee_slot(op->w3);
  if (e.extras != op->w3 || e.epoch != epoch() || e.fast_op == OP_NONE) return false;
  const Cell* rv = right;
  Cell picked;
  if (cell::type(right) == T_WORD) {
    rv = quick_slot(right);
    if (!rv) return false;
  } else if (PATHS && cell::type(right) == T_PATH) {
    // A path with nothing to evaluate but its pick: the operator's frame would see nothing.
    if (!quick_path_pick(right, &picked)) return false;
    rv = &picked;
  }
  if (!takes_type_q(e.types[0], cell::type(left)) || !takes_type_q(e.types[1], cell::type(rv)))
    return false;
  if (!int_fast_path(e.fast_op, left, rv)) return false;
  S.top = left + 1;
  if (!push) *S.base = *left;  // as the full call's pop leaves a result-mode value
  return true;
}

// A function's or routine's refinements named by a path, by their plan (the paths' unit).
bool refined_fetch(CallState& s, const Cell* path, uint32_t from);

// An interpreted function body run in the function's own frame, above its arguments and
// locals: each value is pushed and dropped but the last, which becomes the result. The
// block frame eval_block would add is named `<body>`, which no report shows; the frame
// (flagged INLINE_BODY) is where return and exit called straight from the body stop.
// cb is the body's buffer, read since the last allocation.
KEL_FORCE_INLINE inline void eval_body_in(const Cell* body, SeriesBuffer* cb) {
  uint32_t end = cell_units(cb);
  uint32_t head = body->w1 > end ? end : body->w1;
  if (head >= end) {
    cell::set_unset(base());
    S.top = base() + 1;
    return;
  }
  if (const Cell* v = lone_value(cb, head, end)) {
    only_result(v);
    return;
  }
  Cell* start = S.top;
  PositionKeep keep;
  // The node is read through current_position below; written whole (see eval_in_frame).
  cell::store(&current_position, T_BLOCK, head, body->w2, 0);
  // A body cut short while it runs ends at its new tail, with the last value.
  run_expressions(start, cb, end, head, end, true);
  fast_exit = false;  // return or exit straight from this body
  *S.base = S.top[-1];
  S.top = S.base + 1;
}

[[gnu::noinline]] void eval_body_out(const Cell* body, SeriesBuffer* cb);

KEL_FORCE_INLINE inline void eval_body_inline(const Cell* body) {
  eval_body_in(body, code_buf(body->w2));
}

// A function's body block run in its frame: in place (the frame f marked) when f is given,
// else by the evaluation. return and exit end here, their value left in the frame's result
// slot; any other exit calls left (the epilog's event) and goes on.
template <class Left>
KEL_FORCE_INLINE inline void run_body_block(stack::Frame* f, const Cell* body, Left&& left) {
  try {
    if (f) {
      f->header |= stack::fflag::INLINE_BODY;
      eval_body_inline(body);
    } else {
      eval_block(body, true);
    }
  } catch (const Unwind& u) {
    if (u.code != unwind_code::RETURN && u.code != unwind_code::EXIT) {
      left();
      rethrow();
    }
    S.top = S.base + 1;
  }
}

// The cache index of plain argument k (return: cells are skipped), for error reports.
uint32_t plain_cache_index(const Cell* callee, int32_t k);
// The reports of a missing argument and of an argument of a type it does not take (the
// value on top), for the argument at cache cell k of a call whose record is f; the plain
// calls' count only their evaluated arguments.
[[noreturn, gnu::cold, gnu::noinline]] void raise_no_arg_at(const Cell* callee, uint32_t k,
                                                            const stack::Frame* f);
[[noreturn, gnu::cold, gnu::noinline]] void raise_bad_type_at(const Cell* callee, uint32_t k,
                                                              const stack::Frame* f);
[[noreturn, gnu::cold, gnu::noinline]] void raise_plain_no_arg(const Cell* callee, int32_t k,
                                                               const stack::Frame* f);
[[noreturn, gnu::cold, gnu::noinline]] void raise_plain_bad_type(const Cell* callee, int32_t k,
                                                                 const stack::Frame* f);

// Roots a callee's copy in the saved cells for the length of a call.
struct CalleeKeep {
  uint32_t depth;
  Cell* cell;
  explicit CalleeKeep(const Cell* value) : depth(g_saved_depth) {
    if (depth >= SAVED_POSITIONS) [[unlikely]] stack::raise_overflow();
    cell = &g_saved_positions[depth];
    *cell = *value;
    g_saved_depth = depth + 1;
  }
  ~CalleeKeep() { g_saved_depth = depth; }
  CalleeKeep(const CalleeKeep&) = delete;
  CalleeKeep& operator=(const CalleeKeep&) = delete;
};

// Pops the record the caller pushed, on top, whose context (if any) it put back itself: as
// stack::pop_frame (push) or pop_frame_to_result, without their checks.
KEL_FORCE_INLINE inline void pop_own_record(bool push) {
  stack::State& s = stack::state();
  Cell* old_base = s.base;
  stack::Frame* f = --s.frames_top;
  s.base = s.args_begin + f->caller_base;
  s.top = old_base + 1;
  if (!push && s.base != old_base) *s.base = *old_base;
}

// Pushes the value of the argument at pos (pos < end): a literal that no operator follows is
// pushed as it is, anything else goes through eval_quick (then `ran` is set: code may have
// run). cb is the code's buffer as of the move count cb_moves, brought up to date here.
// push_literal_arg is its first half: true when it pushed a literal, else nothing done.
KEL_FORCE_INLINE inline bool push_literal_arg(const Node& code, SeriesBuffer*& cb,
                                              uint64_t& cb_moves, uint32_t pos, uint32_t end) {
  if (cb_moves != epoch()) [[unlikely]] {
    cb = code_buf(code);
    cb_moves = epoch();
  }
  const Cell* v = memory::head_cells(cb) + pos;
  uint32_t limit = cell_units(cb);
  if (end < limit) limit = end;
  if (pos < limit && k_inert[cell::type(v)] && (pos + 1 >= limit || cell::type(v + 1) != T_WORD)) {
    push_cell(v);
    return true;
  }
  return false;
}
KEL_FORCE_INLINE inline uint32_t push_quick_arg(const Node& code, SeriesBuffer*& cb,
                                                      uint64_t& cb_moves, uint32_t pos,
                                                      uint32_t end, bool& ran) {
  if (push_literal_arg(code, cb, cb_moves, pos, end)) return pos + 1;
  pos = eval_quick_in(code, cb, pos, end, false, true);
  ran = true;
  return pos;
}

// A plain infix call of an operator wrapping a two-argument builtin, opened over its left
// operand (the top cell): the operator's copy kept and turned into the builtin it wraps,
// the builtin's record pushed, the left operand checked; the right operand's types are read
// now (nested calls can take the entry's slot). word names the record.
struct InfixCall {
  uint32_t ct;
  CalleeKeep keep;
  FastOp fop;
  uint64_t right_types;
  Cell* left;
  stack::Frame* f;
  KEL_FORCE_INLINE InfixCall(const Cell* op, const CalleeCacheEntry& known, const Cell* word)
      : ct((op->header & hdr::OP_TYPE_MASK) >> hdr::OP_TYPE_SHIFT), keep(op) {
    keep.cell->header = ct;
    fop = known.fast_op;
    right_types = known.types[1];
    left = S.top;
    f = stack::detail::push_record_unchecked(
        word, (stack::kind::NATIVE << stack::fflag::KIND_SHIFT) | stack::fflag::INTERPRETED);
    S.top = left + 1;
    if (!takes_type_q(known.types[0], cell::type(left))) [[unlikely]]
      raise_plain_bad_type(keep.cell, 0, f);
  }
  // The right operand is missing (the call raises as the general one does).
  [[noreturn]] KEL_FORCE_INLINE void no_right() { raise_plain_no_arg(keep.cell, 1, f); }
  // The right operand, just pushed, checked; the operation computed in place or by the
  // builtin. The caller pops the record.
  KEL_FORCE_INLINE void finish() {
    if (!takes_type_q(right_types, cell::type(S.top - 1))) [[unlikely]]
      raise_plain_bad_type(keep.cell, 1, f);
    if (!int_fast_path(fop, left, left + 1)) {
      int32_t id = int32_t(keep.cell->w1);
      int32_t none[1] = {-1};
      run_builtin(ct, id, none);
    }
  }
};

// Whether the spec and the type blocks a plain routine's entry read still have the write
// stamps it read them at.
KEL_FORCE_INLINE inline bool routine_blocks_same_q(const CalleeCacheEntry& e) {
  if (memory::stamp(e.spec_buf) != e.spec_stamp) return false;
  for (uint32_t i = 0; i < e.type_count; ++i)
    if (memory::stamp(e.type_bufs[i]) != e.type_stamps[i]) return false;
  return true;
}

// The builtin and interpreted-function sides of call_plain (the planned calls' unit).
[[gnu::noinline]] uint32_t call_plain_builtin(const Cell* slot, const CalleeCacheEntry& known,
                                              const Node& code, SeriesBuffer* cb, uint32_t pos,
                                              uint32_t end, bool push, const Cell* word);
[[gnu::noinline]] uint32_t call_plain_function(const Cell* slot, const CalleeCacheEntry& known,
                                               const Node& code, SeriesBuffer* cb, uint32_t pos,
                                               uint32_t end, bool push, const Cell* word);

// A call through a word of a function, native or action whose arguments are all plain
// evaluated ones (no refinement, no path, not infix): the general call without its
// set-up for the other cases, with the same frames, checks and results. cb is the code's
// buffer, read since the last allocation. The callee's copy is kept in the saved cells, so
// the frame starts where the result goes. Anything else (routines with refinements or
// locals, compiled or traced functions, a callee whose cache is not at hand) takes call_value. Callers test
// fast_paths_on() first.
KEL_FORCE_INLINE inline uint32_t call_plain(const Cell* slot, const Node& code,
                                                  SeriesBuffer* cb, uint32_t pos, uint32_t end,
                                                  bool push, const Cell* word) {
  CalleeCacheEntry& known = callee_slot(slot->w3);
  if ((known.extras == slot->w3 &&
       (known.epoch == epoch() || readdress_callee_entry(known, slot))) ||
      remade_callee_entry(slot, known)) [[likely]] {
    if (known.plain_kind >= CalleeCacheEntry::PLAIN_BUILTIN)
      return call_plain_builtin(slot, known, code, cb, pos, end, push, word);
    if (known.plain_kind == CalleeCacheEntry::PLAIN_FUNCTION &&
        !(slot->header & (function::FLAG_TRACE | function::FLAG_NO_TRACE)))
      return call_plain_function(slot, known, code, cb, pos, end, push, word);
  }
  return call_value(slot, code, pos, end, push, nullptr, 0, word, nullptr, 0, false);
}

// The trace events of calls and bodies (the trace hooks' unit).
[[gnu::cold, gnu::noinline]] const Cell* open_event(const Node& code, uint32_t pos, const Cell* nm,
                                                    bool infix);
[[gnu::cold, gnu::noinline]] void body_event(uint32_t ev, const stack::Frame* f, const Cell* callee);
// A called function's record, pushed interpreted in one step, with its context cell as read
// at fx_epoch (null when the function has no context) and the values pointer it saved.
struct FunctionRecord {
  stack::Frame* f;
  Cell* fx;
  uint64_t fx_epoch;
};
KEL_FORCE_INLINE inline FunctionRecord push_function_record(const Cell* nm, const Cell* callee) {
  stack::Frame* f = stack::detail::push_record(
      nm, (stack::kind::FUNCTION << stack::fflag::KIND_SHIFT) | stack::fflag::INTERPRETED);
  Node fctx = callee->w1;
  f->function_context = fctx;
  Cell* fx = fctx ? memory::head_cells(buf(fctx)) : nullptr;  // its context! cell
  uint64_t fx_epoch = epoch();
  f->saved_values = fx ? fx->w2 : 0;
  return {f, fx, fx_epoch};
}
// The body of a called function, its record f pushed and its arguments fetched; fx is its
// context cell as read at fx_epoch (null when not read). The general call's own step.
void run_called_body(stack::Frame* f, const Cell* callee, const Cell* owner, Cell* fx,
                     uint64_t fx_epoch);
// The naming word and the function of a body run while a trace is on, kept for its epilog:
// a throw, break or return that leaves the body has written over the stack cells above its
// target (the callee's among them), and the tracer's calls on the way out take the places
// of the popped records.
struct BodyCells {
  Cell cells[2];  // the naming word, the function
  gc::RootRange root;
  BodyCells(const stack::Frame* f, const Cell* callee);
};
[[gnu::cold, gnu::noinline]] void body_event(uint32_t ev, const BodyCells& kept);
[[gnu::cold, gnu::noinline]] void call_event(const CallState& s);
// The fetch event of v, the cell at pos; then v is read again, as the tracer may have moved
// nodes or changed the code. Returns end within the code's count, or 0 when the tracer took
// the cell away.
[[gnu::cold, gnu::noinline]] uint32_t fetch_event(const Node& code, uint32_t pos, uint32_t end,
                                                  bool push, Cell* v);
// The push event of an assignment's word or path (value, a rooted cell); returns end within
// the code's count.
[[gnu::cold, gnu::noinline]] uint32_t push_event(const Node& code, uint32_t pos, uint32_t end,
                                                 const Cell* value);
// After a tracer call: the code may be shorter now, and what follows reads no further than
// its new tail.
inline uint32_t within_code(const Node& code, uint32_t end) {
  uint32_t count = code_count(code);
  return end > count ? count : end;
}
// Plain routine calls (the routines' unit).
void call_plain_routine(const Cell* routine_value);
void read_routine_fields(CalleeCacheEntry& e, const Cell* callee, const Cell* extras_cells);

}  // namespace kel::interp
