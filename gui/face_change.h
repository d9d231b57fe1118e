// The plain changes of a face's field, done in C++ in place of face!'s change handler.
#pragma once

#include "runtime/cell.h"

namespace kel::gui {

// Start-up, once the face model and the view engine are in: keeps debug-info? as made.
void keep_face_change_functions();

// A change of the face's field (word, old, new: the handler's arguments) that the handler
// would answer with bookkeeping alone: debug off, a field the handler only records (no
// pane, font, para, selected, image; a field or text face's data formed or text loaded
// without Kel code), a face that is no rich-text and whose state block no owner watches,
// no relation with the face as source, old and new values of no series type but string!
// and block!. Then the ownership of the values is moved, text and data kept in step and
// the change bits set as the handler does, and the answer is DONE, or SHOW when the face
// is to be shown as the handler's last step; otherwise nothing is done (NOT_DONE).
enum class PlainChange { NOT_DONE, DONE, SHOW };
PlainChange plain_face_change(const Cell* face, const Cell* word, const Cell* old_value, const Cell* new_value);

// face!'s handler body is `either item: <plain-face-change> ... [show] [steps]`. Start-up,
// once the routines are placed in it: its steps are kept aside and the block left empty, so
// that `make face!` copies and binds a short body. Before the steps of a handler of that
// shape first run (plain_face_change answered NOT_DONE), fill_handler_steps puts a copy of
// them into its empty block, bound to face!'s fields of its face and to its own locals as
// make would have.
void set_aside_handler_steps(const Cell* proto, const Cell* handler);
// Whether a change of the face's parent or state leaves nothing to Kel code but its
// handler's plain case: debug off, no relation with the face as source, and its handler
// start-up's (face!'s shape).
bool plain_handler_q(const Cell* face);
void fill_handler_steps(const Cell* face);

}  // namespace kel::gui
