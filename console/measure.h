// The line editor's text measure: how many terminal columns a prompt or a piece of the line
// takes from a given place in a row, and the bytes that show it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kel::editor {

// How text is shown: a prompt (its colour sequences reach the terminal), text the editor
// shows (controls as visible escapes), hidden text (one "*" a character).
enum class Show { Prompt, Text, Hidden };

// Columns a character takes: 2 for U+1F300-U+1F5FF, else its display width.
int32_t char_columns(int32_t cp);

// Appends what shows a control character (C0, DEL, C1) without acting on the terminal:
// "^[" for ESC, "^?" for DEL, "M-^[" for CSI; answers the columns it takes, 0 for a
// character that is no control (nothing appended).
int32_t visible_control(int32_t cp, std::string* out);

// Measures n characters starting with `room` columns left on the current row (every later
// row has `columns`) and appends their bytes to out (when not null). A tab is four spaces;
// in a prompt ESC takes no column, and so does the sequence it starts with "[" or "("
// (digits and ";", then one more character); other controls show as visible escapes; a
// wide character that would start on a row's last column moves to the next row and counts
// 3. Returns the columns consumed, the skipped end of a row included.
int32_t measure(const int32_t* text, size_t n, int32_t room, int32_t columns, Show show,
                std::string* out);

// Appends the moves from row `from_row` to row `to_row` (relative, ESC [ n A or B) and to
// column `column` (0-based, ESC [ n G).
void append_move(std::string* out, int32_t from_row, int32_t to_row, int32_t column);

}  // namespace kel::editor
