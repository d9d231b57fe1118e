// Routine calls: the argument checks against a routine's spec, the C++ function run on the
// frame's cells, and the plain routine calls the short paths make.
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
constexpr size_t RW_ANY_TYPE = runtime::runtime_word_index("any-type!", runtime::WordKind::SYMBOL);

using routine::any_type_word_q;
using routine::each_arg_types;

// The argument checks of a routine call, as check_routine_args makes them, without raising:
// true when every check passes; false when one fails or anything is out of the ordinary
// (a type word without a value at hand, a cell that is no word), and check_routine_args
// then runs them again and reports. Nothing here allocates.
bool routine_args_pass_q(Node spec, const Cell* frame) {
  SeriesBuffer* sb = code_buf(spec);  // a routine's spec and types: read call after call
  int32_t any_type_id = symbol::runtime_id(RW_ANY_TYPE);
  auto check = [&](int32_t k, const Cell*, const Cell* types) {
    SeriesBuffer* tb = code_buf(types->w2);
    uint32_t count = cell_units(tb);
    if (types->w1 >= count) return true;
    const Cell* tc = memory::head_cells(tb);
    uint32_t at = cell::type(frame + k);
    bool ok = false;
    for (uint32_t j = types->w1; j < count && !ok; ++j) {
      const Cell* type_word = tc + j;
      if (cell::type(type_word) != T_WORD) return false;
      if (any_type_word_q(type_word, any_type_id)) break;  // ok
      const Cell* expected = quick_slot(type_word);
      if (!expected) return false;
      ok = cell::type(expected) == T_TYPESET ? typeset::has_q(expected, at)
                                             : cell::type(expected) == T_DATATYPE &&
                                                   expected->w1 == at;
      if (!ok && j + 1 >= count) return false;
    }
    return true;
  };
  return each_arg_types(memory::head_cells(sb), cell_units(sb), check);
}

// Each argument against every type of its type block, from the last to the first; raises
// on the first that fails. Nothing below allocates but the errors, which end the call: the
// spec's cells are read through one address.
[[gnu::cold, gnu::noinline]] void check_routine_args(const Cell* routine_value, const Cell* frame) {
  Node spec = routine_value->w2;
  int32_t any_type_id = symbol::runtime_id(RW_ANY_TYPE);
  auto check = [&](int32_t k, const Cell* word, const Cell* tp) {
    Cell c = *word;
    Cell types = *tp;
    uint32_t count = blk::count(types.w2);
    if (types.w1 >= count) return true;
    const Cell* tc = blk::cells(types.w2);
    uint32_t at = cell::type(frame + k);
    bool ok = false;
    for (uint32_t j = types.w1; j < count && !ok; ++j) {
      Cell type_word = tc[j];
      if (cell::type(&type_word) != T_WORD)
        error::raise(err::script::invalid_type_spec, &type_word);
      if (any_type_word_q(&type_word, any_type_id)) {
        ok = true;
        break;
      }
      const Cell* expected = word::value_slot(&type_word);
      ok = cell::type(expected) == T_TYPESET ? typeset::has_q(expected, at)
                                             : cell::type(expected) == T_DATATYPE &&
                                                   expected->w1 == at;
    }
    if (!ok) {
      // Named as every other argument check names it: the function, the type given, the
      // argument.
      Cell fw = stack::current_function_word();
      Cell given{T_DATATYPE, at, 0, 0};
      c.header = T_WORD;
      error::raise(err::script::expect_arg, &fw, &given, &c);
    }
    return true;
  };
  each_arg_types(blk::cells(spec), blk::count(spec), check);
}
}  // namespace

namespace {
// The routine's C++ function run on the frame's argument cells, its result made of the
// result type's kind.
void run_routine(routine::Fn fn, int32_t return_type) {
  Cell* frame = base();
  // Without a result type the first argument cell is put back afterwards; the copy is
  // rooted, as the routine may allocate and move its node. A routine without arguments
  // has no first cell to keep (the cell past the top holds nothing live).
  if (return_type <= 0) {
    bool keep_first = S.top > frame;
    Cell before = keep_first ? *frame : Cell{T_UNSET, 0, 0, 0};
    gc::Root keep(&before);
    stack::heap_checked(fn);
    if (keep_first) *base() = before;  // no result: the first cell stays as it was
    return;
  }
  // Memory a C++ container could not get raises internal/no-memory on the call's own record.
  stack::heap_checked(fn);
  frame = base();
  switch (return_type) {
    case T_LOGIC:
      if (cell::type(frame) == T_INTEGER) *frame = Cell{T_LOGIC, cell::get_int(frame) ? 1u : 0u, 0, 0};
      break;
    case T_FLOAT:
      if (cell::type(frame) == T_INTEGER) {
        double d = cell::get_int(frame);
        *frame = Cell{T_FLOAT, 0, 0, 0};
        cell::put_double(frame, d);
      }
      break;
    default: break;
  }
}
}  // namespace

