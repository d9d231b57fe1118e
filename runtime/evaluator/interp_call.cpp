// The general call: call_value for every function-like value, its argument fetch and checks
// (refinements, apply, infix), and the callee entries the short paths read.
#include "runtime/evaluator/interp.h"
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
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

[[noreturn]] void raise_expect_arg(const Cell* name, const Cell* value, const Cell* arg_word) {
  Cell dt{T_DATATYPE, cell::type(value), 0, 0};
  Cell n = (name && cell::type(name) == T_WORD) ? *name : words.anon;
  error::raise(err::script::expect_arg, &n, &dt, arg_word);
}

// The spec word of cache cell k (the same walk as the cache building), for error reports.
Cell spec_word_of_cache_index(const Cell* callee, uint32_t k) {
  Node spec = callee->w2;
  uint32_t index = 0;
  for (uint32_t i = 0; i < blk::count(spec); ++i) {
    Cell c = blk::cells(spec)[i];
    uint32_t t = cell::type(&c);
    bool takes = t == T_WORD || t == T_GET_WORD || t == T_LIT_WORD ||
                 (t == T_REFINEMENT && symbol::canonical_id(int32_t(c.w2)) != g_local_canon) ||
                 t == T_SET_WORD;
    if (t == T_REFINEMENT && symbol::canonical_id(int32_t(c.w2)) == g_local_canon) break;
    if (!takes) continue;
    if (index == k) {
      c.header = T_WORD;
      return c;
    }
    ++index;
  }
  return Cell{T_NONE, 0, 0, 0};
}

void fetch_argument(CallState& s, uint32_t mode, const Cell* arg_word_source, uint32_t k) {
  if (s.pos >= s.end) {
    Cell aw = spec_word_of_cache_index(arg_word_source, k);
    Cell n = name_of(s);
    error::raise(err::script::no_arg, &n, &aw);
  }
  if (mode == 0) {
    s.pos = eval_quick(*s.code, s.pos, s.safer ? s.pos + 1 : s.end, s.infix, true);
    return;
  }
  // An argument before this one, or the tracer, may have shortened the code: what was to
  // come is gone.
  SeriesBuffer* cb = code_buf(*s.code);
  if (s.pos >= cell_units(cb)) error::raise(err::script::past_end);
  Cell v = memory::head_cells(cb)[s.pos];  // used only before anything allocates
  switch (mode) {
    case MODE_GET:
      push_cell(&v);
      ++s.pos;
      return;
    default:
      push_as_written(v, *s.code, s.pos, s.end);
      ++s.pos;
      return;
  }
}

[[noreturn, gnu::noinline, gnu::cold]] void raise_bad_type(CallState& s, const Cell* value, uint32_t k) {
  Cell aw = spec_word_of_cache_index(s.callee, k);
  Cell n = name_of(s);
  raise_expect_arg(&n, value, &aw);
}

// A typeset's first 64 bits, bit t for type t: its bytes hold them from the top bit down
// (typeset::has_q), so each byte is reversed. Entries are refreshed after every move.
uint64_t type_mask(const Cell* ts) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(ts) + 4;
  uint64_t m = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    uint32_t b = p[i];
    b = ((b & 0xF0u) >> 4) | ((b & 0x0Fu) << 4);
    b = ((b & 0xCCu) >> 2) | ((b & 0x33u) << 2);
    b = ((b & 0xAAu) >> 1) | ((b & 0x55u) << 1);
    m |= uint64_t(b) << (8 * i);
  }
  return m;
}
// The entries of the short paths (plain calls, operators), and apart from them those of
// the general call (fetch_arguments): a loop native or foreach called the general way
// never takes the entry of a function its body calls.
CalleeCacheEntry g_callee_cache[1u << CALLEE_CACHE_BITS][2];
CalleeCacheEntry g_general_cache[1u << CALLEE_CACHE_BITS][2];

