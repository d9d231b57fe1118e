// split's routine `pieces series dlm` (the texts between the delimiter's matches, made in
// one pass) and its placement in split's private object.
#pragma once

namespace kel::split_pieces {

// Registers the routine (no global word).
void register_routines();
// Start-up, after the series module: puts the routine in the object that `split`'s body
// reaches.
void place_routines();

}  // namespace kel::split_pieces
