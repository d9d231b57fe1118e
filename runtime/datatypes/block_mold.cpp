// block! mold and form: the element walk shared by block!, paren!, hash! and the path
// family's contents, with its character budget, line layout and cycle placeholders.
#include "runtime/datatypes/block_mold.h"

#include <cstring>

#include "runtime/cycle.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/actions.h"
#include "runtime/gc.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"

namespace kel::block {

// Returns false, with budget untouched, unless the value's identity is already on the cycle
// guard's stack. Then it appends the type's placeholder text for mold or form and subtracts the
// placeholder's strlen, a byte count, from budget.
bool emit_placeholder(const Cell* value, uint32_t out, int32_t& budget, bool mold) {
  if (!cycle::visiting_q(cycle::identity_of(value))) return false;
  const char* text = cycle::placeholder(cell::type(value), mold);
  uint32_t len = uint32_t(std::strlen(text));
  // A string cell over node out from index 0. It is rooted before add_c_text so that it stays
  // reachable while the text is appended.
  Cell text_cell{T_STRING, 0, out, 0};
  gc::Root keep(&text_cell);
  string::add_c_text(&text_cell, text);
  budget -= int32_t(len);
  return true;
}

namespace {

// The budget only ends a walk when a /part argument was given; without one it may go negative and
// is merely reported back.
inline bool limited(const Cell* part) { return part != nullptr; }

// Appends level × 4 spaces; returns the characters written.
int32_t add_indent(Cell* buffer, int32_t level) {
  // Writes level × 4 spaces in pieces of up to 32, each piece taken as the tail of the literal.
  // For example, level 9 needs 36 spaces: a 32-space piece, then spaces + 28 for the remaining 4.
  static const char spaces[] = "                                ";  // 32
  int32_t left = level * 4;
  while (left > 0) {
    int32_t chunk = left > 32 ? 32 : left;
    string::add_c_text(buffer, spaces + (32 - chunk));
    left -= chunk;
  }
  return level * 4;
}

// Reads the last unit of the buffer at its own unit width, so it works for any width the series
// uses. It returns -1 for an empty buffer.
int32_t last_char(const Cell* buffer) {
  SeriesBuffer* b = memory::node_buffer(buffer->w2);
  if (memory::used_bytes(b) == 0) return -1;
  uint32_t u = memory::unit(b);
  return unicode::load_unit(memory::tail(b) - u, u);
}

}  // namespace

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part,
             int32_t budget, int32_t indent) {
  // The cycle check comes before the brackets, so a block met again inside itself molds as its
  // placeholder alone, with no brackets.
  if (emit_placeholder(value, buffer->w2, budget, true)) return budget;
  if (!only) {
    string::add_codepoint(buffer, '[');
    --budget;
  }
  budget = mold_cells(value, buffer, only, all, flat, part, budget, indent);
  if (!only) {
    string::add_codepoint(buffer, ']');
    --budget;
  }
  return budget;
}

int32_t mold_cells(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part,
                   int32_t budget, int32_t indent) {
  // The walk runs on a rooted copy, so head_cell never alters the caller's cell.
  Cell blk = *value;
  gc::Root keep(&blk);
  head_cell(&blk);
  bool lines = false;
  {
    // The scope puts this node on the cycle guard's stack for the whole walk, including after the
    // early return at the budget check. The closing new line is written only after the scope has
    // ended.
    cycle::Scope scope(blk.w2);
    // The count is taken once from the head; every index below is relative to blk.w1.
    int32_t n = count_from_head(&blk);
    for (int32_t i = 0; i < n; ++i) {
      // With /part, the walk stops as soon as the budget is used up. This early return also skips
      // the closing new line and indent.
      if (limited(part) && budget < 1) return budget;
      // The cell is looked up again on each pass and copied, because molding the previous element
      // can allocate, and the cell address is valid only until the next allocation. The copy is
      // then rooted.
      Cell c = memory::head_cells(memory::node_buffer(blk.w2))[int32_t(blk.w1) + i];
      gc::Root keep_cell(&c);
      // A new-line mark on the first element of a bracketed mold raises the indent and sets lines,
      // so the closing bracket goes on its own line. With only, the first element gets its indent
      // but no leading line break.
      if (!flat && (c.header & hdr::NEW_LINE)) {
        if (i == 0 && !only) {
          ++indent;
          lines = true;
        }
        if (!(i == 0 && only)) {
          string::add_codepoint(buffer, '\n');
          --budget;
        }
        budget -= add_indent(buffer, indent);
      } else if (i > 0) {
        string::add_codepoint(buffer, ' ');
        --budget;
      }
      // Elements are molded with only off, so nested blocks keep their own brackets.
      budget = actions::direct_mold(&c, buffer, false, all, flat, part, budget, indent);
    }
  }
  // For example, at indent 0 with both elements marked, the output is "[", then "\n    a", then
  // "\n    b", then "\n" with no indent, and finally "]" from mold.
  if (lines) {
    string::add_codepoint(buffer, '\n');
    --budget;
    --indent;
    budget -= add_indent(buffer, indent);
  }
  return budget;
}

// Form writes no brackets and uses the form placeholder. Elements are separated by one space
// unless the text so far ends in a tab, a line feed or a carriage return.
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t budget) {
  if (emit_placeholder(value, buffer->w2, budget, false)) return budget;
  Cell blk = *value;
  gc::Root keep(&blk);
  head_cell(&blk);
  cycle::Scope scope(blk.w2);
  int32_t n = count_from_head(&blk);
  for (int32_t i = 0; i < n; ++i) {
    if (limited(part) && budget < 1) break;
    Cell c = memory::head_cells(memory::node_buffer(blk.w2))[int32_t(blk.w1) + i];
    gc::Root keep_cell(&c);
    budget = actions::direct_form(&c, buffer, part, budget);
    if (i + 1 < n) {
      // The last character is read after the element has been formed, so a formed element that
      // ends in a line break gets no space after it.
      int32_t last = last_char(buffer);
      if (last != '\t' && last != '\n' && last != '\r') {
        string::add_codepoint(buffer, ' ');
        --budget;
      }
    }
  }
  return budget;
}

}  // namespace kel::block