namespace {
// A slot (callee_slot, general_slot) whose entry is another callee's: the entry of extras is
// taken back from behind it when it lies there (the two trade places); else the slot's
// entry goes behind it, and the caller makes the new one in the slot.
bool take_back(CalleeCacheEntry& slot, Node extras) {
  CalleeCacheEntry& behind = (&slot)[1];
  if (behind.extras == extras) {
    std::swap(slot, behind);
    return true;
  }
  behind = slot;
  return false;
}
}  // namespace

// After buffers moved but no node was released or renamed, an entry for the same extras and
// cache nodes reads its addresses again: the cache never changes, so what it says still
// holds. Allocates nothing; false when the entry must be made anew.
bool readdress_callee_entry(CalleeCacheEntry& known, const Cell* callee) {
  if (known.extras != callee->w3 || known.renames != M.renames) return false;
  Cell* extras_cells = memory::head_cells(buf(callee->w3));
  if (cell::type(extras_cells + 1) != T_BLOCK || extras_cells[1].w2 != known.cache) return false;
  uint32_t ct = cell::type(callee);
  if (ct == T_OP) ct = (callee->header & hdr::OP_TYPE_MASK) >> hdr::OP_TYPE_SHIFT;
  const Cell* body = extras_cells + function::extras::BODY;
  known.extras_cells = extras_cells;
  known.epoch = epoch();
  known.cells = memory::head_cells(buf(known.cache));
  known.fctx = ct == T_FUNCTION ? callee->w1 : 0;
  known.fctx_cell = known.fctx ? memory::head_cells(buf(known.fctx)) : nullptr;
  known.body_buf = ct == T_FUNCTION && cell::type(body) == T_BLOCK ? buf(body->w2) : nullptr;
  if (ct == T_ROUTINE && known.routine_fn) {
    // What the entry says of the routine holds (no node was renamed): its buffers moved.
    known.spec_buf = buf(known.routine_spec);
    for (uint32_t i = 0; i < known.type_count; ++i) known.type_bufs[i] = buf(known.type_nodes[i]);
  }
  return true;
}

// A callee's entry made again in into (its callee_slot) where another callee took it or
// its nodes were renamed (a collection, a release of deferred buffers): only when the
// argument cache is built already, so nothing allocates and the callee may be a series
// cell. False when the cache is still to be built (the general call builds it) or the
// callee is no function; the caller reads the entry's kind.
[[gnu::noinline]] bool remade_callee_entry(const Cell* callee, CalleeCacheEntry& into) {
  if (into.extras != callee->w3 && take_back(into, callee->w3) &&
      (into.epoch == epoch() || readdress_callee_entry(into, callee)))
    return true;
  uint32_t ct = cell::type(callee);
  if (ct == T_OP) ct = (callee->header & hdr::OP_TYPE_MASK) >> hdr::OP_TYPE_SHIFT;
  if (!function_type_q(ct)) return false;
  if (cell::type(memory::head_cells(buf(callee->w3)) + 1) != T_BLOCK) return false;
  // Made in the general table, where the general call finds it. A callee no short path
  // takes (refinements, quoted arguments) enters too: its entry says so at the next call
  // in one compare, where it would be looked for and made again at each.
  CalleeCacheEntry& made = general_slot(callee->w3);
  if (made.extras != callee->w3 || made.epoch != epoch()) refresh_callee_entry(callee, made);
  into = made;
  return true;
}

namespace {
// A function with refinements after its evaluated arguments: the cells a call without them
// fills after those arguments (unused_logic), as fetch_arguments fills them, and plain set to
// those arguments' count. Left as it is when the cells are too many to describe.
void unused_frame(CalleeCacheEntry& known) {
  int32_t n = 0, args = 0;
  uint64_t logic = 0;
  for (uint32_t k = 0; k < known.count; ++k) {
    const Cell* c = known.cells + k;
    uint32_t t = cell::type(c);
    if (t == T_TYPESET) {
      if ((c->header & MODE_MASK) == MODE_RETURN) continue;
      if (args < known.lead) {
        ++args;
        continue;
      }
      ++n;  // an argument of a refinement: none
    } else if (t == T_REFINEMENT) {
      if (n >= 64) return;
      logic |= 1ull << n;
      ++n;
    } else if (t == T_INTEGER) {
      int32_t locals = cell::get_int(c);  // false for /local, then none
      if (locals > 0) {
        if (n >= 64) return;
        logic |= 1ull << n;
        n += locals;
      }
    }
  }
  known.plain = known.lead;
  known.locals = n;
  known.unused_logic = logic;
}
}  // namespace

