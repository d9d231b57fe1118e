// Memory manager: counted OS blocks, node pools and handles, arenas, large blocks, the
// series constructors, growth and cloning.
#include "runtime/memory.h"


#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/compact.h"
#include "runtime/error.h"
#include "runtime/fault_inject.h"
#include "runtime/gc.h"
#include "runtime/platform.h"
#include "runtime/unwind.h"
#include "runtime/rt.h"

namespace kel::memory {

namespace detail {
MemoryState g_memory;
}

namespace {

MemoryState& g_state = detail::g_memory;
std::vector<void*>* g_heap_series;   // in-heap series blocks, freed by release_all
uint32_t g_pool_cursor;              // next-fit start in the pool table
// Under stress every collection makes a pool and releases the one it emptied: the released
// block waits here for the next pool_new instead of going back to the system, sparing a map,
// a populate and an unmap each time (fresh pages cost most on a virtual machine). Its old
// handles still fault: its table place goes null and the next pool takes another place.
NodePool* g_spare_pool;

// Room kept back for the no-memory error: an arena and a pool's block, mapped ahead and held
// outside the lists and the counted bytes. When the system refuses memory while that error
// is being built, they join the heap: the error, and the code that goes on after it, are
// made there. A collection maps them again once they were taken.
constexpr uint32_t RESERVE_ARENA_SIZE = 1u << 20;
SeriesArena* g_reserve_arena;
void* g_reserve_pool;
bool g_building_no_memory;  // the no-memory error is being built
uint32_t g_reserve_epoch;   // counts the times the reserve's arena was mapped
// The series being made writes its whole capacity at once (unset cells): a block of its own
// then comes with its pages, in one call rather than a fault a page (the global context's
// values at every start).
bool g_written_whole;

constexpr uint32_t FIRST_POOL_TABLE = 64;
constexpr size_t OS_PREFIX = 16;     // keeps the rounded size, data stays 16-aligned

size_t round_up(size_t v, size_t to) { return (v + to - 1) / to * to; }

[[noreturn]] void raise_no_memory() { error::raise(err::internal::no_memory); }

// The size a counted block was mapped with (kept just before it).
size_t counted_size(const void* address) {
  return *reinterpret_cast<const size_t*>(static_cast<const uint8_t*>(address) - OS_PREFIX);
}

void drop_spare_pool() {
  if (!g_spare_pool) return;
  g_state.os_bytes += counted_size(g_spare_pool);
  os_free_counted(g_spare_pool);
  g_spare_pool = nullptr;
}

size_t pool_bytes(uint32_t count) { return offsetof(NodePool, slots) + sizeof(uintptr_t) * count; }

// A counted block without counting it: null when the system refuses it.
void* map_counted(size_t size, OsPages pages) {
  size_t rounded = round_up(size + OS_PREFIX, PAGE_SIZE);
  void* p = nullptr;
  try {
    if (pages == OsPages::HUGE) p = platform::virtual_alloc_huge(rounded);
    else if (pages == OsPages::AT_ONCE) p = platform::virtual_alloc_populated(rounded);
    else p = platform::virtual_alloc(rounded, false);
  } catch (const Unwind& u) {
    if (u.code < unwind_code::MEM_LOW || u.code > unwind_code::MEM_HIGH) throw;
    return nullptr;
  }
  *static_cast<size_t*>(p) = rounded;
  return static_cast<uint8_t*>(p) + OS_PREFIX;
}

// Frees a block map_counted gave (not counted).
void unmap_counted(void* address) {
  g_state.os_bytes += counted_size(address);
  os_free_counted(address);
}

void* counted(void* address) {
  g_state.os_bytes += counted_size(address);
  return address;
}

// Maps what the reserve lacks; a refusal leaves it lacking (nothing is raised).
void arm_reserve() {
  if (!g_reserve_arena) {
    if (void* p = map_counted(sizeof(SeriesArena) + RESERVE_ARENA_SIZE, OsPages::ON_TOUCH)) {
      auto* a = static_cast<SeriesArena*>(p);
      std::memset(a, 0, sizeof(SeriesArena));
      a->size = sizeof(SeriesArena) + RESERVE_ARENA_SIZE;
      a->data = reinterpret_cast<uint8_t*>(a + 1);
      a->bump = a->data;
      a->end = a->data + RESERVE_ARENA_SIZE;
      g_reserve_arena = a;
      g_reserve_epoch++;
    }
  }
  if (!g_reserve_pool) g_reserve_pool = map_counted(pool_bytes(POOL_NODES), OsPages::ON_TOUCH);
}

void drop_reserve() {
  if (g_reserve_arena) unmap_counted(g_reserve_arena);
  if (g_reserve_pool) unmap_counted(g_reserve_pool);
  g_reserve_arena = nullptr;
  g_reserve_pool = nullptr;
}

// Puts an arena into the list, which stays sorted by address.
void link_arena(SeriesArena* a) {
  if (!g_state.arena_head) {
    g_state.arena_head = g_state.arena_current = g_state.arena_tail = a;
  } else if (a < g_state.arena_head) {
    a->next = g_state.arena_head;
    g_state.arena_head->prev = a;
    g_state.arena_head = a;
  } else if (a > g_state.arena_tail) {
    a->prev = g_state.arena_tail;
    g_state.arena_tail->next = a;
    g_state.arena_tail = a;
  } else {
    SeriesArena* above = g_state.arena_head;
    while (above < a) above = above->next;
    a->next = above;
    a->prev = above->prev;
    above->prev->next = a;
    above->prev = a;
  }
}

// The system refused a block: the no-memory error, raised without asking for more when it
// was itself being built.
[[noreturn]] [[gnu::cold]] void refused() {
  if (g_building_no_memory) error::raise_kept_no_memory();
  error::raise_out_of_memory();
}

// An empty state that goes on with the old one's move counters and stamp clock: a fresh
// heap still counts as a move for old addresses, and no stamp is given twice.
void fresh_state() {
  uint64_t moves = g_state.moves;
  uint64_t renames = g_state.renames;
  uint64_t cell_moves = g_state.cell_moves;
  uint32_t stamps = g_state.stamp_clock;
  g_state = MemoryState{};
  g_state.moves = moves + 1;
  g_state.cell_moves = cell_moves + 1;
  g_state.renames = renames + 1;
  g_state.stamp_clock = stamps;
}

// A collection for a request the system refused, unless one ran since `collections` was
// read (or none can run): true when it ran, so the request is worth trying again.
[[gnu::cold]] bool collected_for(uint32_t collections) {
  const gc::GcState& g = gc::state();
  if (g.collection_count != collections || !g.automatic || g.collecting) return false;
  gc::collect();
  return true;
}


}  // namespace


void init() {
  fresh_state();
  g_state.arena_first_size = ARENA_FIRST_SIZE;
  g_state.arena_next_size = ARENA_FIRST_SIZE;
  g_state.large_threshold = LARGE_THRESHOLD;
  g_state.collect_floor = COLLECT_FLOOR;
  g_state.pool_table_capacity = FIRST_POOL_TABLE;
  g_state.pool_table_count = FIRST_POOL_TABLE;
  g_state.pool_table = static_cast<NodePool**>(rt::alloc_zeroed(FIRST_POOL_TABLE * sizeof(NodePool*)));
  g_pool_cursor = 0;
  if (!g_heap_series) g_heap_series = new std::vector<void*>();
  if (const char* s = std::getenv("KEL_GC_STRESS")) {
    long n = std::strtol(s, nullptr, 10);
    gc::set_stress(n > 0 ? uint32_t(n) : 0);
  }
}

void release_all() {
  while (g_state.pool_head) pool_release(g_state.pool_head);
  drop_spare_pool();
  drop_reserve();
  while (g_state.arena_head) arena_release(g_state.arena_head);
  while (g_state.large_head) large_free(reinterpret_cast<SeriesBuffer*>(g_state.large_head + 1));
  if (g_heap_series) {
    for (void* p : *g_heap_series) rt::free(p);
    g_heap_series->clear();
  }
  if (g_state.pool_table) rt::free(g_state.pool_table);
  gc::compact_shutdown();
  fresh_state();
}

uint32_t heap_series_count() { return g_heap_series ? uint32_t(g_heap_series->size()) : 0; }
void* heap_series_at(uint32_t i) { return (*g_heap_series)[i]; }
uint32_t pool_cursor() { return g_pool_cursor; }

uint32_t stamp_wrapped() {
  // Stamps given before the wrap may come again: every cache keyed on one is dropped.
  g_state.moves++;
  g_state.cell_moves++;
  g_state.renames++;
  g_state.stamp_clock = 1;
  return 1;
}

// ---- Counted OS blocks ----

uint32_t reserve_epoch() { return g_reserve_epoch; }

void out_of_memory() { refused(); }

NoMemoryBuild::NoMemoryBuild() : outer_(g_building_no_memory) { g_building_no_memory = true; }
NoMemoryBuild::~NoMemoryBuild() { g_building_no_memory = outer_; }

void* os_alloc_counted(size_t size, OsPages pages) {
  fault_inject::alloc_check(gc::state().collecting, raise_no_memory);
  void* p = map_counted(size, pages);
  if (!p) refused();
  return counted(p);
}

void os_free_counted(void* address) {
  uint8_t* p = static_cast<uint8_t*>(address) - OS_PREFIX;
  size_t rounded = *reinterpret_cast<size_t*>(p);
  g_state.os_bytes -= rounded;
  try {
    platform::virtual_free(p, rounded);
  } catch (const Unwind& u) {
    if (u.code < unwind_code::MEM_LOW || u.code > unwind_code::MEM_HIGH) throw;
    error::raise(err::internal::wrong_mem);
  }
}

// ---- Nodes ----

void node_fault(Node node) { rt::fatal_error(98, node); }

uintptr_t* node_slot(Node node) {
  NodePool* pool = node_pool(node);
  if (!pool) node_fault(node);
  return &pool->slots[(node - 1) - pool->index * POOL_NODES];
}

bool node_free_q(Node node) {
  NodePool* pool = node_pool(node);
  if (!pool) return true;
  return (pool->slots[(node - 1) - pool->index * POOL_NODES] & 1) != 0;
}

NodePool* pool_new(uint32_t count) {
  NodePool* pool = pool_new_or_null(count);
  if (!pool) refused();
  return pool;
}

NodePool* pool_new_or_null(uint32_t count) {
  if (count > POOL_NODES) count = POOL_NODES;  // handles assume 10,000 slots a pool
  // Next-fit over the table, so a released pool's handles are not reused at once.
  uint32_t cap = g_state.pool_table_capacity;
  uint32_t index = cap;
  for (uint32_t k = 0; k < cap; ++k) {
    uint32_t i = (g_pool_cursor + k) % cap;
    if (!g_state.pool_table[i]) { index = i; break; }
  }
  if (index == cap) {
    uint32_t ncap = cap * 2;
    if (uint64_t(ncap) * POOL_NODES >= 0xFFFFFFFFull) rt::fatal_error(94, 0);
    g_state.pool_table = static_cast<NodePool**>(rt::realloc(g_state.pool_table, ncap * sizeof(NodePool*)));
    std::memset(g_state.pool_table + cap, 0, (ncap - cap) * sizeof(NodePool*));
    g_state.pool_table_capacity = g_state.pool_table_count = ncap;
  }
  g_pool_cursor = index + 1;
  NodePool* pool;
  if (g_spare_pool && g_spare_pool->capacity == count) {
    pool = g_spare_pool;
    g_spare_pool = nullptr;
    g_state.os_bytes += counted_size(pool);
  } else {
    fault_inject::alloc_check(gc::state().collecting, raise_no_memory);
    void* p = map_counted(pool_bytes(count), OsPages::AT_ONCE);
    if (!p) [[unlikely]] {
      // The no-memory error being built, or a collection moving nodes, takes the reserve's.
      if ((!g_building_no_memory && !gc::state().collecting) || !g_reserve_pool || count != POOL_NODES)
        return nullptr;
      p = g_reserve_pool;
      g_reserve_pool = nullptr;
    }
    pool = static_cast<NodePool*>(counted(p));
  }
  std::memset(pool, 0, offsetof(NodePool, slots));
  pool->capacity = count;
  pool->born = gc::state().collection_count;
  pool->index = index;
  Node first = index * POOL_NODES + 1;
  for (uint32_t i = 0; i < count; ++i) {
    Node next = (i + 1 < count) ? first + i + 1 : 0;
    pool->slots[i] = (uintptr_t(next) << 1) | 1;
  }
  pool->free = first;
  g_state.pool_table[index] = pool;
  g_state.pool_count++;
  if (!g_state.pool_tail) {
    g_state.pool_head = g_state.pool_tail = g_state.pool_current = pool;
  } else {
    pool->prev = g_state.pool_tail;
    g_state.pool_tail->next = pool;
    g_state.pool_tail = pool;
  }
  return pool;
}

// Pops a node from one pool's free list; the slot becomes 0.
Node pool_pop(NodePool* pool) {
  Node n = pool->free;
  uintptr_t* slot = &pool->slots[(n - 1) - pool->index * POOL_NODES];
  pool->free = Node(*slot >> 1);
  *slot = 0;
  pool->used++;
  return n;
}

Node node_take() {
  NodePool* pool = g_state.pool_current;
  if (!pool || !pool->free || pool->releasing) {
    pool = nullptr;
    for (NodePool* p = g_state.pool_head; p; p = p->next) {
      if (p->free && !p->releasing) { pool = p; break; }
    }
    if (!pool) pool = pool_new(POOL_NODES);
    g_state.pool_current = pool;
  }
  return pool_pop(pool);
}

void node_give_back(NodePool* pool, Node node) {
  pool->slots[(node - 1) - pool->index * POOL_NODES] = (uintptr_t(pool->free) << 1) | 1;
  pool->free = node;
  pool->used--;
}

void pool_release(NodePool* pool) {
  if (pool->prev) pool->prev->next = pool->next;
  else g_state.pool_head = pool->next;
  if (pool->next) pool->next->prev = pool->prev;
  else g_state.pool_tail = pool->prev;
  if (g_state.pool_current == pool) g_state.pool_current = g_state.pool_tail;
  g_state.pool_table[pool->index] = nullptr;
  g_state.pool_count--;
  if (gc::state().stress_period && !g_spare_pool && pool->capacity == POOL_NODES) {
    g_spare_pool = pool;
    g_state.os_bytes -= counted_size(pool);
    return;
  }
  os_free_counted(pool);
}

void pools_after_collection() {
  bool current_set = false;
  for (NodePool* p = g_state.pool_head; p;) {
    NodePool* next = p->next;
    if (p->used == 0 || p->releasing) {
      pool_release(p);
    } else {
      if (!current_set && p->used < p->capacity) {
        g_state.pool_current = p;
        current_set = true;
      }
      p->history = (p->history << 1) | (p->used == p->used_last ? 1u : 0u);
      p->used_last = p->used;
    }
    p = next;
  }
}

// ---- Arenas and large blocks ----

SeriesArena* arena_new_or_null() {
  uint32_t size = g_state.arena_next_size;
  fault_inject::alloc_check(gc::state().collecting, raise_no_memory);
  void* p = map_counted(sizeof(SeriesArena) + size, OsPages::HUGE);
  if (!p) [[unlikely]] return nullptr;
  if (g_state.arena_next_size < ARENA_SIZE_CAP) {
    g_state.arena_next_size = std::min<uint32_t>(g_state.arena_next_size * 2, ARENA_SIZE_CAP);
  }
  SeriesArena* a = static_cast<SeriesArena*>(counted(p));
  std::memset(a, 0, sizeof(SeriesArena));
  a->size = sizeof(SeriesArena) + size;
  a->data = reinterpret_cast<uint8_t*>(a + 1);
  a->bump = a->data;
  a->end = a->data + size;
  link_arena(a);
  if (!g_reserve_arena || !g_reserve_pool) [[unlikely]] arm_reserve();
  return a;
}

namespace {

// An arena with room for footprint bytes after the system refused a new one: found after a
// collection, made after it, or (while the no-memory error is built) the reserve's.
[[gnu::cold]] SeriesArena* arena_when_refused(uint32_t footprint, uint32_t collections) {
  if (collected_for(collections)) {
    if (SeriesArena* a = arena_find_room(footprint)) return a;
    if (SeriesArena* a = arena_new_or_null()) return a;
  }
  SeriesArena* r = g_reserve_arena;
  if (!g_building_no_memory || !r || !(r->bump + footprint < r->end)) refused();
  g_reserve_arena = nullptr;
  counted(r);
  link_arena(r);
  return r;
}
}  // namespace

void arena_relink(SeriesArena* arena) {
  arena->next = arena->prev = nullptr;
  link_arena(arena);
}

SeriesArena* arena_new() {
  SeriesArena* a = arena_new_or_null();
  if (!a) refused();
  return a;
}

SeriesArena* arena_find_room(uint32_t size) {
  for (SeriesArena* a = g_state.arena_head; a; a = a->next) {
    if (a->bump + size < a->end) return a;
  }
  return nullptr;
}

void arena_release(SeriesArena* arena) {
  if (arena->prev) arena->prev->next = arena->next;
  else g_state.arena_head = arena->next;
  if (arena->next) arena->next->prev = arena->prev;
  else g_state.arena_tail = arena->prev;
  if (g_state.arena_current == arena) g_state.arena_current = g_state.arena_tail;
  os_free_counted(arena);
}

namespace {
SeriesBuffer* link_large(void* p, size_t size) {
  LargeBlock* block = static_cast<LargeBlock*>(p);
  block->next = nullptr;
  block->prev = g_state.large_tail;
  block->size = size;
  block->pad = 0;
  if (g_state.large_tail) g_state.large_tail->next = block;
  else g_state.large_head = block;
  g_state.large_tail = block;
  return reinterpret_cast<SeriesBuffer*>(block + 1);
}

// A large block after the system refused one: asked for again after a collection.
[[gnu::cold]] SeriesBuffer* large_when_refused(size_t size, uint32_t collections) {
  if (collected_for(collections)) {
    if (void* p = map_counted(sizeof(LargeBlock) + size, OsPages::ON_TOUCH)) return link_large(counted(p), size);
  }
  refused();
}
}  // namespace

SeriesBuffer* large_alloc(size_t size) {
  return link_large(os_alloc_counted(sizeof(LargeBlock) + size), size);
}

void large_free(SeriesBuffer* buffer) {
  LargeBlock* block = reinterpret_cast<LargeBlock*>(buffer) - 1;
  if (block->prev) block->prev->next = block->next;
  else g_state.large_head = block->next;
  if (block->next) block->next->prev = block->prev;
  else g_state.large_tail = block->prev;
  os_free_counted(block);
}

void large_sweep() {
  for (LargeBlock* block = g_state.large_head; block;) {
    LargeBlock* next = block->next;
    SeriesBuffer* b = reinterpret_cast<SeriesBuffer*>(block + 1);
    if (b->flags & sflag::MARK) {
      b->flags &= ~sflag::MARK;
    } else {
      gc::release_node_deferred(b->node);
      large_free(b);
    }
    block = next;
  }
}

bool collection_due_q() {
  return g_state.carved_since_collection >= std::max(g_state.live_after_collection, g_state.collect_floor);
}

void note_outside_bytes(uint64_t bytes) {
  g_state.carved_since_collection += bytes;
  if (collection_due_q()) g_state.collect_pending = true;
}

void after_collection(uint64_t outside_live) {
  uint64_t live = outside_live;
  for (SeriesArena* a = g_state.arena_head; a; a = a->next) live += uint64_t(a->bump - a->data);
  for (LargeBlock* b = g_state.large_head; b; b = b->next) live += b->size;
  g_state.live_after_collection = live;
  g_state.carved_since_collection = 0;
  g_state.collect_pending = false;
  if (!g_reserve_arena || !g_reserve_pool) [[unlikely]] arm_reserve();
}

bool in_collected_heap_q(const void* address) {
  const uint8_t* p = static_cast<const uint8_t*>(address);
  for (SeriesArena* a = g_state.arena_head; a; a = a->next) {
    if (p >= a->data && p < a->end) return true;
  }
  for (LargeBlock* b = g_state.large_head; b; b = b->next) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(b + 1);
    if (p >= s && p < s + b->size) return true;
  }
  return false;
}

