// The reactive engine's routines: `add-record` (a relation appended unless the table holds
// it), `run-check` and `changed` (the change checks that run reactions), over an index of
// the table.
#include "runtime/evaluator/reactivity.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "runtime/cell_api.h"
#include "runtime/context.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/block_actions.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/word.h"
#include "runtime/error.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/blk.h"
#include "runtime/evaluator/interp.h"
#include "runtime/evaluator/natives.h"
#include "runtime/evaluator/natives_compare.h"
#include "runtime/gc.h"
#include "runtime/memory.h"
#include "runtime/owner.h"
#include "runtime/root_block.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/system.h"

namespace kel::reactivity {

namespace {

int32_t g_add_index = -1;
int32_t g_check_index = -1;
int32_t g_field_index = -1;
int32_t g_changed_index = -1;
int32_t g_sources_index = -1;
// Root block positions of the engine object and of its `failed` and `show-change` functions.
constexpr uint32_t NOT_PLACED = 0xFFFFFFFF;
uint32_t g_engine_at = NOT_PLACED;
uint32_t g_failed_at = NOT_PLACED;
uint32_t g_show_at = NOT_PLACED;
// Root block position of the `changed` routine value the reactors' handlers call.
uint32_t g_changed_at = NOT_PLACED;

// ---- The index of the relation table ----
// Records are numbered from the table's head, four cells each; a short last record's missing
// values count as none, as `pick` gives them. The index is made from the whole table and
// holds while the table's buffer keeps the stamp it was made at and no node was relocated:
// `add-record` keeps it in step with its own appends, and any other write to the table
// gives the buffer a new stamp. It holds node handles and numbers only, no roots.

// Node handles change only when the collector relocates nodes: a handle read from a table
// whose buffer kept its stamp names the same series while no relocation happened (the
// handles the table holds are alive, so none of them was released and given again).
uint64_t relocations() { return gc::state().relocation_count; }

constexpr uint32_t EMPTY = 0xFFFFFFFF;
struct Slot {
  uint64_t hash;
  uint32_t record;
};

struct Index {
  Node table = 0;
  uint32_t stamp = 0;
  uint64_t renames = ~uint64_t(0);  // relocations() when made
  // The records of each source object (its context node), in ascending order.
  std::unordered_map<Node, std::vector<uint32_t>> by_source;
  // Every record by a hash of its four values (open addressing, a power of two long).
  std::vector<Slot> by_value;
  uint32_t used = 0;
  // Counts the times by_source was made again: a vector found in it stays the same object
  // (appends keep it, a new source leaves it where it is) until then.
  uint64_t made = 0;
};
Index g_index;

Cell record_value(Node table, uint32_t record, uint32_t k) {
  uint32_t i = record * 4 + k;
  if (i >= blk::count(table)) return Cell{T_NONE, 0, 0, 0};
  return blk::cells(table)[i];
}

uint64_t record_hash(const Cell* four) {
  uint64_t h = 0;
  for (int k = 0; k < 4; ++k) h = (h ^ natives::same_hash(four + k)) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

void put_value_slot(Index& x, uint64_t hash, uint32_t record) {
  size_t mask = x.by_value.size() - 1;
  size_t i = size_t(hash) & mask;
  while (x.by_value[i].record != EMPTY) i = (i + 1) & mask;
  x.by_value[i] = Slot{hash, record};
  ++x.used;
}

void size_value_slots(Index& x, uint32_t records) {
  size_t want = 16;
  while (want < size_t(records) * 2 + 2) want *= 2;
  if (want <= x.by_value.size()) return;
  std::vector<Slot> old;
  old.swap(x.by_value);
  x.by_value.assign(want, Slot{0, EMPTY});
  x.used = 0;
  for (const Slot& s : old)
    if (s.record != EMPTY) put_value_slot(x, s.hash, s.record);
}

void index_record(Index& x, Node table, uint32_t record) {
  Cell four[4];
  for (uint32_t k = 0; k < 4; ++k) four[k] = record_value(table, record, k);
  if (cell::type(four) == T_OBJECT) x.by_source[four[0].w1].push_back(record);
  size_value_slots(x, x.used + 1);
  put_value_slot(x, record_hash(four), record);
}

bool index_holds(const Index& x, Node table) {
  return x.table == table && x.renames == relocations() &&
         x.stamp == memory::stamp(memory::node_buffer(table));
}

// Nothing here allocates in the heap: the table stays where it is.
void ensure_index(Node table) {
  Index& x = g_index;
  if (index_holds(x, table)) return;
  uint32_t records = (blk::count(table) + 3) / 4;
  x.by_source.clear();
  x.by_value.assign(16, Slot{0, EMPTY});
  x.used = 0;
  size_value_slots(x, records);
  for (uint32_t r = 0; r < records; ++r) index_record(x, table, r);
  x.table = table;
  x.stamp = memory::stamp(memory::node_buffer(table));
  x.renames = relocations();
  ++x.made;
}

// Whether a record holds the four values (the same, value by value); the index holds.
bool has_record(Node table, const Cell* four) {
  const Index& x = g_index;
  uint64_t h = record_hash(four);
  size_t mask = x.by_value.size() - 1;
  for (size_t i = size_t(h) & mask; x.by_value[i].record != EMPTY; i = (i + 1) & mask) {
    if (x.by_value[i].hash != h) continue;
    uint32_t r = x.by_value[i].record;
    bool same = true;
    for (uint32_t k = 0; same && k < 4; ++k) {
      Cell v = record_value(table, r, k);
      same = natives::same_values_q(&v, four + k);
    }
    if (same) return true;
  }
  return false;
}

// A walk over the records of one source in ascending order, through the index: the next
// record from a number on. The vector found is kept while the index was not made again, so
// a change with one relation looks its source up once.
struct Cursor {
  const std::vector<uint32_t>* records = nullptr;
  size_t at = 0;
  uint64_t made = ~uint64_t(0);

  // The first record from number `from` on whose source is the object of the context, or -1.
  int64_t next(Node source, uint32_t from) {
    if (made != g_index.made) {
      auto it = g_index.by_source.find(source);
      records = it == g_index.by_source.end() ? nullptr : &it->second;
      made = g_index.made;
      at = records ? size_t(std::lower_bound(records->begin(), records->end(), from) -
                            records->begin())
                   : 0;
    }
    // Records indexed since are appended, numbered after every other.
    while (records && at < records->size() && (*records)[at] < from) ++at;
    if (!records || at >= records->size()) return -1;
    return int64_t((*records)[at++]);
  }
};

// ---- Series steps as the engine's Kel code takes them ----

bool block_q(const Cell* v) { return cell::type(v) == T_BLOCK; }

// A stack cell holding none: the collector reads every cell below the top.
Cell* push_none() {
  Cell* c = stack::reserve_cell();
  cell::set_none(c);
  return c;
}

// The engine's fields the routines read, and the words they name frames with: looked up
// once, again after the collector relocated nodes.
enum Field { RELATIONS, QUEUE, DEBUG, ADD_RELATION, NOT_SAFE, FIELDS };
const char* const FIELD_NAMES[FIELDS] = {"relations", "queue", "debug?", "add-relation",
                                         "not-safe!"};
struct Names {
  uint64_t renames = ~uint64_t(0);  // relocations() when made
  Node values = 0;
  int32_t at[FIELDS] = {-1, -1, -1, -1, -1};
  uint64_t moves = ~uint64_t(0);  // the values' address below is good while it holds
  const Cell* cells = nullptr;
  Cell eval_word{}, try_word{}, failed_word{}, show_word{}, add_word{};
};
Names g_names;

Names& names() {
  Names& n = g_names;
  if (n.renames != relocations()) [[unlikely]] {
    n.eval_word = word::intern_global("eval");
    n.try_word = word::intern_global("try");
    n.failed_word = word::intern_global("failed");
    n.show_word = word::intern_global("show-change");
    n.add_word = word::intern_global("add-relation");
    // Nothing allocates from here on.
    Node engine = runtime::root_cell(g_engine_at)->w1;
    for (int k = 0; k < FIELDS; ++k)
      n.at[k] = context::find_symbol(engine, symbol::intern_c_text(FIELD_NAMES[k]), true);
    n.values = context::cell_of(engine)->w2;
    n.moves = ~uint64_t(0);
    n.renames = relocations();
  }
  return n;
}

// The value of the engine's field, into out. The values' address is kept while no buffer
// moved.
void engine_field(Field f, Cell* out) {
  Names& n = names();
  if (n.moves != memory::state().moves) [[unlikely]] {
    n.cells = blk::cells(n.values);
    n.moves = memory::state().moves;
  }
  *out = n.at[f] < 0 ? Cell{T_NONE, 0, 0, 0} : n.cells[n.at[f]];
}

// The error the argument check of the Kel function or native fn raises for the value.
[[noreturn]] void refuse(const char* fn, const Cell* value, const char* arg) {
  Cell w = word::intern_global(fn);
  gc::Root keep_w(&w);
  Cell a = word::intern_global(arg);
  Cell type{T_DATATYPE, cell::type(value), 0, 0};
  error::raise(err::script::expect_arg, &w, &type, &a);
}

// The same, which must be a block: otherwise the error of the first step the Kel code
// takes with it (fn refusing the value as its argument arg).
void engine_block(Field f, Cell* out, const char* fn, const char* arg) {
  engine_field(f, out);
  if (!block_q(out)) [[unlikely]] refuse(fn, out, arg);
}

// `append series reduce [values...]`: the values at the series' tail, with the one notice
// an owner of the series would get.
void append_values(Cell* series, const Cell* values, int32_t n) {
  if (!owner::find(series)) {
    Cell* at = reinterpret_cast<Cell*>(
        runtime::series_reserve_bytes_node(series->w2, uint32_t(n) * uint32_t(sizeof(Cell))));
    for (int32_t k = 0; k < n; ++k) at[k] = values[k];
    return;
  }
  Cell* top = stack::state().top;
  Cell* s = stack::push_copy(series);
  Cell* b = block::push_empty(n);
  for (int32_t k = 0; k < n; ++k) block::append_copy(b, values + k);
  block::append(s, b, -1, false, 1, true);
  stack::state().top = top;
}

// `clear series`: a series no owner watches is cut at its position.
void clear_from(Cell* series) {
  if (series->w1 >= blk::count(series->w2)) return;  // nothing to clear: no notice either
  if (owner::find(series)) {
    series::clear(series);
    return;
  }
  if (series->w1 < blk::count(series->w2)) block::truncate_at(series, int32_t(series->w1));
}

// pending?: a queue record (from the queue's position, four values each) of this reactor
// and reaction.
bool pending_q(const Cell* queue, const Cell* reactor, const Cell* reaction) {
  Node q = queue->w2;
  uint32_t n = blk::count(q);
  for (uint32_t k = queue->w1; k < n; k += 4) {
    if (!natives::same_values_q(blk::cells(q) + k, reactor)) continue;
    Cell second = k + 1 < n ? blk::cells(q)[k + 1] : Cell{T_NONE, 0, 0, 0};
    if (natives::same_values_q(&second, reaction)) return true;
  }
  return false;
}

// Calls the Kel function fn (a stack cell) with n argument values (stack cells in a row),
// its frame named by the word.
void call_kel(const Cell* fn, const Cell* values, int32_t n, const Cell* name) {
  int32_t nargs = 0, rest = 0;
  function::frame_shape(fn, &nargs, &rest);
  Cell w = *name;
  gc::Root keep(&w);
  interp::call_in_frame(fn, values, n, nargs, rest, &w);
}

// `eval/safe code`: the block's value, or none after `failed` printed the error it raised
// (or gave) and the code. try/all's steps: its record stops every exit and error.
Cell eval_safe(const Cell* code) {
  Cell* top = stack::state().top;
  Cell* at = stack::push_copy(code);
  Names& n = names();
  Cell eval_word = n.eval_word, try_word = n.try_word;
  gc::Root keep_eval(&eval_word), keep_try(&try_word);
  Cell* result = stack::state().top;
  stack::push_native_frame(&eval_word);
  stack::push_try_all_frame(&try_word);
  try {
    stack::heap_checked([&] { interp::eval_block(at, true); });
    stack::pop_frame_to_result();
  } catch (const Unwind&) {
    stack::take_caught_error();
  }
  stack::pop_frame();
  Cell value = *result;
  if (cell::type(&value) == T_ERROR) {
    Cell* args = stack::push_copy(result);
    stack::push_copy(at);
    Cell* fn = stack::push_copy(runtime::root_cell(g_failed_at));
    Cell w = names().failed_word;
    call_kel(fn, args, 2, &w);
    value = Cell{T_NONE, 0, 0, 0};
  }
  stack::state().top = top;
  return value;
}

bool reaction_q(const Cell* v) {
  uint32_t t = cell::type(v);
  return t == T_BLOCK || t == T_FUNCTION;
}

// eval-reaction reactor reaction target: with mark the record is queued first, done. A
// set-word target is set to the reaction's value; otherwise the reaction (or, for a
// function, the target block) runs. Values the Kel functions' argument checks refuse raise
// their errors. With mark, the stack cell after the three is the record's done flag.
void run_reaction(Cell* three, bool mark) {
  Cell* top = stack::state().top;
  const Cell* reaction = three + 1;
  const Cell* target = three + 2;
  if (cell::type(three) != T_OBJECT) refuse("eval-reaction", three, "reactor");
  if (!reaction_q(reaction)) refuse("eval-reaction", reaction, "reaction");
  if (mark) {
    Cell* queue = push_none();
    engine_block(QUEUE, queue, "append", "series");
    three[3] = Cell{T_LOGIC, 1, 0, 0};
    append_values(queue, three, 4);
  }
  bool set_word = cell::type(target) == T_SET_WORD;
  const Cell* code = set_word || block_q(reaction) ? reaction : target;
  if (!block_q(code)) refuse("eval", code, "code");
  Cell* value = push_none();
  *value = eval_safe(code);
  if (set_word) {
    Cell* w = stack::push_copy(target);
    word::assign_value(w, value);
  }
  stack::state().top = top;
}

// The drain of check: from the queue's end, a done record goes with everything after it;
// any other runs, and goes unless it queued more, when it stays, done, and the walk starts
// again from the new end. Then the queue is emptied.
void drain() {
  Cell* top = stack::state().top;
  Cell* q = push_none();
  engine_block(QUEUE, q, "tail", "series");
  q->w1 = blk::count(q->w2);
  // The common case: the one record the check queued, done; it goes, as the walk below
  // would take it.
  if (q->w1 == 4 && natives::truthy_strict_q(blk::cells(q->w2) + 3)) {
    q->w1 = 0;
    clear_from(q);
    stack::state().top = top;
    return;
  }
  Cell* three = push_none();
  push_none();
  push_none();
  Cell* scratch = push_none();
  Cell four{T_INTEGER, 0, 4, 0};
  while (q->w1 > 0) {
    q->w1 = q->w1 >= 4 ? q->w1 - 4 : 0;
    Node qn = q->w2;
    uint32_t n = blk::count(qn);
    Cell done = q->w1 + 3 < n ? blk::cells(qn)[q->w1 + 3] : Cell{T_NONE, 0, 0, 0};
    if (natives::truthy_strict_q(&done)) {
      clear_from(q);
      continue;
    }
    engine_block(QUEUE, scratch, "head", "series");
    uint32_t size = blk::count(scratch->w2);
    for (uint32_t k = 0; k < 3; ++k) {
      n = blk::count(q->w2);
      three[k] = q->w1 + k < n ? blk::cells(q->w2)[q->w1 + k] : Cell{T_NONE, 0, 0, 0};
    }
    run_reaction(three, false);
    engine_block(QUEUE, scratch, "head", "series");
    if (size == blk::count(scratch->w2)) {
      series::remove(q, &four, nullptr);
    } else {
      *scratch = Cell{T_LOGIC, 1, 0, 0};
      series::poke(q, 4, scratch, nullptr);
      q->w1 = blk::count(q->w2);
    }
  }
  engine_block(QUEUE, q, "head", "series");
  q->w1 = 0;
  clear_from(q);
  stack::state().top = top;
}

// add-record table obj word reaction targets: appends the four values to the table unless
// a record holds them already (found through the index, not a walk of the table).
void add_record_routine() {
  Cell* a = stack::state().base;
  if (!block_q(a)) error::raise(err::script::invalid_arg, a);
  ensure_index(a->w2);
  bool found = has_record(a->w2, a + 1);
  if (!found) {
    uint32_t before = blk::count(a->w2);
    bool plain = !owner::find(a);
    append_values(a, a + 1, 4);
    // Indexed as a record when it is one and nothing else changed the table meanwhile.
    Index& x = g_index;
    Node table = a->w2;
    if (plain && before % 4 == 0 && x.table == table && x.renames == relocations() &&
        blk::count(table) == before + 4) {
      index_record(x, table, before / 4);
      x.stamp = memory::stamp(memory::node_buffer(table));
    }
  }
  Cell truth{T_LOGIC, found ? 0u : 1u, 0, 0};
  stack::set_only_result(&truth);
}

// ---- The sources along a path ----

bool placed_q();

// The value of the path's first word as `get/any` reads it, when that is a plain read of a
// context's values (no error, nothing on the stack to resolve); else null.
const Cell* plain_word_value(const Cell* w) {
  if (cell::type(w) != T_WORD || int32_t(w->w3) == -1 || !w->w1) return nullptr;
  const Cell* x = context::cell_of(w->w1);
  if (!x->w2 || (x->header & hdr::CONTEXT_ON_STACK)) return nullptr;
  return context::value_slot(w, w->w1);
}

// identify-sources' walk over the path's words (the value of the first, then each prefix's
// value read from the object before it), with no relation added: the positions p (from 1)
// whose value is an object with events and whose next item is a word, in `adds`, and the
// answer. False when a step is not a plain read of a word or an object's field, for the
// Kel steps to take.
bool plan_sources(const Cell* path, const Cell* not_safe, std::vector<uint32_t>* adds,
                  bool* answer) {
  Node pn = path->w2;
  uint32_t n = blk::count(pn);
  if (path->w1 >= n) return false;
  uint32_t len = n - path->w1;
  const Cell* items = blk::cells(pn) + path->w1;
  *answer = false;
  if (cell::type(items) != T_WORD) return true;  // no word first: no source
  const Cell* slot = plain_word_value(items);
  if (!slot) return false;
  Cell value = *slot;
  if (typeset::has_q(not_safe, cell::type(&value))) return true;
  for (uint32_t p = 1; p <= len; ++p) {
    bool more = p < len;
    if (more && cell::type(items + p) != T_WORD) return true;
    if (p > 1) {
      Cell from = value;
      if (cell::type(&from) != T_OBJECT || !object::path_read(&from, items + p - 1, &value))
        return false;
      if (typeset::has_q(not_safe, cell::type(&value))) return true;
    }
    if (more && cell::type(&value) == T_OBJECT && value.w3) adds->push_back(p);
  }
  *answer = !adds->empty();
  return true;
}

// path-sources path reaction ctx: identify-sources' answer for a path of words whose reads
// are plain ones (the value of a word, then fields of objects), add-relation called for each
// source in turn as its steps call it; none for any other path, whose steps the Kel code
// takes. Only while nothing but those calls can run Kel code: the table has no owner.
void path_sources_routine() {
  Cell* a = stack::state().base;
  Cell* top = stack::state().top;
  Cell none{T_NONE, 0, 0, 0};
  uint32_t pt = cell::type(a), rt = cell::type(a + 1), ct = cell::type(a + 2);
  bool fits = !interp::switches.trace_enabled && !interp::switches.no_fast_paths &&
              placed_q() && (pt == T_PATH || pt == T_LIT_PATH || pt == T_GET_PATH ||
                             pt == T_SET_PATH) &&
              (rt == T_BLOCK || rt == T_FUNCTION) &&
              (ct == T_SET_WORD || ct == T_BLOCK || ct == T_OBJECT || ct == T_NONE);
  Cell* rel = push_none();
  Cell* fn = push_none();
  Cell* types = push_none();
  if (fits) {
    engine_field(RELATIONS, rel);
    engine_field(ADD_RELATION, fn);
    engine_field(NOT_SAFE, types);
    fits = block_q(rel) && !owner::find(rel) && cell::type(fn) == T_FUNCTION &&
           cell::type(types) == T_TYPESET;
  }
  std::vector<uint32_t> adds;
  bool answer = false;
  if (!fits || !plan_sources(a, types, &adds, &answer)) {
    stack::state().top = top;
    stack::set_only_result(&none);
    return;
  }
  // The sources' objects and words, on the stack before any call moves a buffer.
  Cell* pairs = stack::state().top;
  for (uint32_t p : adds) {
    const Cell* items = blk::cells(a->w2) + a->w1;
    Cell value = *plain_word_value(items);
    for (uint32_t k = 1; k < p; ++k) {
      Cell from = value;
      object::path_read(&from, items + k, &value);
    }
    stack::push_copy(&value);
    stack::push_copy(items + p);
  }
  Cell name = names().add_word;
  for (size_t i = 0; i < adds.size(); ++i) {
    Cell* args = stack::push_copy(pairs + 2 * i);
    stack::push_copy(pairs + 2 * i + 1);
    stack::push_copy(a + 1);
    stack::push_copy(a + 2);
    call_kel(fn, args, 4, &name);
    stack::state().top = args;
  }
  stack::state().top = top;
  Cell truth{T_LOGIC, answer ? 1u : 0u, 0, 0};
  stack::set_only_result(&truth);
}

// The check of the engine for the reactor (with only, of the field alone). The records of
// the reactor are taken by number through the index, against the table as each reaction
// leaves it; everything else follows the Kel steps it stands for (check, pending?,
// eval-reaction, eval/safe), in their order.
void run_check(const Cell* reactor, bool only, const Cell* field) {
  Cell* top = stack::state().top;
  Cell* rel = push_none();
  Cell* three = push_none();  // reactor, reaction, target, a flag: run_reaction's row
  Cell* reaction = push_none();
  Cell* target = push_none();
  Cell* rec_field = push_none();  // the row's fourth cell
  Cell* queue = push_none();
  engine_field(RELATIONS, rel);
  if (!block_q(rel)) refuse("tail?", rel, "series");
  if (rel->w1 < blk::count(rel->w2)) {
    uint32_t i = rel->w1 / 4;
    Cursor cursor;
    for (bool first = true;; first = false) {
      if (!first) engine_field(RELATIONS, rel);  // a reaction may have replaced it
      if (!block_q(rel)) refuse("head", rel, "series");
      Node table = rel->w2;
      ensure_index(table);
      int64_t r = cursor.next(reactor->w1, i);
      if (r < 0) break;
      i = uint32_t(r) + 1;
      {  // the record's values, the table's cells read once
        const Cell* cells = blk::cells(table);
        uint32_t n = blk::count(table), at = uint32_t(r) * 4;
        Cell* out[3] = {rec_field, reaction, target};
        for (uint32_t k = 1; k < 4; ++k)
          *out[k - 1] = at + k < n ? cells[at + k] : Cell{T_NONE, 0, 0, 0};
      }
      // equal? of two words of one spelling needs no comparison
      if (only && !(cell::type(rec_field) == T_WORD && cell::type(field) == T_WORD &&
                    rec_field->w2 == field->w2) &&
          !actions::compare(rec_field, field, 0))
        continue;
      // empty? queue (none counts as empty; eval-reaction's append refuses it then)
      engine_field(QUEUE, queue);
      bool empty = cell::type(queue) == T_NONE;
      if (!empty) {
        if (!block_q(queue)) refuse("empty?", queue, "data");
        empty = queue->w1 >= blk::count(queue->w2);
      }
      if (!reaction_q(reaction) && !empty) refuse("pending?", reaction, "reaction");
      if (!empty && pending_q(queue, reactor, reaction)) continue;
      *three = *reactor;
      if (empty) {
        run_reaction(three, true);
        drain();
      } else {
        // Not pending (or it would not be here): queued for the drain under way.
        *rec_field = Cell{T_LOGIC, 0, 0, 0};
        append_values(queue, three, 4);
      }
    }
  }
  stack::state().top = top;
}

// The engine and the functions that print a reaction's error and a change, kept for the
// routines.
bool placed_q() {
  return g_engine_at != NOT_PLACED && g_failed_at != NOT_PLACED && g_show_at != NOT_PLACED;
}

// run-check reactor field: `check`, of the field alone unless it is none.
void run_check_routine() {
  Cell* a = stack::state().base;
  if (!placed_q()) error::raise(err::internal::not_done);
  run_check(a, cell::type(a + 1) != T_NONE, a + 1);
  stack::set_only_result(cell::none_value());
}

// check-field reactor field: `check/only` (the handlers of reactor! and deep-reactor!).
void check_field_routine() {
  Cell* a = stack::state().base;
  if (!placed_q()) error::raise(err::internal::not_done);
  run_check(a, true, a + 1);
  stack::set_only_result(cell::none_value());
}

// The old and new values of the running change handler (the nearest function frame), or
// false. Only the debug print needs them: passing them would cost every change two more
// arguments.
bool handler_values(Cell* old_value, Cell* new_value) {
  stack::State& st = stack::state();
  for (stack::Frame* f = stack::top_frame(); f && f >= st.frames_begin; --f) {
    if (stack::frame_kind(f) != stack::kind::FUNCTION) continue;
    Node ctx = f->function_context;
    if (!ctx || context::word_count(ctx) < 3) return false;
    Cell* out[2] = {old_value, new_value};
    for (int32_t k = 1; k <= 2; ++k) {
      Cell w = *context::word_at(ctx, k);
      w.header = T_WORD;
      w.w1 = ctx;
      w.w3 = uint32_t(k);
      *out[k - 1] = *context::value_slot(&w, ctx);
    }
    return true;
  }
  return false;
}

// changed reactor field: the end of reactor!'s and deep-reactor!'s change handlers, `if
// debug? [show-change word :old :new] check-field self word` in one call, as the handler is
// run at every change.
void changed_routine() {
  Cell* a = stack::state().base;
  if (!placed_q()) error::raise(err::internal::not_done);
  Cell* debug = push_none();
  engine_field(DEBUG, debug);
  if (cell::type(debug) == T_UNSET) [[unlikely]] {
    Cell w = word::intern_global("debug?");
    error::raise(err::script::no_value, &w);
  }
  if (natives::truthy_q(debug)) [[unlikely]] {
    Cell* fn = stack::push_copy(runtime::root_cell(g_show_at));
    Cell* args = stack::push_copy(a + 1);
    Cell* old_value = push_none();
    Cell* new_value = push_none();
    cell::set_unset(old_value);
    cell::set_unset(new_value);
    handler_values(old_value, new_value);
    Cell w = names().show_word;
    call_kel(fn, args, 3, &w);
  }
  run_check(a, true, a + 1);
  stack::set_only_result(cell::none_value());
}

// The handler found last to be reactor!'s, with what it was found good with: while no node
// was renamed and no buffer moved, the same function on the same object, its body not
// written since (its stamp) and `changed` holding the same routine is reactor!'s again. What
// its call needs is kept with it: the body, its routine word, the frame's shape, the object's
// self slot and the handler field's name.
struct HandlerSeen {
  Node extras = 0, fn_ctx = 0, object_ctx = 0, body = 0;
  uint32_t body_stamp = 0;
  uint64_t moves = ~uint64_t(0), renames = ~uint64_t(0);
  const Cell* routine_slot = nullptr;
  Cell routine{};
  Cell body_cell{}, routine_word{};
  int32_t nargs = 0, rest = 0;
  bool interpreted = false;  // not compiled: the body is what runs
  const Cell* self_slot = nullptr;
  int32_t position = -1;  // of the handler field `name` names
  Cell name{};
};
HandlerSeen g_seen;

bool seen_q(const Cell* handler, Node object_ctx) {
  const HandlerSeen& s = g_seen;
  const memory::MemoryState& m = memory::state();
  return handler->w3 == s.extras && handler->w1 == s.fn_ctx && object_ctx == s.object_ctx &&
         s.moves == m.moves && s.renames == m.renames &&
         memory::stamp_of(s.body) == s.body_stamp &&
         std::memcmp(s.routine_slot, &s.routine, sizeof(Cell)) == 0;
}

// Whether the handler is reactor!'s own, `changed self word`: `changed` the engine's
// routine, `self` this object, `word` the handler's first argument; what was found, or
// null. Nothing allocates.
const HandlerSeen* reactor_handler(const Cell* handler, Node object_ctx) {
  if (cell::type(handler) != T_FUNCTION) return nullptr;
  if (seen_q(handler, object_ctx)) return &g_seen;
  const Cell* body = function::extras_cell(handler, function::extras::BODY);
  if (cell::type(body) != T_BLOCK || body->w1 != 0 || blk::count(body->w2) != 3) return nullptr;
  const Cell* c = blk::cells(body->w2);
  if (cell::type(c) != T_WORD || cell::type(c + 1) != T_WORD || cell::type(c + 2) != T_WORD)
    return nullptr;
  static const int32_t self_id = symbol::intern_c_text("self");
  if (!handler->w1 || c[2].w1 != handler->w1 || c[2].w3 != 0) return nullptr;
  if (c[1].w1 != object_ctx || int32_t(c[1].w3) != -1 ||
      symbol::canonical_id(int32_t(c[1].w2)) != self_id)
    return nullptr;
  if (!c[0].w1 || int32_t(c[0].w3) == -1 || context::stack_held_q(c[0].w1)) return nullptr;
  const Cell* routine = context::value_slot(c, c[0].w1);
  const Cell* placed = runtime::root_cell(g_changed_at);
  if (cell::type(routine) != T_ROUTINE || routine->w3 != placed->w3 ||
      routine->w2 != placed->w2)
    return nullptr;
  const memory::MemoryState& m = memory::state();
  HandlerSeen& s = g_seen;
  s = HandlerSeen{handler->w3, handler->w1, object_ctx, body->w2,
                  memory::stamp_of(body->w2), m.moves, m.renames, routine, *routine};
  s.body_cell = *body;
  s.routine_word = c[0];
  function::frame_shape(handler, &s.nargs, &s.rest);
  const Cell* code = function::extras_cell(handler, function::extras::CODE);
  s.interpreted = !(cell::type(code) == T_INTEGER && cell::get_int(code) != 0);
  s.self_slot = context::self_cell(object_ctx);
  return &s;
}

}  // namespace

bool may_react(const Cell* reactor) {
  if (!placed_q() || cell::type(reactor) != T_OBJECT) return true;
  Cell* top = stack::state().top;
  Cell* rel = push_none();
  engine_field(RELATIONS, rel);
  bool may = true;
  if (block_q(rel)) {
    if (rel->w1 >= blk::count(rel->w2)) {
      may = false;
    } else {
      ensure_index(rel->w2);
      Cursor cursor;
      may = cursor.next(reactor->w1, rel->w1 / 4) >= 0;
    }
  }
  stack::state().top = top;
  return may;
}

bool run_reactor_change(const Cell* object, const Cell* handler, int32_t position,
                        const Cell* const* values) {
  // Traced runs, and runs without short paths, take the handler's own call.
  if (interp::switches.trace_enabled || interp::switches.no_fast_paths) return false;
  if (g_changed_at == NOT_PLACED || !placed_q()) return false;
  const HandlerSeen* seen = reactor_handler(handler, object->w1);
  // A body traced on its own or compiled runs as its call runs it; `word` must be an
  // argument, given by the change.
  if (!seen || !seen->interpreted || seen->nargs < 1 ||
      (handler->header & (function::FLAG_TRACE | function::FLAG_NO_TRACE)))
    return false;
  if (seen->position != position) {
    Cell name = *context::word_at(object->w1, position);
    name.header = T_WORD;
    name.w1 = object->w1;
    name.w3 = uint32_t(position);
    g_seen.name = name;
    g_seen.position = position;
  }
  // Copies: what is kept may be found again when the reactions below move buffers.
  Cell body = seen->body_cell, routine_word = seen->routine_word, name = seen->name;
  Cell self_value = *seen->self_slot;
  int32_t nargs = seen->nargs, rest = seen->rest;
  gc::Root keep_body(&body), keep_word(&routine_word);
  // The handler's frame as object::fire_change's call makes it, over the change's values,
  // its context's values at the frame as the body's run sets them. The cells are written
  // after one test of the room they take (too little: the call raises the overflow). A
  // raised error leaves the stack to the landing.
  stack::State& st = stack::state();
  Cell* top = st.top;
  if (top + 4 + nargs + rest >= st.args_limit) return false;
  top[0] = *handler;
  top[1] = *object;
  st.top = top + 2;
  stack::Frame* f = stack::detail::push_record(
      &name, (stack::kind::FUNCTION << stack::fflag::KIND_SHIFT) | stack::fflag::INTERPRETED |
                 stack::fflag::BODY | stack::fflag::INLINE_BODY);
  Cell* fx = memory::head_cells(memory::node_buffer(handler->w1));
  f->function_context = handler->w1;
  f->saved_values = fx->w2;
  Cell* args = st.base;
  for (int32_t i = 0; i < nargs; ++i) args[i] = i < 3 ? *values[i] : Cell{T_NONE, 0, 0, 0};
  st.top = args + nargs;
  function::push_defaults(rest);
  fx->w2 = stack::index_of(args) + 1;
  {
    // The body's one call: `changed` on its own record, with the object and the word.
    interp::AtBodyHead at(&body);
    stack::push_interp_native_frame(&routine_word);
    Cell* call = st.top;
    call[0] = self_value;
    call[1] = args[0];
    st.top = call + 2;
    changed_routine();
    stack::pop_frame();
  }
  stack::top_frame()->header &= ~(stack::fflag::BODY | stack::fflag::INLINE_BODY);
  stack::pop_frame();
  st.top = top;
  return true;
}

void register_routines() {
  if (g_add_index >= 0) return;
  g_add_index = routine::register_routine(
      {nullptr, "table [block!] obj [object!] word reaction targets return: [logic!]",
       &add_record_routine, int32_t(T_LOGIC)});
  g_check_index = routine::register_routine(
      {nullptr, "reactor field return: [none!]",
       &run_check_routine, int32_t(T_NONE)});
  g_field_index = routine::register_routine(
      {nullptr, "reactor field return: [none!]", &check_field_routine,
       int32_t(T_NONE)});
  g_changed_index = routine::register_routine(
      {nullptr, "reactor field return: [none!]",
       &changed_routine, int32_t(T_NONE)});
  g_sources_index = routine::register_routine(
      {nullptr, "path reaction ctx return: [logic! none!]", &path_sources_routine,
       int32_t(T_LOGIC)});
}

void place_routines() {
  g_engine_at = g_failed_at = g_show_at = g_changed_at = NOT_PLACED;
  g_names = Names{};
  g_index = Index{};
  g_seen = HandlerSeen{};
  routine::place_in_body_object("react", "add-record", g_add_index);
  routine::place_in_body_object("react", "run-check", g_check_index);
  routine::place_in_body_object("react", "check-field", g_field_index);
  routine::place_in_body_object("react", "path-sources", g_sources_index);
  Node own = routine::place_in_body_object("react", "changed", g_changed_index);
  Cell engine;
  if (!own || !system::find_field("", "reactivity", &engine) || cell::type(&engine) != T_OBJECT)
    return;  // started without the boot library
  gc::Root keep(&own);
  g_engine_at = runtime::root_append(&engine);
  Cell* failed = context::value_of_symbol(symbol::intern_c_text("failed"), own);
  Cell f = failed ? *failed : Cell{T_NONE, 0, 0, 0};
  g_failed_at = runtime::root_append(&f);
  Cell* show = context::value_of_symbol(symbol::intern_c_text("show-change"), own);
  Cell s = show ? *show : Cell{T_NONE, 0, 0, 0};
  g_show_at = runtime::root_append(&s);
  Cell* changed = context::value_of_symbol(symbol::intern_c_text("changed"), own);
  Cell c = changed ? *changed : Cell{T_NONE, 0, 0, 0};
  if (cell::type(&c) == T_ROUTINE) g_changed_at = runtime::root_append(&c);
}

}  // namespace kel::reactivity