[[gnu::noinline]] CalleeCacheEntry& refresh_callee_entry(const Cell* callee,
                                                         CalleeCacheEntry& known) {
  if (known.extras != callee->w3 && take_back(known, callee->w3) &&
      (known.epoch == epoch() || readdress_callee_entry(known, callee)))
    return known;
  Cell* extras_cells = memory::head_cells(buf(callee->w3));
  if (cell::type(extras_cells + 1) != T_BLOCK) {
    Node made = build_argument_cache(callee);  // built once, kept in extras cell 1
    extras_cells = memory::head_cells(buf(callee->w3));
    extras_cells[1] = Cell{T_BLOCK, 0, made, 0};
  }
  if (readdress_callee_entry(known, callee)) return known;
  SeriesBuffer* cache_buf = buf(extras_cells[1].w2);
  uint32_t ct = cell::type(callee);
  if (ct == T_OP) ct = (callee->header & hdr::OP_TYPE_MASK) >> hdr::OP_TYPE_SHIFT;
  const Cell* body = extras_cells + function::extras::BODY;
  known.extras_cells = extras_cells;
  known.epoch = epoch();
  known.renames = M.renames;
  known.cache = extras_cells[1].w2;
  known.extras = callee->w3;
  known.cells = memory::head_cells(cache_buf);
  known.count = cell_units(cache_buf);
  known.plain = 0;
  known.locals = 0;
  known.lead = -1;
  // The arguments before the first refinement: their types, and which are taken as written
  // (quotable: no other mode among them).
  int32_t args = 0;
  bool refined = false, quotable = true;
  uint8_t lit = 0;
  for (uint32_t k = 0; k < known.count; ++k) {
    const Cell* c = known.cells + k;
    uint32_t t = cell::type(c);
    if (t == T_TYPESET) {
      uint32_t mode = c->header & MODE_MASK;
      if (mode == MODE_RETURN) continue;
      if (!refined) {
        if (args < CalleeCacheEntry::PLAIN_TYPES) known.types[args] = type_mask(c);
        if (mode == MODE_LIT && args < 8) lit = uint8_t(lit | (1u << args));
        else if (mode != 0) quotable = false;
        ++args;
      }
      if (mode != 0 || known.plain < 0) { known.plain = -1; continue; }
      ++known.plain;
    } else if (t == T_INTEGER && k + 1 == known.count) {
      known.locals = cell::get_int(c);  // builtins: a refinement count, never with plain
    } else {
      if (known.plain >= 0 && known.lead < 0) known.lead = known.plain;
      known.plain = -1;  // a refinement
      refined = true;
    }
  }
  known.ref_count = known.locals;
  if (known.plain < 0) known.locals = 0;
  known.unused_logic = known.locals > 0 ? 1 : 0;  // the /local cell
  known.fast_op = known.plain == 2 ? fast_op_of(ct, int32_t(callee->w1)) : OP_NONE;
  if (ct == T_FUNCTION && known.plain < 0 && known.lead >= 0) unused_frame(known);
  known.conditional = CalleeCacheEntry::NOT_CONDITIONAL;
  if (ct == T_NATIVE && callee->w1 >= 1 && callee->w1 <= uint32_t(natives::CAPACITY)) {
    natives::NativeFn fn = natives::table[callee->w1 - 1];
    // Only with the arguments the natives' own specs give them (the cache is made once).
    if (fn == &natives::either && known.plain == 3) known.conditional = CalleeCacheEntry::EITHER;
    else if (fn == &natives::if_ && known.plain == 2) known.conditional = CalleeCacheEntry::IF;
    else if (fn == &natives::unless && known.plain == 2) known.conditional = CalleeCacheEntry::UNLESS;
  }
  known.fctx = ct == T_FUNCTION ? callee->w1 : 0;
  known.fctx_cell = known.fctx ? memory::head_cells(buf(known.fctx)) : nullptr;
  known.body_buf = ct == T_FUNCTION && cell::type(body) == T_BLOCK ? buf(body->w2) : nullptr;
  known.plain_kind = CalleeCacheEntry::NOT_PLAIN;
  known.lit_mask = 0;
  known.routine_fn = nullptr;
  if (known.plain >= 0 && known.plain <= CalleeCacheEntry::PLAIN_TYPES) {
    const Cell* code_id = extras_cells + function::extras::CODE;
    if (ct == T_NATIVE || ct == T_ACTION)
      known.plain_kind = CalleeCacheEntry::PLAIN_BUILTIN;
    else if (ct == T_FUNCTION && !(cell::type(code_id) == T_INTEGER && cell::get_int(code_id) != 0))
      known.plain_kind = CalleeCacheEntry::PLAIN_FUNCTION;  // interpreted, not compiled
    else if (ct == T_ROUTINE && known.locals == 0)
      known.plain_kind = CalleeCacheEntry::PLAIN_ROUTINE;
    if (known.plain_kind == CalleeCacheEntry::PLAIN_ROUTINE) {
      read_routine_fields(known, callee, extras_cells);
      known.tested_type = known.plain == 1 && known.routine_fn && known.routine_result == T_LOGIC
                              ? predicates::datatype_tested(known.routine_fn)
                              : 0;
      if (known.tested_type) {
        known.test_fn = known.routine_fn;
        known.conditional = CalleeCacheEntry::TYPE_TEST;
      }
    }
  } else if (known.lead >= 0 && known.lead <= CalleeCacheEntry::PLAIN_TYPES &&
             known.ref_count >= 1 && known.ref_count <= 64 && (ct == T_NATIVE || ct == T_ACTION) &&
             (known.lead != 2 || fast_op_of(ct, int32_t(callee->w1)) == OP_NONE)) {
    known.plain_kind = CalleeCacheEntry::PLAIN_BUILTIN_REFS;
  } else if (!refined && quotable && lit && args <= CalleeCacheEntry::PLAIN_TYPES &&
             known.ref_count == 0 && (ct == T_NATIVE || ct == T_ACTION)) {
    known.plain_kind = CalleeCacheEntry::PLAIN_BUILTIN_QUOTED;
    known.lead = args;
    known.lit_mask = lit;
    known.conditional = CalleeCacheEntry::QUOTED;
  }
  return known;
}

