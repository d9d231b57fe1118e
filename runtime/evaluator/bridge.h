// The general routines of the boot library, each a C++ function over the current frame,
// registered in their table's order, and the routines placed in fields of `system`.
#pragma once

namespace kel::bridge {

// Registers the general routines (quit-return ... write-stdout) and the placed ones, which go
// into their `system` fields (state/GC, state/interpreted? ...) once the registry is bound.
// Once per process.
void register_routines();

// Start-up, after the tracer module: the tracing switch's setter (no global word) into the
// word `set-tracing` of the body of `trace`, bound to a context of that module's own.
void place_tracing_routine();

}  // namespace kel::bridge