// ---- Buffers ----

namespace {

uint32_t capacity_for(uint32_t units, uint32_t unit_flags) {
  uint64_t bytes = uint64_t(units) * (unit_flags & sflag::UNIT_MASK);
  bytes = round_up(bytes, 16);
  if (bytes > 0x7FFFFF00ull) error::raise(err::internal::no_memory);
  return uint32_t(bytes);
}

void init_header(SeriesBuffer* b, uint32_t capacity, uint32_t flags, int32_t head_offset) {
  b->capacity = int32_t(capacity);
  b->node = 0;
  b->stamp = next_stamp();
  uint32_t offset;
  if (head_offset == -1) {
    offset = capacity / 2;
    flags |= sflag::MID_HEAD | sflag::MADE;
  } else {
    offset = std::min<uint32_t>(uint32_t(std::max(head_offset, 0)), capacity);
    flags |= sflag::MADE;
  }
  b->flags = flags;
  b->head = b->tail = offset;
}

Node link_node(SeriesBuffer* b) {
  NodePool* pool = g_state.pool_current;
  Node n;
  uintptr_t* slot;
  if (pool && pool->free && !pool->releasing) [[likely]] {
    // node_take's own first case, without the call: pop the current pool's free list.
    n = pool->free;
    slot = &pool->slots[(n - 1) - pool->index * POOL_NODES];
    pool->free = Node(*slot >> 1);
    pool->used++;
  } else {
    n = node_take();
    // node_take popped it from the current pool: its slot is there, without a table look-up.
    pool = g_state.pool_current;
    slot = &pool->slots[(n - 1) - pool->index * POOL_NODES];
  }
  *slot = reinterpret_cast<uintptr_t>(b);
  b->node = n;
  return n;
}

// A large block, or room in an arena other than the current one (found, after a collection,
// or new): kept out of buffer_alloc, whose common case is a bump in the current arena.
[[gnu::noinline]] SeriesBuffer* carve_elsewhere(uint32_t footprint, bool large) {
  if (large) {
    // Taken before a collection can make blocks of its own.
    OsPages pages = g_written_whole ? OsPages::AT_ONCE : OsPages::ON_TOUCH;
    g_written_whole = false;
    uint32_t collections = gc::state().collection_count;
    if (collection_due_q()) gc::collect_if_enabled();
    fault_inject::alloc_check(gc::state().collecting, raise_no_memory);
    void* p = map_counted(sizeof(LargeBlock) + footprint, pages);
    return p ? link_large(counted(p), footprint) : large_when_refused(footprint, collections);
  }
  SeriesArena* a = arena_find_room(footprint);
  if (!a) {
    uint32_t collections = gc::state().collection_count;
    // Collect only once as much was carved as the last collection left alive (at least the
    // floor): each collection marks everything live, so collecting at every full arena made
    // building live data quadratic.
    if (collection_due_q()) {
      gc::collect_if_enabled();
      a = arena_find_room(footprint);
    }
    if (!a || uint32_t(a->end - a->bump) < ARENA_MIN_FREE) {
      if (footprint >= g_state.arena_next_size)
        g_state.arena_next_size = std::max(g_state.arena_next_size, g_state.large_threshold);
      a = arena_new_or_null();
      if (!a) [[unlikely]] a = arena_when_refused(footprint, collections);
    }
  }
  g_state.arena_current = a;
  SeriesBuffer* b = reinterpret_cast<SeriesBuffer*>(a->bump);
  a->bump += footprint;
  return b;
}

}  // namespace

