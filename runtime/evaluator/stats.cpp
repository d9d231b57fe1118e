// actions/stats-walk: the memory statistics of the `stats` native, walked with automatic
// collection off so the walk never moves what it counts.
#include "runtime/cell_api.h"
#include "runtime/datatypes/actions.h"
#include "runtime/evaluator/action_entries.h"
#include "runtime/datatypes/blk.h"
#include "runtime/gc.h"
#include "runtime/memory.h"
#include "runtime/rt.h"
#include "runtime/stack.h"

namespace kel::actions {

namespace {

// Values up to 2147483647 become integers, truncated toward zero, and larger ones become floats:
// 3.0 gives integer 3, while 3e9 gives a float.
void put_number(Cell* c, double v) {
  if (v <= 2147483647.0) {
    *c = Cell{T_INTEGER, 0, uint32_t(int32_t(v)), 0};
  } else {
    *c = Cell{T_FLOAT, 0, 0, 0};
    cell::put_double(c, v);
  }
}

// Appends a value to the block in *block (a stack cell), flagged to start a new line.
void append_line(Cell* block, const Cell& value) {
  Cell* dst = runtime::block_append_cell(block);
  *dst = value;
  dst->header |= hdr::NEW_LINE;
}

}  // namespace

// Always returns the bytes in use. At level 2 and above, with an out block, it also appends three
// blocks: one [free used capacity] triple per pool, one [free used total] triple per arena, and
// one size per large block. Two totals follow them: the frames estimate plus the heap, then the
// heap alone.
double stats_walk(Cell* out, int32_t level) {
  gc::GcState& g = gc::state();
  bool automatic = g.automatic;
  // Automatic collection stays off for the whole walk, so the blocks allocated below cannot move
  // or free what is being counted; Restore puts the earlier setting back on every exit, including
  // an unwinding.
  g.automatic = false;
  struct Restore {
    gc::GcState& g;
    bool automatic;
    ~Restore() { g.automatic = automatic; }
  } restore{g, automatic};
  memory::MemoryState& m = memory::state();
  double in_use = 0;
  // A pool's used nodes count 4 bytes each.
  for (memory::NodePool* p = m.pool_head; p; p = p->next) in_use += 4.0 * p->used;
  for (memory::SeriesArena* a = m.arena_head; a; a = a->next) in_use += double(a->bump - a->data);
  for (memory::LargeBlock* l = m.large_head; l; l = l->next) in_use += double(l->size);
  if (level < 2 || !out) return in_use;
  Cell* pools = stack::reserve_cell();
  *pools = Cell{T_NONE, 0, 0, 0};
  blk::init(pools, 4);
  Cell* arenas = stack::reserve_cell();
  *arenas = Cell{T_NONE, 0, 0, 0};
  blk::init(arenas, 4);
  Cell* larges = stack::reserve_cell();
  *larges = Cell{T_NONE, 0, 0, 0};
  blk::init(larges, 4);
  Cell* item = stack::reserve_cell();
  double frames = 0;
  for (memory::NodePool* p = m.pool_head; p; p = p->next) {
    *item = Cell{T_NONE, 0, 0, 0};
    blk::init(item, 3);
    Cell v;
    put_number(&v, double(p->capacity - p->used));
    *runtime::block_append_cell(item) = v;
    put_number(&v, double(p->used));
    *runtime::block_append_cell(item) = v;
    put_number(&v, double(p->capacity));
    *runtime::block_append_cell(item) = v;
    append_line(pools, *item);
    // The estimate is capacity times the pointer size, plus 36: a 100-node pool on a 64-bit build
    // adds 836.
    frames += double(p->capacity) * sizeof(uintptr_t) + 36;
  }
  for (memory::SeriesArena* a = m.arena_head; a; a = a->next) {
    *item = Cell{T_NONE, 0, 0, 0};
    blk::init(item, 3);
    Cell v;
    put_number(&v, double(a->end - a->bump));
    *runtime::block_append_cell(item) = v;
    put_number(&v, double(a->bump - a->data));
    *runtime::block_append_cell(item) = v;
    put_number(&v, double(a->end - a->data));
    *runtime::block_append_cell(item) = v;
    append_line(arenas, *item);
    frames += double(a->size) + 20;
  }
  for (memory::LargeBlock* l = m.large_head; l; l = l->next) {
    Cell v;
    put_number(&v, double(l->size));
    append_line(larges, v);
    frames += double(l->size) + 12;
  }
  append_line(out, *pools);
  append_line(out, *arenas);
  append_line(out, *larges);
  size_t count = 0;
  // Each tracked allocation adds 16 bytes to the heap figure: 1000 bytes spread over 3 allocations
  // gives 1048.
  double heap = double(rt::tracked_bytes(&count)) + 16.0 * double(count);
  Cell v;
  put_number(&v, frames + heap);
  *runtime::block_append_cell(out) = v;
  put_number(&v, heap);
  *runtime::block_append_cell(out) = v;
  stack::drop_cells(4);
  return in_use;
}

}  // namespace kel::actions
