// point2D! and point3D!: registration, make/to, arithmetic by the second operand's type,
// tolerant compare, round, path and pick access, random and the text form "(x, y[, z])".
#include "runtime/datatypes/point.h"

#include <bit>
#include <cmath>
#include <string>
#include <utility>

#include "runtime/cell_api.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/immediate.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/error.h"
#include "runtime/murmur3.h"
#include "runtime/random.h"
#include "runtime/runtime_words.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"

namespace kel::point {

namespace {

using immediate::datatype_cell;
using immediate::raise_bad_to_arg;
using immediate::raise_invalid_type;

// Makes c a point of the type from up to three coordinates, keeping its header flags.
Cell* store(Cell* c, uint32_t type, const double* v) {
  // The flag bits outside the type mask are saved before the cell is rebuilt and OR'd back
  // afterwards, so only the type and the coordinates change.
  uint32_t keep = c->header & ~hdr::TYPE_MASK;
  *c = Cell{type, 0, 0, 0};
  c->header |= keep;
  // count_of is asked after the new type is set, so a point2D! stores only v[0] and v[1] even
  // though v has three entries. The doubles are narrowed to single floats here.
  for (int32_t i = 0; i < count_of(c); ++i) set_coordinate(c, i, float(v[i]));
  return c;
}

Cell* from_block(Cell* out, const Cell* spec, uint32_t type) {
  int32_t n = type == T_POINT3D ? 3 : 2;
  // A block with fewer values than the point needs raises malconstruct. Values past the needed
  // count are ignored, so [1 2 3] makes the point2D! (1, 2).
  if (block::count_from_head(spec) < n) error::raise(err::syntax::malconstruct, spec);
  double v[3] = {0, 0, 0};
  for (int32_t i = 0; i < n; ++i) {
    const Cell* item = block::cell_at_index(spec, int32_t(spec->w1) + i);
    // Each coordinate must be integer! or float!. A word, a percent or anything else raises
    // malconstruct, and the error carries the whole block.
    if (cell::type(item) == T_INTEGER) v[i] = double(cell::get_int(item));
    else if (cell::type(item) == T_FLOAT) v[i] = cell::get_double(item);
    else error::raise(err::syntax::malconstruct, spec);
  }
  *out = Cell{T_NONE, 0, 0, 0};
  return store(out, type, v);
}

// The 1-based coordinate an element names; a path and pick differ in their errors.
int32_t component(const Cell* point, const Cell* element, const Cell* path) {
  int32_t n = count_of(point);
  uint32_t t = cell::type(element);
  int32_t i = 0;
  // A word names a coordinate as x, y or z. z on a point2D! gives 3, which is more than n = 2, so
  // it fails.
  if (immediate::word_like_q(t)) {
    i = component_of_word(element);
    if (i >= 1 && i <= n) return i;
    if (path) error::raise(err::script::invalid_path, path, element);
    // Outside a path, a word that names no coordinate is cannot-use with the point, while a bad
    // integer is out-of-range.
    error::raise(err::script::cannot_use, element, point);
  }
  // An element that is neither a word nor an integer leaves i at 0 and so ends in out-of-range, or
  // in invalid-path on a path.
  if (t == T_INTEGER) i = cell::get_int(element);
  if (i >= 1 && i <= n) return i;
  if (path) error::raise(err::script::invalid_path, path, element);
  error::raise(err::script::out_of_range, element);
}

Cell* float_result(float f) {
  Cell* out = stack::reserve_cell();
  // The single is widened to double for the float! result, so a coordinate stored from 0.1 picks
  // as about 0.10000000149011612.
  return float_::init_cell(out, double(f));
}

}  // namespace

float coordinate(const Cell* c, int32_t i) {
  // Coordinates are the raw bits of IEEE singles in w1, w2 and w3. Any index other than 0 or 1
  // reads w3.
  return std::bit_cast<float>(i == 0 ? c->w1 : i == 1 ? c->w2 : c->w3);
}

void set_coordinate(Cell* c, int32_t i, float v) {
  uint32_t bits = std::bit_cast<uint32_t>(v);
  // The float's bit pattern is stored unchanged; an index other than 0 or 1 writes w3.
  if (i == 0) c->w1 = bits;
  else if (i == 1) c->w2 = bits;
  else c->w3 = bits;
}

int32_t component_of_word(const Cell* word) {
  using runtime::WordKind;
  // The three symbol indices are computed once, as constexpr values.
  static constexpr size_t words[3] = {runtime::runtime_word_index("x", WordKind::SYMBOL),
                                      runtime::runtime_word_index("y", WordKind::SYMBOL),
                                      runtime::runtime_word_index("z", WordKind::SYMBOL)};
  // Both sides pass through canonical_id, so any spelling that shares the canonical id of x, y or
  // z matches it.
  int32_t id = symbol::canonical_id(int32_t(word->w2));
  for (int32_t i = 0; i < 3; ++i)
    if (id == symbol::canonical_id(symbol::runtime_id(words[i]))) return i + 1;
  // 0 means the word names no coordinate; component turns it into an error.
  return 0;
}

// ---- Arithmetic ----

Cell* apply_math_op(int32_t o) {
  // The operands are the frame's first two cells. The result overwrites a in place and is
  // returned.
  Cell* a = stack::state().base;
  Cell* b = a + 1;
  uint32_t ta = cell::type(a), tb = cell::type(b);
  int32_t n = count_of(a);
  // An op outside ADD..REMAINDER raises invalid-type, and the error names b's type, not the op.
  if (o < integer::op::ADD || o > integer::op::REMAINDER) raise_invalid_type(tb);
  double c[3], r[3];
  for (int32_t i = 0; i < n; ++i) c[i] = double(coordinate(a, i));
  if (tb == T_INTEGER) {
    for (int32_t i = 0; i < n; ++i) r[i] = double(cell::get_int(b));
  } else if (tb == T_FLOAT || tb == T_PERCENT) {
    // A float! or percent! operand is first narrowed to a single, like a stored coordinate. A
    // percent acts as its fraction, so (10, 20) * 50% gives (5, 10).
    for (int32_t i = 0; i < n; ++i) r[i] = double(float(cell::get_double(b)));
  } else if (tb == T_PAIR && ta == T_POINT2D) {
    r[0] = double(pair::x_of(b));
    r[1] = double(pair::y_of(b));
  } else if (tb == ta) {
    for (int32_t i = 0; i < n; ++i) r[i] = double(coordinate(b, i));
  } else {
    raise_invalid_type(tb);
  }
  // Each result is computed in double by float!'s arithmetic and narrowed back to single by store.
  for (int32_t i = 0; i < n; ++i) c[i] = float_::arith_on_doubles(c[i], r[i], o);
  return store(a, ta, c);
}

Cell* add() { return apply_math_op(integer::op::ADD); }
Cell* subtract() { return apply_math_op(integer::op::SUBTRACT); }
Cell* multiply() { return apply_math_op(integer::op::MULTIPLY); }
Cell* divide() { return apply_math_op(integer::op::DIVIDE); }
Cell* remainder() { return apply_math_op(integer::op::REMAINDER); }

Cell* absolute() {
  Cell* a = stack::state().base;
  // Clearing bit 31 of each single gives its absolute value without arithmetic; -0.0 becomes +0.0
  // and the sign of a NaN is cleared.
  a->w1 &= 0x7FFFFFFFu;
  a->w2 &= 0x7FFFFFFFu;
  // A point2D! leaves w3 as it is.
  if (count_of(a) == 3) a->w3 &= 0x7FFFFFFFu;
  return a;
}

Cell* negate() {
  Cell* a = stack::state().base;
  // 0.0 - x gives +0.0 for both +0.0 and -0.0, so negating a zero coordinate never yields -0.0.
  for (int32_t i = 0; i < count_of(a); ++i) set_coordinate(a, i, float(0.0 - double(coordinate(a, i))));
  return a;
}

Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor,
            bool ceiling, bool half_ceiling) {
  uint32_t ts = scale ? cell::type(scale) : 0;
  // A money! scale raises not-related, naming the word of the function being run.
  if (ts == T_MONEY) {
    Cell fn = stack::current_function_word();
    Cell dt = datatype_cell(T_MONEY);
    error::raise(err::script::not_related, &fn, &dt);
  }
  int32_t n = count_of(value);
  double out[3];
  for (int32_t i = 0; i < n; ++i) {
    Cell c;
    // Each coordinate is rounded on its own as a float! through float!'s round, with a scale cell
    // of its own.
    float_::init_cell(&c, double(coordinate(value, i)));
    Cell s;
    Cell* sp = nullptr;
    if (scale) {
      s = *scale;
      // A pair scale on a point2D! gives the x coordinate the pair's x and the y coordinate its y,
      // as integers. The scale cell starts as a copy of the pair.
      if (ts == T_PAIR && cell::type(value) == T_POINT2D) {
        cell::set_integer(&s, i == 0 ? pair::x_of(scale) : pair::y_of(scale));
      } else if (ts == T_POINT2D || ts == T_POINT3D) {
        // A point scale shorter than the value, as with a point2D! scaling a point3D!, gives 0.0
        // for z.
        float f = i < count_of(scale) ? coordinate(scale, i) : 0.0f;
        float_::init_cell(&s, double(f));
      }
      sp = &s;
    }
    float_::round(&c, sp, even, down, half_down, floor, ceiling, half_ceiling);
    // float!'s round can answer an integer!, for example under an integer scale, so both kinds are
    // read back as doubles.
    out[i] = cell::type(&c) == T_INTEGER ? double(cell::get_int(&c)) : cell::get_double(&c);
  }
  return store(value, cell::type(value), out);
}

