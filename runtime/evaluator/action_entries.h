// The actions' entry points: the stack-form entries the action! values call, by id, and the
// helpers the entries share (stats, pick/poke indexes, /part counts).
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace kel::actions {
// Stack form: the refinement integers of the action (-1 absent, else the frame index of
// the refinement's first argument); arguments in the current frame, result in its cell 0.
using EntryFn = void (*)(const int32_t* refinements);
// The 62 entry points by id - 1; entry 8 (set-path) is empty.
extern EntryFn entry_table[62];
void build_table();
// Memory statistics for `stats`: the bytes in use (level 1); at level 2 or more the node
// pools, arenas and large blocks and two totals are appended to out (a stack cell).
// Automatic collection is off during the walk.
double stats_walk(Cell* out, int32_t level);
// pick/poke index: integer value, char code, true 1, false 2, else 0.
int32_t pick_index(const Cell* index);
// The `/part` count of append, insert and change against the reference argument; false
// when the action has nothing to do.
bool part_count_for(Cell* reference, const Cell* part, bool value_is_reference, int32_t* count);
}  // namespace kel::actions