SeriesBuffer* buffer_alloc(uint32_t units, uint32_t unit_flags, int32_t head_offset) {
  uint32_t capacity = capacity_for(units, unit_flags);
  uint32_t footprint = capacity + BUFFER_HEADER;
  fault_inject::alloc_check(gc::state().collecting, raise_no_memory);
  if (gc::state().stress_period) [[unlikely]] gc::allocation_point();
  if (g_state.collect_pending) [[unlikely]] gc::collect_if_enabled();
  g_state.allocations++;
  uint32_t flags = (unit_flags & sflag::UNIT_MASK) | sflag::IN_USE;
  SeriesBuffer* b;
  g_state.carved_since_collection += footprint;
  bool large = footprint >= g_state.large_threshold;
  if (large && g_state.outer_large_threshold) [[unlikely]]  // an ApartScope: cells only
    large = footprint >= g_state.outer_large_threshold || (unit_flags & sflag::UNIT_MASK) == 16;
  SeriesArena* a = g_state.arena_current;
  if (!large && a && a->bump + footprint < a->end) [[likely]] {
    b = reinterpret_cast<SeriesBuffer*>(a->bump);
    a->bump += footprint;
  } else {
    b = carve_elsewhere(footprint, large);
    if (large) flags |= sflag::LARGE;
  }
  init_header(b, capacity, flags, head_offset);
  return b;
}

