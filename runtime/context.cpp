// Contexts: creation, word lookup and addition, slots in a values series or on the stack,
// assignment with change notification, binding, and the global context (a collector root).
#include "runtime/context.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "runtime/cell_api.h"
#include "runtime/cycle.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/object.h"
#include "runtime/error.h"
#include "runtime/gc.h"
#include "runtime/hash.h"
#include "runtime/hash_mem.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"

namespace kel::context {

using gc::Kept;
using stack::TopGuard;

Node global = 0;

namespace {

// Keeps a context alive across allocations and follows its node when it moves.
struct Held {
  Cell cell;
  gc::Root root;
  explicit Held(Node ctx) : cell{T_OBJECT, ctx, 0, 0}, root(&cell) {}
  Node node() const { return cell.w1; }
};

Cell* cells(Node n) { return reinterpret_cast<Cell*>(hash::mem::data(n)); }
uint32_t cell_count(Node n) { return hash::mem::used(n) / 16; }

// The hash table of a context that has one (not flat).
Node table_of(Node ctx) { return cell_of(ctx)->w1; }
bool flat_cell_q(const Cell* x) { return x->header & CONTEXT_FLAT; }

// A flat word list's look-up: the first entry, in the order added, with the same id or
// (canonical) the same canonical id, as a table's probe chain meets them. Its index.
int32_t flat_find(const Cell* words, uint32_t n, int32_t symbol, bool canonical) {
  int32_t canon = canonical ? symbol::canonical_id(symbol) : 0;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t id = int32_t(words[i].w2);
    if (id == symbol || (canonical && symbol::canonical_id(id) == canon)) return int32_t(words[i].w3);
  }
  return -1;
}

// Gives the context (w1 0 or a flat list, flat flag clear) a new table of room for `slots`
// holding the entries of the word list `old` (rooted by the caller), cell for cell: each
// keeps its binding and flags.
void table_from_words(Node ctx_in, const Cell* old, int32_t slots) {
  Held h(ctx_in);
  uint32_t n = cell_count(old->w2);
  Node t = hash::table_create(std::max<int32_t>(slots, int32_t(n)), nullptr, hash::KIND_SYMBOLS, 0);
  cell_of(h.node())->w1 = t;  // stored before anything else allocates
  for (uint32_t i = 0; i < n; ++i) {
    int32_t added = -1;
    hash::context_symbol_index(table_of(h.node()), int32_t(cells(old->w2)[i].w2), false, h.node(), &added);
  }
  Node wl = words_node(h.node());
  uint32_t m = std::min(n, cell_count(wl));  // the same count: no two entries share an id
  std::memcpy(cells(wl), cells(old->w2), size_t(m) * sizeof(Cell));
}

// A flat context about to pass FLAT_WORDS words takes a table.
void unflatten(Node ctx) {
  Held h(ctx);
  Cell old{T_BLOCK, 0, cell_of(ctx)->w1, 0};
  gc::Root keep(&old);
  cell_of(ctx)->header &= ~CONTEXT_FLAT;
  cell_of(ctx)->w1 = 0;
  table_from_words(h.node(), &old, int32_t(cell_count(old.w2)) * 2);
  // The word list's address changed without a move: caches of it are dropped.
  memory::state().moves++;
  memory::state().cell_moves++;
}

void append_value(Node ctx, const Cell& v) {
  Cell copy = v;
  gc::Root keep(&copy);
  *runtime::series_append_cell_node(cell_of(ctx)->w2) = copy;
}

bool any_word_q(uint32_t t) { return t >= T_WORD && t <= T_REFINEMENT; }
// The words a spec gives its context.
bool spec_word_q(uint32_t t) { return t == T_WORD || t == T_GET_WORD || t == T_LIT_WORD || t == T_REFINEMENT; }

template <bool SPEC>
int32_t flat_add_words_in_place(Node ctx, const Cell* from, uint32_t count);
bool any_block_q(uint32_t t) {
  return t == T_BLOCK || t == T_PAREN || t == T_HASH || (t >= T_PATH && t <= T_GET_PATH);
}

int32_t self_canonical() { return symbol::canonical_id(symbol::runtime_id(symbol::RW_SELF)); }

}  // namespace

