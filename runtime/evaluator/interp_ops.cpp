// Operators: the infix step, its short paths for numbers and for word equality, and the
// plain infix call of an operator whose right operand needs evaluating.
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

namespace {

// The infix step's short path for the equality operators on a word on the left, where
// infix_fast declines: answered as the left operand's compare slot answers them when that
// slot is word::compare (which neither raises nor allocates under these ops). The right
// operand is a word's plain value, a lit-word's word, or a cell that needs no evaluation.
// As infix_fast, nothing is consumed when it answers false.
[[gnu::noinline]] bool word_equal_fast(const Cell* op, const Cell* right, Cell* left, bool push) {
  uint32_t ta = cell::type(left);
  if (!word_left_q(left)) return false;
  const CalleeCacheEntry& e = callee_slot(op->w3);
  if (e.extras != op->w3 || e.epoch != epoch() || e.fast_op < OP_EQUAL ||
      e.fast_op > OP_STRICT_EQUAL || !takes_type_q(e.types[0], ta) ||
      datatype::slot<datatype::action::COMPARE>(ta) != &word::compare)
    return false;
  const Cell* rv = right;
  Cell lit;
  uint32_t rt = cell::type(right);
  if (rt == T_WORD) {
    rv = quick_slot(right);
    if (!rv) return false;
  } else if (rt == T_LIT_WORD) {
    lit = *right;
    lit.header = T_WORD;
    rv = &lit;
  } else if (!k_inert[rt]) {
    return false;
  }
  uint32_t vt = cell::type(rv);
  if (!k_plain_value[vt] || !takes_type_q(e.types[1], vt)) return false;
  int32_t r = word::compare(left, rv, int32_t(e.fast_op - OP_EQUAL));  // modes 0, 1 and 2
  bool t = e.fast_op == OP_NOT_EQUAL ? r != 0 : r == 0;
  cell::store(left, T_LOGIC, t ? 1u : 0u, 0, 0);
  S.top = left + 1;
  if (!push) *S.base = *left;  // as the full call's pop leaves a result-mode value
  return true;
}

// An infix call of an operator wrapping a plain two-argument action or native whose right
// operand needs evaluating (infix_fast declined it): the general infix call without its
// set-up, with the same frame, checks and results. The left operand is the top cell; cb is
// the code's buffer, read since the last allocation.
uint32_t infix_plain(const Cell* op, const Node& code, SeriesBuffer* cb, uint32_t pos,
                     uint32_t end, bool push, const Cell* word) {
  // A builtin's entry: its extras node is the one the operator wraps.
  CalleeCacheEntry& known = callee_slot(op->w3);
  if (!((known.extras == op->w3 &&
         (known.epoch == epoch() || readdress_callee_entry(known, op))) ||
        remade_callee_entry(op, known)) ||
      known.plain_kind != CalleeCacheEntry::PLAIN_BUILTIN || known.plain != 2) [[unlikely]]
    return call_value(op, code, pos, end, push, nullptr, 0, word, nullptr, 0, true);
  InfixCall call(op, known, word);
  if (pos >= end) [[unlikely]] call.no_right();
  pos = eval_quick_in(code, cb, pos, end, true, true);
  call.finish();
  if (push) stack::pop_frame();
  else stack::pop_frame_to_result();
  return pos;
}
}  // namespace

