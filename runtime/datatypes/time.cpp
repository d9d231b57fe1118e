// time!: registration (a child of float!, whose compare, absolute, negate, remainder and
// random it keeps), the h:mm:ss text, make/to, the hour/minute/second fields and arithmetic.
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/time.h"

#include <cmath>
#include <string>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/error.h"
#include "runtime/evaluator/lexer_first.h"
#include "runtime/owner.h"
#include "runtime/runtime_words.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"

namespace kel::lexer::hook {
// The lexer's time literal is stored through init_cell, which does no range check and keeps out's
// header bits other than the type.
void load_time(Cell* out, double seconds) { time::init_cell(out, seconds); }
}  // namespace kel::lexer::hook

namespace kel::time {

namespace {

using runtime::WordKind;

// A word cell for a runtime symbol, used to name the action in the not-related errors raised by
// subtract and multiply.
Cell word_cell(size_t index) {
  return Cell{T_WORD, 0, uint32_t(symbol::runtime_id(index)), 0xFFFFFFFFu};
}
// A datatype value carries its type id in w1.
Cell datatype_cell(uint32_t t) { return Cell{T_DATATYPE, t, 0, 0}; }

// Every make/to failure names time! as the target, together with the spec that was refused.
[[noreturn]] void raise_bad_to_arg(const Cell* spec) {
  Cell dt = datatype_cell(T_TIME);
  error::raise(err::script::bad_to_arg, &dt, spec);
}

[[noreturn]] void raise_not_related(const Cell* word, uint32_t t) {
  Cell dt = datatype_cell(t);
  error::raise(err::script::not_related, word, &dt);
}

// A time's seconds are the double stored as float! stores it.
double seconds_of(const Cell* c) { return cell::get_double(c); }

// Each byte becomes one codepoint, which fits the ASCII digits, ':', '.' and '-' written here.
void add_text(Cell* buffer, const std::string& text) {
  for (unsigned char c : text) string::add_codepoint(buffer, c);
}

// Only the first letter of spelling chooses the word compared against: 'h' gives hour, 'm' gives
// minute and anything else gives second, so callers must pass one of those three names.
bool word_named_q(const Cell* word, const char* spelling) {
  size_t index = spelling[0] == 'h'   ? runtime::runtime_word_index("hour", WordKind::SYMBOL)
                 : spelling[0] == 'm' ? runtime::runtime_word_index("minute", WordKind::SYMBOL)
                                      : runtime::runtime_word_index("second", WordKind::SYMBOL);
  return symbol::canonical_id(int32_t(word->w2)) == symbol::canonical_id(symbol::runtime_id(index));
}

// Seconds as stored by the field setters, make/to and the arithmetic.
Cell* store(Cell* c, double seconds) {
  // The range check comes first, so a value out of range raises before the cell changes. The
  // header is then reset whole, dropping any flags, unlike init_cell.
  check_range(seconds);
  *c = Cell{T_TIME, 0, 0, 0};
  cell::put_double(c, seconds);
  return c;
}

}  // namespace

// NaN and the infinities fail isfinite. The limit is 2^31 hours, so 2147483648 h (7730941132800 s)
// or more, of either sign, overflows.
void check_range(double seconds) {
  if (!std::isfinite(seconds) || std::fabs(seconds) / SECONDS_PER_HOUR >= 2147483648.0)
    error::raise(err::math::overflow);
}

// Truncation toward zero: -5400 s is -1.5 h, which gives -1.
int32_t hours_of(double seconds) {
  double h = std::trunc(seconds / SECONDS_PER_HOUR);
  // The negated test is also true for NaN, not only for values at or below INT32_MIN, which
  // saturate to INT32_MIN.
  if (!(h > -2147483648.0)) return h < 0 ? INT32_MIN : 0;  // NaN gives 0
  // Large values saturate to INT32_MAX instead of overflowing the cast.
  return h >= 2147483647.0 ? INT32_MAX : int32_t(h);
}

int32_t minutes_of(double seconds) {
  // Uses the absolute value, so -90 s (-0:01:30) gives 1. Example: 5430 s gives fmod 1830, then
  // 30.5, floored to 30. A non-finite result gives 0.
  double m = std::floor(std::fmod(std::fabs(seconds), SECONDS_PER_HOUR) / SECONDS_PER_MINUTE);
  return std::isfinite(m) ? int32_t(m) : 0;
}

// The result is pushed on the stack. Seconds keep the sign of the time: fmod(-90, 60) gives -30.0.
Cell* get_field(const Cell* value, int32_t field) {
  double s = seconds_of(value);
  Cell* out = stack::reserve_cell();
  switch (field) {
    case FIELD_HOUR: *out = Cell{T_INTEGER, 0, uint32_t(hours_of(s)), 0}; break;
    case FIELD_MINUTE: *out = Cell{T_INTEGER, 0, uint32_t(minutes_of(s)), 0}; break;
    // The default case also covers any field number other than 1 and 2, so callers check the range
    // first.
    default: float_::init_cell(out, std::fmod(s, SECONDS_PER_MINUTE)); break;
  }
  return out;
}

// eval_path passes a null value, so an unknown word there just returns -1 and the caller raises
// invalid-path.
int32_t field_index(const Cell* word, const Cell* value) {
  if (word_named_q(word, "hour")) return FIELD_HOUR;
  if (word_named_q(word, "minute")) return FIELD_MINUTE;
  if (word_named_q(word, "second")) return FIELD_SECOND;
  if (value && cell::type(value) == T_TIME) error::raise(err::script::cannot_use, word, value);
  return -1;
}

namespace {
// The seconds past the minute of s (not negative) as written; seconds that round up to 60
// carry into the minutes, s moved on to the next one.
std::string second_text(double* s) {
  // s is not negative here, so r lies in [0, 60).
  double r = std::fmod(*s, SECONDS_PER_MINUTE);
  if (r < TOLERANCE) return "00";
  std::string sec = float_::number_to_text(r, float_::kind::TIME_SECONDS);
  // The text is parsed back to catch rounding: if it reads 60 or more, as a value just under 60
  // can after formatting, s is moved up to the next whole minute and "00" is returned.
  if (std::stod(sec) >= SECONDS_PER_MINUTE) {
    *s = (std::floor(*s / SECONDS_PER_MINUTE) + 1.0) * SECONDS_PER_MINUTE;
    return "00";
  }
  // A single integer digit is padded: "5" becomes "05" and "5.25" becomes "05.25", while "12.5" is
  // left as it is.
  if (sec.size() == 1 || sec[1] == '.') sec.insert(0, "0");
  return sec;
}
}  // namespace

// second_text is called only for its carry on s, and its text is dropped. signbit restores the
// sign, so -0.0 stays -0.0.
double written_seconds(double seconds) {
  double s = std::fabs(seconds);
  second_text(&s);
  return std::signbit(seconds) ? -s : s;
}

int32_t write_text(double seconds, Cell* buffer, int32_t limit) {
  double s = seconds;
  // -0.0 has its sign bit set but compares equal to 0, so it is not written as negative.
  bool negative = std::signbit(s) && s != 0.0;
  if (negative) s = -s;
  std::string sec = second_text(&s);
  // Hours and minutes come from s after any carry: 3599.9999999 s can carry to 3600 and be written
  // as 1:00:00.
  double hours = std::floor(s / SECONDS_PER_HOUR);
  // Hours that are not finite are written as 0; int64_t holds counts beyond the int32 range.
  std::string h = std::isfinite(hours) ? std::to_string(int64_t(hours)) : "0";
  int32_t m = int32_t(std::floor(std::fmod(s, SECONDS_PER_HOUR) / SECONDS_PER_MINUTE));
  // Example: 3725 s gives hours 1 and m = floor(125 / 60) = 2, so "1:02:" followed by the seconds
  // text.
  std::string text = h + ":" + (m < 10 ? "0" : "") + std::to_string(m) + ":" + sec;
  // A negative time under a microsecond shows as zero, and gets no sign: -0:00:00 would read
  // back as a negative zero, which molds as 0:00:00, another text.
  if (negative && text != "0:00:00") add_text(buffer, "-");
  add_text(buffer, text);
  // The returned limit is reduced by the length of the unsigned text.
  return limit - int32_t(text.size());
}

// Form and mold give the same text; the part argument and the flags are ignored.
int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  return write_text(seconds_of(value), buffer, limit);
}

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell*, int32_t limit, int32_t) {
  return write_text(seconds_of(value), buffer, limit);
}

