// series! (id 42): the abstract parent whose 21 action slots every series type inherits,
// and the element access by datatype that pick, poke and random share.
#include "runtime/datatypes/series.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/cell_api.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/block_util.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/vector.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/error.h"
#include "runtime/datatypes/actions.h"
#include "runtime/gc.h"
#include "runtime/hash.h"
#include "runtime/memory.h"
#include "runtime/murmur3.h"
#include "runtime/owner.h"
#include "runtime/random.h"
#include "runtime/rt.h"
#include "runtime/runtime_words.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"

namespace kel::series {

namespace {

// A series cell keeps its buffer's node in w2 and its head position, counted in units and not
// bytes, in w1. These helpers look up the buffer on every call, so code that runs after a grow or
// a notice gets the current buffer.
inline SeriesBuffer* buf(const Cell* s) { return memory::node_buffer(s->w2); }
inline uint32_t unit_of(const Cell* s) { return memory::unit(buf(s)); }
inline int32_t head_of(const Cell* s) { return int32_t(s->w1); }
// Address of absolute unit i, with no bounds check, so callers keep i inside the buffer. For
// example, with a unit of 4 and i = 3 the address is 12 bytes past the buffer head.
inline uint8_t* at_unit(const Cell* s, int32_t i) {
  SeriesBuffer* b = buf(s);
  return memory::head(b) + size_t(i) * memory::unit(b);
}

// Flags that say where a buffer lives and what state the collector has it in. copy_range and
// take_from keep these bits from the new buffer and take every other bit from the source except
// OWNED, so a copy gets the source's unit width but not its owner.
constexpr uint32_t MEMORY_FLAGS = sflag::IN_HEAP | sflag::LARGE | sflag::MARK | sflag::MID_HEAD |
                                  sflag::MADE | sflag::IN_USE | sflag::ONCE_BODY;

// True when p is a position in the same series as s: the same datatype and the same buffer node.
// /part accepts such a position in place of a count.
bool same_type_buffer_q(const Cell* s, const Cell* p) {
  return cell::type(s) == cell::type(p) && s->w2 == p->w2;
}

Cell symbol_cell(uint32_t type, size_t word_index) {
  return Cell{type, 0, uint32_t(symbol::runtime_id(word_index)), 0xFFFFFFFFu};
}

// Raises script/invalid-refine-arg, naming the refinement and the value that was passed. It never
// returns, so a caller such as part_count needs no value after calling it.
[[noreturn]] void bad_refine(size_t refinement, const Cell* value) {
  Cell r = symbol_cell(T_REFINEMENT, refinement);
  error::raise(err::script::invalid_refine_arg, &r, value);
}

constexpr size_t REF_PART = runtime::runtime_word_index("part", runtime::WordKind::REFINEMENT);
constexpr size_t REF_SKIP = runtime::runtime_word_index("skip", runtime::WordKind::REFINEMENT);
constexpr size_t SYM_OWNED = runtime::runtime_word_index("owned", runtime::WordKind::SYMBOL);

// Compares canonical symbol ids, so any letter case of `owned` picks the owner field.
bool owned_field_q(int32_t field) {
  return symbol::canonical_id(field) == symbol::canonical_id(symbol::runtime_id(SYM_OWNED));
}

// True when an owner's handler ran: it may have changed the series, so an action reads
// every count, index and address of it again after a notice.
bool notify(const Cell* s, const char* action, const Cell* value, int32_t index, int32_t part) {
  return owner::notify_change(s, action, value, index, part) != 0;
}

// A /part argument of remove and reverse as a count: an integer, or a position in the same
// series. Anything else raises script/invalid-refine-arg.
int32_t part_count(const Cell* s, const Cell* part) {
  // An integer count passes through as it is, even zero or negative, and callers treat anything
  // below 1 as nothing to do. A position gives the distance between the two heads: with s at 2 and
  // part at 5 the count is 3, and a part before the head gives a negative count.
  if (cell::type(part) == T_INTEGER) return cell::get_int(part);
  if (same_type_buffer_q(s, part)) return head_of(part) - head_of(s);
  bad_refine(REF_PART, part);
}

// Overwrites the cell in place. The frame actions answer through their own argument cell.
Cell* set_logic(Cell* c, bool v) {
  *c = Cell{T_LOGIC, v ? 1u : 0u, 0, 0};
  return c;
}

// Frame cell 0 holds the series argument; at and skip read their offset from cell 1.
Cell* frame_cell(int i) { return stack::state().base + i; }

using block::util::hash_q;
using block::util::hash_rebuild;

// Index upkeep of a hash! losing count cells at first (called before the cells move).
void hash_before_removal(const Cell* s, int32_t first, int32_t count, int32_t total) {
  if (!hash_q(s)) return;
  // rest is the number of cells after the removed range. When that is 0, the range's entries are
  // deleted from the table. Otherwise the entries of the later cells are shifted down: with total
  // 10, first 3 and count 2, the 5 cells from index 5 shift by -2.
  int32_t rest = total - first - count;
  if (rest <= 0) hash::table_delete_range(s->w3, first, count);
  else hash::table_shift_indexes(s->w3, -count, first + count, rest, true);
}

// Buffer for records being swapped or moved: the machine stack up to 16 bytes.
struct Scratch {
  // Records of up to 16 bytes use the array on the machine stack, and larger ones a block from
  // rt::alloc that the destructor frees. Copying is deleted so that heap block can only be freed
  // once.
  uint8_t local[16];
  uint8_t* heap = nullptr;
  uint8_t* p;
  explicit Scratch(size_t bytes) {
    if (bytes <= sizeof local) {
      p = local;
    } else {
      heap = static_cast<uint8_t*>(rt::alloc(bytes));
      p = heap;
    }
  }
  ~Scratch() {
    if (heap) rt::free(heap);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

// The scratch buffer of take: one process-heap series that never moves, reused by every
// take without /part. Made again when the heap was reset under it (tests).
Node g_take_scratch = 0;

Node take_scratch(uint32_t unit) {
  gc::Roots& roots = gc::state().roots;
  // The buffer is made again when the roots no longer point at g_take_scratch, when the handle is
  // 0, or when its node was freed. Its address is then stored in the collector's roots so the
  // buffer stays alive.
  if (roots.take_scratch != &g_take_scratch || !g_take_scratch || memory::node_free_q(g_take_scratch)) {
    g_take_scratch = memory::series_new_in_heap(1, 16, 0);
    roots.take_scratch = &g_take_scratch;
  }
  SeriesBuffer* b = memory::node_buffer(g_take_scratch);
  // Each call sets the unit width and empties the buffer: head and tail both 0. The same buffer
  // serves series of every width.
  b->flags = (b->flags & ~sflag::UNIT_MASK) | unit;
  b->head = 0;
  b->tail = 0;
  return g_take_scratch;
}

}  // namespace

// Clears the handle so the next take without /part makes a new scratch buffer.
void forget_take_scratch() { g_take_scratch = 0; }

// ---- Shared operations ----

bool head_past_end(const Cell* s) {
  SeriesBuffer* b = buf(s);
  // Compares the head's byte offset with the used bytes in 64 bits, so head × unit cannot
  // overflow. For example, head 3, unit 2 and 6 used bytes gives 6 >= 6: the head is at the tail.
  return int64_t(head_of(s)) * memory::unit(b) >= int64_t(memory::used_bytes(b));
}

int32_t unit_count(const Cell* s) { return int32_t(memory::units(buf(s))); }

// The head moves only when the new position is at most the count, so a step past the tail leaves
// it where it was. The result tells whether the head is at or past the tail. With count 5, head 4
// and n 3 the head stays at 4 and the call answers false.
bool advance(Cell* s, int32_t n) {
  int32_t count = unit_count(s);
  int64_t h = int64_t(head_of(s)) + n;
  if (h <= count) s->w1 = uint32_t(int32_t(h));
  return head_of(s) >= count;
}

// A head past the tail is pulled back to the tail and the count is 0, so later steps never write
// past the data. For example, head 7 with count 5 becomes head 5.
int32_t count_to_tail(Cell* s, bool from_start) {
  int32_t count = unit_count(s);
  if (from_start) return count;
  if (head_of(s) > count) {
    s->w1 = uint32_t(count);
    return 0;
  }
  int32_t n = count - head_of(s);
  return n < 0 ? 0 : n;
}

// at counts from 1, with 1 meaning the head, while skip counts from 0; an at offset of 0 or below
// acts like skip. The result is clamped to 0..count. With head 2 and count 6: at 3 gives 4, skip 3
// gives 5, at 10 is clamped to 6, and skip -5 is clamped to 0.
int32_t resolve_offset(bool at) {
  Cell* s = frame_cell(0);
  Cell* offset = frame_cell(1);
  if (cell::type(offset) != T_INTEGER) error::raise(err::script::invalid_arg, offset);
  int64_t n = cell::get_int(offset);
  int64_t h = head_of(s);
  int64_t r = (at && n >= 1) ? h + n - 1 : h + n;
  int64_t count = unit_count(s);
  if (r < 0) r = 0;
  if (r > count) r = count;
  return int32_t(r);
}

// ---- Element access ----

void read_element(const Cell* s, int32_t index, Cell* out) {
  // index is an absolute unit index, not relative to the head, and is not checked. Blocks and maps
  // copy the cell, text gives a char! read at the string's unit width, and binary gives the byte
  // as an integer. Any other type raises internal/not-done.
  uint32_t t = cell::type(s);
  if (block::any_block_q(t) || t == T_MAP) {
    *out = memory::head_cells(buf(s))[index];
    return;
  }
  if (string::any_string_q(t)) {
    uint32_t u = unit_of(s);
    *out = Cell{T_CHAR, 0, uint32_t(string::read_codepoint(at_unit(s, index), u)), 0};
    return;
  }
  if (t == T_BINARY) {
    cell::set_integer(out, at_unit(s, index)[0]);
    return;
  }
  // The cell is copied and rooted before the element is pushed. The pushed cell is copied out and
  // then dropped, so the stack stays balanced.
  if (t == T_VECTOR) {
    Cell v = *s;
    gc::Root keep(&v);
    Cell* pushed = vector::push_element(at_unit(&v, index), unit_of(&v), v.w3);
    *out = *pushed;
    stack::drop_cells(1);
    return;
  }
  error::raise(err::internal::not_done);
}

// Runs before any notice or write. Text needs a char!, and a vector needs exactly the element type
// kept in its w3. Blocks take any value.
void check_element(const Cell* s, const Cell* value) {
  uint32_t t = cell::type(s);
  if (block::any_block_q(t) || t == T_BINARY) return;  // binary/poke-byte raises its own
  if (string::any_string_q(t)) {
    if (cell::type(value) != T_CHAR) error::raise(err::script::invalid_arg, value);
    return;
  }
  if (t == T_VECTOR) {
    if (cell::type(value) != s->w3) error::raise(err::script::invalid_arg, value);
    return;
  }
  error::raise(err::internal::not_done);
}

void write_element(Cell* s, int32_t index, const Cell* value) {
  uint32_t t = cell::type(s);
  if (block::any_block_q(t)) {
    Cell* c = memory::head_cells(buf(s)) + index;
    // The old value leaves the index first, or its bucket would keep naming this cell.
    if (hash_q(s)) hash::table_delete_value(s->w3, c);
    *c = *value;
    memory::touch(buf(s));
    if (hash_q(s)) hash::table_add(s->w3, c);
    return;
  }
  if (string::any_string_q(t)) {
    string::store_codepoint(s, at_unit(s, index), cell::get_int(value));
    return;
  }
  if (t == T_BINARY) {
    binary::poke_byte(at_unit(s, index), value);
    return;
  }
  if (t == T_VECTOR) {
    vector::store_element(at_unit(s, index), value, unit_of(s));
    return;
  }
  error::raise(err::internal::not_done);
}

// ---- Frame-only actions ----

Cell* head() {
  // head and tail move the head of the frame's series argument and answer that same cell.
  Cell* s = frame_cell(0);
  s->w1 = 0;
  return s;
}
Cell* tail() {
  Cell* s = frame_cell(0);
  s->w1 = uint32_t(unit_count(s));
  return s;
}
// tail? uses head_past_end, so a head beyond the tail also counts as the tail.
Cell* head_q() { return set_logic(frame_cell(0), head_of(frame_cell(0)) == 0); }
Cell* tail_q() { return set_logic(frame_cell(0), head_past_end(frame_cell(0))); }
// Answers the head as a 1-based index: head 0 gives 1.
Cell* index_q() {
  Cell* s = frame_cell(0);
  cell::set_integer(s, head_of(s) + 1);
  return s;
}

// next stops at the tail (head == count) and back stops at 0. Neither one raises.
Cell* next() {
  Cell* s = frame_cell(0);
  if (head_of(s) < unit_count(s)) s->w1 = uint32_t(head_of(s) + 1);
  return s;
}

Cell* back() {
  Cell* s = frame_cell(0);
  if (head_of(s) > 0) s->w1 = uint32_t(head_of(s) - 1);
  return s;
}

Cell* at() {
  Cell* s = frame_cell(0);
  s->w1 = uint32_t(resolve_offset(true));
  return s;
}
Cell* skip() {
  Cell* s = frame_cell(0);
  s->w1 = uint32_t(resolve_offset(false));
  return s;
}

// ---- Direct forms ----

int32_t length_q(Cell* s) { return count_to_tail(s, false); }

namespace {
// Position of pick/poke's element, or -1 when there is none.
int32_t pick_position(const Cell* s, int32_t index) {
  // Index 1 is the head and -1 is the unit just before it; 0 has no element. With head 3: index 2
  // gives 4, index -1 gives 2. Any result outside 0..count-1 gives -1. The sum is done in 64 bits.
  if (index == 0) return -1;
  int64_t p = int64_t(head_of(s)) + (index > 0 ? int64_t(index) - 1 : int64_t(index));
  if (p < 0 || p >= unit_count(s)) return -1;
  return int32_t(p);
}
}  // namespace

Cell* pick(Cell* s, int32_t index, Cell*) {
  int32_t p = pick_position(s, index);
  if (p < 0) {
    cell::set_none(s);
    return s;
  }
  // An index out of range answers none instead of raising. The element replaces the series cell.
  Cell out;
  read_element(s, p, &out);
  *s = out;
  return s;
}

namespace {
// The order is: find the position, which raises script/out-of-range naming index_cell or a new
// integer; check the value; send the "poke" notice; find the position again if a handler ran;
// write; then send "poked" with the original position. The answer is the value, not the series.
Cell* poke_at(Cell* s, int32_t index, Cell* value, Cell* index_cell, bool notices) {
  auto position = [&] {
    int32_t p = pick_position(s, index);
    if (p < 0) {
      Cell i;
      cell::set_integer(&i, index);
      error::raise(err::script::out_of_range, index_cell ? index_cell : &i);
    }
    return p;
  };
  int32_t p = position();
  check_element(s, value);
  int32_t noticed = p;
  // The position must still be there in the series the handler left.
  if (notices && notify(s, "poke", value, p, 1)) p = position();
  write_element(s, p, value);
  if (notices) notify(s, "poked", value, noticed, 1);
  return value;
}
}  // namespace

Cell* poke(Cell* s, int32_t index, Cell* value, Cell* index_cell) {
  return poke_at(s, index, value, index_cell, true);
}

// Does the same as poke but sends neither notice.
Cell* poke_unnoticed(Cell* s, int32_t index, Cell* value, Cell* index_cell) {
  return poke_at(s, index, value, index_cell, false);
}

namespace {

// The seed a series gives: the hash of what it holds from its head, never of how or where it
// is stored, so equal values seed the same sequence in every run and collector mode.
uint32_t seed_hash(Cell* value) {
  if (unit_of(value) == sizeof(Cell)) {
    // Cells hold node handles and bindings that move with the collector: hash the values'
    // molded text instead.
    Cell* text = actions::mold(value, true, true, true, nullptr);
    // The molded text goes through binary::value_to_bytes into bytes, which are then hashed.
    std::string bytes;
    binary::value_to_bytes(&bytes, text, -1, false, binary::MODE_WRITE);
    stack::drop_cells(1);
    return hash::murmur3_x86_32(bytes.data(), bytes.size());
  }
  // From the head's first byte: the head index counts units, so it is scaled by the unit.
  SeriesBuffer* b = buf(value);
  uint32_t u = memory::unit(b);
  // The head's byte offset is clamped to 0..used, so a head past the tail hashes no bytes.
  int64_t from = int64_t(head_of(value)) * u;
  int64_t used = memory::used_bytes(b);
  if (from > used) from = used;
  if (from < 0) from = 0;
  const uint8_t* p = memory::head(b) + from;
  size_t n = size_t(used - from);
  if (u == 1 || !string::any_string_q(cell::type(value)))
    return hash::murmur3_x86_32(p, n);
  // A string widened once keeps its wide units: hash its characters at the narrowest width
  // that holds them, as the same text made afresh is stored.
  size_t count = n / u;
  // top is the highest code in the text. For example, a 2-byte string holding codes 0x61 and 0x62
  // narrows to width 1 and hashes 2 bytes, the same as the text built narrow.
  uint32_t top = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = 0;
    std::memcpy(&c, p + i * u, u);
    top = std::max(top, c);
  }
  uint32_t narrow = top < 0x100 ? 1 : top < 0x10000 ? 2 : 4;
  if (narrow >= u) return hash::murmur3_x86_32(p, n);
  std::string units(count * narrow, '\0');
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = 0;
    std::memcpy(&c, p + i * u, u);
    std::memcpy(&units[i * narrow], &c, narrow);
  }
  return hash::murmur3_x86_32(units.data(), units.size());
}

}  // namespace

// With /seed the series is hashed, the generator is seeded, and the answer is unset. With /only
// one element is picked from the head on, or none when the series is empty. Otherwise the units
// from the head are shuffled in place.
Cell* random(Cell* value, bool seed, bool secure, bool only) {
  if (seed) {
    random::seed(int32_t(seed_hash(value)));
    cell::set_unset(value);
    return value;
  }
  int32_t n = count_to_tail(value, false);
  if (only) {
    if (n == 0) {
      cell::set_none(value);
      return value;
    }
    // m is in 1..n and counts from the head. With head 2 and m 1, the element at unit 2 is read.
    int32_t m = random::pick_1_to_n(secure, n);
    Cell out;
    read_element(value, head_of(value) + m - 1, &out);
    *value = out;
    return value;
  }
  int32_t h = head_of(value);
  int32_t noticed = n;
  if (notify(value, "random", nullptr, h, n)) n = count_to_tail(value, false);
  uint32_t u = unit_of(value);
  Scratch tmp(u);
  // Each step swaps position i with a pick among the n-i units still left; m = 1 keeps the unit
  // where it is. noticed keeps the count from before the notice for the "randomized" notice.
  for (int32_t i = 0; i < n; ++i) {
    int32_t m = random::pick_1_to_n(secure, n - i);
    if (m == 1) continue;
    uint8_t* a = at_unit(value, h + i);
    uint8_t* b = at_unit(value, h + i + m - 1);
    std::memcpy(tmp.p, a, u);
    std::memcpy(a, b, u);
    std::memcpy(b, tmp.p, u);
  }
  // Swapped cells change position, so a hash! rebuilds its table.
  if (n > 1) hash_rebuild(value);
  notify(value, "randomized", nullptr, h, noticed);
  return value;
}

Cell* reflect(Cell* value, int32_t field) {
  // owned is the only field this reflects. It answers the owner cell, or none for a series that
  // has none.
  if (!owned_field_q(field)) error::raise(err::internal::not_done);
  Cell* owner = owner::find(value);
  if (owner) *value = *owner;
  else cell::set_none(value);
  return value;
}

Cell* clear(Cell* s) {
  int32_t n = count_to_tail(s, false);
  if (n > 0) {
    int32_t h = head_of(s);
    int32_t cut = n;
    if (notify(s, "clear", nullptr, h, n)) cut = count_to_tail(s, false);
    if (cut > 0) {
      if (hash_q(s)) hash::table_delete_range(s->w3, h, cut);
      SeriesBuffer* b = buf(s);
      // tail is a byte offset, so cutting at head h sets it to head + h × unit. A hash! first
      // loses the entries of the cut cells.
      b->tail = b->head + uint32_t(h) * memory::unit(b);
    }
    notify(s, "cleared", nullptr, h, n);
  }
  return s;
}

Cell* copy(Cell* value, Cell* result, Cell* part, bool, Cell*) {
  Cell src = *value;
  gc::Root keep(&src);
  // The source is copied and rooted for the whole copy.
  int32_t units = unit_count(&src);
  int64_t head = head_of(&src);
  int64_t start = head;
  int64_t count = head > units ? 0 : units - head;
  if (part) {
    uint32_t pt = cell::type(part);
    if (pt == T_INTEGER) {
      count = cell::get_int(part);
    } else if (pt == T_PAIR) {
      // A pair gives 1-based positions from the head, or head-relative ones when x is negative.
      // The count is y - x, or 0 when y < x. For example, head 2 with /part 2x5 gives start 3 and
      // count 3.
      int64_t x = int32_t(part->w2), y = int32_t(part->w3);  // pair! x and y
      start = x < 0 ? head + x : head + x - 1;
      if (start < 0) start = 0;
      count = y < x ? 0 : y - x;
    } else if (same_type_buffer_q(&src, part)) {
      count = int64_t(head_of(part)) - head;
    } else {
      bad_refine(REF_PART, part);
    }
  }
  // A negative count copies that many units before the head. With head 5 and count -3 the copy is
  // units 2..4. When the start would go below 0 it becomes 0 and the count becomes head.
  if (count < 0) {
    count = -count;
    start = head - count;
    if (start < 0) {
      start = 0;
      count = head < 0 ? 0 : head;
    }
  }
  if (start > units) {
    start = units;
    count = 0;
  }
  // A start past the end copies nothing, and the count is cut to the units that exist.
  if (start + count > units) count = units - start;
  copy_range(&src, uint32_t(start), uint32_t(count), result);
  return result;
}

void copy_range(const Cell* s, uint32_t start, uint32_t count, Cell* out) {
  uint32_t u = unit_of(s);
  // At least one unit is allocated even for an empty copy. The new cell's head is 0, and w3
  // carries only a vector's element type.
  Node node = memory::series_new(count > 0 ? count : 1, u, 0);
  SeriesBuffer* from = buf(s);
  SeriesBuffer* to = memory::node_buffer(node);
  // The flag mixing in this line follows the rule given above MEMORY_FLAGS.
  to->flags = (from->flags & ~(sflag::OWNED | MEMORY_FLAGS)) | (to->flags & MEMORY_FLAGS);
  std::memcpy(memory::head(to), memory::head(from) + size_t(start) * u, size_t(count) * u);
  to->tail = to->head + count * u;
  uint32_t t = cell::type(s);
  *out = Cell{t | (s->header & hdr::NEW_LINE), 0, node, t == T_VECTOR ? s->w3 : 0};
}

namespace {

// remove, reverse and take: once the before notice is sent (noticed), a handler that ran may
// have changed the series, so the action starts over on the series as the handler left it.
Cell* remove_units(Cell* s, Cell* part, Cell* key, bool noticed) {
  // With a key, find looks for it. The removal starts at the match and takes two units: the match
  // and the unit after it. No match answers none.
  int32_t start = head_of(s);
  int32_t count = 1;
  if (key) {
    Cell found = *s;
    Cell k = *key;
    gc::Root keep_found(&found), keep_key(&k);
    Cell* r = actions::direct<datatype::action::FIND>(&found, &k, nullptr, false, true, false, false, nullptr,
                                   nullptr, false, false, false, false);
    if (!r || cell::type(r) == T_NONE) {
      cell::set_none(s);
      return s;
    }
    start = head_of(r);
    count = 2;
  } else if (part) {
    count = part_count(s, part);
  }
  // Nothing happens for a count below 1 or a start outside the series. A count that runs past the
  // tail is cut: with 6 units, start 4 and /part 5, the count is 2.
  if (count < 1) return s;
  int32_t units = unit_count(s);
  if (start < 0 || start >= units) return s;
  if (count > units - start) count = units - start;
  // When a handler ran, the whole removal starts over with noticed set, so the "remove" notice is
  // sent only once.
  if (!noticed && notify(s, "remove", nullptr, start, count)) return remove_units(s, part, key, true);
  // The hash table is updated first, while the cells still stand at their old positions.
  hash_before_removal(s, start, count, units);
  SeriesBuffer* b = buf(s);
  uint32_t u = memory::unit(b);
  uint8_t* at = memory::head(b) + size_t(start) * u;
  if (start + count < units)
    std::memmove(at, at + size_t(count) * u, size_t(units - start - count) * u);
  b->tail -= uint32_t(count) * u;
  notify(s, "removed", nullptr, start, count);
  return s;
}

Cell* reverse_units(Cell* s, Cell* part, Cell* skip, bool noticed) {
  int32_t available = count_to_tail(s, false);
  if (available == 0) return s;
  int32_t count = available;
  if (part) {
    count = part_count(s, part);
    if (count < 1) return s;
    if (count > available) count = available;
  }
  // /skip reverses whole records of size units. A non-integer skip raises invalid-refine-arg, a
  // size below 1 raises out-of-range, and a size that is larger than the count or does not divide
  // it raises invalid-refine-arg. One record covering the whole count stays as it is.
  int32_t size = 1;
  if (skip) {
    if (cell::type(skip) != T_INTEGER) bad_refine(REF_SKIP, skip);
    size = cell::get_int(skip);
    if (size < 1) error::raise(err::script::out_of_range, skip);
    if (size > count || count % size != 0) bad_refine(REF_SKIP, skip);
    if (size == count) return s;
  }
  int32_t h = head_of(s);
  if (!noticed && notify(s, "reverse", nullptr, h, count)) return reverse_units(s, part, skip, true);
  uint32_t u = unit_of(s);
  size_t record = size_t(size) * u;
  Scratch tmp(record);
  int32_t records = count / size;
  // Records are swapped from both ends inward. With count 6 and size 2 there are 3 records, and
  // records 0 and 2 trade places.
  for (int32_t i = 0, j = records - 1; i < j; ++i, --j) {
    uint8_t* a = at_unit(s, h + i * size);
    uint8_t* b = at_unit(s, h + j * size);
    std::memcpy(tmp.p, a, record);
    std::memcpy(a, b, record);
    std::memcpy(b, tmp.p, record);
  }
  if (records > 1) hash_rebuild(s);
  notify(s, "reversed", nullptr, h, count);
  return s;
}

Cell* take_from(Cell* s, Cell* part, bool last, bool noticed) {
  int32_t available = count_to_tail(s, false);
  if (available == 0) {
    cell::set_none(s);
    return s;
  }
  int32_t h = head_of(s);
  int32_t units = unit_count(s);
  int32_t start = h, count = 1;
  // A position part gives the units from the head up to it, or with /last the units from it to the
  // tail. A position before the head gives 0.
  if (part) {
    int64_t n;
    if (cell::type(part) == T_INTEGER) {
      n = cell::get_int(part);
    } else if (same_type_buffer_q(s, part)) {
      int32_t ph = head_of(part) > units ? units : head_of(part);
      n = ph < h ? 0 : last ? units - ph : ph - h;
    } else {
      bad_refine(REF_PART, part);
    }
    // With /last, a count n >= 0 takes the final n units, and without it the n units from the
    // head. A negative count takes units before the head: with head 4 and -2 those are units 2..3.
    // A negative count with /last, or with the head at 0, takes none.
    if (n >= 0) {
      count = int32_t(n > available ? available : n);
      start = last ? units - count : h;
    } else if (last || h == 0) {
      count = 0;
    } else {
      count = int32_t(-n > h ? h : -n);
      start = h - count;
    }
  } else if (last) {
    // Without /part, /last takes the final unit, whatever the head.
    start = units - 1;
  }

  Cell src = *s;
  gc::Root keep(&src);
  uint32_t t = cell::type(&src);
  uint32_t u = unit_of(&src);
  // The owner hears of the take before anything is copied: its handler may run Kel code
  // that takes from this or any other series (and so reuses the scratch buffer).
  if (count > 0 && !noticed && notify(&src, "take", nullptr, start, count))
    return take_from(s, part, last, true);
  Cell result{t, 0, 0, t == T_VECTOR ? src.w3 : 0};
  gc::Root keep_result(&result);
  // /part gets a new buffer of its own. A single take uses the shared scratch buffer, which take
  // reads from at once.
  if (part) {
    Node fresh = memory::series_new(uint32_t(count > 0 ? count : 1), u, 0);
    result.w2 = fresh;
    SeriesBuffer* from = buf(&src);
    SeriesBuffer* to = memory::node_buffer(result.w2);
    to->flags = (from->flags & ~(sflag::OWNED | MEMORY_FLAGS)) | (to->flags & MEMORY_FLAGS);
  } else {
    result.w2 = take_scratch(u);
  }
  if (count > 0) {
    SeriesBuffer* from = buf(&src);
    SeriesBuffer* to = memory::node_buffer(result.w2);
    std::memcpy(memory::head(to), memory::head(from) + size_t(start) * u, size_t(count) * u);
    to->tail = to->head + uint32_t(count) * u;
    // Only after the units are copied out are the hash entries updated and the units closed up in
    // the source. The source buffer is looked up again first.
    hash_before_removal(&src, start, count, units);
    from = buf(&src);
    uint8_t* at = memory::head(from) + size_t(start) * u;
    if (start + count < units)
      std::memmove(at, at + size_t(count) * u, size_t(units - start - count) * u);
    from->tail -= uint32_t(count) * u;
    // A taken hash! builds a new table over its copied cells.
    if (t == T_HASH && part) result.w3 = hash::table_create(count, &result, hash::KIND_HASH, 0);
    if (part) {
      notify(&src, "taken", nullptr, start, count);
    } else {
      // The handler of the second notice may take too: the unit is held aside (rooted
      // when it is a cell) and put back on the scratch buffer afterwards.
      bool cell_unit = u == sizeof(Cell);
      Cell held{T_NONE, 0, 0, 0};
      uint8_t raw[sizeof(Cell)] = {};
      gc::Root keep_held(&held);
      std::memcpy(cell_unit ? static_cast<void*>(&held) : raw,
                  memory::head(memory::node_buffer(result.w2)), u);
      notify(&src, "taken", nullptr, start, count);
      // The scratch is looked up again and emptied before the held unit is written back. A
      // handler's own take may have used it or made it again.
      result.w2 = take_scratch(u);
      SeriesBuffer* back = memory::node_buffer(result.w2);
      std::memcpy(memory::head(back), cell_unit ? static_cast<const void*>(&held) : raw, u);
      back->tail = back->head + u;
    }
  } else if (t == T_HASH && part) {
    result.w3 = hash::table_create(0, &result, hash::KIND_HASH, 0);
  }
  *s = result;
  return s;
}

}  // namespace

Cell* remove(Cell* s, Cell* part, Cell* key) { return remove_units(s, part, key, false); }
Cell* reverse(Cell* s, Cell* part, Cell* skip) { return reverse_units(s, part, skip, false); }
Cell* take_units(Cell* s, Cell* part, bool last) { return take_from(s, part, last, false); }

Cell* take(Cell* s, Cell* part, bool, bool last) {
  take_units(s, part, last);
  // With /part, or when nothing was taken, the answer is the series or none. A single take answers
  // the element itself, read from unit 0 of the scratch.
  if (part || cell::type(s) == T_NONE) return s;
  Cell element;
  read_element(s, 0, &element);
  *s = element;
  return s;
}

namespace {

// What a series' units hold, for a move between two buffers: units of the same width are
// copied as they are, so both sides must read them as the same kind of element. Text,
// bytes and char vectors hold codes; a number vector holds numbers of its element type.
uint32_t moved_kind(const Cell* s) {
  // vector! compares by the element type kept in w3; text and binary both count as char! codes.
  uint32_t t = cell::type(s);
  if (t == T_VECTOR) return s->w3;
  if (string::any_string_q(t) || t == T_BINARY) return T_CHAR;
  return t;
}

// Once the "move" notice is sent (noticed), a handler that ran may have changed either
// series, so everything is measured again.
Cell* move_units(Cell* origin, Cell* target, Cell* part, bool noticed) {
  uint32_t to = cell::type(target), fo = cell::type(origin);
  bool target_series = block::any_block_q(to) || string::any_string_q(to) || to == T_BINARY ||
                       to == T_VECTOR || to == T_IMAGE;
  // A target that is not a series raises script/expect-arg, naming the current function, the
  // target's datatype and the function's second argument.
  if (!target_series) {
    Cell word = stack::current_function_word();
    Cell type{T_DATATYPE, to, 0, 0};
    Cell arg = error::nth_argument_word(1);
    error::raise(err::script::expect_arg, &word, &type, &arg);
  }
  // An image keeps its pixels in an image record, not in a series buffer: its cell holds no
  // node to read or to compare with the origin's.
  if (to == T_IMAGE || fo == T_IMAGE) {
    Cell ft{T_DATATYPE, fo, 0, 0}, tt{T_DATATYPE, to, 0, 0};
    error::raise(err::script::move_bad, &ft, &tt);
  }
  // Moves nothing when the origin is empty or the /part count is below 1. The count is cut to the
  // units that are there, and /part accepts only an integer.
  int32_t available = count_to_tail(origin, false);
  if (available == 0) return target;
  int32_t n = 1;
  if (part) {
    if (cell::type(part) != T_INTEGER) bad_refine(REF_PART, part);
    n = cell::get_int(part);
    if (n < 1) return target;
    if (n > available) n = available;
  }
  int32_t o = head_of(origin);

  // Between two buffers, blocks move only to blocks. Units must be the same width unless both
  // sides are text, and a vector needs the same element kind on both sides. Any mismatch raises
  // script/move-bad.
  if (origin->w2 != target->w2) {
    bool blocks_o = block::any_block_q(fo), blocks_t = block::any_block_q(to);
    bool text_o = string::any_string_q(fo), text_t = string::any_string_q(to);
    Cell ft{T_DATATYPE, fo, 0, 0}, tt{T_DATATYPE, to, 0, 0};
    if ((blocks_o && !blocks_t) || (blocks_t && !blocks_o)) error::raise(err::script::move_bad, &ft, &tt);
    uint32_t uo = unit_of(origin), ut = unit_of(target);
    if (uo != ut && !(text_o && text_t)) error::raise(err::script::move_bad, &ft, &tt);
    if ((fo == T_VECTOR || to == T_VECTOR) && moved_kind(origin) != moved_kind(target))
      error::raise(err::script::move_bad, &ft, &tt);
    count_to_tail(target, false);  // a head past the tail inserts at the tail
    int32_t th = head_of(target);
    if (!noticed && notify(origin, "move", nullptr, o, n)) return move_units(origin, target, part, true);
    if (uo != ut) {
      string::move_codepoints(origin, target, th, n * int32_t(uo));
    } else {
      uint32_t u = uo;
      int32_t tunits = unit_count(target);
      SeriesBuffer* tb = buf(target);
      // The target grows to twice the bytes it needs. For example, 40 used bytes plus 2 units of 4
      // needs 48, so it grows to 96. Sizes beyond the limit raise internal/no-memory.
      uint64_t needed = uint64_t(memory::used_bytes(tb)) + uint64_t(n) * u;
      if (uint64_t(tb->head) + needed > uint64_t(tb->capacity)) {
        if (needed * 2 > 0x7FFFFF00ull) error::raise(err::internal::no_memory);
        memory::series_grow_copy_node(target->w2, int32_t(needed * 2));
      }
      // In a hash! target the entries at and after the insertion point shift up by n before the
      // cells open the gap. The moved cells are added to the table after they are written.
      if (hash_q(target) && tunits > th)
        hash::table_shift_indexes(target->w3, n, th, tunits - th, false);
      tb = buf(target);
      uint8_t* at = memory::head(tb) + size_t(th) * u;
      std::memmove(at + size_t(n) * u, at, size_t(tunits - th) * u);
      std::memcpy(at, at_unit(origin, o), size_t(n) * u);
      tb->tail += uint32_t(n) * u;
      int32_t ounits = unit_count(origin);
      hash_before_removal(origin, o, n, ounits);
      SeriesBuffer* ob = buf(origin);
      uint8_t* from = memory::head(ob) + size_t(o) * u;
      std::memmove(from, from + size_t(n) * u, size_t(ounits - o - n) * u);
      ob->tail -= uint32_t(n) * u;
      if (hash_q(target)) {
        for (int32_t i = 0; i < n; ++i) hash::table_add(target->w3, memory::head_cells(buf(target)) + th + i);
      }
    }
    notify(target, "moved", nullptr, th, n);
    return target;
  }

  // One buffer.
  int32_t units = unit_count(origin);
  // In one buffer the target head is clamped to 0..units. Nothing moves when the target head
  // equals the origin, or when it lies past the origin with fewer than n units left from it.
  int32_t tp = head_of(target);
  if (tp > units) tp = units;
  if (tp < 0) tp = 0;
  if (tp == o) return target;
  if (tp > o && tp < units && units - tp < n) return target;
  int32_t dest;
  // Moving forward, the block lands just after the unit that stood at tp, or at the end when tp is
  // the tail. With 10 units, o 2, n 3 and tp 6, dest is 4. Moving back, it lands before the unit
  // at tp.
  if (tp > o) {
    dest = tp == units ? units - n : tp - n + 1;
    if (dest < o) dest = o;
  } else {
    dest = tp;
  }
  if (dest == o) return tp > o ? origin : target;
  if (!noticed && notify(origin, "move", nullptr, o, n)) return move_units(origin, target, part, true);
  uint32_t u = unit_of(origin);
  // The n units are saved, the units between are slid over to close the gap, and the saved units
  // are written at dest. The whole table of a hash! is rebuilt.
  Scratch saved(size_t(n) * u);
  uint8_t* base = at_unit(origin, 0);
  std::memcpy(saved.p, base + size_t(o) * u, size_t(n) * u);
  if (dest > o) {
    std::memmove(base + size_t(o) * u, base + size_t(o + n) * u, size_t(dest - o) * u);
  } else {
    std::memmove(base + size_t(dest + n) * u, base + size_t(dest) * u, size_t(o - dest) * u);
  }
  std::memcpy(base + size_t(dest) * u, saved.p, size_t(n) * u);
  hash_rebuild(origin);
  // The answer is the origin cell when the move went forward and the target cell when it went
  // back.
  Cell* result = tp > o ? origin : target;
  notify(result, "moved", nullptr, dest, n);
  return result;
}

}  // namespace

Cell* move(Cell* origin, Cell* target, Cell* part) { return move_units(origin, target, part, false); }

Cell* modify(Cell* target, Cell* field, Cell* value, bool) {
  // owned is the only field this changes; other fields answer the value untouched. none removes
  // the owner. A block that starts with an object and a word attaches that object and word, and
  // any other value changes nothing.
  if (!owned_field_q(int32_t(field->w2))) return value;
  if (cell::type(value) == T_NONE) {
    owner::disown(target);
  } else if (block::any_block_q(cell::type(value)) && block::count_from_head(value) >= 2) {
    Cell* first = block::head_cell(value);
    if (cell::type(first) == T_OBJECT && cell::type(first + 1) == T_WORD) {
      Cell obj = first[0], word = first[1];
      gc::Root k1(&obj), k2(&word);
      owner::attach_flagged(target, &obj, &word);
    }
  }
  return value;
}

void install_type() {
  // series! has no parent. The slots registered here are the ones its series types inherit.
  datatype::register_type(
      {.id = T_SERIES, .parent = 0, .name = "series!",
       .slots = {.random = random, .reflect = reflect, .at = at, .back = back, .clear = clear,
                 .copy = copy, .head = head, .head_q = head_q, .index_q = index_q,
                 .length_q = length_q, .move = move, .next = next, .pick = pick, .poke = poke,
                 .remove = remove, .reverse = reverse, .skip = skip, .tail = tail,
                 .tail_q = tail_q, .take = take, .modify = modify}});
}

}  // namespace kel::series