Cell* cell_of(Node ctx) { return cells(ctx); }
Cell* self_cell(Node ctx) { return cells(ctx) + 1; }
uint32_t kind_of(Node ctx) { return (cell_of(ctx)->header & hdr::CONTEXT_KIND_MASK) >> hdr::CONTEXT_KIND_SHIFT; }
bool stack_held_q(Node ctx) { return cell_of(ctx)->header & hdr::CONTEXT_ON_STACK; }
bool has_self_q(Node ctx) { return cell_of(ctx)->header & hdr::CONTEXT_HAS_SELF; }
bool flat_q(Node ctx) { return flat_cell_q(cell_of(ctx)); }
Node words_node(Node ctx) {
  const Cell* x = cell_of(ctx);
  if (flat_cell_q(x)) return x->w1;
  return uint32_t(hash::record(x->w1)[hash::rec::VALUES]);
}
int32_t word_count(Node ctx) {
  // The word list's buffer of the context asked last, for as long as nothing moved: a
  // buffer is replaced (a larger one, a collection, a fresh heap) only with a move, and its
  // count is read live, so a word added in place since is counted. Comparators ask for
  // their function's count on every call.
  static Node last = 0;
  static uint64_t last_moves = ~uint64_t(0);
  static const SeriesBuffer* words = nullptr;
  uint64_t moves = memory::state().moves;
  if (ctx != last || moves != last_moves) {
    words = memory::node_buffer(words_node(ctx));
    last = ctx;
    last_moves = moves;
  }
  return int32_t(memory::used_bytes(words) / 16);
}
Cell* word_at(Node ctx, int32_t index) {
  // The word list's cells of the context asked last, for as long as nothing moved (its table
  // and word list nodes are the context's for good; a buffer is replaced only with a move):
  // each store into an object flags its word here.
  static Node last = 0;
  static uint64_t last_moves = ~uint64_t(0);
  static Cell* words = nullptr;
  uint64_t moves = memory::state().moves;
  if (ctx != last || moves != last_moves) {
    words = cells(words_node(ctx));
    last = ctx;
    last_moves = moves;
  }
  return words + index;
}
Node values_node(Node ctx) { return stack_held_q(ctx) ? 0 : cell_of(ctx)->w2; }

void make_global() {
  global = create(int32_t(GLOBAL_WORDS), false, false, 0, KIND_GLOBAL);
  gc::state().roots.global_context = &global;
}

Node create(int32_t slots, bool stack_held, bool self, Node source, uint32_t kind, bool flat_function) {
  if (slots <= 0) slots = 1;
  Held src(source);
  uint32_t from = src.node() ? uint32_t(word_count(src.node())) : 0;
  bool flat = ((kind == KIND_OBJECT && !stack_held) || (kind == KIND_FUNCTION && flat_function)) &&
              uint32_t(std::max<int32_t>(slots, int32_t(from))) <= FLAT_WORDS;
  Held h(memory::series_new_cells(2));
  uint32_t header = T_CONTEXT | (kind << hdr::CONTEXT_KIND_SHIFT);
  if (stack_held) header |= hdr::CONTEXT_ON_STACK;
  if (self) header |= hdr::CONTEXT_HAS_SELF;
  if (flat) header |= CONTEXT_FLAT;
  Cell* c = cells(h.node());
  c[0] = Cell{header, 0, 0, 0};
  c[1] = Cell{T_UNSET, 0, 0, 0};
  hash::mem::set_used(h.node(), 32);
  if (flat) {
    // The word list alone, with room for the slots asked for; a source's entries copied.
    Node wl = memory::series_new_cells(std::max<uint32_t>(uint32_t(slots), from));
    if (from) {
      std::memcpy(cells(wl), cells(words_node(src.node())), size_t(from) * sizeof(Cell));
      hash::mem::set_used(wl, from * 16);
    }
    cell_of(h.node())->w1 = wl;  // stored before anything else allocates
  } else if (src.node() && flat_q(src.node())) {
    Cell old{T_BLOCK, 0, words_node(src.node()), 0};
    gc::Root keep(&old);
    table_from_words(h.node(), &old, slots);
  } else {
    Node table;
    if (src.node()) {
      Cell from_table{T_CONTEXT, table_of(src.node()), 0, 0};
      table = hash::table_create(slots, &from_table, hash::KIND_SYMBOLS, 2);
    } else {
      table = hash::table_create(slots, nullptr, hash::KIND_SYMBOLS, 0);
    }
    cell_of(h.node())->w1 = table;  // stored before anything else allocates
  }
  if (!stack_held) {
    Node values = memory::series_new_unset_cells(uint32_t(slots));
    cell_of(h.node())->w2 = values;
  }
  return h.node();
}