// The cache index of plain argument k (return: cells are skipped), for error reports.
uint32_t plain_cache_index(const Cell* callee, int32_t k) {
  Node cache = memory::head_cells(buf(callee->w3))[1].w2;
  uint32_t n = blk::count(cache);
  for (uint32_t i = 0; i < n; ++i) {
    const Cell* c = blk::cells(cache) + i;
    if (cell::type(c) == T_TYPESET && (c->header & MODE_MASK) == MODE_RETURN) continue;
    if (k-- == 0) return i;
  }
  return n;
}

void raise_no_arg_at(const Cell* callee, uint32_t k, const stack::Frame* f) {
  CallState s{callee, nullptr, 0, 0, f, false, false, false, false};
  Cell aw = spec_word_of_cache_index(callee, k);
  Cell n = name_of(s);
  error::raise(err::script::no_arg, &n, &aw);
}

void raise_bad_type_at(const Cell* callee, uint32_t k, const stack::Frame* f) {
  CallState s{callee, nullptr, 0, 0, f, false, false, false, false};
  Cell v = S.top[-1];
  raise_bad_type(s, &v, k);
}

void raise_plain_no_arg(const Cell* callee, int32_t k, const stack::Frame* f) {
  raise_no_arg_at(callee, plain_cache_index(callee, k), f);
}

void raise_plain_bad_type(const Cell* callee, int32_t k, const stack::Frame* f) {
  raise_bad_type_at(callee, plain_cache_index(callee, k), f);
}

