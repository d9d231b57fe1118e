// The CSV encoder's native lines (`csv-line`, `emit-blocks`) and their placement in the
// codec's routines object.
#pragma once

namespace kel::csv {

// Registers the routines (no global word).
void register_routines();
// Start-up, after the CSV module: puts each routine in its field of the object that
// `to-csv`'s body is bound to.
void place_routines();

}  // namespace kel::csv