Node from_spec(const Cell* spec, bool stack_held, bool self, uint32_t kind, bool flat_function) {
  Kept s(spec);
  Node b = s.c.w2;
  uint32_t n = cell_count(b), head = s.c.w1 > n ? n : s.c.w1;
  int32_t slots = int32_t(n - head);
  if (flat_function && kind == KIND_FUNCTION) {
    // A spec of a few words gets a flat list of room for them all (its type blocks and
    // strings take none).
    uint32_t words = 0;
    for (uint32_t i = head; i < n; ++i) words += spec_word_q(cell::type(cells(b) + i));
    if (words <= FLAT_WORDS) slots = int32_t(words);
  }
  Held h(create(slots, stack_held, self, 0, kind, flat_function));
  // The fresh table or list has room for every word of the spec: they go in with nothing
  // allocated, as the adds below would make them.
  const Cell* from = cells(s.c.w2) + head;
  bool in_place = flat_q(h.node())
                      ? flat_add_words_in_place<true>(h.node(), from, n - head) >= 0
                      : hash::context_add_spec_words_in_place(table_of(h.node()), h.node(), from, n - head) >= 0;
  for (uint32_t i = in_place ? n : head; i < cell_count(s.c.w2); ++i) {
    const Cell* c = cells(s.c.w2) + i;
    uint32_t t = cell::type(c);
    if (t == T_WORD || t == T_GET_WORD || t == T_LIT_WORD || t == T_REFINEMENT) {
      int32_t added;
      find_or_add_symbol(h.node(), int32_t(c->w2), true, &added);
    }
  }
  if (!stack_held) {
    // One unset value per word: the values stay parallel to the word list.
    uint32_t words = uint32_t(word_count(h.node()));
    Node v = cell_of(h.node())->w2;
    hash::mem::ensure(v, words * 16);
    v = cell_of(h.node())->w2;
    for (uint32_t i = 0; i < words; ++i) cells(v)[i] = Cell{T_UNSET, 0, 0, 0};
    hash::mem::set_used(v, words * 16);
  }
  return h.node();
}

int32_t find_symbol(Node ctx, int32_t symbol, bool canonical) {
  const Cell* x = cell_of(ctx);
  if (flat_cell_q(x)) return flat_find(cells(x->w1), cell_count(x->w1), symbol, canonical);
  int32_t index = -1;
  return hash::context_symbol_index(x->w1, symbol, canonical, 0, &index);
}

int32_t find_or_add_symbol(Node ctx, int32_t symbol, bool canonical, int32_t* new_index) {
  const Cell* x = cell_of(ctx);
  if (flat_cell_q(x)) {
    Node wl = x->w1;
    uint32_t n = cell_count(wl);
    int32_t r = flat_find(cells(wl), n, symbol, canonical);
    if (r >= 0) return r;
    if (n < FLAT_WORDS) {
      Held h(ctx);
      Cell* w = runtime::series_append_cell_node(wl);  // the list is reached through the context
      *w = Cell{T_WORD, h.node(), uint32_t(symbol), n};
      if (new_index) *new_index = int32_t(n);
      return -1;
    }
    Held h(ctx);
    unflatten(h.node());
    int32_t index = -1;
    r = hash::context_symbol_index(table_of(h.node()), symbol, canonical, h.node(), &index);
    if (r < 0 && new_index) *new_index = index;
    return r;
  }
  int32_t index = -1;  // the table call roots the context itself when it adds
  int32_t r = hash::context_symbol_index(table_of(ctx), symbol, canonical, ctx, &index);
  if (r < 0 && new_index) *new_index = index;
  return r;
}

