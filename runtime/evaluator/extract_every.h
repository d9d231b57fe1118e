// extract's routine `every-nth output series width` (the values of a block at every
// width-th place appended in one step) and its placement in extract's private object.
#pragma once

namespace kel::extract_every {

// Registers the routine (no global word).
void register_routines();
// Start-up, after the series module: puts the routine in the object that `extract`'s body
// reaches.
void place_routines();

}  // namespace kel::extract_every