Node series_new(uint32_t units, uint32_t unit_flags, int32_t head_offset) {
  return link_node(buffer_alloc(units, unit_flags, head_offset));
}

Node series_new_cells(uint32_t n) { return series_new(n, 16, 0); }

Node series_new_unset_cells(uint32_t n) {
  struct Whole {
    Whole() { g_written_whole = true; }
    ~Whole() { g_written_whole = false; }
  };
  Node node;
  {
    Whole whole;
    node = series_new(n, 16, 0);
  }
  SeriesBuffer* b = node_buffer(node);
  for (Cell* c = reinterpret_cast<Cell*>(data(b)); c < end_cells(b); ++c) *c = Cell{T_UNSET, 0, 0, 0};
  return node;
}

Node series_new_bytes(uint32_t n) { return series_new(n == 0 ? 16 : n, 1, 0); }

Node series_new_units(uint32_t n, uint32_t unit) {
  if (n == 0) n = 16 >> (unit >> 1);
  return series_new(n, unit, 0);
}

Node series_new_filled(uint32_t n, uint8_t byte) {
  Node node = series_new_bytes(n);
  SeriesBuffer* b = node_buffer(node);
  std::memset(data(b), byte, uint32_t(b->capacity));
  return node;
}

Node series_new_in_heap(uint32_t units, uint32_t unit_flags, int32_t head_offset) {
  uint32_t capacity = capacity_for(units, unit_flags);
  auto* b = static_cast<SeriesBuffer*>(rt::alloc(BUFFER_HEADER + capacity));
  g_heap_series->push_back(b);
  init_header(b, capacity, (unit_flags & sflag::UNIT_MASK) | sflag::IN_USE | sflag::IN_HEAP, head_offset);
  return link_node(b);
}

