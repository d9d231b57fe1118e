// A field's text as its data, answered in C++ for the texts the lexer alone settles; the
// face model's text-to-data (gui/faces.kel) takes its own way for the rest.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace kel::gui {

// Start-up, once boot/load-save.kel and faces.kel are in: keeps load and transcode as made.
void keep_text_data_functions();

enum class TextData { VALUE, DEFAULT, UNSURE };
// text-to-data's answer for the text and options: VALUE with the data in out (the text
// loaded), DEFAULT when the data is options/default or none, UNSURE when only the Kel code
// can tell (options naming sync, a pre-load hook, load or transcode replaced, a text the
// lexer raises an error for). May allocate; out must be where the collector sees it.
TextData quick_text_data(const Cell* text, const Cell* options, Cell* out);

// Whether an options block holds a word of that canonical symbol (a block that cannot be
// read counts as holding it, so the caller leaves the case to the Kel code).
bool names_word(const Cell* block, int32_t canonical);

}  // namespace kel::gui
