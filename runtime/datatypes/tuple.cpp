// tuple!: registration, make/to (blocks, text, issues, binaries), saturating byte-wise
// arithmetic, compare, element access by path and pick, reverse, random and the text form.
#include "runtime/datatypes/tuple.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "runtime/cell_api.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/immediate.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/error.h"
#include "runtime/datatypes/number_text.h"
#include "runtime/memory.h"
#include "runtime/random.h"
#include "runtime/runtime_words.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/unicode.h"

namespace kel::tuple {

namespace {

using immediate::datatype_cell;
using immediate::raise_invalid_type;

// Every make/to failure names tuple! as the target, together with the spec.
[[noreturn]] void raise_bad_to_arg(const Cell* spec) { immediate::raise_bad_to_arg(T_TUPLE, spec); }

// Saturates: -5 gives 0 and 300 gives 255.
uint8_t clamp_byte(int64_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// A double made a byte: clamped first (infinities saturate), NaN gives 0.
uint8_t clamp_double(double d) {
  // Example: 12.9 gives 12, while -0.5 and NaN give 0.
  if (std::isnan(d) || d <= 0.0) return 0;
  if (d >= 255.0) return 255;
  return uint8_t(std::trunc(d));
}

bool text_type_q(uint32_t t) {
  return t == T_STRING || t == T_FILE || t == T_URL || t == T_TAG || t == T_EMAIL || t == T_REF;
}

// Bytes of an issue's text: 3 digits (each d x 17), 6 digits or 8 digits.
Cell* from_issue(Cell* out, const Cell* issue) {
  // The issue's text is read as UTF-8 from its symbol.
  uint32_t n;
  const uint8_t* p = symbol::utf8(int32_t(issue->w2), &n);
  const uint8_t* end = p + n;
  uint8_t digits[9];
  int32_t count = 0;
  // At most nine digits are read: a ninth one leaves count at 9, which is then refused, and any
  // text after it is not read.
  while (p < end && count < 9) {
    int32_t cp;
    p = unicode::read_utf8_char(p, end, &cp);
    // Only the low 7 bits of a codepoint are used for the lookup; values below 32 and negative
    // table entries raise invalid-data.
    uint8_t c = uint8_t(cp & 0x7F);
    int8_t d = c < 32 ? -1 : lexer::hex_digit[c];
    if (d < 0) error::raise(err::script::invalid_data, issue);
    digits[count++] = uint8_t(d);
  }
  uint8_t bytes[12] = {};
  int32_t length;
  if (count == 3) {
    // Each single digit is repeated into both nibbles: digit values 15, 0 and 10 give bytes 255, 0
    // and 170.
    for (int32_t i = 0; i < 3; ++i) bytes[i] = uint8_t(digits[i] * 17);
    length = 3;
  } else if (count == 6 || count == 8) {
    // Six digits give three bytes and eight give four, with each pair taken high nibble first, so
    // digits 1 and 2 give 0x12, which is 18.
    length = count / 2;
    for (int32_t i = 0; i < length; ++i) bytes[i] = uint8_t(digits[2 * i] << 4 | digits[2 * i + 1]);
  } else {
    error::raise(err::script::invalid_data, issue);
  }
  return init_cell(out, length, bytes);
}

Cell* from_block(Cell* out, const Cell* spec) {
  int32_t n = block::count_from_head(spec);
  // Each value must be an integer, char or float (a float is truncated) within 0 to 255; the tuple
  // is padded with zero bytes up to MIN_LENGTH.
  if (n > MAX_LENGTH) raise_bad_to_arg(spec);
  uint8_t bytes[12] = {};
  for (int32_t i = 0; i < n; ++i) {
    const Cell* item = block::cell_at_index(spec, int32_t(spec->w1) + i);
    double v;
    switch (cell::type(item)) {
      case T_INTEGER: case T_CHAR: v = double(cell::get_int(item)); break;
      case T_FLOAT: v = std::trunc(cell::get_double(item)); break;
      default: raise_bad_to_arg(spec);
    }
    // The negated test also refuses a NaN.
    if (!(v >= 0.0 && v <= 255.0)) raise_bad_to_arg(spec);
    bytes[i] = uint8_t(v);
  }
  return init_cell(out, std::max(n, MIN_LENGTH), bytes);
}

Cell* from_binary(Cell* out, const Cell* spec) {
  SeriesBuffer* b = memory::node_buffer(spec->w2);
  uint32_t total = memory::units(b);
  // The binary's index is clamped to its size, so an index past the end yields no bytes and
  // MIN_LENGTH zero bytes.
  uint32_t head = spec->w1 > total ? total : spec->w1;
  // At most MAX_LENGTH bytes are taken; any bytes after them are ignored.
  int32_t n = std::min(int32_t(total - head), MAX_LENGTH);
  uint8_t bytes[12] = {};
  if (n > 0) std::memcpy(bytes, memory::head(b) + head, size_t(n));
  return init_cell(out, std::max(n, MIN_LENGTH), bytes);
}

// Refinement words used to name /part and /skip in reverse's errors.
Cell part_word() {
  return immediate::runtime_word(runtime::runtime_word_index("part", runtime::WordKind::REFINEMENT));
}
Cell skip_word() {
  return immediate::runtime_word(runtime::runtime_word_index("skip", runtime::WordKind::REFINEMENT));
}

}  // namespace

// ---- Cell API ----

void bytes_of(const Cell* c, uint8_t out[12]) {
  // The 12 bytes lie in w1, w2 and w3 in memory order; out must hold 12 bytes.
  std::memcpy(out, &c->w1, 4);
  std::memcpy(out + 4, &c->w2, 4);
  std::memcpy(out + 8, &c->w3, 4);
}

// length must be at most 12, since that many bytes are copied into a 12-byte array. Bytes past
// length are zeroed, which all_zero_q, compare and the arithmetic rely on. The whole header is
// replaced.
Cell* init_cell(Cell* c, int32_t length, const uint8_t* bytes) {
  uint8_t b[12] = {};
  std::memcpy(b, bytes, size_t(length));
  *c = Cell{T_TUPLE | uint32_t(length) << LENGTH_SHIFT, 0, 0, 0};
  std::memcpy(&c->w1, b, 4);
  std::memcpy(&c->w2, b + 4, 4);
  std::memcpy(&c->w3, b + 8, 4);
  return c;
}

// The length is clamped to [MIN_LENGTH, MAX_LENGTH]; the bytes come packed in three words.
Cell* push_new_packed(int32_t length, uint32_t w1, uint32_t w2, uint32_t w3) {
  Cell* c = stack::reserve_cell();
  uint8_t b[12];
  std::memcpy(b, &w1, 4);
  std::memcpy(b + 4, &w2, 4);
  std::memcpy(b + 8, &w3, 4);
  return init_cell(c, std::clamp(length, MIN_LENGTH, MAX_LENGTH), b);
}

Cell* push_new_from_bytes(int32_t count, const uint8_t* bytes) {
  uint8_t b[12] = {};
  // The count is clamped before the copy, so at most MAX_LENGTH bytes are read from bytes.
  count = std::clamp(count, 0, MAX_LENGTH);
  std::memcpy(b, bytes, size_t(count));
  return init_cell(stack::reserve_cell(), std::max(count, MIN_LENGTH), b);
}

// An alpha of -1 gives a three-byte tuple; each channel is clamped, so 300 gives 255.
Cell* init_cell_rgba(Cell* c, int32_t r, int32_t g, int32_t b, int32_t a) {
  uint8_t bytes[4] = {clamp_byte(r), clamp_byte(g), clamp_byte(b), clamp_byte(a)};
  return init_cell(c, a == -1 ? 3 : 4, bytes);
}

bool all_zero_q(const Cell* c) { return c->w1 == 0 && c->w2 == 0 && c->w3 == 0; }

void poke_byte(Cell* c, int32_t index, const Cell* value) {
  int32_t n = length_of(c);
  if (index < 1 || index > n) {
    Cell i;
    cell::set_integer(&i, index);
    error::raise(err::script::out_of_range, &i);
  }
  uint8_t b[12];
  bytes_of(c, b);
  switch (cell::type(value)) {
    case T_INTEGER: b[index - 1] = clamp_byte(cell::get_int(value)); break;
    case T_NONE:
      // Clears from index to the end of the 12-byte array, so no stale bytes are left past the new
      // length.
      std::memset(b + index - 1, 0, size_t(12 - index + 1));
      n = std::max(index - 1, MIN_LENGTH);
      break;
    default: raise_invalid_type(cell::type(value));
  }
  // Header bits other than the length and type are kept across init_cell, which resets the header.
  uint32_t keep = c->header & ~(LENGTH_MASK | hdr::TYPE_MASK);
  init_cell(c, n, b);
  c->header |= keep;
}

// ---- Arithmetic ----

Cell* apply_math_op(int32_t o) {
  // The operands are at base and base + 1. With a number first, subtract and divide raise
  // not-related; every other op swaps the operands so the tuple comes first.
  Cell* a = stack::state().base;
  Cell* b = a + 1;
  if (cell::type(a) != T_TUPLE) {
    if (o == integer::op::SUBTRACT || o == integer::op::DIVIDE) {
      Cell fn = integer::action_word(o);
      Cell dt = datatype_cell(cell::type(a));
      error::raise(err::script::not_related, &fn, &dt);
    }
    std::swap(*a, *b);
  }
  uint8_t x[12], y[12] = {};
  bytes_of(a, x);
  int32_t n = length_of(a);
  uint32_t tb = cell::type(b);
  // With a float or percent, any op numbered after REMAINDER raises invalid-type. Each byte is
  // worked out as a double and clamped: 200 * 1.5 = 300 gives 255.
  if (tb == T_FLOAT || tb == T_PERCENT) {
    if (o > integer::op::REMAINDER) raise_invalid_type(tb);
    double f = cell::get_double(b);
    for (int32_t i = 0; i < n; ++i)
      x[i] = clamp_double(float_::arith_on_doubles(double(x[i]), f, o));
  } else if (tb == T_INTEGER || tb == T_TUPLE) {
    int32_t scalar = 0;
    if (tb == T_TUPLE) {
      bytes_of(b, y);
      n = std::max(n, length_of(b));
    } else {
      scalar = cell::get_int(b);
    }
    for (int32_t i = 0; i < n; ++i) {
      int32_t r = tb == T_TUPLE ? int32_t(y[i]) : scalar;
      if (o == integer::op::DIVIDE || o == integer::op::REMAINDER || o > integer::op::REMAINDER) {
        x[i] = clamp_byte(integer::do_op(x[i], r, o, nullptr));  // truncating division
      } else {
        // The scratch cell lets do_op report a 32-bit overflow by leaving a float! in it.
        Cell scratch{T_INTEGER, 0, 0, 0};
        int32_t v = integer::do_op(x[i], r, o, &scratch);
        // Out of 32 bits: 255 for a positive result, 0 for a negative one.
        x[i] = cell::type(&scratch) == T_FLOAT ? (cell::get_double(&scratch) > 0 ? 255 : 0)
                                               : clamp_byte(v);
      }
    }
  } else {
    raise_invalid_type(tb);
  }
  // Only the new-line flag is kept on the result.
  uint32_t keep = a->header & hdr::NEW_LINE;
  init_cell(a, n, x);
  a->header |= keep;
  return a;
}

Cell* add() { return apply_math_op(integer::op::ADD); }
Cell* subtract() { return apply_math_op(integer::op::SUBTRACT); }
Cell* multiply() { return apply_math_op(integer::op::MULTIPLY); }
Cell* divide() { return apply_math_op(integer::op::DIVIDE); }
Cell* remainder() { return apply_math_op(integer::op::REMAINDER); }
Cell* and_() { return apply_math_op(integer::op::AND); }
Cell* or_() { return apply_math_op(integer::op::OR); }
Cell* xor_() { return apply_math_op(integer::op::XOR); }

// Inverts each byte within the length: 0.255.16 gives 255.0.239.
Cell* complement() {
  Cell* a = stack::state().base;
  uint8_t b[12];
  bytes_of(a, b);
  int32_t n = length_of(a);
  for (int32_t i = 0; i < n; ++i) b[i] = uint8_t(~b[i]);
  uint32_t keep = a->header & hdr::NEW_LINE;
  init_cell(a, n, b);
  a->header |= keep;
  return a;
}

// ---- Slots ----

Cell* make(Cell* proto, Cell* spec, uint32_t) {
  uint32_t t = cell::type(spec);
  switch (t) {
    // A tuple spec is returned itself; text types are parsed by immediate::from_text.
    case T_TUPLE: return spec;
    case T_BLOCK: case T_PAREN: case T_HASH: return from_block(proto, spec);
    case T_ISSUE: return from_issue(proto, spec);
    case T_BINARY: return from_binary(proto, spec);
    default:
      if (text_type_q(t)) return immediate::from_text(proto, spec, T_TUPLE);
      raise_bad_to_arg(spec);
  }
}

Cell* random(Cell* value, bool seed, bool secure, bool) {
  // Seeding uses the three words XORed together, and the result is unset.
  if (seed) {
    random::seed(int32_t(value->w1 ^ value->w2 ^ value->w3));
    cell::set_unset(value);
    return value;
  }
  uint8_t b[12];
  bytes_of(value, b);
  int32_t n = length_of(value);
  // Each byte b becomes a random value from 0 to b, so 0 stays 0 and 255 can become any byte.
  for (int32_t i = 0; i < n; ++i) b[i] = uint8_t(random::pick_1_to_n(secure, b[i] + 1) - 1);
  uint32_t keep = value->header & hdr::NEW_LINE;
  init_cell(value, n, b);
  value->header |= keep;
  return value;
}

// Decimal bytes are joined by dots, as in 1.2.3; the limit is reduced by the text's length.
int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  uint8_t b[12];
  bytes_of(value, b);
  std::string text;
  for (int32_t i = 0; i < length_of(value); ++i) {
    if (i) text += '.';
    text += std::to_string(b[i]);
  }
  string::add_c_text(buffer, text.c_str());
  return limit - int32_t(text.size());
}

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
  return form(value, buffer, part, limit);
}

