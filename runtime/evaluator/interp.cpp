// The interpreter's plain path: eval-block, eval-expression, eval-next, parens, branches and
// assignments, with the evaluator's state and collector roots.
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

Cell current_position{T_UNSET, 0, 0, 0};
Switches switches{false, false};
bool fast_exit = false;
FrameWords words;

int32_t g_local_canon = 0;

// The positions that block evaluations restore on their way out, the operator copies of
// infix calls and the callee copies of the short paths; a collector root up to the current
// depth. A record can hold two (a function's callee and its body's position, a builtin's
// callee and the branch it runs in its own record), and parens nest in their caller's
// record: sized so that the frame stack (or the machine stack) is what a recursion reaches
// first, never this array.
Cell g_saved_positions[SAVED_POSITIONS];
uint32_t g_saved_depth = 0;
int32_t g_system_canon = 0;
int32_t g_system_global_canon = 0;

Cell near_position() {
  auto code_q = [](const Cell& c) {
    return cell::type(&c) == T_BLOCK || cell::type(&c) == T_PAREN;
  };
  if (!code_q(current_position) || !trace::library_series_q(current_position.w2))
    return current_position;
  for (uint32_t i = g_saved_depth; i-- > 0;) {
    const Cell& c = g_saved_positions[i];
    if (code_q(c) && !trace::library_series_q(c.w2)) return c;
  }
  return current_position;
}

CodeBuffer g_code[1u << CODE_WAYS_BITS];
[[gnu::noinline]] SeriesBuffer* code_buf_read(Node code) {
  SeriesBuffer* b = buf(code);
  g_code[code & ((1u << CODE_WAYS_BITS) - 1)] = {epoch(), code, b};
  return b;
}
GlobalValues g_globals;
LastContext g_last_context;

namespace {
void mark_interp_roots() {
  trace::mark_roots();
  gc::mark_cells(&current_position, &current_position + 1);
  gc::mark_cells(g_saved_positions, g_saved_positions + g_saved_depth);
  gc::mark_cells(&words.body, &words.applied + 1);
}
}  // namespace

void set_tracer() {
  current_position = Cell{T_UNSET, 0, 0, 0};
  const char* off = std::getenv("KEL_NO_FAST_PATHS");
  switches.no_fast_paths = off && off[0] == '1';
  words.body = word::intern_global("<body>");
  words.anon = word::intern_global("<anon>");
  words.set_path = word::intern_global("set-path");
  words.applied = word::intern_global("<applied>");
  g_local_canon = symbol::canonical_id(symbol::intern_c_text("local"));
  g_system_canon = symbol::canonical_id(symbol::intern_c_text("system"));
  g_system_global_canon = symbol::canonical_id(symbol::intern_c_text("system-global"));
  register_roots();
  connect_lexer();
}

void register_roots() {
  // The collector's start-up clears its callbacks: registering again after it is harmless.
  gc::remove_root(&mark_interp_roots);
  gc::add_root(&mark_interp_roots);
}

void eval_paren(const Cell* paren, bool push) {
  SeriesBuffer* cb = code_buf(paren->w2);
  uint32_t end = cell_units(cb);
  uint32_t head = paren->w1 > end ? end : paren->w1;
  if (head >= end || !fast_paths_on() || (!push && S.top != S.base)) {
    eval_block(paren, !push);
    return;
  }
  if (const Cell* v = lone_value(cb, head, end)) {
    if (push) push_cell(v);
    else only_result(v);
    return;
  }
  eval_in_frame(paren, head, end, push, cb);
}

// ---- Blocks and expressions ----

void eval_branch_from(const Cell* block, uint32_t pos) {
  if (pos >= RESOLVED_NO_FORM) return run_branch(block);  // nothing ran
  // The rest through the evaluation, from the expression the resolved steps stopped at.
  Cell b = *block;
  SeriesBuffer* cb = code_buf(b.w2);
  S.top = S.base;
  eval_in_frame(&b, pos, cell_units(cb), false, cb);
}

void eval_branch(const Cell* block) { run_branch(block); }

void eval_branch_runs(const Cell* block, int32_t& left) {
  Cell* frame = S.base;
  // Every run starts at the same depth of the machine stack and keeps the same caller's
  // position: both done once for them all.
  stack::check_machine_stack();
  PositionKeep keep;
  while (left > 0) {
    --left;
    S.top = frame;
    SeriesBuffer* cb = code_buf(block->w2);
    uint32_t end = cell_units(cb);
    uint32_t head = block->w1 > end ? end : block->w1;
    if (!fast_paths_on() || end - head < 2) [[unlikely]] {
      run_branch(block);  // tracing, an empty body, a lone value: its own steps
    } else {
      cell::store(&current_position, cell::type(block), head, block->w2, 0);
      run_expressions(frame, cb, end, head, end, false);
    }
    if (fast_exit) [[unlikely]] return;
  }
}

