// The preprocessor's routine `next-directive`: the first position of a block where the
// directive walk, while no macro is defined, has something to do.
#include "runtime/evaluator/preprocessor.h"

#include <vector>

#include "runtime/cell_api.h"
#include "runtime/context.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/blk.h"
#include "runtime/gc.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"

namespace kel::preprocessor {

namespace {

int32_t g_index = -1;
int32_t g_routine = -1;  // canonical symbol of `routine`

bool nested_q(uint32_t t) { return t == T_BLOCK || t == T_PAREN; }

// Whether the block or paren holds an issue at any depth (blocks and parens entered, as
// the walk enters them), or holds itself: then the walk must go in (and finds the cycle).
// Iterative, so any depth that loads is looked through; nothing allocates meanwhile.
bool holds_issue_q(const Cell* b) {
  struct Level {
    Node node;
    uint32_t at;
  };
  std::vector<Level> path;
  path.push_back({b->w2, b->w1});
  while (!path.empty()) {
    Level& l = path.back();
    if (l.at >= blk::count(l.node)) {
      path.pop_back();
      continue;
    }
    const Cell* c = blk::cells(l.node) + l.at++;
    uint32_t t = cell::type(c);
    if (t == T_ISSUE) return true;
    if (!nested_q(t)) continue;
    // A block met again below itself, checked against the level whose number is the
    // largest power of two at or under the depth: any cycle shows within twice its length.
    size_t depth = path.size(), k = 1;
    while (k * 2 <= depth) k *= 2;
    if (path[k - 1].node == c->w2) return true;
    path.push_back({c->w2, c->w1});
  }
  return false;
}

// next-directive code: code at the first value from its position that is an issue, the
// word `routine` (as a word or lit-word) or a block or paren that holds an issue; its tail
// when there is none. What lies before it the walk only passes over.
void next_directive_routine() {
  Cell* a = stack::state().base;
  Node n = a->w2;
  uint32_t count = blk::count(n), i = a->w1;
  for (; i < count; ++i) {
    const Cell* c = blk::cells(n) + i;
    uint32_t t = cell::type(c);
    if (t == T_ISSUE) break;
    if ((t == T_WORD || t == T_LIT_WORD) && symbol::canonical_id(int32_t(c->w2)) == g_routine)
      break;
    if (nested_q(t) && holds_issue_q(c)) break;
  }
  Cell at = *a;
  at.w1 = i < count ? i : count;
  stack::set_only_result(&at);
}

}  // namespace

void register_routines() {
  if (g_index >= 0) return;
  g_index = routine::register_routine(
      {nullptr, "code [block! paren!] return: [block! paren!]", &next_directive_routine, int32_t(T_BLOCK)});
}

void place_routines() {
  g_routine = symbol::canonical_id(symbol::intern_c_text("routine"));
  Cell entry = word::intern_global("preprocessor");
  Cell object = *word::value_slot(&entry);
  if (cell::type(&object) != T_OBJECT) return;  // started without the boot library
  gc::Root keep(&object);
  Cell* expand = context::value_of_symbol(symbol::intern_c_text("expand"), object.w1);
  if (!expand) return;
  Cell fn = *expand;
  gc::Root keep_fn(&fn);
  routine::place_in_body_object(&fn, "next-directive", g_index);
}

}  // namespace kel::preprocessor
