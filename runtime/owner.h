// Ownership tracking: the owner table of series, bitsets and objects reachable from objects
// with an on-deep-change* handler, and the deep-change notice modifying actions send.
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/memory.h"

namespace kel::owner {

// The table (a collector root), 0 before start-up makes it.
extern Node table;

// An image has no buffer node: its record id, with this bit (which no node handle reaches),
// is its key in the table.
constexpr uint32_t IMAGE_KEY = 0x80000000u;

// Start-up: a table of 3-cell records (owned value, owner object, field word).
void init();
// Marks and records the value and, for block-like series and objects, what they contain.
void own(const Cell* value, const Cell* owner, const Cell* word);
// own, then the owner mark on the owner object's context.
void attach_flagged(const Cell* value, const Cell* owner, const Cell* word);
// Clears the marks and removes the records made for the value and what it contains.
void disown(const Cell* value);
// The owner cell of the value's record (the field word cell follows it), or null. The
// address is valid until the next allocation.
Cell* find(const Cell* value);
namespace detail {
int32_t notify_owner(const Cell* value, const char* action, const Cell* new_value,
                     int32_t index, int32_t part);
static_assert(T_GET_PATH < 64 && T_HASH < 64 && T_BINARY < 64 && T_REF < 64 &&
              T_VECTOR < 64 && T_BITSET < 64 && T_EMAIL < 64 && T_TAG < 64);
constexpr uint64_t BLOCK_LIKE = (1ull << T_BLOCK) | (1ull << T_PAREN) | (1ull << T_HASH) |
                                ((1ull << (T_GET_PATH + 1)) - (1ull << T_PATH));
constexpr uint64_t OWNABLE_SERIES =
    BLOCK_LIKE | (1ull << T_STRING) | (1ull << T_FILE) | (1ull << T_URL) | (1ull << T_TAG) |
    (1ull << T_EMAIL) | (1ull << T_REF) | (1ull << T_BINARY) | (1ull << T_VECTOR) |
    (1ull << T_BITSET);
}  // namespace detail

// The last notice received (for tests of the modifying actions).
struct Notice {
  uint32_t calls;
  Cell value;
  const char* action;
  int32_t index;
  int32_t part;
};
namespace detail {
extern Notice g_notice;
}
inline Notice& last_notice() { return detail::g_notice; }

// What notify_change records of a series it finds unowned, for an action that has checked
// that itself (calls: the notices the action sends, the last one's fields given).
inline void note_unowned(const Cell* value, const char* action, int32_t index, int32_t part,
                         uint32_t calls) {
  Notice& n = detail::g_notice;
  n.calls += calls;
  n.value = *value;
  n.action = action;
  n.index = index;
  n.part = part;
}

// Tells the owner of value (if any) that action changed part units from index.
// new_value may be null (none). Returns 1 when an owner's handler ran, else 0.
// The action is the action word's spelling ("uppercase", "append", ...).
// Every modifying action sends two, so a series no owner watches is answered here.
inline int32_t notify_change(const Cell* value, const char* action, const Cell* new_value,
                             int32_t index, int32_t part) {
  note_unowned(value, action, index, part, 1);
  uint32_t t = cell::type(value);
  uint64_t bit = t < 64 ? 1ull << t : 0;
  if (bit & detail::OWNABLE_SERIES) {
    if (!value->w2) return 0;
    SeriesBuffer* b = memory::node_buffer(value->w2);
    // The block's stamp moves at both notices (a handler may run code between them).
    if (bit & detail::BLOCK_LIKE) memory::touch(b);
    if (!(b->flags & sflag::OWNED)) return 0;
  }
  return detail::notify_owner(value, action, new_value, index, part);
}

}  // namespace kel::owner