// The infix step, repeated while it finds an operator: a word bound to an op! right after
// a value (the left operand, at start_top).
uint32_t infix_steps(const Node& code, uint32_t pos, uint32_t end, bool push, uint32_t start_top) {
  for (;;) {
    if (pos >= end || fast_exit) break;
    SeriesBuffer* ib = code_buf(code);
    uint32_t count = cell_units(ib);
    if (pos >= count) break;
    Cell w = memory::head_cells(ib)[pos];
    if (cell::type(&w) != T_WORD) break;
    Cell* slot = quick_slot(&w);
    if (!slot || cell::type(slot) != T_OP) break;
    if (switches.trace_enabled) [[unlikely]] {
      // The tracer may have moved nodes or changed the code: the operator read again, and
      // gone when the code is shorter now (the expression ends at its left operand).
      fire(trace_ev::FETCH, code, pos, nullptr, &w);
      ib = code_buf(code);
      uint32_t count = cell_units(ib);
      if (pos >= count) break;
      if (end > count) end = count;
      w = memory::head_cells(ib)[pos];
      if (cell::type(&w) != T_WORD) break;
      slot = quick_slot(&w);
      if (!slot || cell::type(slot) != T_OP) break;
    }
    S.top = S.args_begin + start_top;
    if (!fast_paths_on()) {  // the tracer may have moved nodes: ib is read only below
      pos = call_value(slot, code, pos + 1, end, push, nullptr, 0, &w, nullptr, 0, true);
      continue;
    }
    // A paren on the right is never a number: infix_plain evaluates it.
    const Cell* right = memory::head_cells(ib) + pos + 1;
    if (pos + 1 < end && pos + 1 < count && cell::type(right) != T_PAREN &&
        (word_left_q(S.top) ? word_equal_fast(slot, right, S.top, push)
                            : infix_fast<true>(slot, right, S.top, push))) {
      pos += 2;
      continue;
    }
    pos = infix_plain(slot, code, ib, pos + 1, end, push, &w);
  }
  return pos;
}

FastOp fast_op_of(uint32_t type, int32_t id) {
  if (type == T_ACTION) {
    switch (uint32_t(id)) {
      case datatype::action::ADD: return OP_ADD;
      case datatype::action::SUBTRACT: return OP_SUBTRACT;
      case datatype::action::MULTIPLY: return OP_MULTIPLY;
      case datatype::action::DIVIDE: return OP_DIVIDE;
      case datatype::action::AND: return OP_AND;
      case datatype::action::OR: return OP_OR;
      case datatype::action::XOR: return OP_XOR;
      case datatype::action::REMAINDER: return OP_REMAINDER;
      default: return OP_NONE;
    }
  }
  if (type != T_NATIVE) return OP_NONE;
  switch (id) {
    case 25: return OP_EQUAL;          // equal?
    case 26: return OP_NOT_EQUAL;      // not-equal?
    case 27: return OP_STRICT_EQUAL;   // strict-equal?
    case 28: return OP_LESSER;         // lesser?
    case 29: return OP_GREATER;        // greater?
    case 30: return OP_LESSER_EQUAL;   // lesser-or-equal?
    case 31: return OP_GREATER_EQUAL;  // greater-or-equal?
    default: return OP_NONE;
  }
}

