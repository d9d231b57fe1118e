// The reactive engine's routines (a relation added once, the change check that runs the
// reactions) over an index of the relation table, and their placement in the engine.
#pragma once

#include "runtime/cell.h"

namespace kel::reactivity {

// Registers the routines (no global word).
void register_routines();
// Start-up, after the reactivity module: puts `add-record` and `run-check` in the engine's
// private object (the one `react`'s body reaches).
void place_routines();

// A change of a field of an object whose on-change* is reactor!'s handler: the check the
// handler would make, run without calling it; false (nothing done) for any other handler,
// while tracing, or while the engine's debug? asks the handler to print the change.
bool run_reactor_change(const Cell* object, const Cell* handler, const Cell* word);

}  // namespace kel::reactivity