int32_t find_or_add_word_index(Node ctx, const Cell* word) {
  Held h(ctx);
  int32_t added = -1;
  int32_t r = find_or_add_symbol(ctx, int32_t(word->w2), true, &added);
  if (r >= 0) return r;
  if (!stack_held_q(h.node())) append_value(h.node(), Cell{T_UNSET, 0, 0, 0});
  return added;
}

void set_or_add(Node ctx, const Cell* word, const Cell* value) {
  Held h(ctx);
  Kept v(value);
  int32_t i = find_symbol(ctx, int32_t(word->w2), true);
  if (i >= 0 && !stack_held_q(ctx)) {
    cells(cell_of(ctx)->w2)[i] = v.c;
    return;
  }
  if (i >= 0) return;  // stack-held: no values series to store into
  int32_t added = -1;
  find_or_add_symbol(ctx, int32_t(word->w2), true, &added);
  if (!stack_held_q(h.node())) append_value(h.node(), v.c);
}

void add_missing_with_value(Node ctx, const Cell* word, const Cell* value) {
  if (find_symbol(ctx, int32_t(word->w2), true) >= 0) return;
  set_or_add(ctx, word, value);
}

Cell add_word(int32_t symbol, bool canonical, bool keep_case) {
  // `global` is a collector root of its own: it follows its node, so it is re-read after
  // each call that may allocate.
  int32_t added = -1;
  int32_t r = find_or_add_symbol(global, symbol, canonical, &added);
  if (r >= 0) {
    // Found by exact id, or asked to keep the case: the spelling asked for, on the slot
    // found (case variants share the first variant's index). Otherwise the entry's own.
    if (canonical && !keep_case) {
      Cell w = *word_at(global, r);
      w.header = T_WORD;
      return w;
    }
    return Cell{T_WORD, global, uint32_t(symbol), uint32_t(r)};
  }
  uint32_t slot = uint32_t(added);
  if (symbol::alias_id(symbol) > 0) {
    // A case variant shares the slot of the variant that came first.
    int32_t first = find_symbol(global, symbol::canonical_id(symbol), true);
    if (first >= 0 && first != added) word_at(global, added)->w3 = slot = uint32_t(first);
  }
  append_value(global, Cell{T_UNSET, 0, 0, 0});
  // The entry the add wrote, without reading it back (`global` follows its node).
  return Cell{T_WORD, global, uint32_t(symbol), slot};
}

Cell add_global_word(int32_t symbol) { return add_word(symbol, false, true); }

Cell* value_of_symbol(int32_t symbol, Node ctx) {
  if (stack_held_q(ctx)) ctx = global;
  int32_t i = find_symbol(ctx, symbol, true);
  if (i < 0) return nullptr;
  return cells(cell_of(ctx)->w2) + i;
}

namespace detail {
LastStore last_store;

// assign_in_place past its inline case: the context taken as the one stored into last, the
// values' cells read again, an object's word flagged as assigned.
bool assign_in_place_other(const Cell* word, const Cell* value, Node ctx, bool notify) {
  if (!ctx || int32_t(word->w3) == -1) return false;
  LastStore& l = last_store;
  uint64_t moves = memory::state().moves;
  if (ctx != l.ctx || moves != l.moves) {
    l.ctx = ctx;
    l.moves = moves;
    l.cell = cells(ctx);
    l.values = 0;
  }
  Cell* x = l.cell;  // the context! cell, then self
  if (x->w2 == 0) return false;
  uint32_t index = word->w3;
  if (x->header & hdr::CONTEXT_ON_STACK) {
    *stack::at_index(x->w2 - 1 + index) = *value;
    return true;
  }
  if (notify && x[1].w3) return false;  // a change handler may run
  if (((x->header & hdr::CONTEXT_KIND_MASK) >> hdr::CONTEXT_KIND_SHIFT) == KIND_OBJECT)
    word_at(ctx, int32_t(index))->header |= hdr::WORD_ASSIGNED;
  if (x->w2 != l.values) {
    l.values = x->w2;
    l.value_cells = cells(x->w2);
  }
  l.value_cells[index] = *value;
  return true;
}
}  // namespace detail