bool number_fast_path(FastOp op, Cell* a, const Cell* b) {
  uint32_t ta = cell::type(a), tb = cell::type(b);
  if (op == OP_REMAINDER) {
    // Integers only: a zero divisor or the one overflowing pair raises in the call.
    if (ta != T_INTEGER || tb != T_INTEGER) return false;
    int32_t x = cell::get_int(a), y = cell::get_int(b);
    if (y == 0 || (x == INT32_MIN && y == -1)) return false;
    cell::store(a, T_INTEGER, 0, uint32_t(x % y), 0);
    return true;
  }
  if (op <= OP_XOR) {
    int32_t o;
    switch (op) {
      case OP_ADD: o = float_::op::ADD; break;
      case OP_SUBTRACT: o = float_::op::SUBTRACT; break;
      case OP_MULTIPLY: o = float_::op::MULTIPLY; break;
      case OP_DIVIDE: o = float_::op::DIVIDE; break;
      default: {
        if (ta != T_INTEGER || tb != T_INTEGER) return false;  // the actions' other types
        int32_t x = cell::get_int(a), y = cell::get_int(b);
        int32_t v = op == OP_AND ? (x & y) : op == OP_OR ? (x | y) : (x ^ y);
        cell::store(a, T_INTEGER, 0, uint32_t(v), 0);
        return true;
      }
    }
    if (ta == T_INTEGER && tb == T_INTEGER) {
      int64_t x = cell::get_int(a), y = cell::get_int(b), v;
      switch (o) {
        case float_::op::ADD: v = x + y; break;
        case float_::op::SUBTRACT: v = x - y; break;
        case float_::op::MULTIPLY: v = x * y; break;
        default:
          if (y == 0 || (x == INT32_MIN && y == -1)) return false;  // the call raises
          if (x % y != 0) {
            cell::store_double(a, T_FLOAT, double(x) / double(y));
            return true;
          }
          v = x / y;
          break;
      }
      if (v >= INT32_MIN && v <= INT32_MAX) {
        cell::store(a, T_INTEGER, 0, uint32_t(int32_t(v)), 0);
      } else {
        cell::store_double(a, T_FLOAT, double(v));
      }
      return true;
    }
    if (!number_type_q(ta) || !number_type_q(tb)) return false;
    double x = ta == T_INTEGER ? double(cell::get_int(a)) : cell::get_double(a);
    double y = tb == T_INTEGER ? double(cell::get_int(b)) : cell::get_double(b);
    cell::store_double(a, ta == T_PERCENT ? T_PERCENT : T_FLOAT, float_::arith_on_doubles(x, y, o));
    return true;
  }
  if (!number_type_q(ta) || !number_type_q(tb)) return false;
  bool t;
  if (ta == T_INTEGER && tb == T_INTEGER) {
    int32_t x = cell::get_int(a), y = cell::get_int(b);
    switch (op) {
      case OP_EQUAL: case OP_STRICT_EQUAL: t = x == y; break;
      case OP_NOT_EQUAL: t = x != y; break;
      case OP_LESSER: t = x < y; break;
      case OP_GREATER: t = x > y; break;
      case OP_LESSER_EQUAL: t = x <= y; break;
      default: t = x >= y; break;
    }
  } else {
    // The comparison modes of actions::compare, in the order of the operations above.
    static constexpr int32_t modes[7] = {0, 1, 2, 3, 5, 4, 6};
    t = actions::compare(a, b, modes[op - OP_EQUAL]);  // numbers never raise here
  }
  cell::store(a, T_LOGIC, t ? 1u : 0u, 0, 0);
  return true;
}

// The infix step's short path: an operator wrapping a plain two-argument action or native,
// a number on its left and a number on its right that needs no evaluation (a literal, or
// a word holding one), computed without a call. The operator's value is the one the word
// holds now; its argument cache (as the last full call found it) must take both types.
// Nothing is consumed when it answers false.
// A right operand word/integer on a block: the cell picked, as eval_path's own short path
// gives it (nothing raises or allocates there); false for any other path or a function.
// A word/integer path on a block: the block's pick, read straight from the word's slot.
// Nothing here can raise or allocate; false for anything else and for a picked function.
[[gnu::noinline]] bool quick_path_pick(const Cell* path, Cell* out) {
  SeriesBuffer* pb = code_buf(path->w2);  // a path of the code: read again and again
  const Cell* pc = memory::head_cells(pb) + path->w1;
  if (path->w1 + 2 != memory::used_bytes(pb) / sizeof(Cell) || cell::type(pc) != T_WORD ||
      cell::type(pc + 1) != T_INTEGER)
    return false;
  const Cell* slot = quick_slot(pc);
  if (!slot || cell::type(slot) != T_BLOCK) return false;
  *out = *slot;
  series::pick_cell(out, cell::get_int(pc + 1));
  return !function_type_q(cell::type(out));
}

bool quick_pick(const Cell* path, Cell* out) { return quick_path_pick(path, out); }
const Cell* quick_value(const Cell* word) { return quick_slot(word); }

}  // namespace kel::interp
