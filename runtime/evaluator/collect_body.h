// collect's routine `run-restoring` (its body run with the words it rebound given back on
// every way out) and its placement in collect's private object.
#pragma once

namespace kel::collect_body {

// Registers the routine (no global word).
void register_routines();
// Start-up, after the series module: puts the routine in the object that `collect`'s body
// reaches.
void place_routines();

}  // namespace kel::collect_body