void assign(Cell* word, const Cell* value, Node ctx, bool notify) {
  if (assign_in_place(word, value, ctx, notify)) return;
  if (!ctx) error::raise(err::script::not_defined, word);  // an unbound word
  Held h(ctx);
  Kept v(value);
  if (int32_t(word->w3) == -1) {
    int32_t i = find_symbol(h.node(), int32_t(word->w2), false);
    if (i < 0) i = find_or_add_word_index(h.node(), word);
    word->w3 = uint32_t(i);
  }
  int32_t index = int32_t(word->w3);
  Cell* x = cell_of(h.node());
  if (x->w2 == 0) error::raise(err::script::not_defined, word);
  if (x->header & hdr::CONTEXT_ON_STACK) {
    *stack::at_index(x->w2 - 1 + uint32_t(index)) = v.c;
    return;
  }
  if (kind_of(h.node()) == KIND_OBJECT) word_at(h.node(), index)->header |= hdr::WORD_ASSIGNED;
  if (notify && self_cell(h.node())->w3) {
    TopGuard top;
    Cell* old = stack::push_copy(cells(cell_of(h.node())->w2) + index);
    Cell* slot = cells(cell_of(h.node())->w2) + index;
    *slot = v.c;
    Kept self(self_cell(h.node()));
    object::fire_change(&self.c, word, old, cells(cell_of(h.node())->w2) + index);
    return;
  }
  cells(cell_of(h.node())->w2)[index] = v.c;
}

Cell* value_slot_other(const Cell* word, Node ctx) {
  int32_t index = int32_t(word->w3);
  if (index == -1) {
    if (word->w1 && symbol::canonical_id(int32_t(word->w2)) == self_canonical()) return self_cell(word->w1);
    error::raise(err::script::no_value, word);
  }
  if (!ctx) error::raise(err::script::not_defined, word);  // an unbound word
  Cell* x = cell_of(ctx);
  if (x->w2 == 0) error::raise(err::script::not_in_context, word);
  if (x->header & hdr::CONTEXT_ON_STACK) return stack::at_index(x->w2 - 1 + uint32_t(index));
  return cells(x->w2) + index;
}

Node clone(Cell* value, uint32_t kind) {
  Node old = value->w1;
  Node fresh = create(word_count(old), stack_held_q(old), has_self_q(old), old, kind);
  Node wl = words_node(fresh);
  for (uint32_t i = 0, n = cell_count(wl); i < n; ++i) cells(wl)[i].w1 = fresh;
  value->w1 = fresh;
  return fresh;
}

int32_t bind_one(Node ctx, Cell* word) {
  int32_t i = find_symbol(ctx, int32_t(word->w2), true);
  if (i >= 0) {
    word->w1 = ctx;
    word->w3 = uint32_t(i);
  }
  return i;
}

namespace {

// One binding walk: the context's table read once, and a filter of its words' canonical
// ids (a bit per id modulo 1,024) that turns away most words without a probe. Nothing in
// the walk allocates, so the addresses stay good throughout.
struct Binder {
  Node ctx;
  bool self;
  int32_t self_id;
  bool filtered;
  hash::WordFinder finder;
  uint64_t filter[16];
  uint32_t mark;  // series flags set on the way (0: none)
  // The symbol list's entries as canonical_id reads them: nothing in the walk allocates, so
  // they hold throughout; ids past `symbols` (none when the view was stale) ask the list.
  const Cell* entries;
  uint32_t symbols;
  // Contexts of up to SMALL words: each word's canonical id and what the finder answers
  // for it. The finder's answer depends only on the canonical id asked for (a word matches
  // by its canonical id), and no id outside these can match, so the answers are the same.
  static constexpr uint32_t SMALL = 16;
  uint32_t small;  // 0: ask the finder
  int32_t small_canon[SMALL];
  int32_t small_index[SMALL];
  // The walk's own blocks on the cycle stack, counted by node in 256 buckets: a block whose
  // bucket is empty is not on the stack unless the stack held entries before the walk
  // (`outer`). Otherwise the stack is searched as always.
  bool outer;
  mutable uint16_t on_path[256];