namespace {

// [hours minutes seconds] from the block's head; only the hours may be negative.
double from_block(const Cell* spec) {
  // The count starts at the block's index; more than three values raise.
  int32_t n = block::count_from_head(spec);
  if (n > 3) raise_bad_to_arg(spec);
  double parts[3] = {0.0, 0.0, 0.0};
  bool negative = false;
  for (int32_t i = 0; i < n; ++i) {
    const Cell* v = block::cell_at_index(spec, int32_t(spec->w1) + i);
    uint32_t t = cell::type(v);
    double d;
    // Integers are accepted in any position, but a float only as the seconds.
    if (t == T_INTEGER) d = double(cell::get_int(v));
    else if (t == T_FLOAT && i == 2) d = cell::get_double(v);
    else raise_bad_to_arg(spec);
    // The sign is allowed only on the hours and applies to the whole time: [-1 30 0] gives -(3600
    // + 1800) = -5400 s, that is -1:30:00.
    if (d < 0) {
      if (i != 0) raise_bad_to_arg(spec);
      negative = true;
      d = -d;
    }
    parts[i] = d;
  }
  // Example: [1 2 3.5] gives 3600 + 120 + 3.5 = 3723.5 s.
  double s = parts[0] * SECONDS_PER_HOUR + parts[1] * SECONDS_PER_MINUTE + parts[2];
  return negative ? -s : s;
}

}  // namespace

