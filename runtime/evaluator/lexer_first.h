// The lexer entries that words, contexts and compiled code use: the first value's type and
// the first value loaded from text (for `to word!` and friends).
#pragma once
#include <cstdint>

#include "runtime/cell.h"

// ---- lexer ----
namespace kel::lexer {
// Datatype id of the first value the lexer reads from UTF-8 text.
uint32_t scan_first_type(const uint8_t* text, int32_t length);
// The same when that value takes the whole text, else 0.
uint32_t scan_whole_type(const uint8_t* text, int32_t length);
// Loads the string as source text and writes its first value into out.
void load_first_value(const Cell* string, Cell* out);
}  // namespace kel::lexer

namespace kel::runtime {
// The first value of the string's text loaded into out (a rooted cell, which holds the block
// it came in): that value's cell, none when more text follows, unset when there is none.
Cell* load_first_value(Cell* out, const Cell* string);
// The same into the current frame's result slot.
Cell* load_first_value_to_result(const Cell* string);
}  // namespace kel::runtime

