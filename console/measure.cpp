// The line editor's text measure and its relative cursor moves.
#include "console/measure.h"

#include <charconv>

#include "runtime/charwidth.h"
#include "runtime/output.h"

namespace kel::editor {

namespace {
void put_char(std::string* out, int32_t cp) {
  uint8_t buf[4];
  int k = unicode::encode_utf8_raw(uint32_t(cp), buf);
  if (k == 0) k = unicode::encode_utf8_raw(0xFFFD, buf);
  out->append(reinterpret_cast<char*>(buf), size_t(k));
}

void put_csi(std::string* out, int32_t n, char final_byte) {
  char buf[16];
  buf[0] = '\x1b';
  buf[1] = '[';
  auto r = std::to_chars(buf + 2, buf + sizeof buf - 1, n);
  *r.ptr++ = final_byte;
  out->append(buf, size_t(r.ptr - buf));
}
// Characters of an ESC "[" or "(" sequence at text (digits and ";" then a final byte in
// 0x40-0x7E, or one designator after "("); 0 when it is not one, or not whole.
size_t sequence_length(const int32_t* text, size_t n) {
  if (n < 3) return 0;
  if (text[1] == '(') return text[2] >= 0x30 && text[2] <= 0x7E ? 3 : 0;
  if (text[1] != '[') return 0;
  size_t j = 2;
  while (j < n && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
  return j < n && text[j] >= 0x40 && text[j] <= 0x7E ? j + 1 : 0;
}
}  // namespace

int32_t char_columns(int32_t cp) {
  if (cp >= 0x1F300 && cp <= 0x1F5FF) return 2;
  return unicode::char_width(cp);
}

int32_t visible_control(int32_t cp, std::string* out) {
  if (cp >= 0 && cp < 0x20) {
    out->push_back('^');
    out->push_back(char(cp + 0x40));
    return 2;
  }
  if (cp == 0x7F) {
    out->append("^?");
    return 2;
  }
  if (cp >= 0x80 && cp < 0xA0) {
    out->append("M-^");
    out->push_back(char(cp - 0x40));
    return 4;
  }
  return 0;
}

int32_t measure(const int32_t* text, size_t n, int32_t room, int32_t columns, Show show,
                std::string* out) {
  if (columns < 1) columns = 1;
  if (room < 1 || room > columns) room = columns;
  int32_t used = 0;
  // Takes w columns on the current row, moving to a new row first when it is full.
  auto take = [&](int32_t w) {
    if (w == 0) return;
    if (room == 0) room = columns;
    if (w == 2 && room == 1) {  // a wide character does not start on the last column
      used += 1;
      room = columns;
    }
    if (w > room) w = room;  // a row narrower than the character
    used += w;
    room -= w;
  };
  std::string shown;  // a control's visible escape
  for (size_t i = 0; i < n; ++i) {
    int32_t c = text[i];
    if (show == Show::Hidden) {
      if (out) out->push_back('*');
      take(1);
    } else if (c == '\t') {
      for (int k = 0; k < 4; ++k) {
        if (out) out->push_back(' ');
        take(1);
      }
    } else if (size_t len = c == 0x1B && show == Show::Prompt ? sequence_length(text + i, n - i) : 0) {
      // A whole colour or charset sequence of the prompt: the terminal's, no column.
      if (out)
        for (size_t k = 0; k < len; ++k) out->push_back(char(text[i + k]));
      i += len - 1;
    } else if (int32_t w = visible_control(c, &shown)) {
      // Any other control would act on the terminal: it shows as its escape instead.
      if (out) out->append(shown);
      shown.clear();
      for (int32_t k = 0; k < w; ++k) take(1);
    } else {
      if (out) put_char(out, c);
      take(char_columns(c));
    }
  }
  return used;
}

void append_move(std::string* out, int32_t from_row, int32_t to_row, int32_t column) {
  if (to_row > from_row) put_csi(out, to_row - from_row, 'B');
  else if (to_row < from_row) put_csi(out, from_row - to_row, 'A');
  put_csi(out, column + 1, 'G');
}

}  // namespace kel::editor
