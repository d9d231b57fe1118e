// pair!: registration, make/to, arithmetic with its hand-over to point2D!, compare, path and
// pick access, round, reverse, random and the text form "10x-20".
#include "runtime/datatypes/pair.h"

#include <cmath>
#include <string>
#include <utility>

#include "runtime/cell_api.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/immediate.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/error.h"
#include "runtime/random.h"
#include "runtime/stack.h"

namespace kel::pair {

namespace {

using immediate::datatype_cell;
using immediate::int32_of_double;
using immediate::raise_invalid_type;

// The pair's value kept with the cell's flags (new-line mark).
Cell* store(Cell* c, int32_t x, int32_t y) {
  // init_cell rewrites the whole cell with zero flags, so the non-type header bits are saved first
  // and ORed back onto the fresh pair header.
  uint32_t keep = c->header & ~hdr::TYPE_MASK;
  init_cell(c, x, y);
  c->header |= keep;
  return c;
}

// Integers are taken as they are and floats go through int32_of_double with the item as the
// reported cell; any other item type raises malconstruct against the whole spec block.
int32_t item_value(const Cell* item, const Cell* spec) {
  switch (cell::type(item)) {
    case T_INTEGER: return cell::get_int(item);
    case T_FLOAT: return int32_of_double(cell::get_double(item), item);
    default: error::raise(err::syntax::malconstruct, spec);
  }
}

Cell* from_block(Cell* out, const Cell* spec) {
  // The block is counted from its head index (w1); at least two items are needed, and only the
  // first two are used, so [1 2 3] makes 1x2.
  if (block::count_from_head(spec) < 2) error::raise(err::syntax::malconstruct, spec);
  const Cell* first = block::cell_at_index(spec, int32_t(spec->w1));
  Cell a = first[0], b = first[1];
  return init_cell(out, item_value(&a, spec), item_value(&b, spec));
}

// The float cell exists only so int32_of_double has a cell argument, as at the other call sites
// that pass the source value.
int32_t from_coordinate(float f) {
  Cell c;
  float_::init_cell(&c, double(f));
  return int32_of_double(double(f), &c);
}

// 1 or 2 for the element; pick and path differ in the errors they raise.
int32_t component(const Cell* pair, const Cell* element, const Cell* path) {
  // Word-like elements are mapped by point::component_of_word and only indexes 1 or 2 pass; any
  // other word raises cannot_use. Integers pass only as 1 or 2. Anything else raises invalid_path
  // when a path is given, else out_of_range, so pick with 3 gives out_of_range while p/3 gives
  // invalid_path.
  uint32_t t = cell::type(element);
  if (immediate::word_like_q(t)) {
    int32_t i = point::component_of_word(element);
    if (i == 1 || i == 2) return i;
    error::raise(err::script::cannot_use, element, pair);
  }
  if (t == T_INTEGER && (cell::get_int(element) == 1 || cell::get_int(element) == 2))
    return cell::get_int(element);
  if (path) error::raise(err::script::invalid_path, path, element);
  error::raise(err::script::out_of_range, element);
}

Cell* integer_result(int32_t v) {
  // The result lives in a newly reserved stack cell, not in the pair.
  Cell* out = stack::reserve_cell();
  cell::set_integer(out, v);
  return out;
}

}  // namespace

// ---- Cell API ----

Cell* init_cell(Cell* c, int32_t x, int32_t y) {
  *c = Cell{T_PAIR, 0, uint32_t(x), uint32_t(y)};
  return c;
}

Cell* push_new(int32_t x, int32_t y) { return init_cell(stack::reserve_cell(), x, y); }

Cell* add_to_block(Cell* block, int32_t x, int32_t y) {
  // The pair is built in a local cell, then appended to the block as a copy.
  Cell v;
  init_cell(&v, x, y);
  return block::append_copy(block, &v);
}

Cell* as_point2D_cell(Cell* c) {
  uint32_t keep = c->header & ~hdr::TYPE_MASK;
  // Conversion happens in place, keeping the header flags; coordinates become float, so integers
  // beyond 2^24 may be rounded.
  point2D::init_cell(c, float(x_of(c)), float(y_of(c)));
  c->header |= keep;
  return c;
}

// ---- Arithmetic ----

Cell* apply_math_op(int32_t o) {
  // The left operand (a pair) is the first stack argument and the right operand sits right after
  // it; the result overwrites the left cell.
  Cell* a = stack::state().base;
  Cell* b = a + 1;
  uint32_t tb = cell::type(b);
  int32_t x = x_of(a), y = y_of(a), x2, y2;
  switch (tb) {
    // With a point on the right, the left pair becomes a point2D and point arithmetic does the
    // whole operation.
    case T_POINT2D: case T_POINT3D:
      as_point2D_cell(a);
      return point::apply_math_op(o);
    case T_INTEGER:
      // An integer applies to both coordinates: 10x20 + 5 gives 15x25.
      x2 = y2 = cell::get_int(b);
      break;
    case T_PAIR:
      x2 = x_of(b);
      y2 = y_of(b);
      break;
    case T_FLOAT: case T_PERCENT: {
      double f = cell::get_double(b);
      // Multiply and divide by a float or percent give a point2D: 3x4 * 0.5 gives (1.5, 2). NaN is
      // refused for both, infinity only for multiply.
      if (o == integer::op::MULTIPLY || o == integer::op::DIVIDE) {
        if (std::isnan(f) || (o == integer::op::MULTIPLY && std::isinf(f)))
          error::raise(err::script::invalid_arg, b);
        double rx = float_::arith_on_doubles(double(x), f, o);
        double ry = float_::arith_on_doubles(double(y), f, o);
        uint32_t keep = a->header & ~hdr::TYPE_MASK;
        point2D::init_cell(a, float(rx), float(ry));
        a->header |= keep;
        return a;
      }
      // For the other operations the float is turned into an integer first, so 3x4 + 1.0 gives
      // 4x5.
      x2 = y2 = int32_of_double(f, b);
      break;
    }
    default:
      raise_invalid_type(tb);
  }
  // sx and sy start as integer cells; do_op turning either to float is the signal checked below.
  Cell sx{T_INTEGER, 0, 0, 0}, sy{T_INTEGER, 0, 0, 0};
  int32_t rx = integer::do_op(x, x2, o, &sx);
  int32_t ry = integer::do_op(y, y2, o, &sy);
  if (cell::type(&sx) == T_FLOAT || cell::type(&sy) == T_FLOAT) {
    // Out of the integers (or an inexact quotient): the operation is redone on points.
    as_point2D_cell(a);
    // The right operand is rewritten as a point as well (an integer operand as n on both
    // coordinates), so the point operation sees two points.
    point2D::init_cell(b, float(x2), float(y2));
    return point::apply_math_op(o);
  }
  return store(a, rx, ry);
}

// Each arithmetic action only selects its operation code for apply_math_op.
Cell* add() { return apply_math_op(integer::op::ADD); }
Cell* subtract() { return apply_math_op(integer::op::SUBTRACT); }
Cell* multiply() { return apply_math_op(integer::op::MULTIPLY); }
Cell* divide() { return apply_math_op(integer::op::DIVIDE); }
Cell* remainder() { return apply_math_op(integer::op::REMAINDER); }
Cell* and_() { return apply_math_op(integer::op::AND); }
Cell* or_() { return apply_math_op(integer::op::OR); }
Cell* xor_() { return apply_math_op(integer::op::XOR); }

Cell* absolute() {
  Cell* a = stack::state().base;
  return store(a, integer::absolute_checked(x_of(a)), integer::absolute_checked(y_of(a)));
}

Cell* negate() {
  Cell* a = stack::state().base;
  // Negating the smallest integer has no answer in 32 bits.
  if (x_of(a) == INT32_MIN || y_of(a) == INT32_MIN) error::raise(err::math::overflow);
  return store(a, -x_of(a), -y_of(a));
}

Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor,
            bool ceiling, bool half_ceiling) {
  // A money scale is rejected with not_related, naming the current function word and money!.
  if (scale && cell::type(scale) == T_MONEY) {
    Cell fn = stack::current_function_word();
    Cell dt = datatype_cell(T_MONEY);
    error::raise(err::script::not_related, &fn, &dt);
  }
  int32_t out[2];
  // Each coordinate is rounded as its own integer cell. A pair scale gives each coordinate its own
  // scale (17x23 rounded to 10x5 uses 10 for x and 5 for y); any other scale is copied unchanged
  // for both.
  for (int32_t i = 0; i < 2; ++i) {
    Cell c;
    cell::set_integer(&c, i == 0 ? x_of(value) : y_of(value));
    Cell s;
    Cell* sp = nullptr;
    if (scale) {
      s = *scale;
      if (cell::type(scale) == T_PAIR) cell::set_integer(&s, i == 0 ? x_of(scale) : y_of(scale));
      sp = &s;
    }
    integer::round(&c, sp, even, down, half_down, floor, ceiling, half_ceiling);
    // integer::round may leave a float (for example with a float scale), which is converted back
    // to a 32-bit integer here.
    out[i] = cell::type(&c) == T_INTEGER ? cell::get_int(&c) : int32_of_double(cell::get_double(&c));
  }
  return store(value, out[0], out[1]);
}

