// Helpers of the compound values held whole in their cell: the one checked conversion of a
// double to a 32-bit integer, reading one value from text, the set-path notice and the
// error-argument cells.
#include "runtime/datatypes/immediate.h"

#include <cmath>

#include "runtime/datatypes/error_value.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/object.h"
#include "runtime/error.h"
#include "runtime/evaluator/lexer_first.h"
#include "runtime/gc.h"
#include "runtime/owner.h"
#include "runtime/runtime_words.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/unwind.h"

namespace kel::immediate {

int32_t int32_of_double(double d, const Cell* arg) {
  Cell f;
  // Without arg, the error names a float! of d built in the local cell.
  if (!arg) arg = float_::init_cell(&f, d);
  if (!std::isfinite(d)) error::raise(err::script::invalid_arg, arg);
  // Truncation goes toward zero: 2.9 gives 2 and -2.9 gives -2; 2147483647.9 passes as 2147483647,
  // while 2147483648.0 raises out-of-range.
  double t = std::trunc(d);
  if (t > 2147483647.0 || t < -2147483648.0) error::raise(err::script::out_of_range, arg);
  return int32_t(t);
}

void notify_path_set(const Cell* container, Cell* previous, const Cell* old, const Cell* now,
                     const Cell* value, int32_t index) {
  // Nothing is sent without an old value or a container, and a none container is skipped.
  if (!old || !container) return;
  if (cell::type(container) == T_OBJECT) object::fire_change(container, previous, old, now);
  else if (cell::type(container) != T_NONE)
    owner::notify_change(container, "set-path", value, index, 1);
}

bool load_text_value(const Cell* spec, Cell* loaded) {
  Cell* mark = stack::state().top;
  // The try frame catches errors raised while lexing; on success it is popped and the stack top
  // restored.
  stack::push_try_frame(nullptr);
  try {
    lexer::load_first_value(spec, loaded);
    stack::pop_frame();
    stack::state().top = mark;
    return true;
  } catch (const Unwind& u) {
    // Unwinds that are not errors go on unchanged.
    if (u.code != unwind_code::ERROR) rethrow();
    // The frames are down to this one's again, the error on top.
    gc::Kept err(stack::last_pushed());
    stack::state().top = mark;
    // Only a syntax error becomes false; any other error type is raised again.
    if (error::type_symbol(&err.c) != symbol::intern_c_text("syntax"))
      stack::propagate_error(&err.c);
    return false;
  }
}

Cell* from_text(Cell* out, const Cell* spec, uint32_t type) {
  // loaded is reserved on the stack and so stays rooted while the text is read; it is dropped
  // before the result is written to out.
  Cell* loaded = stack::reserve_cell();
  *loaded = Cell{T_NONE, 0, 0, 0};
  // Text that does not read and a value of another type both raise bad-to-arg, naming the target
  // type and the spec.
  if (!load_text_value(spec, loaded) || cell::type(loaded) != type)
    raise_bad_to_arg(type, spec);
  Cell v = *loaded;
  stack::drop_cells(1);
  *out = v;
  return out;
}

void raise_invalid_type(uint32_t t) {
  Cell dt = datatype_cell(t);
  error::raise(err::script::invalid_type, &dt);
}

void raise_bad_to_arg(uint32_t target, const Cell* spec) {
  Cell dt = datatype_cell(target);
  error::raise(err::script::bad_to_arg, &dt, spec);
}

Cell runtime_word(size_t position) {
  return Cell{T_WORD, 0, runtime::runtime_word_ids[position], 0xFFFFFFFF};
}

}  // namespace kel::immediate
