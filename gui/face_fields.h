// Field numbers of the face, font and para objects (their prototypes' field order, from 0)
// and the one place where backend code finds such a field's value cell in an object.
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/memory.h"

namespace kel::gui {

namespace face_field {
enum : int32_t {
  TYPE, OFFSET, SIZE, TEXT, IMAGE, COLOR, MENU, DATA, ENABLED_Q, VISIBLE_Q, SELECTED, FLAGS,
  OPTIONS, PARENT, PANE, STATE, RATE, EDGE, PARA, FONT, ACTORS, EXTRA, DRAW, ON_CHANGE,
  ON_DEEP_CHANGE, COUNT
};
}  // namespace face_field

namespace font_field {
enum : int32_t {
  NAME, SIZE, STYLE, WEIGHT, ANGLE, COLOR, ANTI_ALIAS_Q, SHADOW, STATE, PARENT, ON_CHANGE,
  ON_DEEP_CHANGE, COUNT
};
}  // namespace font_field

namespace para_field {
enum : int32_t { ORIGIN, PADDING, SCROLL, ALIGN, V_ALIGN, WRAP_Q, PARENT, ON_CHANGE, COUNT };
}  // namespace para_field

// Start-up (with the GUI vocabulary): interns the field names.
void intern_field_names();

// The number of the face field (type to draw) of that canonical name; -1 for none.
int32_t face_field_named(int32_t canonical);

// The value of a global word by its symbol id (interned beforehand), null when the global
// context has no such word; looks up no text. Valid until the next allocation.
const Cell* global_value(int32_t symbol);
// The value cell of the word of that symbol in a context (null when it has none), its
// position kept in *at between calls (start it at -1), so a repeated look-up is one check
// of the name there. Valid until the next allocation.
Cell* value_in(Node ctx, int32_t symbol, int32_t* at);

// The value cell of a field of an object! value: at the field's number when the object
// has the prototype's layout, else wherever the object holds a field of that name; null
// when it has none (or the value is no object). Valid until the next allocation.
Cell* face_slot(const Cell* face, int32_t field);
// Whether the object's first words are face!'s fields in their order (to `draw`). A face
// keeps its words in place for its life, so a holder that keeps the face may check once and
// then use face_slot_at, which looks up no name, for those fields.
bool face_layout_q(const Cell* face);
Cell* face_slot_at(const Cell* face, int32_t field);
Cell* font_slot(const Cell* font, int32_t field);
Cell* para_slot(const Cell* para, int32_t field);

}  // namespace kel::gui