// ---- Slots ----

Cell* make(Cell* proto, Cell* spec, uint32_t) {
  // Serves both make and to. A pair spec comes back itself, an integer or float n gives nxn, a
  // block takes its first two items, a string is parsed as pair text, and a point2D converts each
  // coordinate.
  switch (cell::type(spec)) {
    case T_PAIR: return spec;
    case T_INTEGER: return init_cell(proto, cell::get_int(spec), cell::get_int(spec));
    case T_FLOAT: {
      int32_t n = int32_of_double(cell::get_double(spec), spec);
      return init_cell(proto, n, n);
    }
    case T_BLOCK: return from_block(proto, spec);
    case T_STRING: return immediate::from_text(proto, spec, T_PAIR);
    case T_POINT2D: {
      int32_t x = from_coordinate(point::coordinate(spec, 0));
      int32_t y = from_coordinate(point::coordinate(spec, 1));
      return init_cell(proto, x, y);
    }
    default: immediate::raise_bad_to_arg(T_PAIR, spec);
  }
}

Cell* random(Cell* value, bool seed, bool secure, bool) {
  if (seed) {
    // Seeding uses x XOR y and turns the value into unset instead of returning a pair.
    random::seed(x_of(value) ^ y_of(value));
    cell::set_unset(value);
    return value;
  }
  int32_t x = x_of(value), y = y_of(value);
  // Zero coordinates stay zero; each other one is replaced through pick_1_to_n.
  if (x) x = random::pick_1_to_n(secure, x);
  if (y) y = random::pick_1_to_n(secure, y);
  return store(value, x, y);
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  // The text is "XxY": 10x-20 writes six characters, so a budget of 100 comes back as 94. The part
  // argument is not used.
  std::string text = std::to_string(x_of(value)) + "x" + std::to_string(y_of(value));
  string::add_c_text(buffer, text.c_str());
  return limit - int32_t(text.size());
}

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
  // The molded form is the same text as form.
  return form(value, buffer, part, limit);
}

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
  if (cell::type(b) == T_POINT2D) {
    // Against a point2D, the strict check returns 1 (unequal) because the datatypes differ; other
    // checks compare a point2D copy of this pair.
    if (op == 2) return 1;  // strict-equal? asks for the same datatype
    Cell p = *a;
    as_point2D_cell(&p);
    return point::compare(&p, b, op);
  }
  // -2 marks an unrelated type. Pairs order by x first and then y, so 1x9 sorts before 2x0.
  if (cell::type(b) != T_PAIR) return -2;
  if (x_of(a) != x_of(b)) return x_of(a) < x_of(b) ? -1 : 1;
  if (y_of(a) != y_of(b)) return y_of(a) < y_of(b) ? -1 : 1;
  return 0;
}

