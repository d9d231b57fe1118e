// The eight global event functions start-up inserts, as the backend knows them: which
// events each passes over without a change, so that awake need not run them one by one.
#pragma once

#include "runtime/cell.h"

namespace kel::gui {

// A new runtime: the functions are looked for again at the next dispatch.
void forget_event_funcs();
// Whether system/view/handlers holds only start-up event functions and every one of them
// would pass this event over for this face: answer none (or the event itself), change
// nothing and raise nothing. False whenever that is not certain.
bool event_funcs_idle_q(const Cell* face, const Cell* event);

}  // namespace kel::gui
