// Field names of the face, font and para objects and the look-up of a field's value cell by
// its number (checked against the name at that position, so any object answers safely).
#include "gui/face_fields.h"

#include "runtime/context.h"
#include "runtime/memory.h"
#include "runtime/symbol.h"

namespace kel::gui {

namespace {

constexpr const char* FACE_NAMES[face_field::COUNT] = {
    "type",  "offset",  "size",   "text",    "image",  "color",  "menu",
    "data",  "enabled?", "visible?", "selected", "flags", "options", "parent",
    "pane",  "state",   "rate",   "edge",    "para",   "font",   "actors",
    "extra", "draw",    "on-change*", "on-deep-change*"};
constexpr const char* FONT_NAMES[font_field::COUNT] = {
    "name",  "size",   "style",  "weight", "angle",     "color",
    "anti-alias?", "shadow", "state", "parent", "on-change*", "on-deep-change*"};
constexpr const char* PARA_NAMES[para_field::COUNT] = {
    "origin", "padding", "scroll", "align", "v-align", "wrap?", "parent", "on-change*"};

// Canonical symbol ids of the names, 0 until interned.
int32_t g_face[face_field::COUNT];
int32_t g_font[font_field::COUNT];
int32_t g_para[para_field::COUNT];

template <int32_t N>
void intern(const char* const (&names)[N], int32_t (&ids)[N]) {
  for (int32_t i = 0; i < N; ++i) ids[i] = symbol::canonical_id(symbol::intern_c_text(names[i]));
}

// Fields found at their number in an object whose words there are the prototype's (every
// face made from face!, every font and para): noted per context node, one bit a field, so
// each name is compared once. Good while no node has been renamed, as words never leave a
// context nor change places.
struct LayoutEntry {
  Node ctx;
  uint64_t renames;
  const int32_t* ids;  // the name table the bits are for
  uint32_t at_number;  // bit n: field n is word n
};
constexpr uint32_t LAYOUT_ENTRIES = 1024;
LayoutEntry g_layouts[LAYOUT_ENTRIES];

bool word_is(Node ctx, int32_t index, int32_t id) {
  return index >= 0 && index < context::word_count(ctx) && symbol::canonical_id(int32_t(context::word_at(ctx, index)->w2)) == id;
}

bool words_match(Node ctx, const int32_t* ids, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (!ids[i] || !word_is(ctx, i, ids[i])) return false;
  return true;
}

Cell* slot(const Cell* object, const int32_t* ids, int32_t count, int32_t field) {
  if (cell::type(object) != T_OBJECT || field < 0 || field >= count || !ids[field]) return nullptr;
  Node ctx = object->w1;
  Node values = context::values_node(ctx);
  if (!values) return nullptr;
  SeriesBuffer* buffer = memory::node_buffer(values);
  int32_t held = int32_t(memory::used_bytes(buffer) / sizeof(Cell));
  LayoutEntry& e = g_layouts[(ctx ^ ctx >> 10) & (LAYOUT_ENTRIES - 1)];
  uint64_t renames = memory::state().renames;
  if (e.ctx != ctx || e.renames != renames || e.ids != ids) e = LayoutEntry{ctx, renames, ids, 0};
  int32_t at = field;
  if (!(e.at_number >> field & 1)) {
    if (word_is(ctx, field, ids[field])) e.at_number |= 1u << field;
    else at = context::find_symbol(ctx, ids[field], true);
  }
  if (at < 0 || at >= held) return nullptr;
  return reinterpret_cast<Cell*>(memory::head(buffer)) + at;
}

}  // namespace

void intern_field_names() {
  intern(FACE_NAMES, g_face);
  intern(FONT_NAMES, g_font);
  intern(PARA_NAMES, g_para);
}

Cell* value_in(Node ctx, int32_t symbol, int32_t* at) {
  if (!ctx) return nullptr;
  Node values = context::values_node(ctx);
  if (!values) return context::value_of_symbol(symbol, ctx);  // a running function's
  // The word last found at *at still stands there (words never move): its value is the
  // one a search would find, as a context holds each name once.
  int32_t i = *at;
  if (!word_is(ctx, i, symbol::canonical_id(symbol))) {
    i = context::find_symbol(ctx, symbol, true);
    if (i < 0) return nullptr;
    *at = i;
  }
  SeriesBuffer* buffer = memory::node_buffer(values);
  if (i >= int32_t(memory::used_bytes(buffer) / sizeof(Cell))) return nullptr;
  return reinterpret_cast<Cell*>(memory::head(buffer)) + i;
}

const Cell* global_value(int32_t symbol) {
  if (!context::global) return nullptr;
  // Where each looked-up global word stands, by symbol (a few dozen names are asked for).
  static int32_t places[64][2];
  int32_t* e = places[uint32_t(symbol) & 63];
  if (e[0] != symbol) {
    e[0] = symbol;
    e[1] = -1;
  }
  return value_in(context::global, symbol, &e[1]);
}

int32_t face_field_named(int32_t canonical) {
  for (int32_t i = 0; i <= face_field::DRAW; ++i)
    if (g_face[i] && g_face[i] == canonical) return i;
  return -1;
}

Cell* face_slot(const Cell* face, int32_t field) { return slot(face, g_face, face_field::COUNT, field); }

// The fields up to `draw`: the change handlers after them are no business of the backend's.
bool face_layout_q(const Cell* face) {
  return cell::type(face) == T_OBJECT && context::values_node(face->w1) &&
         words_match(face->w1, g_face, face_field::DRAW + 1);
}

Cell* face_slot_at(const Cell* face, int32_t field) {
  SeriesBuffer* buffer = memory::node_buffer(context::values_node(face->w1));
  if (field < 0 || uint32_t(field) >= memory::used_bytes(buffer) / sizeof(Cell)) return nullptr;
  return reinterpret_cast<Cell*>(memory::head(buffer)) + field;
}
Cell* font_slot(const Cell* font, int32_t field) { return slot(font, g_font, font_field::COUNT, field); }
Cell* para_slot(const Cell* para, int32_t field) { return slot(para, g_para, para_field::COUNT, field); }

}  // namespace kel::gui
