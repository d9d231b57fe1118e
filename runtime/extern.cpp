// External resource table: kinds with release callbacks, entries on a free and an
// in-use list, marked by the collector and swept after marking.
#include "runtime/extern.h"

#include "runtime/rt.h"

namespace kel::extern_ {

namespace {
// Zero-initialized, so entries is null until init(), which add_entry calls on first use.
Table g_table;

// Links entries [from, to) into one free chain, each pointing to the next, with the last at -1.
void thread_free(uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) {
    g_table.entries[i] = Entry{ENTRY_FREE, nullptr, i + 1 < to ? int32_t(i + 1) : -1, 0};
  }
}

void release_resource(const Entry& e) {
  uint32_t kind = e.flags & 0xFF;
  // Kinds are 1-based (register_kind returns the new count). Kind 0 or an unregistered kind
  // releases nothing.
  if (kind < 1 || kind > g_table.kind_count) return;
  ReleaseCallback cb = g_table.kinds[kind - 1].release;
  if (cb) cb(e.resource);
}
}  // namespace

Table& table() { return g_table; }

void init() {
  // Calling shutdown first means a second init drops the old table without releasing its
  // resources.
  shutdown();
  g_table.kinds = static_cast<Kind*>(rt::alloc_zeroed(MAX_KINDS * sizeof(Kind)));
  g_table.entries = static_cast<Entry*>(rt::alloc(FIRST_ENTRIES * sizeof(Entry)));
  g_table.capacity = FIRST_ENTRIES;
  thread_free(0, FIRST_ENTRIES);
  g_table.free_head = 0;
  g_table.used_head = -1;
}

void shutdown() {
  if (g_table.kinds) rt::free(g_table.kinds);
  if (g_table.entries) rt::free(g_table.entries);
  g_table = Table{};
  g_table.free_head = -1;
  g_table.used_head = -1;
}

uint32_t register_kind(const char* name, ReleaseCallback release) {
  if (g_table.kind_count >= MAX_KINDS) rt::fatal_error(94, 0);
  g_table.kinds[g_table.kind_count] = Kind{name, release};
  return ++g_table.kind_count;
}

int32_t add_entry(void* resource, uint32_t flags, size_t bytes) {
  if (!g_table.entries) init();
  int32_t head = g_table.free_head;
  // The free list is never allowed to empty. When the head is its last entry, capacity doubles and
  // the head is linked to the first new entry. Example: capacity 1000 with head 999 at -1 becomes
  // 2000 with 999 linking to 1000.
  if (g_table.entries[head].link == -1) {
    uint32_t old = g_table.capacity;
    g_table.entries = static_cast<Entry*>(rt::realloc(g_table.entries, 2 * old * sizeof(Entry)));
    g_table.capacity = 2 * old;
    thread_free(old, 2 * old);
    g_table.entries[head].link = int32_t(old);
  }
  Entry& e = g_table.entries[head];
  g_table.free_head = e.link;
  // The caller's FREE and MARK bits are cleared. The entry goes to the front of the in-use list.
  e = Entry{flags & ~(ENTRY_FREE | ENTRY_MARK), resource, g_table.used_head, bytes};
  g_table.used_head = head;
  g_table.live_bytes += bytes;
  return head;
}

// Returns 1 only for the first mark since the last sweep. Out-of-range and free entries return 0.
// A non-null resource replaces the stored one.
uint32_t set_mark(int32_t index, void* resource) {
  if (index < 0 || uint32_t(index) >= g_table.capacity) return 0;
  Entry& e = g_table.entries[index];
  if (e.flags == ENTRY_FREE) return 0;
  uint32_t was = e.flags & ENTRY_MARK;
  e.flags |= ENTRY_MARK;
  if (resource) e.resource = resource;
  return was ? 0 : 1;
}

void release_entry(int32_t index, bool release) {
  if (index < 0 || uint32_t(index) >= g_table.capacity) return;
  Entry& e = g_table.entries[index];
  if (e.flags == ENTRY_FREE) return;  // released twice: nothing more to do
  if (release) release_resource(e);
  g_table.live_bytes -= e.bytes;
  int32_t prev = -1;
  // The in-use list is singly linked, so finding the predecessor is a linear walk.
  for (int32_t i = g_table.used_head; i != -1; prev = i, i = g_table.entries[i].link) {
    if (i == index) {
      if (prev < 0) g_table.used_head = e.link;
      else g_table.entries[prev].link = e.link;
      break;
    }
  }
  e = Entry{ENTRY_FREE, nullptr, g_table.free_head, 0};
  g_table.free_head = index;
}

// Releases and frees every unmarked in-use entry, and clears the mark on the rest so the next
// collection starts unmarked. next is read before the entry is overwritten with its free-list
// link.
void sweep() {
  if (!g_table.entries) return;
  int32_t prev = -1;
  int32_t i = g_table.used_head;
  while (i != -1) {
    Entry& e = g_table.entries[i];
    int32_t next = e.link;
    if (e.flags & ENTRY_MARK) {
      e.flags &= ~ENTRY_MARK;
      prev = i;
    } else {
      release_resource(e);
      g_table.live_bytes -= e.bytes;
      if (prev < 0) g_table.used_head = next;
      else g_table.entries[prev].link = next;
      e = Entry{ENTRY_FREE, nullptr, g_table.free_head, 0};
      g_table.free_head = i;
    }
    i = next;
  }
}

}  // namespace kel::extern_