// A routine called by call_plain_builtin: its function, result type and checks from its
// entry while that is the routine's and current (a nested call can take the slot). The
// checks are skipped when every checked argument takes any-type! by blocks not written
// since the entry read them; a block written since is read again (nothing allocates).
void call_plain_routine(const Cell* routine_value) {
  CalleeCacheEntry& e = callee_slot(routine_value->w3);
  if (e.extras != routine_value->w3 || e.epoch != epoch() || !e.routine_fn ||
      e.routine_spec != routine_value->w2) [[unlikely]] {
    call_routine(routine_value);
    return;
  }
  if (!(routine_value->header & routine::FLAG)) {
    if (!routine_blocks_same_q(e)) [[unlikely]] {
      read_routine_fields(e, routine_value, e.extras_cells);
      if (!e.routine_fn) {
        call_routine(routine_value);
        return;
      }
    }
    if (!e.routine_any) {
      Cell* frame = base();
      if (!routine::args_pass_q(routine_value->w2, frame) &&
          !routine_args_pass_q(routine_value->w2, frame))
        check_routine_args(routine_value, frame);
    }
  }
  run_routine(e.routine_fn, e.routine_result);
}

// What a plain routine's entry keeps (see CalleeCacheEntry): read when the entry is made or
// read again after a move. Nothing here allocates.
void read_routine_fields(CalleeCacheEntry& e, const Cell* callee, const Cell* ex) {
  e.routine_fn = nullptr;
  e.routine_any = false;
  e.type_count = 0;
  const routine::Entry* entry =
      cell::type(ex + 2) == T_INTEGER ? routine::registry_entry(cell::get_int(ex + 2)) : nullptr;
  if (!entry || !entry->fn) return;  // call_routine reports it
  e.routine_fn = entry->fn;
  e.routine_result = cell::type(ex + 4) == T_INTEGER ? cell::get_int(ex + 4) : 0;
  e.routine_spec = callee->w2;
  SeriesBuffer* sb = buf(callee->w2);
  e.spec_buf = sb;
  e.spec_stamp = memory::stamp(sb);
  // The walk of routine_args_pass_q: every type block is kept with its stamp.
  int32_t any_type_id = symbol::runtime_id(RW_ANY_TYPE);
  auto keep = [&](int32_t, const Cell*, const Cell* types) {
    SeriesBuffer* tb = buf(types->w2);
    if (e.type_count >= CalleeCacheEntry::PLAIN_TYPES) return false;
    e.type_nodes[e.type_count] = types->w2;
    e.type_bufs[e.type_count] = tb;
    e.type_stamps[e.type_count++] = memory::stamp(tb);
    if (types->w1 >= cell_units(tb)) return true;  // an empty block checks nothing
    const Cell* first = memory::head_cells(tb) + types->w1;
    // A type word first: its value decides at every call.
    return cell::type(first) == T_WORD && any_type_word_q(first, any_type_id);
  };
  if (!each_arg_types(memory::head_cells(sb), cell_units(sb), keep)) return;
  e.routine_any = true;
}

void call_routine(const Cell* routine_value) {
  // The routine's C++ function from the registry; it works on the frame's argument cells.
  Cell* ex = memory::head_cells(code_buf(routine_value->w3));
  const routine::Entry* entry =
      cell::type(ex + 2) == T_INTEGER ? routine::registry_entry(cell::get_int(ex + 2)) : nullptr;
  if (!entry || !entry->fn) error::raise(err::internal::not_done);
  int32_t return_type = cell::type(ex + 4) == T_INTEGER ? cell::get_int(ex + 4) : 0;
  Cell* frame = base();
  if (!(routine_value->header & routine::FLAG) && !routine::args_pass_q(routine_value->w2, frame) &&
      !routine_args_pass_q(routine_value->w2, frame))
    check_routine_args(routine_value, frame);
  run_routine(entry->fn, return_type);
}

}  // namespace kel::interp