void series_set_flags(Node node, uint32_t bits) { node_buffer(node)->flags |= bits; }

namespace {

void drop_heap_block(SeriesBuffer* b) {
  auto& v = *g_heap_series;
  auto it = std::find(v.begin(), v.end(), static_cast<void*>(b));
  if (it != v.end()) v.erase(it);
  rt::free(b);
}

// Gives the node a new buffer of new_size bytes; copies the old data area from its head
// (bounded by the new capacity) when asked.
SeriesBuffer* grow(Node node, int32_t new_size, bool copy) {
  SeriesBuffer* old = node_buffer(node);
  int64_t size = new_size == 0 ? int64_t(old->capacity) * 2 : new_size;
  if (size <= 0 || size > 0x7FFFFF00) error::raise(err::internal::no_memory);
  uint32_t u = std::max<uint32_t>(unit(old), 1);
  gc::Root keep(&node);  // a collection may move the old buffer and the node
  SeriesBuffer* b = buffer_alloc(uint32_t(size / u), u, 0);
  old = node_buffer(node);
  uint32_t keep_flags = old->flags & ~(sflag::LARGE | sflag::IN_HEAP | sflag::MARK | sflag::MID_HEAD);
  b->flags = keep_flags | (b->flags & sflag::LARGE) | sflag::IN_USE;
  b->node = node;
  uint32_t used = std::min<uint32_t>(used_bytes(old), uint32_t(b->capacity));
  b->head = 0;
  b->tail = used;
  if (copy) {
    uint32_t n = std::min<uint32_t>(uint32_t(old->capacity) - old->head, uint32_t(b->capacity));
    std::memcpy(data(b), head(old), n);
  }
  *node_slot(node) = reinterpret_cast<uintptr_t>(b);
  g_state.moves++;
  if (u == 16) g_state.cell_moves++;
  old->node = 0;
  old->flags &= ~sflag::IN_USE;
  if (old->flags & sflag::IN_HEAP) drop_heap_block(old);
  return b;
}

}  // namespace

