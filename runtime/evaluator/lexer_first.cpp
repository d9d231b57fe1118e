// The lexer's first-value services for the word family and compiled code: the datatype of
// the first value of a name's text, and the first value loaded from a string.
#include "runtime/evaluator/lexer_first.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/string.h"
#include "runtime/evaluator/transcode.h"
#include "runtime/gc.h"
#include "runtime/memory.h"
#include "runtime/stack.h"

namespace kel::lexer {

namespace {
uint32_t scan_type(const uint8_t* text, int32_t length, int32_t* consumed) {
  Cell result{T_NONE, 0, 0, 0};
  gc::Root keep(&result);
  int32_t type = lexer_scan(&result, text, length, true, true, false, false, consumed, nullptr,
                            nullptr, nullptr);
  return type > 0 ? uint32_t(type) : 0;  // structure tokens are no value type
}
}  // namespace

uint32_t scan_first_type(const uint8_t* text, int32_t length) {
  return scan_type(text, length, nullptr);
}

uint32_t scan_whole_type(const uint8_t* text, int32_t length) {
  int32_t consumed = 0;
  uint32_t type = scan_type(text, length, &consumed);
  return consumed == length ? type : 0;
}

void load_first_value(const Cell* string, Cell* out) {
  Cell block{T_NONE, 0, 0, 0};
  gc::Root keep(&block);
  *out = *runtime::load_first_value(&block, string);
}

}  // namespace kel::lexer

namespace kel::runtime {

using gc::Kept;

namespace {
bool blank_q(int32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

Cell* load_first_value(Cell* out, const Cell* string) {
  Kept s(string);
  int32_t consumed = 0;
  // Next-as-block: the first value arrives inside a block, so a block value stays whole.
  lexer::transcode_string(out, &s.c, -1, true, true, true, true, &consumed, nullptr, nullptr);
  int32_t have = int32_t(memory::units(memory::node_buffer(s.c.w2))) - int32_t(s.c.w1);
  // Never the shared none cell: callers write into what they get, so the block cell
  // itself becomes none.
  // Blanks after the value load as nothing ("3x4" read as a line ends in a newline).
  while (consumed < have && blank_q(string::codepoint_at(&s.c, consumed))) ++consumed;
  if (consumed < have) {
    *out = Cell{T_NONE, 0, 0, 0};
    return out;
  }
  if (!block::any_block_q(cell::type(out)) || block::count_from_head(out) <= 0) {
    out->header = T_UNSET;
    return out;
  }
  return block::head_cell(out);
}

Cell* load_first_value_to_result(const Cell* string) {
  return load_first_value(stack::state().base, string);
}

}  // namespace kel::runtime
