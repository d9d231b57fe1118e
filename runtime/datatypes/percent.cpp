// percent!: registration (inheriting float!'s numeric slots), form and mold through the
// percent kind of float/number-to-text, the cell API, and reading a percent from text.
#include "runtime/datatypes/percent.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/immediate.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/error.h"
#include "runtime/stack.h"

namespace kel::float_::percent_text {

// make/to percent! from text: the whole text read as one value (integer, float or percent).
double load(const Cell* spec) {
  // The reserved cell gives load_text_value a stack slot to write into. It is dropped once the
  // number has been read out, so the stack ends where it started.
  Cell* out = stack::reserve_cell();
  *out = Cell{T_NONE, 0, 0, 0};
  // A text that loads as one integer, float or percent yields a number. A failed load counts as
  // T_NONE and reaches the error branch, as does any other kind of value.
  uint32_t t = immediate::load_text_value(spec, out) ? cell::type(out) : T_NONE;
  double d;
  if (t == T_INTEGER) d = double(cell::get_int(out));
  else if (t == T_FLOAT || t == T_PERCENT) d = cell::get_double(out);
  else {
    Cell dt{T_DATATYPE, T_PERCENT, 0, 0};
    // The error names percent! as the target datatype and the original text as the rejected
    // argument.
    error::raise(err::script::bad_to_arg, &dt, spec);
  }
  stack::drop_cells(1);
  return d;
}

}  // namespace kel::float_::percent_text

namespace kel::percent {

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  double fraction = cell::get_double(value);
  // The cell holds the fraction, and the text is built from both the fraction and its hundredfold,
  // so 0.5 is written from 50.0 under the percent kind.
  std::string text = float_::percent_to_text(fraction, fraction * 100.0, float_::kind::PERCENT);
  for (unsigned char c : text) string::add_codepoint(buffer, c);
  // Each byte of the text was added as one codepoint, so the budget drops by the byte count.
  return limit - int32_t(text.size());
}

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
  return form(value, buffer, part, limit);
}

Cell* init_cell(Cell* c, double fraction) {
  *c = Cell{T_PERCENT, 0, 0, 0};
  cell::put_double(c, fraction);
  return c;
}

Cell* set_result(double fraction) {
  Cell v;
  init_cell(&v, fraction);
  return stack::set_result(&v);
}

Cell* add_to_block(Cell* block, uint32_t low, uint32_t high) {
  // low and high go into w2 and w3 exactly as given, with no conversion through put_double.
  Cell v{T_PERCENT, 0, low, high};
  return block::append_copy(block, &v);
}

void install_type() {
  using datatype::inherit;
  // Only the slots named here are filled. form and mold are percent!'s own, and the numeric ones
  // come from float!.
  datatype::register_type(
      {.id = T_PERCENT, .parent = T_FLOAT, .name = "percent!",
       .slots = {.make = inherit, .random = inherit, .to = inherit, .form = form,
                 .mold = mold, .compare = inherit, .absolute = inherit, .add = inherit,
                 .divide = inherit, .multiply = inherit, .negate = inherit,
                 .power = inherit, .remainder = inherit, .round = inherit,
                 .subtract = inherit, .even_q = inherit, .odd_q = inherit}});
}

}  // namespace kel::percent