// A refinement the call names (it, rooted by the caller: a word of the path, or a refinement
// of an apply block; used: whether it is set), marked in the builtin's refs array (refs; null
// for functions and routines, whose flag is a frame cell from frame_base), then its arguments
// fetched and checked against their types: kept when it is used, else dropped. fetched
// counts the builtin's arguments; path (null for apply) names the call in the reports.
void take_refinement(CallState& s, const Cell* it, bool used, const Cell* path, int32_t* refs,
                     Cell* frame_base, int32_t& fetched) {
  const Cell* callee = s.callee;
  bool builtin = refs != nullptr;
  // The cache cells are read again after each fetch (fetching can move buffers and nodes).
  auto cache = [callee] {
    return memory::head_cells(buf(memory::head_cells(buf(callee->w3))[1].w2));
  };
  uint32_t cache_n = blk::count(memory::head_cells(buf(callee->w3))[1].w2);
  int32_t index = blk::find_spec_symbol(callee, int32_t(it->w2));
  Cell* rc = (index >= 0 && uint32_t(index) < cache_n) ? cache() + index : nullptr;
  if (!rc || cell::type(rc) != T_REFINEMENT) {
    Cell n = name_of(s);
    Cell iw = *it;
    iw.header = T_WORD;
    error::raise(err::script::no_refine, &n, &iw);
  }
  if (builtin) {
    int32_t slot = int32_t(rc->w3) - 1;
    if (used) {
      if (refs[slot] != -1) {
        if (path) error::raise(err::script::dup_refine, path);
        error::raise(err::script::dup_refine);
      }
      refs[slot] = fetched;
    }
  } else {
    Cell* flag = frame_base + index;
    if (flag->w1 != 0) {
      if (path) error::raise(err::script::dup_refine, path);
      error::raise(err::script::dup_refine);
    }
    flag->w1 = used ? 1 : 0;
  }
  // The refinement's arguments.
  Cell* mark = top();
  uint32_t arg = 0;
  for (uint32_t k = uint32_t(index) + 1; k < cache_n; ++k) {
    Cell tc = cache()[k];
    if (cell::type(&tc) != T_TYPESET || (tc.header & MODE_MASK) == MODE_RETURN) break;
    ++arg;
    if (s.safer && !used) {
      if (s.pos < s.end) ++s.pos;
      continue;
    }
    fetch_argument(s, tc.header & MODE_MASK, callee, k);
    if (used) {
      check_type(s, &tc, last_pushed(), k);
      if (!builtin) frame_base[index + arg] = *last_pushed();
      ++fetched;
    } else {
      stack::drop_cells(1);
    }
  }
  if (!builtin) S.top = mark;
}

