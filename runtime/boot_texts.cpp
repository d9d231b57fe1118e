// The start texts lexed in the imaged step (see boot_texts.h). Keys are the bytes' length and
// hash, not their address: the image is made by another program (kel-mkheap, which records
// the list from a start of its own), and a text that changed since finds no entry and is
// lexed.
#include "runtime/boot_texts.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "runtime/cell_api.h"
#include "runtime/datatypes/blk.h"
#include "runtime/evaluator/lexer_load.h"
#include "runtime/evaluator/transcode.h"
#include "runtime/gc.h"
#include "runtime/io/boot_heap.h"
#include "runtime/memory.h"
#include "runtime/stack.h"

namespace kel::boot_texts {

namespace {
Node g_table = 0;
uint32_t g_cursor = 0;  // entry after the last taken: starts take them in list order
bool g_open = false;    // from the imaged step until the boot library has run
std::string* g_record = nullptr;
boot_image::Bytes g_given{nullptr, 0};
bool g_list_given = false;

void mark_table() {
  if (g_table) gc::mark_block_node(&g_table);
}

Cell key_of(const uint8_t* bytes, size_t length) {
  uint64_t h = text_hash(bytes, length);
  return Cell{T_INTEGER, uint32_t(length), uint32_t(h), uint32_t(h >> 32)};
}
}  // namespace

uint64_t text_hash(const uint8_t* bytes, size_t length) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (length * 0xC2B2AE3D27D4EB4Full);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  uint64_t w = 0;
  if (i < length) std::memcpy(&w, bytes + i, length - i);
  h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 32;
  h *= 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 29);
}

Node lex_all() {
  std::vector<std::string_view> texts;
  boot_image::Bytes list = g_list_given ? g_given : boot_heap::texts();
  for (size_t at = 0; list.data && list.size - at >= 4;) {
    uint32_t n;
    std::memcpy(&n, list.data + at, 4);
    if (n > list.size - at - 4) break;
    texts.emplace_back(reinterpret_cast<const char*>(list.data) + at + 4, n);
    at += 4 + size_t(n);
  }
  g_table = memory::series_new_cells(uint32_t(2 * texts.size() + 1));
  g_cursor = 0;
  g_open = true;
  Cell* out = stack::reserve_cell();
  struct Unbound {  // whatever way the lexing ends
    Unbound() { lexer::load::words_unbound = true; }
    ~Unbound() { lexer::load::words_unbound = false; }
  } unbound;
  for (std::string_view t : texts) {
    cell::set_none(out);
    const auto* bytes = reinterpret_cast<const uint8_t*>(t.data());
    lexer_scan(out, bytes, int32_t(t.size()), false, true, true, false, nullptr, nullptr, nullptr,
               nullptr);
    *runtime::series_append_cell_node(g_table) = key_of(bytes, t.size());
    *runtime::series_append_cell_node(g_table) = *out;
  }
  stack::drop_cells(1);
  return g_table;
}

void adopt(Node table) {
  g_table = table;
  g_cursor = 0;
  g_open = true;
}

bool take(const uint8_t* bytes, int32_t length, Cell* out) {
  if (!g_open || length < 0) return false;
  uint32_t n = g_table ? blk::count(g_table) / 2 : 0;
  if (n) {
    Cell key = key_of(bytes, size_t(length));
    Cell* cells = blk::cells(g_table);
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t i = g_cursor + k < n ? g_cursor + k : g_cursor + k - n;
      const Cell& at = cells[2 * i];
      if (at.header == key.header && at.w1 == key.w1 && at.w2 == key.w2 && at.w3 == key.w3) {
        *out = cells[2 * i + 1];
        cells[2 * i] = Cell{T_NONE, 0, 0, 0};
        cells[2 * i + 1] = Cell{T_NONE, 0, 0, 0};
        g_cursor = i + 1;
        return true;
      }
    }
  }
  if (g_record) {
    uint32_t u = uint32_t(length);
    g_record->append(reinterpret_cast<const char*>(&u), 4);
    g_record->append(reinterpret_cast<const char*>(bytes), size_t(length));
  }
  return false;
}

void forget() {
  g_table = 0;
  g_open = false;
}

void record_into(std::string* list) { g_record = list; }

void use_list(const uint8_t* data, size_t size) {
  g_given = {data, size};
  g_list_given = true;
}

void register_roots() {
  gc::remove_root(&mark_table);
  gc::add_root(&mark_table);
}

}  // namespace kel::boot_texts