Cell* reverse(Cell* value, Cell*, Cell*) {
  // The first and last coordinates trade places: (1, 2, 3) becomes (3, 2, 1) and (1, 2) becomes
  // (2, 1). The part and skip arguments are not used.
  if (count_of(value) == 3) std::swap(value->w1, value->w3);
  else std::swap(value->w1, value->w2);
  return value;
}

// ---- Slots ----

Cell* make(Cell* proto, Cell* spec, uint32_t type) {
  // Any type other than point3D! makes a point2D!, so to and make share this code.
  uint32_t target = type == T_POINT3D ? T_POINT3D : T_POINT2D;
  uint32_t ts = cell::type(spec);
  // A spec that already has the target type is returned itself, not copied into proto.
  if (ts == target) return spec;
  double v[3] = {0, 0, 0};
  switch (ts) {
    case T_BLOCK: return from_block(proto, spec, target);
    case T_STRING: return immediate::from_text(proto, spec, target);
    // One number fills every coordinate: 5 makes (5, 5) or (5, 5, 5).
    case T_INTEGER: v[0] = v[1] = v[2] = double(cell::get_int(spec)); break;
    case T_FLOAT: v[0] = v[1] = v[2] = cell::get_double(spec); break;
    // A pair! gives x and y; for a point3D! target, z stays 0.
    case T_PAIR:
      v[0] = double(pair::x_of(spec));
      v[1] = double(pair::y_of(spec));
      break;
    case T_POINT2D:  // only for point3D! here
      v[0] = double(coordinate(spec, 0));
      v[1] = double(coordinate(spec, 1));
      break;
    // There is no point3D! case, so a point3D! turned into a point2D! raises bad-to-arg too.
    default: raise_bad_to_arg(target, spec);
  }
  *proto = Cell{T_NONE, 0, 0, 0};
  return store(proto, target, v);
}

