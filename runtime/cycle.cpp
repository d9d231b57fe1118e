// Cycle guard: the one stack of series being walked by recursive walks (mold, form, copy,
// compare, bind, ownership), its placeholders for values met again, and its depth limit.
#include "runtime/cycle.h"

#include <cstring>

#include "runtime/error.h"
#include "runtime/gc.h"

namespace kel::cycle {

namespace detail {
Node g_entries[CAPACITY];
uint32_t g_top = 0;

void overflow() {
  clear();
  error::raise(err::internal::too_deep);
}
}  // namespace detail

using detail::g_entries;
using detail::g_top;

void init() { g_top = 0; }

void leave_series() {
  if (g_top > 0) --g_top;
}

void leave_many(uint32_t n) { g_top = n >= g_top ? 0 : g_top - n; }

void clear() { g_top = 0; }

uint32_t depth() { return g_top; }

Node identity_of(const Cell* value) {
  uint32_t t = cell::type(value);
  return t == T_OBJECT || t == T_ERROR ? value->w1 : value->w2;
}

const char* placeholder(uint32_t type, bool mold) {
  if (!mold) return "...";
  switch (type) {
    case T_BLOCK:
    case T_HASH: return "[...]";
    case T_PAREN: return "(...)";
    case T_MAP: return "#[...]";
    case T_OBJECT: return "make object! [...]";
    case T_ERROR: return "make error! [...]";
    default: return "...";  // the path family
  }
}

void remap() {
  for (uint32_t i = 0; i < g_top; ++i) g_entries[i] = gc::remap(g_entries[i]);
}

}  // namespace kel::cycle