Cell* make(Cell* proto, Cell* spec, uint32_t) {
  uint32_t ts = cell::type(spec);
  double s;
  switch (ts) {
    // A time spec is returned as it is, without being copied into proto or range-checked.
    case T_TIME: return spec;
    case T_INTEGER: s = double(cell::get_int(spec)); break;
    // Numbers are read as seconds: 90 gives 0:01:30.
    case T_FLOAT: case T_PERCENT: s = cell::get_double(spec); break;
    case T_BLOCK: case T_PAREN: case T_HASH: s = from_block(spec); break;
    default: {
      // For text, a scratch cell is pushed and set to none before the lexer writes into it; the
      // first value it loads must be a time, and the scratch cell is dropped afterwards.
      if (!string::any_string_q(ts)) raise_bad_to_arg(spec);
      Cell* out = stack::reserve_cell();
      *out = Cell{T_NONE, 0, 0, 0};
      lexer::load_first_value(spec, out);
      if (cell::type(out) != T_TIME) raise_bad_to_arg(spec);
      s = seconds_of(out);
      stack::drop_cells(1);
    }
  }
  // store applies the range check to every value built here.
  return store(proto, s);
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container,
                Cell* previous, int32_t, bool, bool, bool, bool change_notice) {
  int32_t field = -1;
  uint32_t et = cell::type(element);
  // An integer element is the field number itself: t/1 is the hour and t/3 the second.
  if (et == T_INTEGER) field = cell::get_int(element);
  else if (et == T_WORD) field = field_index(element, nullptr);
  if (field < FIELD_HOUR || field > FIELD_SECOND)
    error::raise(err::script::invalid_path, path, element);
  // Reading pushes the field through get_field.
  if (!value) return get_field(parent, field);
  uint32_t vt = cell::type(value);
  // Seconds may be an integer or a float, but hours and minutes must be integers.
  bool ok = field == FIELD_SECOND ? vt == T_INTEGER || vt == T_FLOAT : vt == T_INTEGER;
  if (!ok) error::raise(err::script::invalid_arg, value);
  // The old value is pushed only when a change notice is wanted, so it can be reported after the
  // set.
  Cell* old = change_notice ? stack::push_copy(parent) : nullptr;
  double s = seconds_of(parent);
  double v = vt == T_INTEGER ? double(cell::get_int(value)) : cell::get_double(value);
  switch (field) {
    case FIELD_HOUR:  // by the truncating getter, so t/hour: t/hour changes nothing
      // Example: s = 5430 (1:30:30) has hours_of 1; setting 3 gives 5430 + 7200 = 12630, which is
      // 3:30:30. For s = -5430, setting -2 gives -9030, which is -2:30:30.
      s -= (double(hours_of(s)) - v) * SECONDS_PER_HOUR;
      break;
    case FIELD_MINUTE:
      // minutes_of reads the absolute value, so for a negative time the adjustment changes sign: s
      // = -90 (-0:01:30) with minutes set to 5 gives -90 - 240 = -330, which is -0:05:30.
      if (s < 0) s += (double(minutes_of(s)) - v) * SECONDS_PER_MINUTE;
      else s -= (double(minutes_of(s)) - v) * SECONDS_PER_MINUTE;
      break;
    // The signed seconds within the minute are replaced by v: s = 90 with seconds set to 15 gives
    // 90 - (30 - 15) = 75, which is 0:01:15.
    default: s -= std::fmod(s, SECONDS_PER_MINUTE) - v; break;
  }
  // The result is checked before it is stored, so an overflow leaves the parent's value as it was.
  check_range(s);
  cell::put_double(parent, s);
  if (old) {
    // An object container gets fire_change with the old and new values; any other container gets a
    // "set-path" notice with the field number.
    if (container && cell::type(container) == T_OBJECT) {
      object::fire_change(container, previous, old, parent);
    } else if (container) {
      owner::notify_change(container, "set-path", value, field, 1);
    }
    stack::drop_cells(1);
  }
  // The set's result is a pushed copy of the value that was assigned.
  return stack::push_copy(value);
}