void eval_condition(const Cell* block, Resolving& r) {
  if (r.misses < 2) {
    uint32_t at = resolved::run_condition(block, r);
    if (at == RESOLVED_ALL) return;
    if (at == RESOLVED_NO_FORM) ++r.misses;
  }
  eval_block(block, true);
}

void eval_block(const Cell* block, bool into_caller) {
  uint32_t end = code_count(block->w2);
  uint32_t head = block->w1 > end ? end : block->w1;
  Cell at{cell::type(block), head, block->w2, 0};
  // The caller's position is kept in a rooted local: a stack cell could be overwritten by
  // a break or return value landing on its frame's base while this evaluation unwinds.
  // The block's own node is read through current_position, which nested evaluations
  // restore before they return.
  PositionKeep restore;
  stack::push_eval_frame(&words.body);
  current_position = at;  // rooted: the block's node is read through it from here on
  if (switches.trace_enabled) [[unlikely]] {
    fire(trace_ev::ENTER, current_position.w2, head, nullptr, nullptr);
    // The tracer may have cut the block short; the value is unset until an expression
    // gives one (the tracer may take the first away at its fetch).
    uint32_t count = code_count(current_position.w2);
    if (end > count) end = count;
    if (head > end) head = end;
    cell::set_unset(base());
  }
  if (head >= end) {
    cell::set_unset(base());
    S.top = base() + 1;
  } else {
    uint32_t pos = head;
    for (;;) {
      current_position.w1 = pos;
      pos = eval_quick(current_position.w2, pos, end, false, false);
      if (fast_exit) [[unlikely]] {
        fast_exit = false;  // return or exit of this function body
        break;
      }
      // A block cut short while it runs ends at its new tail, with the last value.
      if (pos >= end || pos >= code_count(current_position.w2)) break;
      S.top = S.base;  // the frame is emptied between expressions
    }
  }
  KEL_TRACE(EXIT, current_position.w2, end, nullptr, base());
  current_position = g_saved_positions[restore.depth];
  if (into_caller) stack::pop_frame_to_result();
  else stack::pop_frame();
}

// An assignment as eval_expression makes it while nothing is traced, without its dispatch:
// v is the set-word at pos (pos < end, end within the block).
[[gnu::noinline]] uint32_t set_word_step(const Node& code, Cell v, uint32_t pos, uint32_t end,
                                         bool no_infix, bool push) {
  uint32_t start_top = uint32_t(S.top - S.args_begin);
  stack::push_interp_native_frame(&v);
  push_cell(&v);
  ++pos;
  if (pos >= end) error::raise(err::script::need_value, base());
  pos = eval_quick(code, pos, end, false, true);
  store_assignment(base(), push);
  return no_infix ? pos : infix_after(code, pos, end, push, start_top);
}