  bool maybe_in(int32_t canon) const {
    uint32_t bit = uint32_t(canon) & 1023;
    return (filter[bit >> 6] >> (bit & 63)) & 1;
  }
  int32_t canonical(int32_t id) const {
    if (uint32_t(id - 1) < symbols) [[likely]] {
      int32_t alias = int32_t(entries[id - 1].w1);
      return alias > 0 ? alias : id;
    }
    return symbol::canonical_id(id);
  }
  // Larger ones: the finder's answers met so far, by canonical id modulo 64 (ids are
  // positive, so a zero entry holds none). Cleared only for a walk that uses them.
  mutable int32_t met_canon[64];
  mutable int32_t met_index[64];

  int32_t find(int32_t id, int32_t canon) const {
    if (!small) {
      if (!finder.flags) return -1;  // a flat context without words
      uint32_t k = uint32_t(canon) & 63;
      if (met_canon[k] == canon) return met_index[k];
      int32_t index = finder.find(id);
      met_canon[k] = canon;
      met_index[k] = index;
      return index;
    }
    for (uint32_t i = 0; i < small; ++i)
      if (small_canon[i] == canon) return small_index[i];
    return -1;
  }
};

constexpr uint32_t FILTER_MAX_WORDS = 512;  // beyond this the filter would pass nearly all

bool mark_nested_q(uint32_t t) {
  return t == T_BLOCK || t == T_PAREN || (t >= T_PATH && t <= T_GET_PATH);
}

}  // namespace

void mark_library_series(Node series) {
  SeriesBuffer* b = memory::node_buffer(series);
  if (b->flags & sflag::LIBRARY) return;
  b->flags |= sflag::LIBRARY;
  // Nothing here allocates: the cells' address holds for the whole walk.
  uint32_t n = memory::used_bytes(b) / 16;
  const Cell* cells = memory::head_cells(b);
  for (uint32_t i = 0; i < n; ++i)
    if (mark_nested_q(cell::type(cells + i))) mark_library_series(cells[i].w2);
}

namespace {

// SELF and FILTERED as the binder has them: the per-word tests chosen once per walk.
template <bool SELF, bool FILTERED>
void bind_walk(Cell* block, const Binder& b, bool mark) {
  Node n = block->w2;
  if (!n) return;
  uint16_t& path = b.on_path[n & 255];
  if ((path || b.outer) && cycle::visiting_q(n)) return;
  cycle::Scope scope(n);
  ++path;
  SeriesBuffer* sb = memory::node_buffer(n);
  memory::touch(sb);  // its words may take other bindings
  uint32_t count = memory::used_bytes(sb) / 16;
  Cell* head = memory::head_cells(sb);
  if (mark) {
    // The mark covers the whole series, as trace's walk does: the cells before the head
    // are marked through without binding.
    if (sb->flags & b.mark) {
      mark = false;
    } else {
      sb->flags |= b.mark;
      for (uint32_t i = 0; i < block->w1 && i < count; ++i)
        if (mark_nested_q(cell::type(head + i))) mark_library_series(head[i].w2);
    }
  }
  for (uint32_t i = block->w1; i < count; ++i) {
    Cell* c = head + i;
    uint32_t t = cell::type(c);
    if (any_word_q(t)) {
      int32_t canon = b.canonical(int32_t(c->w2));
      if (SELF && t == T_WORD && canon == b.self_id) {
        c->w1 = b.ctx;
        c->w3 = NO_INDEX;
      } else if (!FILTERED || b.maybe_in(canon)) {
        int32_t index = b.find(int32_t(c->w2), canon);
        if (index >= 0) {
          c->w1 = b.ctx;
          c->w3 = uint32_t(index);
        }
      }
    } else if (any_block_q(t)) {
      bind_walk<SELF, FILTERED>(c, b, mark && t != T_HASH);
    }
  }
  --path;
}

}  // namespace

