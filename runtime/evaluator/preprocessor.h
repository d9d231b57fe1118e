// The preprocessor's routine `next-directive` (where its walk has something to do next) and
// its placement in the preprocessor's private object.
#pragma once

namespace kel::preprocessor {

// Registers the routine (no global word).
void register_routines();
// Start-up, after the preprocessor module: puts the routine in the object that
// `preprocessor/expand`'s body reaches.
void place_routines();

}  // namespace kel::preprocessor
