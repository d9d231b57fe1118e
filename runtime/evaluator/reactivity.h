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

// Whether a check of the object's changes could run a reaction: false only when the
// engine's relation table, from its position on, holds no record with the object as source.
bool may_react(const Cell* reactor);

// A change of a field of an object whose on-change* (at field position `position`) is
// reactor!'s handler, with the handler's three values (word, old, new): the handler's call
// made without reading its body, in the frames and at the position its call makes, so what
// it prints and raises is the same; false (nothing done) for any other handler, while
// tracing, or without short paths.
bool run_reactor_change(const Cell* object, const Cell* handler, int32_t position,
                        const Cell* const* values);

}  // namespace kel::reactivity