namespace {

// Checks the type of the second operand, which sits just above the stack frame's base.
bool operand_type_q(uint32_t t) { return cell::type(stack::state().base + 1) == t; }

}  // namespace

Cell* add() {
  // time + date: the operands change places and the date adds the time
  if (operand_type_q(T_DATE)) return date::add_number_first();
  return float_::apply_math_op(float_::op::ADD);
}

Cell* subtract() {
  // time - date raises not-related and names subtract.
  if (operand_type_q(T_DATE)) {
    Cell w = word_cell(runtime::runtime_word_index("subtract", WordKind::GLOBAL_WORD));
    raise_not_related(&w, T_TIME);
  }
  return float_::apply_math_op(float_::op::SUBTRACT);
}

Cell* multiply() {
  // time * time raises not-related; time times a number goes to float!'s multiply.
  if (operand_type_q(T_TIME)) {
    Cell w = word_cell(runtime::runtime_word_index("multiply", WordKind::GLOBAL_WORD));
    raise_not_related(&w, T_TIME);
  }
  return float_::apply_math_op(float_::op::MULTIPLY);
}

Cell* divide() {
  if (operand_type_q(T_TIME)) {
    // time / time is a plain ratio, so a zero time gives INF or NaN as any float does:
    // the range check is for results that stay a time.
    Cell* a = stack::state().base;
    // The quotient is written over the first operand as a float!, so the result of time / time is
    // no longer a time.
    double q = float_::arith_on_doubles(cell::get_double(a), cell::get_double(a + 1),
                                        float_::op::DIVIDE);
    return float_::init_cell(a, q);
  }
  return float_::apply_math_op(float_::op::DIVIDE);
}

Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor,
            bool ceiling, bool half_ceiling) {
  // A money! scale raises not-related, naming the function that is running.
  if (scale && cell::type(scale) == T_MONEY) {
    Cell fn = stack::current_function_word();
    raise_not_related(&fn, T_MONEY);
  }
  // An integer scale is read as a double: the result stays seconds, never a 32-bit count.
  Cell s;
  Cell* sp = scale;
  // Example: a scale of 60 becomes 60.0, so rounding works to whole minutes on the double.
  if (scale && cell::type(scale) == T_INTEGER) {
    float_::init_cell(&s, double(cell::get_int(scale)));
    sp = &s;
  }
  float_::round(value, sp, even, down, half_down, floor, ceiling, half_ceiling);
  // Header bits other than the type are taken after float_::round; store then checks the range and
  // sets the type back to time!, and those bits are put back.
  uint32_t keep = value->header & ~hdr::TYPE_MASK;
  store(value, cell::get_double(value));
  value->header |= keep;
  return value;
}