Cell* bind_block(Cell* block, Node ctx, bool self, uint32_t mark_flags) {
  if (!block->w2 || cycle::visiting_q(block->w2)) return block;
  const Cell* x = cell_of(ctx);
  bool flat = flat_cell_q(x);
  hash::WordFinder finder = flat ? hash::WordFinder{nullptr, nullptr, cells(x->w1), 0, cell_count(x->w1)}
                                 : hash::word_finder(x->w1);
  Binder b;  // its arrays are filled below as far as the walk reads them
  b.ctx = ctx;
  b.self = self;
  b.self_id = self ? self_canonical() : 0;
  b.filtered = false;
  b.finder = finder;
  std::memset(b.filter, 0, sizeof b.filter);
  b.mark = mark_flags;
  b.entries = nullptr;
  b.symbols = 0;
  b.small = 0;
  b.outer = cycle::detail::g_top != 0;
  std::memset(b.on_path, 0, sizeof b.on_path);
  const symbol::detail::ListView& view = symbol::detail::g_list_view;
  if (view.moves == memory::state().moves) {
    b.entries = view.entries;
    b.symbols = view.count;
  }
  uint32_t words = b.finder.word_count;
  if (words && words <= Binder::SMALL) {
    // Each entry's canonical id once. When no two entries share one, the look-up of an
    // entry's id can meet no other entry, so its answer is the entry's own index. An id
    // whose filter bit is set already is compared with the ones before it.
    bool distinct = true;
    for (uint32_t i = 0; i < words; ++i) {
      int32_t canon = b.canonical(int32_t(b.finder.words[i].w2));
      uint32_t bit = uint32_t(canon) & 1023;
      uint64_t& f = b.filter[bit >> 6];
      if ((f >> (bit & 63)) & 1)
        for (uint32_t j = 0; j < i && distinct; ++j) distinct = b.small_canon[j] != canon;
      f |= uint64_t(1) << (bit & 63);
      b.small_canon[i] = canon;
      b.small_index[i] = int32_t(b.finder.words[i].w3);
    }
    if (!distinct) {
      for (uint32_t i = 0; i < words; ++i) {
        int32_t id = int32_t(b.finder.words[i].w2);
        b.small_index[i] = flat ? flat_find(b.finder.words, words, id, true) : b.finder.find(id);
      }
    }
    b.small = words;
    b.filtered = true;
  } else {
    std::memset(b.met_canon, 0, sizeof b.met_canon);
    if (words <= FILTER_MAX_WORDS) {
      b.filtered = true;
      for (uint32_t i = 0; i < words; ++i) {
        uint32_t bit = uint32_t(b.canonical(int32_t(b.finder.words[i].w2))) & 1023;
        b.filter[bit >> 6] |= uint64_t(1) << (bit & 63);
      }
    }
  }
  bool mark = mark_flags != 0;
  if (self) {
    if (b.filtered) bind_walk<true, true>(block, b, mark);
    else bind_walk<true, false>(block, b, mark);
  } else {
    if (b.filtered) bind_walk<false, true>(block, b, mark);
    else bind_walk<false, false>(block, b, mark);
  }
  return block;
}

