// Ownership tracking: the owner table, owning and disowning values recursively through the
// cycle guard, and the deep-change notice that calls the owner's on-deep-change*.
#include "runtime/owner.h"

#include "runtime/context.h"
#include "runtime/cycle.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/word.h"
#include "runtime/gc.h"
#include "runtime/hash.h"
#include "runtime/hash_mem.h"
#include "runtime/io/image_codec.h"

namespace kel::owner {

using gc::Kept;

// live_table hands this out only while the collector's owner-table root points here, so a value
// left from an earlier heap is ignored until init runs again.
Node table = 0;

namespace {

// Type codes of 64 and up answer false instead of shifting past the mask's width.
bool block_like_q(uint32_t t) { return t < 64 && ((detail::BLOCK_LIKE >> t) & 1); }
bool ownable_series_q(uint32_t t) { return t < 64 && ((detail::OWNABLE_SERIES >> t) & 1); }
bool object_q(uint32_t t) { return t == T_OBJECT || t == T_ERROR || t == T_PORT; }

// A null node counts as unowned.
bool owned_q(Node n) { return n && (memory::node_buffer(n)->flags & sflag::OWNED); }

Cell* values(Node ctx) { return reinterpret_cast<Cell*>(hash::mem::data(context::values_node(ctx))); }
// Counts the used bytes as 16-byte cells, so 48 used bytes give 3 fields.
int32_t value_count(Node ctx) { return int32_t(hash::mem::used(context::values_node(ctx)) / 16); }

// The table, when start-up (or a fresh heap since) has made it.
Node live_table() { return gc::state().roots.owner_table == &table ? table : 0; }

// Objects are keyed by their context node (w1) and series by their buffer node (w2); images use w2
// with IMAGE_KEY set, so they never meet a node handle.
uint32_t key_of(const Cell* v) {
  uint32_t t = cell::type(v);
  return object_q(t) ? v->w1 : t == T_IMAGE ? v->w2 | IMAGE_KEY : v->w2;
}

// The Kept copies hold the three cells while the table allocates, and the table is made here when
// start-up or a fresh heap left none.
void add_record(const Cell* value, const Cell* owner, const Cell* word) {
  Kept v(value), o(owner), w(word);
  if (!live_table()) init();
  Cell* rec = hash::table_add_key(table, key_of(&v.c));
  rec[0] = v.c;
  rec[1] = o.c;
  rec[2] = w.c;
}

}  // namespace

void init() {
  table = hash::table_create(1000, nullptr, hash::KIND_OWNER, 3);
  gc::state().roots.owner_table = &table;
}

// A series that is already marked gets no second record, but its contents are still walked;
// cycle::Scope stops a block that reaches itself from recursing forever.
void own(const Cell* value, const Cell* owner, const Cell* word) {
  Kept v(value), o(owner), w(word);
  uint32_t t = cell::type(&v.c);
  if (t == T_IMAGE) {
    if (v.c.w2 && !image_codec::owned_q(v.c.w2)) {
      image_codec::set_owned(v.c.w2, true);
      add_record(&v.c, &o.c, &w.c);
    }
    return;
  }
  if (ownable_series_q(t)) {
    if (!v.c.w2) return;
    if (!owned_q(v.c.w2)) {
      memory::node_buffer(v.c.w2)->flags |= sflag::OWNED;
      add_record(&v.c, &o.c, &w.c);
    }
    if (!block_like_q(t) || cycle::visiting_q(v.c.w2)) return;
    cycle::Scope scope(v.c.w2);
    // Indexes run from the head offset w1 through w1 plus the count from the head.
    for (int32_t i = int32_t(v.c.w1); i < block::count_from_head(&v.c) + int32_t(v.c.w1); ++i) {
      Cell e = *block::cell_at_index(&v.c, i);
      own(&e, &o.c, &w.c);
    }
    return;
  }
  if (object_q(t)) {
    Node ctx = v.c.w1;
    // A context marked as an owner ends the walk, so another owner's fields are never claimed.
    if ((context::cell_of(ctx)->header & object::CONTEXT_OWNER) || cycle::visiting_q(ctx)) return;
    cycle::Scope scope(ctx);
    for (int32_t i = 0; i < value_count(v.c.w1); ++i) {
      Cell e = values(v.c.w1)[i];
      // Fields that hold the owner object itself are skipped.
      if (object_q(cell::type(&e)) && e.w1 == o.c.w1) continue;
      Cell fw = *context::word_at(v.c.w1, i);
      // Each field gets a word cell bound to this context at index i, keeping the field word's w2.
      fw = Cell{T_WORD, v.c.w1, fw.w2, uint32_t(i)};
      own(&e, &o.c, &fw);
    }
  }
}

// own runs before the mark is set; own and disown both stop at a context carrying CONTEXT_OWNER.
void attach_flagged(const Cell* value, const Cell* owner, const Cell* word) {
  Kept o(owner);
  own(value, &o.c, word);
  if (object_q(cell::type(&o.c))) context::cell_of(o.c.w1)->header |= object::CONTEXT_OWNER;
}

// A series' contents are walked only when a record was found and removed, so an unrecorded series
// ends the walk early.
void disown(const Cell* value) {
  Kept v(value);
  uint32_t t = cell::type(&v.c);
  if (object_q(t)) {
    Node ctx = v.c.w1;
    if ((context::cell_of(ctx)->header & object::CONTEXT_OWNER) || cycle::visiting_q(ctx)) return;
    cycle::Scope scope(ctx);
    for (int32_t i = 0; i < value_count(v.c.w1); ++i) {
      Cell e = values(v.c.w1)[i];
      disown(&e);
    }
    return;
  }
  if (t == T_IMAGE) {
    if (!v.c.w2) return;
    image_codec::set_owned(v.c.w2, false);
    Cell* rec = live_table() ? hash::table_lookup_key(table, key_of(&v.c)) : nullptr;
    if (!rec) return;
    rec[0] = rec[1] = rec[2] = Cell{T_UNSET, 0, 0, 0};
    hash::table_delete_key(table, key_of(&v.c));
    return;
  }
  if (!ownable_series_q(t) || !v.c.w2) return;
  memory::node_buffer(v.c.w2)->flags &= ~sflag::OWNED;
  // For series the buffer node is the key, which is what key_of gives for them.
  Cell* rec = live_table() ? hash::table_lookup_key(table, v.c.w2) : nullptr;
  if (!rec) return;
  rec[0] = rec[1] = rec[2] = Cell{T_UNSET, 0, 0, 0};
  hash::table_delete_key(table, v.c.w2);
  if (!block_like_q(t) || cycle::visiting_q(v.c.w2)) return;
  cycle::Scope scope(v.c.w2);
  for (int32_t i = int32_t(v.c.w1); i < block::count_from_head(&v.c) + int32_t(v.c.w1); ++i) {
    Cell e = *block::cell_at_index(&v.c, i);
    disown(&e);
  }
}

// The mark is tested first, so unmarked series and images skip the lookup; objects are always
// looked up. The result is rec + 1, the owner cell.
Cell* find(const Cell* value) {
  uint32_t t = cell::type(value);
  if (!live_table()) return nullptr;
  if (t == T_IMAGE) {
    if (!image_codec::owned_q(value->w2)) return nullptr;
  } else if (ownable_series_q(t)) {
    if (!owned_q(value->w2)) return nullptr;
  } else if (!object_q(t)) {
    return nullptr;
  }
  Cell* rec = hash::table_lookup_key(table, key_of(value));
  return rec ? rec + 1 : nullptr;
}

namespace detail {
Notice g_notice{};
}

// Returns 0 without calling anything when there is no record or the owner cell's w3 is 0. For
// block types the node is touched after the handler has run.
int32_t detail::notify_owner(const Cell* value, const char* action, const Cell* new_value,
                             int32_t index, int32_t part) {
  Cell* rec = find(value);
  if (!rec || !rec[0].w3) return 0;
  Kept v(value), n(new_value), o(rec), w(rec + 1);
  Cell a = word::intern_global(action);
  a.header = T_WORD;
  Kept ka(&a);
  object::fire_deep_change(&o.c, &w.c, &v.c, &ka.c, &n.c, index, part);
  if (block::any_block_q(cell::type(&v.c)) && v.c.w2) memory::touch_node(v.c.w2);
  return 1;
}

}  // namespace kel::owner