namespace {
// The value is nudged away from zero by TOLERANCE before truncating, so 61.9999995 becomes
// 62.0000005, giving 2 within the minute, which is even. -3 gives -3.000001, which truncates to
// -3, and its low bit is 1, so it is odd.
int64_t whole_seconds_in_minute(const Cell* value) {
  double s = seconds_of(value);
  s += s < 0 ? -TOLERANCE : TOLERANCE;
  double w = std::trunc(std::fmod(s, SECONDS_PER_MINUTE));
  return std::isfinite(w) ? int64_t(w) : 0;
}
}  // namespace

bool even_q(const Cell* value) { return (whole_seconds_in_minute(value) & 1) == 0; }
bool odd_q(const Cell* value) { return (whole_seconds_in_minute(value) & 1) != 0; }

Cell* pick(Cell* value, int32_t index, Cell* index_cell) {
  int32_t field = index;
  if (index_cell && cell::type(index_cell) == T_WORD) field = field_index(index_cell, value);
  if (field < FIELD_HOUR || field > FIELD_SECOND)
    error::raise(err::script::out_of_range, index_cell);
  return get_field(value, field);
}

// Header bits other than the type are kept, and no range check is made.
Cell* init_cell(Cell* c, double seconds) {
  uint32_t keep = c->header & ~hdr::TYPE_MASK;
  *c = Cell{T_TIME, 0, 0, 0};
  cell::put_double(c, seconds);
  c->header |= keep;
  return c;
}

// A fresh header, with no range check.
Cell* push_new(double seconds) {
  Cell* c = stack::reserve_cell();
  *c = Cell{T_TIME, 0, 0, 0};
  cell::put_double(c, seconds);
  return c;
}

// The time is built in a temporary cell, and block::append_copy appends a copy of it.
Cell* add_to_block(Cell* block, double seconds) {
  Cell v{T_TIME, 0, 0, 0};
  cell::put_double(&v, seconds);
  return block::append_copy(block, &v);
}

// The parent is float!, and random, compare, absolute, negate and remainder are taken from it; to
// uses make.
void install_type() {
  using datatype::inherit;
  datatype::register_type(
      {.id = T_TIME, .parent = T_FLOAT, .name = "time!",
       .slots = {.make = make, .random = inherit, .to = make, .form = form, .mold = mold,
                 .eval_path = eval_path, .compare = inherit, .absolute = inherit, .add = add,
                 .divide = divide, .multiply = multiply, .negate = inherit,
                 .remainder = inherit, .round = round, .subtract = subtract,
                 .even_q = even_q, .odd_q = odd_q, .pick = pick}});
}

}  // namespace kel::time