namespace {
void fetch_arguments(CallState& s, const Cell* path, uint32_t path_index) {
  const Cell* callee = s.callee;
  uint32_t ct = cell::type(callee);
  bool builtin = ct == T_NATIVE || ct == T_ACTION;
  // A function's or routine's refinements named by a path, by their plan when it has one.
  if (path && !builtin && !s.apply && fast_paths_on() && refined_fetch(s, path, path_index)) return;
  if (s.infix) S.top += 1;
  // The cache cells are found again whenever something moved (fetching can move buffers
  // and node handles).
  auto cache_node = [callee] { return memory::head_cells(buf(callee->w3))[1].w2; };
  CalleeCacheEntry& known = callee_entry(callee);
  Cell* cache_cells = known.cells;
  uint32_t cache_n = known.count;
  uint64_t cache_epoch = known.epoch;
  if (known.plain >= 0 && !path && !s.apply) {
    // Plain arguments only: no refinement set-up, no second pass.
    int32_t plain = known.plain, locals = known.locals;  // read now: fetching can take the slot
    uint64_t unused_logic = known.unused_logic;
    Cell* frame_base = base();
    for (uint32_t k = 0; k < cache_n; ++k) {
      const Cell* c = cache_cells + k;  // re-read below after each fetch that moved it
      if (cell::type(c) != T_TYPESET) break;
      if ((c->header & MODE_MASK) == MODE_RETURN) continue;
      if (!(s.infix && k == 0)) {
        if (s.pos >= s.end) fetch_argument(s, 0, callee, k);  // raises no-arg
        s.pos = eval_quick(*s.code, s.pos, s.end, s.infix, true);
        if (cache_epoch != epoch()) [[unlikely]] {
          cache_cells = memory::head_cells(buf(cache_node()));
          cache_epoch = epoch();
          c = cache_cells + k;
        }
      }
      check_type(s, c, last_pushed(), k);
    }
    if (switches.trace_enabled) [[unlikely]] call_event(s);
    if (builtin) {
      int32_t id = int32_t(callee->w1);
      if (plain == 2 && fast_paths_on() &&
          int_fast_path(callee_entry(callee).fast_op, frame_base, frame_base + 1)) {
        S.top = frame_base + 1;
        return;
      }
      int32_t none[1] = {-1};
      run_builtin(ct, id, none);
    } else if (locals > 0) {
      function::push_unused(locals, unused_logic);
    }
    return;
  }
  auto cache_at = [&](uint32_t k) {
    if (cache_epoch != epoch()) [[unlikely]] {
      cache_cells = memory::head_cells(buf(cache_node()));
      cache_epoch = epoch();
    }
    return cache_cells + k;
  };
  int32_t refs[64];
  int32_t ref_count = 0;
  if (builtin && cache_n) {
    Cell* last = cache_at(cache_n - 1);
    if (cell::type(last) == T_INTEGER) ref_count = cell::get_int(last);
    for (int32_t i = 0; i < ref_count && i < 64; ++i) refs[i] = -1;
  }
  int32_t fetched = 0;
  int32_t locals = 0;
  bool active = true;
  int32_t ref_slot = 0;
  Cell* frame_base = base();
  // First pass: the arguments in spec order.
  for (uint32_t k = 0; k < cache_n; ++k) {
    Cell c = *cache_at(k);
    uint32_t t = cell::type(&c);
    if (t == T_TYPESET) {
      uint32_t mode = c.header & MODE_MASK;
      if (mode == MODE_RETURN) continue;
      if (active) {
        if (s.apply && s.pos >= s.end) {
          *reserve() = Cell{T_NONE, 0, 0, 0};
        } else if (s.pos >= s.end && mode == MODE_LIT && typeset::has_q(&c, T_UNSET)) {
          *reserve() = Cell{T_UNSET, 0, 0, 0};
        } else if (!(s.infix && fetched == 0)) {
          fetch_argument(s, mode, callee, k);
        }
        check_type(s, &c, last_pushed(), k);
        ++fetched;
      } else {
        if (!builtin) *reserve() = Cell{T_NONE, 0, 0, 0};
        if (s.apply && !s.refs_in_block && !path && s.pos < s.end) {
          // apply/all: the block holds a value for every slot; an inactive one is dropped,
          // and with /safer passed over unevaluated, as a named refinement's would be.
          if (s.safer) {
            ++s.pos;
          } else {
            fetch_argument(s, 0, callee, k);
            stack::drop_cells(1);
          }
        }
      }
    } else if (t == T_REFINEMENT) {
      ++ref_slot;
      if (s.apply && !path && !s.refs_in_block && s.pos < s.end) {
        fetch_argument(s, 0, callee, k);
        Cell* v = last_pushed();
        if (cell::type(v) != T_LOGIC) {
          Cell rw = c;
          rw.header = T_WORD;
          Cell n = name_of(s);
          raise_expect_arg(&n, v, &rw);
        }
        active = v->w1 != 0;
        if (builtin) {
          stack::drop_cells(1);
          if (active && ref_slot <= 64) refs[ref_slot - 1] = fetched;
        }
      } else {
        active = false;
        if (!builtin) *reserve() = Cell{T_LOGIC, 0, 0, 0};
      }
    } else if (t == T_INTEGER) {
      locals = cell::get_int(&c);
    }
  }
  // Second pass: the refinements named by the path (or the apply block).
  bool from_path = path != nullptr;
  if (from_path || (s.apply && s.refs_in_block)) {
    uint32_t item = from_path ? path_index : s.pos;
    uint32_t expected = from_path ? T_WORD : T_REFINEMENT;
    for (;;) {
      Node pnode = from_path ? path->w2 : *s.code;
      uint32_t limit = from_path ? blk::count(pnode) : s.end;
      if (item >= limit) break;
      Cell it = blk::cells(pnode)[item];
      gc::Root it_root(&it);
      uint32_t it_t = cell::type(&it);
      if (it_t != expected && it_t != T_GET_WORD) {
        if (s.apply && ref_slot == 0) break;
        error::raise(err::script::bad_refine, &it);
      }
      bool used;
      if (!from_path) {
        ++item;  // past the refinement value
        s.pos = item;
        if (s.pos >= s.end) {
          used = false;
        } else {
          s.pos = eval_expression(*s.code, s.pos, s.end, false, true, false);
          used = logic::truth_of(last_pushed(), true, &it);
          stack::drop_cells(1);
        }
      } else if (it_t == T_GET_WORD) {
        Cell val = *slot_of(&it);
        used = logic::truth_of(&val, true, &it);
      } else {
        used = true;
      }
      take_refinement(s, &it, used, path, builtin ? refs : nullptr, frame_base, fetched);
      if (from_path) ++item;
      else item = s.pos;
    }
  }
  if (switches.trace_enabled) [[unlikely]] call_event(s);
  if (builtin) {
    int32_t id = int32_t(callee->w1);
    if (fetched == 2 && fast_paths_on() &&
        int_fast_path(fast_op_of(ct, id), frame_base, frame_base + 1)) {
      S.top = frame_base + 1;
      return;
    }
    run_builtin(ct, id, refs);
  } else {
    function::push_defaults(locals);
  }
}

// An interpreted body run by the general call; kept is set while a trace is on.
KEL_FORCE_INLINE inline void run_interpreted(stack::Frame* f, Cell* body, const BodyCells* kept) {
  run_body_block(fast_paths_on() ? f : nullptr, body, [kept] {
    if (kept && switches.trace_enabled) [[unlikely]] body_event(trace_ev::EPILOG, *kept);
  });
}

// Out of line, so that the untraced run holds no kept cells.
[[gnu::cold, gnu::noinline]] void run_interpreted_traced(stack::Frame* f, const Cell* callee,
                                                         Cell* body) {
  BodyCells kept(f, callee);
  run_interpreted(f, body, &kept);
}

// The body of a function whose record f is pushed and arguments fetched. Compiled code runs
// in the context chosen after the fetch (nodes may have moved): the owner object's, else the
// one extras cell 4 names, else the naming word's. An interpreted body runs as run_body runs
// it; the context's values pointer is put back by the frame record (saved at its push) when
// it is popped or unwound, or here when the context cell did not move. fx is that cell as
// read at fx_epoch (null when not read).
KEL_FORCE_INLINE inline void run_function_body(stack::Frame* f, const Cell* callee, const Cell* owner,
                                               Cell* fx, uint64_t fx_epoch) {
  Cell* ex = memory::head_cells(buf(callee->w3));
  if (cell::type(ex + 2) == T_INTEGER && cell::get_int(ex + 2) != 0) {
    Node run_ctx = context::global;
    if (owner && cell::type(owner) == T_OBJECT && owner->w1 != context::global) run_ctx = owner->w1;
    else if (cell::type(ex + 4) == T_INTEGER) run_ctx = Node(cell::get_int(ex + 4));
    else if (f->word_context) run_ctx = f->word_context;
    call_function_body(callee, run_ctx, nullptr, 0);
    return;
  }
  Cell body = ex[0];  // read before anything allocates
  if (!fx || fx_epoch != epoch()) fx = memory::head_cells(buf(fctx_now(f)));
  fx->w2 = stack::index_of(base()) + 1;
  fx_epoch = epoch();
  f->header |= stack::fflag::BODY;
  std::optional<trace::BodySwitch> trace_switch;
  if (callee->header & (function::FLAG_TRACE | function::FLAG_NO_TRACE)) [[unlikely]]
    trace_switch.emplace(callee->header);
  if (switches.trace_enabled) [[unlikely]] {
    body_event(trace_ev::PROLOG, f, callee);
    body = memory::head_cells(buf(callee->w3))[function::extras::BODY];
  }
  if (cell::type(&body) != T_BLOCK) [[unlikely]] {
    cell::set_none(base());
    S.top = base() + 1;
  } else {
    if (trace::active) [[unlikely]] run_interpreted_traced(f, callee, &body);
    else run_interpreted(f, &body, nullptr);
  }
  if (switches.trace_enabled) [[unlikely]] body_event(trace_ev::EPILOG, f, callee);
  f->header &= ~(stack::fflag::BODY | stack::fflag::INLINE_BODY);
  if (fx_epoch == epoch()) {
    // The context cell is where it was: restored here, so the pop needs no look-up.
    fx->w2 = f->saved_values;
    f->function_context = 0;
  }
}
}  // namespace