int32_t compare(const Cell* a, const Cell* b, int32_t) {
  if (cell::type(b) != T_TUPLE) return -2;
  uint8_t x[12], y[12];
  bytes_of(a, x);
  bytes_of(b, y);
  int32_t n = std::max(length_of(a), length_of(b));
  for (int32_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

int32_t length_q(Cell* value) { return length_of(value); }

// The index cell must be an integer, so a word raises out-of-range; the index runs from 1 to the
// length, and the byte is pushed as an integer.
Cell* pick(Cell* value, int32_t index, Cell* index_cell) {
  if (cell::type(index_cell) != T_INTEGER || index < 1 || index > length_of(value))
    error::raise(err::script::out_of_range, index_cell);
  uint8_t b[12];
  bytes_of(value, b);
  Cell* out = stack::reserve_cell();
  cell::set_integer(out, b[index - 1]);
  return out;
}

// Only integer steps are accepted. Reading goes through pick and setting through poke_byte, so
// none shortens the tuple; the old copy is pushed only for the notice and then dropped.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell*, Cell* container, Cell* previous,
                int32_t, bool, bool, bool, bool change_notice) {
  if (cell::type(element) != T_INTEGER) raise_invalid_type(cell::type(element));
  int32_t index = cell::get_int(element);
  if (!value) return pick(parent, index, element);
  Cell* old = change_notice ? stack::push_copy(parent) : nullptr;
  poke_byte(parent, index, value);
  immediate::notify_path_set(container, previous, old, parent, value, index);
  if (old) stack::drop_cells(1);
  return stack::push_copy(value);
}

// /part must be a non-negative integer and is capped at the length, and /skip must be at least 1.
// A skip equal to n returns the value unchanged, while one larger than n or not dividing n raises.
Cell* reverse(Cell* value, Cell* part, Cell* skip) {
  int32_t len = length_of(value);
  int32_t n = len;
  if (part) {
    if (cell::type(part) != T_INTEGER) {
      Cell w = part_word();
      error::raise(err::script::invalid_refine_arg, &w, part);
    }
    if (cell::get_int(part) < 0) error::raise(err::script::out_of_range, part);
    n = std::min(cell::get_int(part), len);
  }
  int32_t size = 1;
  if (skip) {
    if (cell::type(skip) != T_INTEGER || cell::get_int(skip) < 1)
      error::raise(err::script::out_of_range, skip);
    size = cell::get_int(skip);
    if (size == n) return value;
    if (size > n || n % size != 0) {
      Cell w = skip_word();
      error::raise(err::script::invalid_refine_arg, &w, skip);
    }
  }
  uint8_t b[12], r[12];
  bytes_of(value, b);
  std::memcpy(r, b, sizeof b);
  int32_t groups = n / size;
  // Groups within the first n bytes are reversed and the rest are left in place: 1.2.3.4.5 with
  // skip 2 and part 4 gives 3.4.1.2.5.
  for (int32_t g = 0; g < groups; ++g)
    std::memcpy(r + g * size, b + (groups - 1 - g) * size, size_t(size));
  uint32_t keep = value->header & hdr::NEW_LINE;
  init_cell(value, len, r);
  value->header |= keep;
  return value;
}

// There is no parent type, so tuple! supplies every slot it uses.
void install_type() {
  datatype::register_type(
      {.id = T_TUPLE, .parent = 0, .name = "tuple!",
       .slots = {.make = make, .random = random, .to = make, .form = form, .mold = mold,
                 .eval_path = eval_path, .compare = compare, .add = add, .divide = divide,
                 .multiply = multiply, .remainder = remainder, .subtract = subtract,
                 .and_ = and_, .complement = complement, .or_ = or_, .xor_ = xor_,
                 .length_q = length_q, .pick = pick, .reverse = reverse}});
}

}  // namespace kel::tuple

// The lexer's tuple literal: the checked parts become the bytes.
namespace kel::lexer::hook {
// count is not clamped here, so it must be at most 12.
void load_tuple(Cell* out, const uint8_t* parts, int32_t count) {
  tuple::init_cell(out, count, parts);
}
}  // namespace kel::lexer::hook
