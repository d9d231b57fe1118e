// symbol!: the datatype of the symbol table's entries (runtime/symbol.h owns the table);
// its one action is compare.
#include "runtime/datatypes/symbol.h"

#include <string>

#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/gc.h"
#include "runtime/hash.h"
#include "runtime/hash_mem.h"
#include "runtime/symbol.h"
#include "runtime/unicode.h"

namespace kel::symbol {

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
  if (cell::type(b) != T_SYMBOL) return -2;
  // Temporary strings from the UTF-8 names when an entry has none yet.
  Cell sa{T_STRING, 0, a->w2, 0}, sb{T_STRING, 0, b->w2, 0};
  Node ba = a->w3, bb = b->w3;
  gc::Root ka(&sa), kb(&sb), kna(&ba), knb(&bb);
  if (!sa.w2) {
    std::string t(reinterpret_cast<const char*>(hash::mem::data(ba)), hash::mem::used(ba));
    sa.w2 = unicode::utf8_name_to_string(reinterpret_cast<const uint8_t*>(t.data()), int32_t(t.size()));
  }
  if (!sb.w2) {
    std::string t(reinterpret_cast<const char*>(hash::mem::data(bb)), hash::mem::used(bb));
    sb.w2 = unicode::utf8_name_to_string(reinterpret_cast<const uint8_t*>(t.data()), int32_t(t.size()));
  }
  return string::compare_strings(&sa, &sb, op, false);
}

void install_type() {
  datatype::Registration r{T_SYMBOL, 0, "symbol!", {}};
  r.slots.compare = &compare;
  datatype::register_type(r);
}

}  // namespace kel::symbol