SeriesBuffer* series_grow(SeriesBuffer* buffer, int32_t new_size) { return grow(buffer->node, new_size, false); }
SeriesBuffer* series_grow_copy(SeriesBuffer* buffer, int32_t new_size) { return grow(buffer->node, new_size, true); }
SeriesBuffer* series_grow_node(Node node, int32_t new_size) { return grow(node, new_size, false); }
SeriesBuffer* series_grow_copy_node(Node node, int32_t new_size) { return grow(node, new_size, true); }

SeriesBuffer* series_grow_filled(SeriesBuffer* buffer, int32_t new_size, uint8_t byte) {
  uint32_t old_capacity = uint32_t(buffer->capacity);
  SeriesBuffer* b = grow(buffer->node, new_size, true);
  if (uint32_t(b->capacity) > old_capacity) {
    std::memset(data(b) + old_capacity, byte, uint32_t(b->capacity) - old_capacity);
  }
  return b;
}

Node series_clone_node(Node node) {
  SeriesBuffer* old = node_buffer(node);
  uint32_t capacity = old->capacity == 0 ? 16 : uint32_t(old->capacity);
  uint32_t u = std::max<uint32_t>(unit(old), 1);
  gc::Root keep(&node);
  SeriesBuffer* b = buffer_alloc(capacity / u, u, 0);
  old = node_buffer(node);
  uint32_t kept = old->flags & ~(sflag::LARGE | sflag::IN_HEAP | sflag::MARK | sflag::OWNED);
  b->flags = kept | (b->flags & sflag::LARGE) | sflag::IN_USE;
  uint32_t used = used_bytes(old);
  std::memcpy(data(b), head(old), used);
  b->head = 0;
  b->tail = used;
  return link_node(b);
}

Node series_clone(SeriesBuffer* buffer) { return series_clone_node(buffer->node); }

void fill_range(void* start, void* end, uint8_t byte) {
  uint8_t* s = static_cast<uint8_t*>(start);
  uint8_t* e = static_cast<uint8_t*>(end);
  if (e > s) std::memset(s, byte, size_t(e - s));
}

}  // namespace kel::memory
