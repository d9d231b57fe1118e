// The eight global event functions start-up inserts, as the backend knows them: which
// events each passes over without a change, so that awake need not run them one by one.
#pragma once

#include "runtime/cell.h"

namespace kel::gui {

// A new runtime, once view.kel has made system/view: start-up's awake, capture-events and
// do-actor are kept; the event functions are looked for at the next dispatch.
void keep_event_funcs();
// Whether system/view/handlers holds only start-up event functions and every one of them
// would pass this event over for this face: answer none (or the event itself), change
// nothing and raise nothing. False whenever that is not certain.
bool event_funcs_idle_q(const Cell* face, const Cell* event);

// Whether awake, called with the event (no /with), would do nothing and answer unset:
// awake, capture-events and do-actor are start-up's, capturing? is off, the event
// functions pass the event over (above) and neither the face nor any face it bubbles up to
// has an actor for it. False whenever that is not certain.
bool awake_idle_q(const Cell* face, const Cell* event);

// Whether capture-events is start-up's and capturing? is off: it would answer none.
bool capture_idle_q();

// Whether a face's change handler may leave out its reaction check: system/reactivity and
// its check are start-up's and the relation table holds nothing with the face as source.
bool reactions_idle_q(const Cell* face);

// do-actor's look-up of a face's actor for an event type, as its Kel steps would find it:
// FOUND with the actor (a function) in out, NONE when the face has none, UNSURE when only
// the Kel steps can tell (an unset value, an odd evt-names, an actor that is no function).
enum class ActorLookup { FOUND, NONE, UNSURE };
ActorLookup actor_of(const Cell* face, const Cell* type_word, Cell* out);
// Whether `do-actor face none type` would run nothing: do-actor is start-up's and the face
// has no actor for the type.
bool do_actor_idle_q(const Cell* face, const Cell* type_word);

}  // namespace kel::gui
