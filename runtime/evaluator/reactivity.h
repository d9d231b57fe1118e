// The reactive engine's routines (a relation added once, the change check that runs the
// reactions) over an index of the relation table, and their placement in the engine.
#pragma once

namespace kel::reactivity {

// Registers the routines (no global word).
void register_routines();
// Start-up, after the reactivity module: puts `add-record` and `run-check` in the engine's
// private object (the one `react`'s body reaches).
void place_routines();

}  // namespace kel::reactivity