void run_called_body(stack::Frame* f, const Cell* callee, const Cell* owner, Cell* fx,
                     uint64_t fx_epoch) {
  run_function_body(f, callee, owner, fx, fx_epoch);
}

uint32_t call_value(const Cell* callee_in, const Node& code, uint32_t pos, uint32_t end, bool push,
                    const Cell* path, uint32_t path_index, const Cell* name,
                    const Cell* owner, uint32_t apply_flags, bool infix) {
  // The naming word is used only to open the frame, before anything allocates.
  const Cell* nm = (name && cell::type(name) == T_WORD) ? name : &words.anon;
  Cell* callee;
  // An infix call keeps the operator's own copy in the rooted array of saved cells (the
  // left operand sits where a kept copy would go).
  struct InfixCopy {
    uint32_t depth = ~0u;
    ~InfixCopy() {
      if (depth != ~0u) g_saved_depth = depth;
    }
  } infix_copy;
  if (infix) {
    infix_copy.depth = g_saved_depth;
    if (g_saved_depth >= SAVED_POSITIONS) [[unlikely]] stack::raise_overflow();
    g_saved_positions[g_saved_depth] = *callee_in;
    callee = &g_saved_positions[g_saved_depth++];
    // Converted in place: a copy changed and then re-read whole would stall the load.
    callee->header = (callee->header & hdr::OP_TYPE_MASK) >> hdr::OP_TYPE_SHIFT;
  } else {
    callee = push_cell(callee_in);  // kept alive during the call
  }
  if (switches.trace_enabled) [[unlikely]] {
    nm = open_event(code, pos, nm, infix);
    if (code) end = within_code(code, end);  // the arguments stop at the code's tail now
  }
  CallState s{callee, &code, pos, end, nullptr, infix, apply_flags > 0,
              (apply_flags & 4) != 0, (apply_flags & 2) != 0};
  switch (cell::type(callee)) {
    case T_NATIVE: case T_ACTION:
      stack::push_interp_native_frame(nm);
      s.frame = stack::top_frame();
      fetch_arguments(s, path, path_index);
      break;
    case T_ROUTINE:
      stack::push_interp_native_frame(nm);
      s.frame = stack::top_frame();
      fetch_arguments(s, path, path_index);
      call_routine(callee);
      break;
    case T_FUNCTION: {
      FunctionRecord r = push_function_record(nm, callee);
      s.frame = r.f;
      fetch_arguments(s, path, path_index);
      run_function_body(r.f, callee, owner, r.fx, r.fx_epoch);
      break;
    }
    default: rt::fatal_error(101, 0);
  }
  Cell traced_callee;  // a result-mode pop may write over the callee's copy
  if (switches.trace_enabled) [[unlikely]] traced_callee = *callee;
  if (push) stack::pop_frame();
  else stack::pop_frame_to_result();
  if (switches.trace_enabled) [[unlikely]] {
    // The record just popped still names the call.
    Cell n{T_WORD, s.frame->word_context, s.frame->symbol, context::NO_INDEX};
    trace::fire_call(trace_ev::RETURN, code, s.pos, &n, S.top - 1, &traced_callee);
  }
  if (!infix) {
    // The result takes the place of the kept callee copy.
    Cell r = top()[-1];
    S.top -= 1;
    top()[-1] = r;
  }
  return s.pos;
}

}  // namespace kel::interp