uint32_t eval_expression(const Node& code, uint32_t pos, uint32_t end, bool no_infix, bool push,
                         bool literal_functions) {
  SeriesBuffer* cb = code_buf(code);
  uint32_t count = cell_units(cb);
  if (pos >= end) error::raise(err::internal::not_done);  // callers never pass an empty input
  // An argument or operand before this one ran code that shortened the block being read:
  // what was to come is gone.
  if (pos >= count) error::raise(err::script::past_end);
  if (end > count) end = count;
  uint32_t start_top = uint32_t(S.top - S.args_begin);
  Cell v = memory::head_cells(cb)[pos];  // used only before anything allocates
  if (switches.trace_enabled) [[unlikely]] {
    end = fetch_event(code, pos, end, push, &v);
    if (end == 0) return pos;  // the tracer took the value away: the block ends here
  }
  switch (cell::type(&v)) {
    case T_PAREN:
      eval_paren(&v, push);
      ++pos;
      break;
    case T_SET_WORD: {
      stack::push_interp_native_frame(&v);
      push_cell(&v);
      if (switches.trace_enabled) [[unlikely]] end = push_event(code, pos, end, base());
      ++pos;
      if (pos >= end) error::raise(err::script::need_value, base());
      pos = eval_quick(code, pos, end, false, true);
      Cell* b = base();
      KEL_TRACE(SET, code, pos, b, b + 1);
      store_assignment(b, push);
      break;
    }
    case T_SET_PATH: {
      // The path is kept in the saved cells: the code may lose it to the value's evaluation
      // or to the tracer.
      CalleeKeep path(&v);
      if (switches.trace_enabled) [[unlikely]] end = push_event(code, pos, end, path.cell);
      ++pos;
      if (pos >= end) error::raise(err::script::need_value, path.cell);
      stack::push_interp_native_frame(&words.set_path);
      pos = eval_expression(code, pos, end, false, true, false);
      KEL_TRACE(SET, code, pos, path.cell, last_pushed());
      pos = eval_path(path.cell, code, pos, end, true, false, true, 0);
      if (push) stack::pop_frame();
      else stack::pop_frame_to_result();
      break;
    }
    case T_GET_WORD: {
      Cell val = *slot_of(&v);
      deliver(&val, push, code, pos);
      ++pos;
      break;
    }
    case T_LIT_WORD: {
      v.header = T_WORD;
      deliver(&v, push, code, pos);
      ++pos;
      break;
    }
    case T_WORD: {
      Cell val = *slot_of(&v);
      ++pos;
      switch (cell::type(&val)) {
        case T_UNSET: error::raise(err::script::no_value, &v);
        case T_NATIVE: case T_ACTION: case T_FUNCTION: case T_ROUTINE:
          pos = call_value(&val, code, pos, end, push, nullptr, 0, &v, nullptr, 0, false);
          break;
        case T_OP: error::raise(err::script::no_op_arg, &v);
        default: deliver(&val, push, code, pos); break;
      }
      break;
    }
    case T_PATH:
      pos = eval_path(&v, code, pos + 1, end, false, false, push, 0);
      break;
    case T_GET_PATH:
      pos = eval_path(&v, code, pos + 1, end, false, true, push, 0);
      break;
    case T_LIT_PATH:
      v.header = T_PATH;
      v.w3 = 0;
      deliver(&v, push, code, pos);
      ++pos;
      break;
    case T_OP: error::raise(err::internal::not_done);
    case T_NATIVE: case T_ACTION: case T_FUNCTION: case T_ROUTINE:
      if (literal_functions) {
        deliver(&v, push, code, pos);
        ++pos;
      } else {
        pos = call_value(&v, code, pos + 1, end, push, nullptr, 0, &words.anon, nullptr, 0,
                         false);
      }
      break;
    case T_ISSUE: {
      if (pos + 1 < end && cell::type(code_cells(code) + pos + 1) == T_BLOCK) {
        int32_t c = symbol::canonical_id(int32_t(v.w2));
        if (c == g_system_canon || c == g_system_global_canon)
          error::raise(err::internal::kel_system);
      }
      deliver(&v, push, code, pos);
      ++pos;
      break;
    }
    default:
      deliver(&v, push, code, pos);
      ++pos;
      break;
  }
  // The step is taken only when a word follows (an assignment, say, may have just made it
  // an operator); infix_steps tests the same first.
  if (!no_infix) pos = infix_after(code, pos, end, push, start_top);
  if (!push) KEL_TRACE(EXPR, code, pos, nullptr, base());
  return pos;
}

uint32_t eval_expression_quick(const Node& code, uint32_t pos, uint32_t end, bool push) {
  return eval_quick(code, pos, end, false, push);
}

uint32_t eval_next(const Node& code, uint32_t pos, uint32_t end, bool keep) {
  stack::push_interp_native_frame(&words.body);
  // eval_expression's steps, through the short paths where they apply (as eval_block's).
  pos = eval_quick(code, pos, end, false, keep);
  if (keep) {
    // The value stays as the caller's newest cell.
    Cell v = *last_pushed();
    stack::pop_frame();
    S.top[-1] = v;
  } else {
    stack::pop_frame_to_result();
  }
  return pos;
}

uint32_t eval_next_index(const Cell* block) {
  Node code = block->w2;
  gc::Root code_root(&code);
  uint32_t end = code_count(code);
  if (block->w1 >= end) {
    cell::set_unset(base());
    return block->w1;
  }
  return eval_next(code, block->w1, end, false);
}

}  // namespace kel::interp

namespace kel::stack {
void init() {
  init(uint32_t(symbol::intern_c_text("<body>")), uint32_t(symbol::intern_c_text("<anon>")),
       uint32_t(symbol::intern_c_text("<not-found>")));
}
}  // namespace kel::stack