Cell* pick(Cell* value, int32_t, Cell* index_cell) {
  // Passing no path selects out_of_range as the error for a bad index.
  int32_t i = component(value, index_cell, nullptr);
  return integer_result(i == 1 ? x_of(value) : y_of(value));
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container,
                Cell* previous, int32_t, bool, bool, bool, bool change_notice) {
  int32_t i = component(parent, element, path);
  // Without a value this is a read; with one, only an integer is stored, its payload going
  // straight into w2 (x) or w3 (y).
  if (!value) return integer_result(i == 1 ? x_of(parent) : y_of(parent));
  if (cell::type(value) != T_INTEGER) raise_invalid_type(cell::type(value));
  // The old pair is kept on the stack only when a change notice is wanted, so notify_path_set can
  // report it; that copy is dropped afterwards.
  Cell* old = change_notice ? stack::push_copy(parent) : nullptr;
  if (i == 1) parent->w2 = value->w2;
  else parent->w3 = value->w2;
  immediate::notify_path_set(container, previous, old, parent, value, i);
  if (old) stack::drop_cells(1);
  return stack::push_copy(value);
}

Cell* reverse(Cell* value, Cell*, Cell*) {
  // Swapping the halves turns 1x2 into 2x1, in place.
  std::swap(value->w2, value->w3);
  return value;
}

void install_type() {
  datatype::register_type(
      {.id = T_PAIR, .parent = 0, .name = "pair!",
       .slots = {.make = make, .random = random, .to = make, .form = form, .mold = mold,
                 .eval_path = eval_path, .compare = compare, .absolute = absolute, .add = add,
                 .divide = divide, .multiply = multiply, .negate = negate,
                 .remainder = remainder, .round = round, .subtract = subtract, .and_ = and_,
                 .or_ = or_, .xor_ = xor_, .pick = pick, .reverse = reverse}});
}

}  // namespace kel::pair

// The lexer's pair literal: two checked signed digit runs around x or X, each within 32 bits.
namespace kel::lexer::hook {
void load_pair(Cell* out, const uint8_t* text, int32_t length) {
  // Each half gathers its digits in 64 bits; x or X closes the first half, applying its sign, and
  // moves on to the second.
  int64_t half[2] = {0, 0};
  int32_t k = 0;
  bool negative = false;
  for (int32_t i = 0; i < length; ++i) {
    uint8_t c = text[i];
    if (c == 'x' || c == 'X') {
      if (negative) half[k] = -half[k];
      k = 1;
      negative = false;
    } else if (c == '-') {
      negative = true;
    } else if (c >= '0' && c <= '9' && half[k] <= 0xFFFFFFFFll) {
      half[k] = half[k] * 10 + (c - '0');
    }
  }
  // The second half has no closing x, so its sign is applied after the loop: "10x-20" ends with
  // halves 10 and -20.
  if (negative) half[1] = -half[1];
  pair::init_cell(out, int32_t(half[0]), int32_t(half[1]));
}
}  // namespace kel::lexer::hook
