// The hash tables' view of series memory and the collector, over the memory
// manager and collector units.
#include "runtime/hash_mem.h"

#include "runtime/gc.h"
#include "runtime/memory.h"

namespace kel::hash::mem {

Node new_bytes(uint32_t n) { return memory::series_new_bytes(n); }
Node new_cells(uint32_t n) { return memory::series_new_cells(n); }
Node new_units(uint32_t n, uint32_t u) { return memory::series_new_units(n, u); }
// Returns at once when `bytes` already fit past the head; otherwise the new capacity is double the
// old, raised to `bytes` if still short, then rounded up to 16. Example: capacity 64 and bytes 300
// give 128, raised to 300, rounded to 304.
void ensure(Node n, uint32_t bytes) {
  SeriesBuffer* b = memory::node_buffer(n);
  if (b->head + bytes <= uint32_t(b->capacity)) return;
  uint32_t want = uint32_t(b->capacity) * 2;
  if (want < bytes) want = bytes;
  want = (want + 15) & ~15u;
  memory::series_grow_copy_node(n, int32_t(want));
}
Node clone(Node n) { return memory::series_clone_node(n); }

uint32_t relocations() { return gc::state().relocation_count; }
bool collecting() { return gc::collecting_q(); }
bool node_moving() { return gc::state().node_moving; }
void set_node_moving(bool on) { gc::state().node_moving = on; }

bool mark_series(uint32_t* word) { return gc::mark_series(word); }
void mark_cells(Cell* first, Cell* end) { gc::mark_cells(first, end); }
// A null or freed node counts as unmarked, so the buffer flags are read only for a live node.
bool marked(Node n) { return n && !memory::node_free_q(n) && (memory::node_buffer(n)->flags & sflag::MARK); }
bool live_node_q(Node n) { return n && !memory::node_free_q(n); }
// Rewrites the held word in place with whatever the collector maps it to.
void remap(uint32_t* word) { *word = gc::remap(*word); }

}  // namespace kel::hash::mem