Cell* random(Cell* value, bool seed, bool secure, bool) {
  int32_t n = count_of(value);
  if (seed) {
    uint32_t words[3] = {value->w1, value->w2, value->w3};
    // /seed hashes the coordinates' raw bits, 8 bytes for a point2D! and 12 for a point3D!. The
    // value itself becomes unset.
    random::seed(int32_t(hash::murmur3_x86_32(words, size_t(n) * 4)));
    cell::set_unset(value);
    return value;
  }
  for (int32_t i = 0; i < n; ++i) {
    float c = coordinate(value, i);
    // A zero coordinate stays zero. Each other coordinate is replaced by what random_fraction
    // gives for it.
    if (c != 0.0f) set_coordinate(value, i, float(float_::random_fraction(double(c), secure)));
  }
  return value;
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  // (1, 2) builds "(1, 2)" with each number in the point kind of float text.
  std::string text = "(";
  for (int32_t i = 0; i < count_of(value); ++i) {
    if (i) text += ", ";
    text += float_::number_to_text(double(coordinate(value, i)), float_::kind::POINT);
  }
  text += ")";
  string::add_c_text(buffer, text.c_str());
  // The budget drops by the byte count of the text.
  return limit - int32_t(text.size());
}

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
  return form(value, buffer, part, limit);
}

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
  Cell other = *b;
  // A pair! compared with a point2D! is turned into a point2D! copy first, so b is not touched.
  if (cell::type(a) == T_POINT2D && cell::type(b) == T_PAIR) {
    if (op == 2) return 1;  // strict-equal? asks for the same datatype
    pair::as_point2D_cell(&other);
  }
  // -2 marks a pair of types this comparison cannot handle.
  if (cell::type(&other) != cell::type(a)) return -2;
  int32_t n = count_of(a);
  switch (op) {
    // Ops 0 and 1 use the tolerant single compare. Op 2 uses exact float ==, so NaN never equals
    // itself and 0.0 equals -0.0. Op 9 compares bits, so -0.0 differs from 0.0 and NaNs with the
    // same bits match.
    case 0: case 1:
      for (int32_t i = 0; i < n; ++i)
        if (!float_::equal_single_q(coordinate(a, i), coordinate(&other, i))) return 1;
      return 0;
    case 2:
      for (int32_t i = 0; i < n; ++i)
        if (!(coordinate(a, i) == coordinate(&other, i))) return 1;
      return 0;
    case 9:
      return a->w1 == other.w1 && a->w2 == other.w2 && (n == 2 || a->w3 == other.w3) ? 0 : 1;
    default:
      break;
  }
  // Ordered by x, then y, then z; coordinates that are equal within the tolerance tie.
  for (int32_t i = 0; i < n; ++i) {
    // (1, 5) sorts before (2, 0) because x decides first.
    float x = coordinate(a, i), y = coordinate(&other, i);
    if (float_::equal_single_q(x, y)) continue;
    double d = double(x) - double(y);
    if (d < 0) return -1;
    if (d > 0) return 1;
  }
  return 0;
}