namespace {
// The set-words (SPEC: the words of a spec) among cells[0, count) not yet in a flat
// context's word list, added in order (each at the next index) when the list has room for
// them all within FLAT_WORDS: nothing allocates. The count added, or -1 with nothing changed.
template <bool SPEC>
int32_t flat_add_words_in_place(Node ctx, const Cell* from, uint32_t count) {
  Node wl = cell_of(ctx)->w1;
  SeriesBuffer* wb = memory::node_buffer(wl);
  uint32_t have = memory::used_bytes(wb) / 16;
  uint32_t room = std::min<uint32_t>(FLAT_WORDS, uint32_t(wb->capacity) / 16);
  if (have > room) return -1;
  // The canonical ids of the entries, then of each word taken: a word is there already
  // when its canonical id is among them (as flat_find's canonical look-up finds it).
  int32_t canon[FLAT_WORDS];
  int32_t ids[FLAT_WORDS];
  const Cell* words = memory::head_cells(wb);
  for (uint32_t i = 0; i < have; ++i) canon[i] = symbol::canonical_id(int32_t(words[i].w2));
  uint32_t n = have;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t t = cell::type(from + i);
    if (SPEC ? !spec_word_q(t) : t != T_SET_WORD) continue;
    int32_t id = int32_t(from[i].w2);
    int32_t c = symbol::canonical_id(id);
    bool there = false;
    for (uint32_t j = 0; j < n && !there; ++j) there = canon[j] == c;
    if (there) continue;
    if (n == room) return -1;
    canon[n] = c;
    ids[n - have] = id;
    ++n;
  }
  Cell* to = memory::head_cells(wb);
  for (uint32_t k = have; k < n; ++k) to[k] = Cell{T_WORD, ctx, uint32_t(ids[k - have]), k};
  wb->tail += (n - have) * sizeof(Cell);
  return int32_t(n - have);
}

// add_set_words when the context's table, its word list and its values all have room for
// every set-word (a fresh object made for its spec's count): the words go in with nothing
// allocated, the values get one unset cell per word added. False, with nothing changed, else.
bool add_set_words_in_place(Node ctx, const Cell* block, bool* added_any) {
  if (stack_held_q(ctx) || !block->w2) return false;
  Node b = block->w2;
  uint32_t n = cell_count(b), head = block->w1 > n ? n : block->w1;
  const Cell* from = cells(b) + head;
  uint32_t sets = 0;
  for (uint32_t i = 0; i < n - head; ++i) sets += cell::type(from + i) == T_SET_WORD;
  SeriesBuffer* vb = memory::node_buffer(cell_of(ctx)->w2);
  if (vb->tail + uint64_t(sets) * sizeof(Cell) > uint32_t(vb->capacity)) return false;
  int32_t added = flat_q(ctx) ? flat_add_words_in_place<false>(ctx, from, n - head)
                              : hash::context_add_set_words_in_place(table_of(ctx), ctx, from, n - head);
  if (added < 0) return false;
  Cell* to = memory::tail_cells(vb);
  for (int32_t i = 0; i < added; ++i) to[i] = Cell{T_UNSET, 0, 0, 0};
  vb->tail += uint32_t(added) * sizeof(Cell);
  if (added) memory::touch(vb);
  *added_any = added > 0;
  return true;
}
}  // namespace

bool add_set_words(Node ctx, const Cell* block) {
  bool added = false;
  if (add_set_words_in_place(ctx, block, &added)) return added;
  Held h(ctx);
  Kept b(block);
  int32_t before = word_count(ctx);
  uint32_t n = cell_count(b.c.w2);
  for (uint32_t i = b.c.w1 > n ? n : b.c.w1; i < cell_count(b.c.w2); ++i) {
    const Cell* c = cells(b.c.w2) + i;
    if (cell::type(c) != T_SET_WORD) continue;
    Cell w = *c;
    find_or_add_word_index(h.node(), &w);
  }
  return word_count(h.node()) > before;
}

void install_type() { datatype::register_type(datatype::Registration{T_CONTEXT, 0, "context!", {}}); }

}  // namespace kel::context

// Services the stack unit takes from contexts.
namespace kel::stack::detail {
const Cell* word_value(const Cell* word) {
  Node ctx = word->w1;
  if (!ctx) return nullptr;
  int32_t i = context::find_symbol(ctx, int32_t(word->w2), true);
  if (i < 0) return nullptr;
  Cell* x = context::cell_of(ctx);
  if (!x->w2) return nullptr;
  if (x->header & hdr::CONTEXT_ON_STACK) return stack::at_index(x->w2 - 1 + uint32_t(i));
  return reinterpret_cast<Cell*>(hash::mem::data(x->w2)) + i;
}
uint32_t global_context() { return context::global; }
}  // namespace kel::stack::detail
