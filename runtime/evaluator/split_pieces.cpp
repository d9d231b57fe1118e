// split's routine `pieces series dlm`: the block of new texts between the matches of the
// delimiter (a non-empty string, a char or a bitset; letter case not counting), every match
// found in one pass over the series, where split's loop took an evaluator step for each
// piece (about 4,000 instructions: find, copy/part, append and skip). Each piece is what
// copy/part of the series up to the match gives (its type, flags and new-line marker).
#include "runtime/evaluator/split_pieces.h"

#include <algorithm>
#include <vector>

#include "runtime/cell_api.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string_actions.h"
#include "runtime/memory.h"
#include "runtime/stack.h"

namespace kel::split_pieces {

namespace {

int32_t g_index = -1;

void pieces_routine() {
  // The frame's cells never move (the stacks are outside the collector's memory); the
  // series' buffer is read through its node after each allocation.
  Cell* series = stack::state().base;
  int32_t length = 1;
  std::vector<int32_t> starts = string::find_all(series, series + 1, &length);
  // room for every piece at once: the block never grows
  uint32_t out = stack::index_of(block::push_empty(int32_t(starts.size()) + 1));
  int32_t from = int32_t(series->w1);
  for (int32_t at : starts) {
    Cell piece;
    series::copy_range(series, uint32_t(from), uint32_t(at - from), &piece);
    block::append_copy(stack::at_index(out), &piece);
    from = at + length;
  }
  // The rest as copy gives it: nothing from a position past the tail.
  int32_t units = int32_t(memory::units(memory::node_buffer(series->w2)));
  from = std::clamp(from, 0, units);
  Cell piece;
  series::copy_range(series, uint32_t(from), uint32_t(units - from), &piece);
  block::append_copy(stack::at_index(out), &piece);
  Cell r = *stack::at_index(out);
  stack::set_only_result(&r);
}

}  // namespace

void register_routines() {
  if (g_index >= 0) return;
  g_index = routine::register_routine(
      {nullptr, "series [any-string!] dlm [string! char! bitset!] return: [block!]",
       &pieces_routine, int32_t(T_BLOCK)});
}

void place_routines() { routine::place_in_body_object("split", "pieces", g_index); }

}  // namespace kel::split_pieces
