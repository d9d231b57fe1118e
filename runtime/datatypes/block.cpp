// block! storage: the block cell layout and the block API the rest of the runtime calls
// directly (counting, stepping, inserting with growth, cloning, building, key lookup).
#include "runtime/datatypes/block.h"

#include <cstring>

#include "runtime/cell_api.h"
#include "runtime/cycle.h"
#include "runtime/datatypes/block_actions.h"
#include "runtime/datatypes/block_util.h"
#include "runtime/datatypes/block_mold.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/error.h"
#include "runtime/datatypes/actions.h"
#include "runtime/gc.h"
#include "runtime/hash.h"
#include "runtime/owner.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"

namespace kel::block {

namespace {

// The block's buffer, reached through the node in w2; callers fetch it again after any allocation
// because the buffer can move.
inline SeriesBuffer* buf(const Cell* b) { return memory::node_buffer(b->w2); }
// Counts the cells between the buffer's head and tail; with 16-byte cells, 64 used bytes give 4.
inline int32_t cells_in(const SeriesBuffer* b) { return int32_t(memory::used_bytes(b) / sizeof(Cell)); }

// This range test holds only while the word types keep consecutive ids from T_WORD to T_GET_WORD.
bool word_family_q(uint32_t t) { return t >= T_WORD && t <= T_GET_WORD; }

// Type selection of copy/types: a datatype! names one id, a typeset! sets bits.
bool kind_selects(const Cell* kind, uint32_t t) {
  // With no kind given, every type is selected.
  if (!kind) return true;
  if (cell::type(kind) == T_DATATYPE) return kind->w1 == t;
  if (cell::type(kind) == T_TYPESET) {
    // A typeset is read as 12 bytes starting at w1, with the highest bit first in each byte. For t
    // = 10 that is byte 1, mask 0x80 >> 2 = 0x20. An id of 96 or more is never selected.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&kind->w1);
    return t / 8 < 12 && (bytes[t / 8] & (0x80u >> (t % 8))) != 0;
  }
  return false;
}

// These are the types that copy_typed_values replaces with copies of their own; any other cell
// stays as it is.
bool copyable_q(uint32_t t) {
  return any_block_q(t) || string::any_string_q(t) || t == T_VECTOR || t == T_BINARY ||
         t == T_IMAGE || t == T_BITSET || t == T_OBJECT || t == T_ERROR || t == T_MAP;
}

// When cloning deep, nested blocks are always copied. Paths and parens are copied only with
// paths_too. A hash! is never copied here.
bool clone_nested_q(uint32_t t, bool paths_too) {
  if (t == T_BLOCK) return true;
  return paths_too && (t == T_PATH || t == T_LIT_PATH || t == T_SET_PATH || t == T_GET_PATH ||
                       t == T_PAREN);
}

// Shared cell that new_in and new_in_alloc fill when they get no parent. fixed_cell roots it.
Cell g_fixed{T_NONE, 0, 0, 0};

}  // namespace

bool any_block_q(uint32_t t) {
  return t == T_BLOCK || t == T_PAREN || (t >= T_PATH && t <= T_GET_PATH) || t == T_HASH;
}

// Negative when the head lies past the tail: head 5 in 3 cells gives -2.
int32_t count_from_head(const Cell* block) { return cells_in(buf(block)) - int32_t(block->w1); }

// The head moves only while it is below the tail. With 3 cells and head 2, the head becomes 3 and
// the result is true. Any later call leaves the head at 3 and still returns true.
bool step_head(Cell* block) {
  int32_t n = cells_in(buf(block));
  if (int32_t(block->w1) < n) block->w1 = uint32_t(int32_t(block->w1) + 1);
  return int32_t(block->w1) >= n;
}

// Writes a clamped head back into the cell, so the returned pointer is at most the tail.
Cell* head_cell(Cell* block) {
  SeriesBuffer* b = buf(block);
  int32_t n = cells_in(b);
  if (int32_t(block->w1) > n) block->w1 = uint32_t(n);
  return memory::head_cells(b) + int32_t(block->w1);
}

Cell* tail_cell(const Cell* block) { return memory::tail_cells(buf(block)); }

bool head_at_tail(const Cell* block) { return int32_t(block->w1) == cells_in(buf(block)); }

Cell* cell_at_index(const Cell* block, int32_t index) { return memory::head_cells(buf(block)) + index; }

// The index is not checked against the tail. The tail is set to that cell and the buffer is
// touched.
void truncate_at(Cell* block, int32_t index) {
  SeriesBuffer* b = buf(block);
  memory::set_tail(b, reinterpret_cast<uint8_t*>(memory::head_cells(b) + index));
  memory::touch(b);
}

// The buffer shortens only when the head is inside the cells; a negative head truncates at the
// buffer's start.
void truncate_at_head(Cell* block) {
  SeriesBuffer* b = buf(block);
  int32_t n = cells_in(b);
  int32_t h = int32_t(block->w1);
  if (h < n) truncate_at(block, h < 0 ? 0 : h);
}

Cell* append_copy(Cell* block, const Cell* value) {
  Cell v = *value;  // the value may live in the buffer that grows
  // The root lets the collector see the local copy while the append allocates.
  gc::Root keep(&v);
  Cell* c = runtime::block_append_cell(block);
  *c = v;
  return c;
}

// The source is a rooted local copy with its count fixed at the start. Each value is read through
// the node again after every append, because the target may share the source's buffer or an
// allocation may move it.
void append_range(Cell* target, const Cell* source) {
  Cell src = *source;
  gc::Root keep(&src);
  int32_t n = count_from_head(&src);
  for (int32_t i = 0; i < n; ++i) {
    Cell v = memory::head_cells(buf(&src))[int32_t(src.w1) + i];
    append_copy(target, &v);
  }
}

bool append_every(Cell* target, const Cell* source, int32_t width) {
  if (cell::type(target) == T_HASH || width < 1) return false;
  int32_t n = count_from_head(source);
  if (n < 0) n = 0;
  // Rounds up: 7 values with width 3 give k = 3, taken from offsets 0, 3 and 6.
  int64_t k = (int64_t(n) + width - 1) / width;
  SeriesBuffer* b = buf(target);
  // All refusals come before any growth, so a false result leaves the target unchanged.
  if (b->flags & sflag::OWNED) return false;
  int64_t count = cells_in(b);
  if (count + k > util::MAX_CELLS) return false;
  if (k == 0) return true;
  uint64_t needed = uint64_t(count + k) * sizeof(Cell);
  // The free room is measured from the current tail against capacity; growth happens only when k
  // more cells would not fit.
  if (int64_t(b->tail) + k * int64_t(sizeof(Cell)) > int64_t(b->capacity)) {
    if (needed > memory::MAX_BUFFER_BYTES) return false;
    b = memory::series_grow_copy_node(target->w2, memory::room_ahead(needed));
  }
  // Read after the growth: the source may be the target itself, its values below the tail.
  const Cell* from = memory::head_cells(buf(source)) + source->w1;
  Cell* to = memory::head_cells(b) + count;
  for (int64_t j = 0; j < k; ++j) to[j] = from[j * width];
  b->tail += uint32_t(k * int64_t(sizeof(Cell)));
  memory::touch(b);
  owner::note_unowned(target, "appended", int32_t(count + k - 1), 1, uint32_t(2 * k));
  return true;
}

Cell* insert_cell(Cell* block, const Cell* value, bool advance, bool at_start) {
  Cell v = *value;
  gc::Root keep(&v);
  SeriesBuffer* b = buf(block);
  // When full, the buffer grows to twice the bytes needed. Beyond 0x7FFFFF00 bytes the call raises
  // no_memory instead of growing.
  if (uint64_t(b->tail) + sizeof(Cell) > uint64_t(b->capacity)) {
    uint64_t needed = uint64_t(memory::used_bytes(b)) + sizeof(Cell);
    if (needed * 2 > 0x7FFFFF00ull) error::raise(err::internal::no_memory);
    b = memory::series_grow_copy_node(block->w2, int32_t(needed * 2));
  }
  int32_t n = cells_in(b);
  // The insertion point is clamped to [0, n], so a head past the tail inserts at the tail.
  int32_t at = at_start ? 0 : int32_t(block->w1);
  if (at > n) at = n;
  if (at < 0) at = 0;
  Cell* pos = memory::head_cells(b) + at;
  int32_t moving = n - at;
  bool hash = cell::type(block) == T_HASH && block->w3;
  if (moving > 0) {
    // The hash index shifts its entries before the cells move. That shift may allocate, so the
    // buffer and position are read again before memmove.
    if (hash) hash::table_shift_indexes(block->w3, 1, at, moving, false);
    b = buf(block);
    pos = memory::head_cells(b) + at;
    std::memmove(pos + 1, pos, size_t(moving) * sizeof(Cell));
  }
  b->tail += sizeof(Cell);
  *pos = v;
  memory::touch(b);
  // The index gets the new cell only after it is written at its final place.
  if (hash) hash::table_add(block->w3, pos);
  if (advance) block->w1 = uint32_t(int32_t(block->w1) + 1);
  // The address is recomputed rather than reusing pos, since table_add may have moved the buffer.
  return memory::head_cells(buf(block)) + at;
}

// Each insert advances the target's head, so the values keep their source order. Inserting [a b]
// before x gives [a b x] with the head on x.
void insert_range(Cell* target, const Cell* source) {
  Cell src = *source;
  gc::Root keep(&src);
  int32_t n = count_from_head(&src);
  for (int32_t i = 0; i < n; ++i) {
    Cell v = memory::head_cells(buf(&src))[int32_t(src.w1) + i];
    insert_cell(target, &v, true, false);
  }
}

void insert_result() {
  Cell* base = stack::state().base;
  // The value is the frame's first cell and the block is the cell below it. The block's head
  // advances past the inserted value.
  insert_cell(base - 1, base, true, false);
}

void append_result() {
  Cell* base = stack::state().base;
  // append_copy does not touch a hash index, so the new cell is added to it here.
  Cell* c = append_copy(base - 1, base);
  if (cell::type(base - 1) == T_HASH && base[-1].w3) hash::table_add(base[-1].w3, c);
}

void append_second_arg() {
  Cell* base = stack::state().base;
  Cell* c = append_copy(base, base + 1);
  if (cell::type(base) == T_HASH && base->w3) hash::table_add(base->w3, c);
}

// The search starts at the clamped head. Unless exact, both spellings are compared by canonical
// id. A match in the last cell yields none.
const Cell* value_after_word(Cell* block, const Cell* word, bool exact) {
  Cell* p = head_cell(block);
  Cell* end = tail_cell(block);
  int32_t want = int32_t(word->w2);
  if (!exact) want = symbol::canonical_id(want);
  for (; p < end; ++p) {
    if (!word_family_q(cell::type(p))) continue;
    int32_t s = int32_t(p->w2);
    if (!exact) s = symbol::canonical_id(s);
    if (s != want) continue;
    return p + 1 < end ? p + 1 : cell::none_value();
  }
  return cell::none_value();
}

const Cell* value_after_match(Cell* block, const Cell* value) {
  Cell v = *value;
  gc::Root keep(&v);
  int32_t n = count_from_head(block);
  for (int32_t i = 0; i < n; ++i) {
    // The cell is copied and the head re-read on each pass, because the compare (op 12) may
    // allocate and move the buffer.
    Cell c = head_cell(block)[i];
    if (actions::compare(&v, &c, 12)) {
      Cell* p = head_cell(block) + i;
      return p + 1 < tail_cell(block) ? p + 1 : cell::none_value();
    }
  }
  return cell::none_value();
}

bool remove_first_match(Cell* block, const Cell* value, bool from_start) {
  Cell v = *value;
  gc::Root keep(&v);
  // Called only to clamp a head past the tail before the scan reads it.
  head_cell(block);
  int32_t start = from_start ? 0 : int32_t(block->w1);
  int32_t n = cells_in(buf(block));
  for (int32_t i = start; i < n; ++i) {
    Cell c = memory::head_cells(buf(block))[i];
    if (!actions::compare(&v, &c, 12)) continue;
    SeriesBuffer* b = buf(block);
    Cell* p = memory::head_cells(b) + i;
    std::memmove(p, p + 1, size_t(n - i - 1) * sizeof(Cell));
    b->tail -= sizeof(Cell);
    memory::touch(b);
    // Reports whether the removed cell sat at or before the head index.
    return i <= int32_t(block->w1);
  }
  return false;
}

Cell* clone(Cell* value, bool deep, bool paths_too, uint32_t series_flags) {
  // The clamp comes before the copy, so src's head is never past its tail.
  head_cell(value);  // a head past the tail moves back to it, in the value too
  Cell src = *value;  // its head is in range now
  gc::Root keep(&src);
  int32_t n = count_from_head(&src);
  // The result is kept by stack index, since allocations may move the stack. It is set unset
  // before the series allocation so the collector never sees stale contents.
  Cell* result = stack::reserve_cell();
  uint32_t at = stack::index_of(result);
  cell::set_unset(result);
  Node node = memory::series_new_cells(uint32_t(n > 0 ? n : 1));
  result = stack::at_index(at);
  *result = Cell{T_BLOCK, 0, node, 0};
  if (series_flags) memory::node_buffer(node)->flags |= series_flags;
  if (n > 0) {
    SeriesBuffer* to = memory::node_buffer(node);
    std::memcpy(memory::head_cells(to), memory::head_cells(buf(&src)) + int32_t(src.w1),
                size_t(n) * sizeof(Cell));
    to->tail = to->head + uint32_t(n) * sizeof(Cell);
  }
  if (deep && n > 0) {
    // The scope marks the source node while nested values are cloned.
    cycle::Scope guard(src.w2);
    for (int32_t i = 0; i < n; ++i) {
      // Cells that need no copy of their own are passed over without a look-up each:
      // nothing allocates until one is found.
      const Cell* copied = memory::head_cells(buf(stack::at_index(at)));
      while (i < n && !clone_nested_q(cell::type(copied + i), paths_too)) ++i;
      if (i == n) break;
      Cell inner = copied[i];
      Cell* copy = clone(&inner, true, paths_too, series_flags);
      Cell made = *copy;
      // The nested clone comes back typed by id alone; restoring the inner header keeps its type
      // and flags such as the new-line mark.
      made.header = inner.header;
      memory::head_cells(buf(stack::at_index(at)))[i] = made;
      // Pops the cell that the recursive clone pushed.
      stack::drop_cells(1);
    }
  }
  result = stack::at_index(at);
  // Only the source's type id survives; every other header bit of the result is cleared.
  result->header = cell::type(&src);
  return result;
}

void copy_typed_values(Cell* block, int32_t first, int32_t end, int32_t step, bool deep,
                       const Cell* kind) {
  // A step below 1 is treated as 1, so the walk always moves forward.
  if (step < 1) step = 1;
  Cell k{T_NONE, 0, 0, 0};
  if (kind) k = *kind;
  gc::Root keep_kind(&k);
  for (int32_t i = first; i < end; i += step) {
    // The cell count is checked on each pass, because copying may change the block's buffer.
    if (i >= cells_in(buf(block))) break;
    Cell c = memory::head_cells(buf(block))[i];
    uint32_t t = cell::type(&c);
    if (!copyable_q(t) || !kind_selects(kind ? &k : nullptr, t)) continue;
    gc::Root keep(&c);
    uint32_t mark = c.header & hdr::NEW_LINE;  // the mark is the cell's, not the value's
    // Copies in place. The kind is passed down only for deep copies, so nested values are filtered
    // by the same kind.
    actions::direct<datatype::action::COPY>(&c, &c, nullptr, deep, deep && kind ? &k : nullptr);
    c.header = (c.header & ~hdr::NEW_LINE) | mark;
    memory::head_cells(buf(block))[i] = c;
    memory::touch(buf(block));
  }
}

void init_cell(Cell* cell, int32_t n) {
  // The flag bits outside the type are kept, so a block made in an existing cell keeps its
  // new-line mark.
  uint32_t flags = cell->header & ~hdr::TYPE_MASK;
  cell::set_unset(cell);
  Node node = memory::series_new_cells(uint32_t(n <= 0 ? 1 : n));
  *cell = Cell{T_BLOCK | flags, 0, node, 0};
}

void init_cell_alloc(Cell* cell, int32_t n, bool heap) {
  cell::set_unset(cell);
  uint32_t count = uint32_t(n <= 0 ? 1 : n);
  // The heap variant takes cell-sized (16-byte) units. The other variant's cells start unset.
  Node node = heap ? memory::series_new_in_heap(count, 16, 0) : memory::series_new_unset_cells(count);
  *cell = Cell{T_BLOCK, 0, node, 0};
}

Cell* fixed_cell() {
  // The root is registered on the first call and lasts for the rest of the run.
  static gc::Root keep(&g_fixed);
  return &g_fixed;
}

Cell* new_in(Cell* parent, int32_t n) {
  Cell* c = parent ? runtime::block_append_cell(parent) : fixed_cell();
  if (!parent) {
    init_cell(c, n);
    return c;
  }
  // The new cell lives in the parent's buffer, which may move while the child is made.
  uint32_t index = uint32_t(memory::units(buf(parent)) - 1);
  Cell made{T_UNSET, 0, 0, 0};
  gc::Root keep(&made);
  init_cell(&made, n);
  Cell* slot = memory::head_cells(buf(parent)) + index;
  *slot = made;
  return slot;
}

Cell* new_in_alloc(Cell* parent, int32_t n) {
  Cell* c = parent ? runtime::block_append_cell(parent) : fixed_cell();
  if (!parent) {
    init_cell_alloc(c, n, true);
    return c;
  }
  // Same index-then-rewrite order as new_in, with the child's buffer allocated on the heap.
  uint32_t index = uint32_t(memory::units(buf(parent)) - 1);
  Cell made{T_UNSET, 0, 0, 0};
  gc::Root keep(&made);
  init_cell_alloc(&made, n, true);
  Cell* slot = memory::head_cells(buf(parent)) + index;
  *slot = made;
  return slot;
}

Cell* push_empty(int32_t n) {
  // As in clone, the stack cell is kept by index across the allocation and fetched again before it
  // is written.
  Cell* c = stack::reserve_cell();
  uint32_t at = stack::index_of(c);
  cell::set_unset(c);
  Node node = memory::series_new_cells(uint32_t(n <= 0 ? 1 : n));
  c = stack::at_index(at);
  *c = Cell{T_BLOCK, 0, node, 0};
  return c;
}

Cell* push_copy(const Cell* block) { return stack::push_copy(block); }

}  // namespace kel::block

namespace kel::block {

void install_type() {
  using datatype::inherit;
  // block! starts with series! behaviour for every slot except form and mold.
  datatype::Registration r{
      .id = T_BLOCK, .parent = T_SERIES, .name = "block!",
      .slots = {.random = inherit, .reflect = inherit, .form = form, .mold = mold,
                .at = inherit, .back = inherit, .clear = inherit, .copy = inherit,
                .head = inherit, .head_q = inherit, .index_q = inherit, .length_q = inherit,
                .move = inherit, .next = inherit, .pick = inherit, .poke = inherit,
                .remove = inherit, .reverse = inherit, .skip = inherit, .tail = inherit,
                .tail_q = inherit, .take = inherit, .modify = inherit}};
  // The cell-aware actions, comparison and sort (block_actions.cpp, block_compare.cpp).
  install_actions(r.slots);
  // Registered last, after install_actions has replaced the cell-aware slots, so the row is
  // complete when it is stored.
  datatype::register_type(r);
}

}  // namespace kel::block