Cell* pick(Cell* value, int32_t, Cell* index_cell) {
  // component answers 1-based numbers, and coordinate takes 0-based ones.
  return float_result(coordinate(value, component(value, index_cell, nullptr) - 1));
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container,
                Cell* previous, int32_t, bool, bool, bool, bool change_notice) {
  int32_t i = component(parent, element, path);
  // With no value the path only reads: the coordinate as a float! on a new stack cell.
  if (!value) return float_result(coordinate(parent, i - 1));
  float f;
  switch (cell::type(value)) {
    // Only integer! and float! can be assigned, and either is narrowed to a single.
    case T_INTEGER: f = float(cell::get_int(value)); break;
    case T_FLOAT: f = float(cell::get_double(value)); break;
    default: raise_invalid_type(cell::type(value));
  }
  // With change notice, a copy of the point from before the change is pushed, so notify_path_set
  // sees both the old and the new point.
  Cell* old = change_notice ? stack::push_copy(parent) : nullptr;
  set_coordinate(parent, i - 1, f);
  immediate::notify_path_set(container, previous, old, parent, value, i);
  if (old) stack::drop_cells(1);
  // The path set answers the assigned value, not the point.
  return stack::push_copy(value);
}

}  // namespace kel::point

namespace kel::point2D {

Cell* init_cell(Cell* c, float x, float y) {
  *c = Cell{T_POINT2D, std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(y), 0};
  return c;
}

Cell* push_new(float x, float y) { return init_cell(stack::reserve_cell(), x, y); }

Cell* apply_math_op(int32_t op) { return point::apply_math_op(op); }

void install_type() {
  using namespace point;
  // parent 0 means nothing is inherited. make serves as both make and to.
  datatype::register_type(
      {.id = T_POINT2D, .parent = 0, .name = "point2D!",
       .slots = {.make = make, .random = point::random, .to = make, .form = form, .mold = mold,
                 .eval_path = eval_path, .compare = compare, .absolute = absolute,
                 .add = add, .divide = divide, .multiply = multiply, .negate = negate,
                 .remainder = remainder, .round = round, .subtract = subtract,
                 .pick = pick, .reverse = reverse}});
}

}  // namespace kel::point2D

namespace kel::point3D {

Cell* init_cell(Cell* c, float x, float y, float z) {
  *c = Cell{T_POINT3D, std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(y),
            std::bit_cast<uint32_t>(z)};
  return c;
}

Cell* push_new(float x, float y, float z) { return init_cell(stack::reserve_cell(), x, y, z); }

Cell* apply_math_op(int32_t op) { return point::apply_math_op(op); }

void install_type() {
  using namespace point;
  datatype::register_type(
      {.id = T_POINT3D, .parent = 0, .name = "point3D!",
       .slots = {.make = make, .random = point::random, .to = make, .form = form, .mold = mold,
                 .eval_path = eval_path, .compare = compare, .absolute = absolute,
                 .add = add, .divide = divide, .multiply = multiply, .negate = negate,
                 .remainder = remainder, .round = round, .subtract = subtract,
                 .pick = pick, .reverse = reverse}});
}

}  // namespace kel::point3D

// The lexer's point literals: coordinates read as doubles, stored as singles; a paren with
// commas holds numbers that the lexer has counted and checked.
namespace kel::lexer::hook {
void load_point(Cell* out, const double* coordinates, int32_t count) {
  // Any count other than 3 makes a point2D! from the first two coordinates.
  if (count == 3)
    point3D::init_cell(out, float(coordinates[0]), float(coordinates[1]), float(coordinates[2]));
  else
    point2D::init_cell(out, float(coordinates[0]), float(coordinates[1]));
}

void load_point_block(Cell* out, uint32_t type, const Cell* block) {
  double v[3] = {0, 0, 0};
  int32_t n = block::count_from_head(block);
  // At most three items are read. Missing ones stay 0, so two items for a point3D! give z = 0.
  for (int32_t i = 0; i < n && i < 3; ++i) {
    const Cell* item = block::cell_at_index(block, int32_t(block->w1) + i);
    // An item that is not integer! is read as a double.
    v[i] = cell::type(item) == T_INTEGER ? double(cell::get_int(item)) : cell::get_double(item);
  }
  if (type == T_POINT3D) point3D::init_cell(out, float(v[0]), float(v[1]), float(v[2]));
  else point2D::init_cell(out, float(v[0]), float(v[1]));
}
}  // namespace kel::lexer::hook
