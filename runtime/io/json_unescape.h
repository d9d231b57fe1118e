// The JSON codec's routines (the decoder's `unescape`, the encoder's `emit-string`) and their
// placement in the codec objects of the boot library.
#pragma once

#include "runtime/cell.h"

namespace kel::json {

// `unescape`'s work: rewrites the string (a cell the collector sees) from its index to its
// tail, each backslash escape becoming its character; a broken surrogate pair or escape
// raises script/invalid-data with the string as rewritten so far.
void unescape_in_place(Cell* s);

// Registers the routines (no global word).
void register_routines();
// Start-up, after the JSON module: puts each routine in its field (`unescape`, `emit-string`)
// of the object that `load-json`'s (`to-json`'s) body is bound to.
void place_routines();

}  // namespace kel::json
