// same? and not: identity by the datatype's payload words (series by buffer and head,
// doubles by their bits), and the plain truth test.
#include "runtime/evaluator/natives_compare.h"

#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/stack.h"

namespace kel::natives {

namespace {

// Series types whose identity is the buffer node (w2) plus the index (w1); same_values_q and
// same_hash must agree on this set.
bool series_identity_q(uint32_t t) {
  switch (t) {
    case T_BLOCK: case T_PAREN: case T_HASH: case T_PATH: case T_LIT_PATH: case T_SET_PATH:
    case T_GET_PATH: case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL:
    case T_REF: case T_BINARY: case T_VECTOR: case T_IMAGE:
      return true;
    default:
      return false;
  }
}

void set_logic(bool v) {
  Cell c{T_LOGIC, v ? 1u : 0u, 0, 0};
  stack::set_only_result(&c);
}

}  // namespace

bool same_values_q(const Cell* a, const Cell* b) {
  uint32_t t = cell::type(a);
  if (t != cell::type(b)) return false;
  // Same buffer at a different index is not the same, and equal contents in two buffers are not
  // the same either.
  if (series_identity_q(t)) return a->w2 == b->w2 && a->w1 == b->w1;
  switch (t) {
    case T_DATATYPE: case T_LOGIC: case T_OBJECT: return a->w1 == b->w1;
    case T_CHAR: case T_INTEGER: case T_BITSET: return a->w2 == b->w2;
    case T_FLOAT: case T_PERCENT: case T_PAIR: case T_TIME:
      return a->w2 == b->w2 && a->w3 == b->w3;
    // Tuple compare reads missing bytes as 0, so 1.2.3 and 1.2.3.0 compare equal.
    case T_TUPLE:
      return tuple::length_of(a) == tuple::length_of(b) && actions::direct_compare(a, b, 0) == 0;
    case T_MONEY: return actions::direct_compare(a, b, 2) == 0;
    case T_NONE: case T_UNSET: return true;
    case T_NATIVE: case T_ACTION: case T_POINT2D: return a->w1 == b->w1 && a->w2 == b->w2;
    case T_OP: return a->w2 == b->w2 && a->w3 == b->w3;
    default: return a->w1 == b->w1 && a->w2 == b->w2 && a->w3 == b->w3;
  }
}

// Each step is FNV-1a-like, over whole 32-bit words rather than bytes, seeded with the type so
// equal payloads of different types hash apart.
uint64_t same_hash(const Cell* v) {
  uint32_t t = cell::type(v);
  auto mix = [](uint64_t h, uint32_t w) { return (h ^ w) * 0x100000001B3ull; };
  uint64_t h = mix(0xCBF29CE484222325ull, t);
  if (series_identity_q(t)) return mix(mix(h, v->w1), v->w2);
  switch (t) {
    case T_DATATYPE: case T_LOGIC: case T_OBJECT: return mix(h, v->w1);
    case T_CHAR: case T_INTEGER: case T_BITSET: return mix(h, v->w2);
    case T_FLOAT: case T_PERCENT: case T_PAIR: case T_TIME: case T_OP:
      return mix(mix(h, v->w2), v->w3);
    // These hash by type alone, since same_values_q judges tuple and money by comparison rather
    // than raw words: equal values still hash alike, at the cost of collisions.
    case T_TUPLE: case T_MONEY: case T_NONE: case T_UNSET: return h;
    case T_NATIVE: case T_ACTION: case T_POINT2D: return mix(mix(h, v->w1), v->w2);
    default: return mix(mix(mix(h, v->w1), v->w2), v->w3);
  }
}

// The two arguments are the first two frame cells.
void same_q(int32_t, const int32_t*) {
  Cell* base = stack::state().base;
  set_logic(same_values_q(base, base + 1));
}

// Uses the plain test, so not none and not false give true and every other value gives false.
void not_(int32_t, const int32_t*) { set_logic(!truthy_q(stack::state().base)); }


}  // namespace kel::natives
