// money!: exact decimal amounts of 22 BCD digits (17 integer, 5 fraction) with a sign and a
// currency position, their arithmetic, rounding, conversions, text, comparison and paths.
#include "runtime/datatypes/money.h"

#include <cmath>
#include <cstring>
#include <string>

#include "runtime/cell_api.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/locale.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/dtoa.h"
#include "runtime/error.h"
#include "runtime/datatypes/number_scan.h"
#include "runtime/random.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/system.h"

namespace kel::money {

namespace {

// Unsigned 128-bit integer: it holds any magnitude below 10^22 and any product of two magnitudes
// whose digit counts add up to 28 or fewer (2^128 is about 3.4×10^38).
__extension__ typedef unsigned __int128 u128;

// An amount's magnitude is a whole count of 10^-5 units, so $1.5 is held as 150000 and the last 5
// of the 22 digits are the fraction.
constexpr int32_t DIGITS = 22, FRACTION = 5;

// Computes 10^n by repeated multiplication, with pow10(0) = 1. It serves both the compile-time
// constants and the run-time digit weights.
constexpr u128 pow10(int n) {
  u128 v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}
constexpr u128 LIMIT = pow10(DIGITS);  // magnitudes stay below 10^22 units of 10^-5
// The factor between whole units and magnitude: 100000.
constexpr u128 UNIT = pow10(FRACTION);

// An amount read out of a cell: magnitude in units of 10^-5.
struct Amount {
  // May be set while magnitude is 0; signum treats that as zero, and text shows no minus for it.
  bool negative = false;
  // Currency position; 0 means no currency, and such an amount is compatible with any currency.
  int32_t currency = 0;
  u128 magnitude = 0;
};

// The money payload starts 4 bytes into the cell, past the header. Byte 0 is the currency position
// and bytes 1 to 11 pack the 22 BCD digits, most significant first.
uint8_t* payload(Cell* c) { return reinterpret_cast<uint8_t*>(c) + 4; }
const uint8_t* payload(const Cell* c) { return reinterpret_cast<const uint8_t*>(c) + 4; }

// Digit positions run from 1 (most significant) to 22. An odd position is the high nibble of byte
// 1 + (p-1)/2 and an even one is the low nibble. For example, p = 17, the units digit, is the high
// nibble of byte 9.
int32_t digit_at(const Cell* c, int32_t p) {
  uint8_t b = payload(c)[1 + (p - 1) / 2];
  return (p & 1) ? b >> 4 : b & 0x0F;
}

// Takes the sign from the header bit and folds the digits from position 1 down to 22 into a binary
// magnitude.
Amount read(const Cell* c) {
  Amount a;
  a.negative = (c->header & SIGN_BIT) != 0;
  a.currency = payload(c)[0];
  for (int32_t p = 1; p <= DIGITS; ++p) a.magnitude = a.magnitude * 10 + u128(digit_at(c, p) % 10);
  return a;
}

// Resets the whole cell to a money header, then writes nibbles from position 22 upward. The caller
// must keep the magnitude below LIMIT, because digits past the 22nd are not stored.
void write(Cell* c, const Amount& a) {
  *c = Cell{T_MONEY | (a.negative ? SIGN_BIT : 0), 0, 0, 0};
  uint8_t* b = payload(c);
  b[0] = uint8_t(a.currency);
  u128 m = a.magnitude;
  for (int32_t p = DIGITS; p >= 1; --p) {
    uint8_t d = uint8_t(m % 10);
    m /= 10;
    uint8_t& byte = b[1 + (p - 1) / 2];
    byte = (p & 1) ? uint8_t((byte & 0x0F) | (d << 4)) : uint8_t((byte & 0xF0) | d);
  }
}

// Counts decimal digits, with zero counting as one digit. For example, 150000 gives 6.
int32_t significant_digits(u128 m) {
  int32_t n = 0;
  while (m) m /= 10, ++n;
  return n ? n : 1;
}

Cell type_word(const char* name) { return Cell{T_WORD, 0, uint32_t(symbol::intern_c_text(name)), 0xFFFFFFFF}; }
Cell datatype_cell(uint32_t t) { return Cell{T_DATATYPE, t, 0, 0}; }

// Each raise helper names money! or the datatype as the error argument. Being noreturn lets
// callers use them as switch defaults and after failed tests.
[[noreturn]] void raise_limit() {
  Cell w = type_word("money!");
  error::raise(err::script::type_limit, &w);
}
[[noreturn]] void raise_invalid_type(uint32_t t) {
  Cell d = datatype_cell(t);
  error::raise(err::script::invalid_type, &d);
}
[[noreturn]] void raise_bad_make(const Cell* spec) {
  Cell w = type_word("money!");
  error::raise(err::script::bad_make_arg, &w, spec);
}
[[noreturn]] void raise_bad_to(const Cell* spec) {
  Cell w = type_word("money!");
  error::raise(err::script::bad_to_arg, &w, spec);
}

// The text types that `to money!` will parse.
bool any_text_q(uint32_t t) {
  return t == T_STRING || t == T_FILE || t == T_URL || t == T_TAG || t == T_EMAIL || t == T_REF;
}

// The magnitude of a double in units of 10^-5, read from its shortest decimal text. Extra
// fraction digits are refused (strict) or dropped.
u128 magnitude_of_float(double d, bool strict, bool* negative) {
  // A float cell is built so that a refusal can show the offending value.
  Cell f{T_FLOAT, 0, 0, 0};
  cell::put_double(&f, d);
  double a = std::fabs(d);
  // Refuses non-finite values, values of 1e17 or more (which would need 18 integer digits) and
  // non-zero values below 10^-5.
  if (!std::isfinite(d) || a >= 1e17 || (a != 0.0 && a < 0.00001)) raise_bad_make(&f);
  *negative = std::signbit(d) && d != 0.0;
  // Zero returns early. Negative stays false for -0.0 because of the d != 0.0 test.
  if (a == 0.0) return 0;
  int point = 0, sign = 0, count = 0;
  // From the loop below, digit i weighs 10^(point-1-i), so point is the number of integer digits.
  // For example, 1.25 gives "125" with point 1.
  std::string digits = dtoa::digits(a, 0, &point, &sign, &count, false);
  // count - point is the number of fraction digits. Under strict, 0.123456 (6 digits, point 0) is
  // refused.
  if (strict && count - point > FRACTION) raise_bad_make(&f);
  u128 m = 0;
  for (int i = 0; i < count; ++i) {
    // Example with 1.25: scaled is 5, 4, 3, so m = 100000 + 20000 + 5000 = 125000.
    int scaled = point - 1 - i + FRACTION;  // the digit's power of ten in 10^-5 units
    // Later digits only weigh less, so the loop stops here and the non-strict read truncates
    // toward zero.
    if (scaled < 0) break;
    m += u128(digits[size_t(i)] - '0') * pow10(scaled);
  }
  return m;
}

Amount amount_of_integer(int32_t n) {
  Amount a;
  a.negative = n < 0;
  // Widening to 64 bits lets -2147483648 be negated without overflow. For example, -3 becomes
  // negative with magnitude 300000.
  int64_t v = n < 0 ? -int64_t(n) : int64_t(n);
  a.magnitude = u128(v) * UNIT;
  return a;
}

Amount amount_of_float(double d, bool strict) {
  Amount a;
  a.magnitude = magnitude_of_float(d, strict, &a.negative);
  return a;
}

int32_t signum(const Amount& a) { return a.magnitude == 0 ? 0 : a.negative ? -1 : 1; }

// Orders by sign first, then by magnitude, with the magnitude order reversed for negatives. For
// example, -5 against -3: 5 > 3 gives c = 1, so the result is -1.
int32_t compare_amounts(const Amount& a, const Amount& b) {
  int32_t sa = signum(a), sb = signum(b);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  int32_t c = a.magnitude < b.magnitude ? -1 : a.magnitude > b.magnitude ? 1 : 0;
  return sa < 0 ? -c : c;
}

bool compatible(const Amount& a, const Amount& b) {
  return a.currency == 0 || b.currency == 0 || a.currency == b.currency;
}

// Signed sum of a and (b, negated when subtracting); zero operands return the other.
Amount add_amounts(Amount a, Amount b, bool subtract) {
  // Subtraction is addition with b's sign flipped.
  if (subtract) b.negative = !b.negative;
  // A zero operand returns the other one untouched, currency included; apply_math_op sets the
  // result's currency afterwards.
  if (b.magnitude == 0) return a;
  if (a.magnitude == 0) return b;
  Amount r;
  if (a.negative == b.negative) {
    r.magnitude = a.magnitude + b.magnitude;
    // Same signs add magnitudes, and reaching 10^22 raises type-limit.
    if (r.magnitude >= LIMIT) raise_limit();
    r.negative = a.negative;
  } else if (a.magnitude >= b.magnitude) {
    r.magnitude = a.magnitude - b.magnitude;
    // Equal magnitudes cancel to a non-negative zero.
    r.negative = a.negative && r.magnitude != 0;
  } else {
    r.magnitude = b.magnitude - a.magnitude;
    r.negative = b.negative;
  }
  return r;
}

Amount multiply_amounts(const Amount& a, const Amount& b) {
  if (a.magnitude == 0) return a;
  if (b.magnitude == 0) return b;
  if (significant_digits(a.magnitude) + significant_digits(b.magnitude) > 28) raise_limit();
  Amount r;
  r.negative = a.negative != b.negative;
  // The raw product is in 10^-10 units, and dividing by UNIT truncates it back. For example, $1.5
  // × 2 is 150000 × 200000 / 100000 = 300000, which is $3.
  r.magnitude = a.magnitude * b.magnitude / UNIT;  // below 10^28: no overflow
  // A non-zero product that truncates to zero also raises type-limit.
  if (r.magnitude >= LIMIT || r.magnitude == 0) raise_limit();
  return r;
}

// Quotient truncated toward zero, or the remainder with the dividend's sign.
Amount divide_amounts(const Amount& a, const Amount& b, bool remainder) {
  if (b.magnitude == 0) error::raise(err::math::zero_divide);
  if (a.magnitude == 0) return a;
  Amount r;
  if (remainder) {
    r.negative = a.negative;
    // Both magnitudes share the same scale, so a plain modulus works. For example, $7.5 rem $2 is
    // 750000 % 200000 = 150000, which is $1.5, carrying the dividend's sign.
    r.magnitude = a.magnitude % b.magnitude;
    return r;
  }
  // A 23-digit estimate can still fit: the final test decides.
  if (significant_digits(a.magnitude) + 6 - significant_digits(b.magnitude) > 23) raise_limit();
  r.negative = a.negative != b.negative;
  // The dividend is scaled up first so the quotient stays in 10^-5 units. For example, $1 / $3 is
  // 10^10 / 300000 = 33333, which is $0.33333, truncated.
  r.magnitude = a.magnitude * UNIT / b.magnitude;
  // A quotient that truncates to zero raises type-limit, just as an oversized one does.
  if (r.magnitude == 0 || r.magnitude >= LIMIT) raise_limit();
  return r;
}

// Builds "-" (only when non-zero), an optional currency code, "$", the integer digits, then an
// optional point and fraction. For example, magnitude 123456789000 with grouping and 2 fraction
// digits gives $1'234'567.89.
std::string amount_text(const Amount& a, bool grouping, int32_t fraction_digits, bool with_code) {
  std::string s;
  if (a.negative && a.magnitude != 0) s += '-';
  if (with_code && a.currency) s += locale::currency_code(a.currency);
  s += '$';
  u128 integer = a.magnitude / UNIT;
  uint32_t fraction = uint32_t(a.magnitude % UNIT);
  std::string digits;
  // do-while so that an integer part of zero still emits "0".
  do {
    digits.insert(digits.begin(), char('0' + int(integer % 10)));
    integer /= 10;
  } while (integer);
  for (size_t i = 0; i < digits.size(); ++i) {
    s += digits[i];
    size_t after = digits.size() - 1 - i;
    // after counts the digits still to come, so a quote goes before each group of three.
    if (grouping && after > 0 && after % 3 == 0) s += '\'';
  }
  if (fraction_digits > FRACTION) fraction_digits = FRACTION;
  // A fraction_digits of zero or less prints no point at all.
  if (fraction_digits >= 1) {
    char f[6];
    // Fills the five fraction digits zero-padded, most significant first. Shorter outputs truncate
    // rather than round, so .89999 shown with 2 digits is .89.
    for (int i = 4; i >= 0; --i) f[i] = char('0' + fraction % 10), fraction /= 10;
    s += '.';
    for (int32_t i = 0; i < fraction_digits; ++i) {
      s += f[i];
      if (grouping && i == 2 && fraction_digits >= 4) s += '\'';
    }
  }
  return s;
}

// Operand of mixed arithmetic: money as it is, integer exactly, float or percent leniently.
Amount operand(const Cell* c) {
  // Integers convert exactly. Floats and percents use their stored double non-strictly, dropping
  // digits past the fifth. Any other type raises invalid-type.
  switch (cell::type(c)) {
    case T_MONEY: return read(c);
    case T_INTEGER: return amount_of_integer(cell::get_int(c));
    case T_FLOAT: case T_PERCENT: return amount_of_float(cell::get_double(c), false);
    default: raise_invalid_type(cell::type(c));
  }
}

bool word_named(const Cell* c, size_t runtime_word) {
  // Compares canonical symbol ids, so any spelling the symbol table files under the same canonical
  // word matches.
  return cell::type(c) == T_WORD &&
         symbol::canonical_id(int32_t(c->w2)) ==
             symbol::canonical_id(symbol::runtime_id(runtime_word));
}

// Field 1 (code), 2 (amount), 0 for any other selector.
int32_t field_of(const Cell* selector) {
  // Only the integers 1 and 2 select a field; any other integer gives 0.
  if (cell::type(selector) == T_INTEGER) {
    int32_t i = cell::get_int(selector);
    return i == 1 || i == 2 ? i : 0;
  }
  using runtime::runtime_word_index;
  using runtime::WordKind;
  if (word_named(selector, runtime_word_index("code", WordKind::SYMBOL))) return 1;
  if (word_named(selector, runtime_word_index("amount", WordKind::SYMBOL))) return 2;
  return 0;
}

void field_value(const Cell* m, int32_t field, Cell* out) {
  // Field 1 is the currency as a word, or none when locale::currency_word has no word for the
  // position.
  if (field == 1) {
    Cell w;
    if (!locale::currency_word(payload(m)[0], &w)) w = Cell{T_NONE, 0, 0, 0};
    *out = w;
  } else {
    // Field 2 is the same amount with its currency removed; the sign is kept.
    Amount a = read(m);
    a.currency = 0;
    write(out, a);
  }
}

// The currency position of a code word, or -1.
int32_t index_of_word(const Cell* w) {
  uint32_t n;
  const uint8_t* p = symbol::utf8(int32_t(w->w2), &n);
  uint8_t code[3];
  // Only three-byte spellings can name a currency; the length test comes before the copy.
  if (n != 3) return -1;
  std::memcpy(code, p, 3);
  return locale::currency_index(code, 3);
}

// Accepts 1 to 3 items: an optional code word, an integer or float, and an optional integer
// fraction. For example, [XXX 12 50] with XXX a known code gives magnitude 1200000 + 50, which is
// 12.00050, because the fraction counts 10^-5 units.
Amount from_block(Cell* spec) {
  int32_t n = block::count_from_head(spec);
  if (n < 1 || n > 3) raise_bad_make(spec);
  Cell items[3];
  // Items are read from the block's current index in w1, not from its head.
  for (int32_t i = 0; i < n; ++i) items[i] = *block::cell_at_index(spec, int32_t(spec->w1) + i);
  int32_t i = 0;
  int32_t currency = 0;
  if (cell::type(&items[0]) == T_WORD) {
    currency = index_of_word(&items[0]);
    // A code word must be known and must be followed by a number.
    if (currency < 0 || n < 2) raise_bad_make(spec);
    i = 1;
  }
  Amount a;
  uint32_t ta = cell::type(&items[i]);
  if (ta == T_INTEGER) a = amount_of_integer(cell::get_int(&items[i]));
  else if (ta == T_FLOAT) a = amount_of_float(cell::get_double(&items[i]), true);
  else raise_bad_make(spec);
  ++i;
  if (i < n) {
    // A third item is allowed only after an integer, and must itself be an integer.
    if (ta != T_INTEGER || cell::type(&items[i]) != T_INTEGER) raise_bad_make(spec);
    int32_t f = cell::get_int(&items[i]);
    if (f < 0 || f > 99999) raise_bad_make(spec);
    a.magnitude += u128(f);
    if (a.magnitude >= LIMIT) raise_limit();
    ++i;
  }
  // Anything left over is refused. For example, [1 2 3] stops with i = 2 against n = 3.
  if (i != n) raise_bad_make(spec);
  a.currency = currency;
  return a;
}

}  // namespace

// ---- Constructors and accessors ----

bool init_cell_from_text(Cell* cell, bool negative, const uint8_t* code, int32_t code_length,
                         const uint8_t* integer, const uint8_t* integer_end,
                         const uint8_t* fraction, const uint8_t* fraction_end) {
  Amount a;
  a.negative = negative;
  // The code is optional. An unknown code makes the whole parse fail with false rather than
  // raising.
  if (code && code_length > 0) {
    a.currency = locale::currency_index(code, code_length);
    if (a.currency < 0) return false;
  }
  int32_t count = 0;
  for (const uint8_t* p = integer; p < integer_end; ++p) {
    // Apostrophes are group separators and are skipped.
    if (*p == '\'') continue;
    if (*p < '0' || *p > '9') return false;
    // Counting starts at the first non-zero digit, so leading zeros do not count toward the
    // 17-digit limit.
    if (count > 0 || *p != '0') ++count;
    a.magnitude = a.magnitude * 10 + u128(*p - '0');
  }
  if (count > DIGITS - FRACTION) return false;  // 17 integer digits at most
  a.magnitude *= UNIT;
  int32_t k = 0;
  // Only the first five fraction digits are read; any further characters are neither used nor
  // checked. For example, "1.234567" gives 123456.
  for (const uint8_t* p = fraction; p < fraction_end && k < FRACTION; ++p, ++k) {
    if (*p < '0' || *p > '9') return false;
    a.magnitude += u128(*p - '0') * pow10(FRACTION - 1 - k);
  }
  // The sign is stored even for a zero amount.
  write(cell, a);
  return true;
}

bool init_cell_from_literal(Cell* cell, const uint8_t* text, int32_t length) {
  const uint8_t* p = text;
  const uint8_t* end = text + length;
  bool negative = false;
  // Grammar read: optional sign, optional letters, "$", integer digits, then "." or "," and a
  // fraction. For example, "-AAA$1'000,5" gives code AAA and magnitude 100050000.
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  const uint8_t* code = p;
  int32_t code_length = 0;
  while (p < end && *p != '$' && ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z')) ++p, ++code_length;
  // "$" is required only when code letters came before it; without them, parsing continues from
  // the current character.
  if (p < end && *p == '$') ++p;
  else if (code_length) return false;
  const uint8_t* integer = p;
  while (p < end && *p != '.' && *p != ',') ++p;
  const uint8_t* integer_end = p;
  // The fraction starts after the separator, or is an empty range when no separator was found.
  const uint8_t* fraction = p < end ? p + 1 : end;
  return init_cell_from_text(cell, negative, code_length ? code : nullptr, code_length, integer,
                             integer_end, fraction, end);
}

bool literal_code_known_q(const uint8_t* text, int32_t length) {
  const uint8_t* p = text;
  const uint8_t* end = text + length;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  const uint8_t* code = p;
  while (p < end && *p != '$') ++p;
  // With no "$" or nothing before it there is no code, so the answer is true. Otherwise everything
  // between the sign and "$" is looked up, and it must give a position above 0.
  if (p == end || p == code) return true;
  return locale::currency_index(code, int32_t(p - code)) > 0;
}

bool init_cell_from_bcd(Cell* cell, bool negative, int32_t currency, const uint8_t bcd[11]) {
  // Every nibble must be a decimal digit.
  for (int i = 0; i < 11; ++i)
    if ((bcd[i] >> 4) > 9 || (bcd[i] & 0x0F) > 9) return false;
  if (currency < 0 || currency > 255) return false;
  // A non-zero currency must have a code in the locale tables.
  if (currency > 0 && locale::currency_code(currency).empty()) return false;
  *cell = Cell{T_MONEY | (negative ? SIGN_BIT : 0), 0, 0, 0};
  payload(cell)[0] = uint8_t(currency);
  // The 11 bytes become the 22 digits exactly as given.
  std::memcpy(payload(cell) + 1, bcd, 11);
  return true;
}

void init_from_integer(Cell* cell, int32_t n) { write(cell, amount_of_integer(n)); }
void init_from_float(Cell* cell, double d, bool strict) { write(cell, amount_of_float(d, strict)); }

Cell* push_new_from_integer(int32_t n) {
  // Writes straight into a reserved stack cell.
  Cell* c = stack::reserve_cell();
  init_from_integer(c, n);
  return c;
}

Cell* push_new_from_float(double d, bool strict) {
  // Converts in a local cell first, so a raise from a refused float happens before anything is
  // pushed.
  Cell m;
  init_from_float(&m, d, strict);
  return stack::push_copy(&m);
}

int32_t integer_value(const Cell* m) {
  Amount a = read(m);
  u128 whole = a.magnitude / UNIT;
  // Drops the fraction, then checks the whole part against the int32 range. The bound is one
  // larger for negatives, so -$2147483648.5 gives -2147483648.
  if (whole > (a.negative ? u128(2147483648u) : u128(2147483647u))) {
    Cell w = type_word("integer!");
    error::raise(err::script::type_limit, &w);
  }
  int64_t v = int64_t(whole);
  return int32_t(a.negative ? -v : v);
}

double to_float(const Cell* m) {
  Amount a = read(m);
  // Goes through the five-digit decimal text, so the double is parsed from decimal digits rather
  // than computed in binary.
  std::string text = amount_text(a, false, FRACTION, false);
  // With no code, the text starts with "$" or "-$"; start skips those characters, and the sign is
  // applied afterwards.
  size_t start = text[0] == '-' ? 2 : 1;  // after the "$"
  double d = dtoa::text_to_float(text.data() + start, text.data() + text.size(), 0, nullptr);
  return a.negative ? -d : d;
}

int32_t sign_of(const Cell* m) { return signum(read(m)); }
bool below_zero_q(const Cell* m) { return sign_of(m) < 0; }
bool is_zero_q(const Cell* m) { return sign_of(m) == 0; }
bool above_zero_q(const Cell* m) { return sign_of(m) > 0; }
int32_t currency_index(const Cell* m) {
  int32_t i = payload(m)[0];
  // Position 0 is reported as -1, meaning no currency.
  return i ? i : -1;
}
void store_currency_index(Cell* m, int32_t index) {
  // Out-of-range positions are stored as 0, meaning no currency.
  payload(m)[0] = uint8_t(index > 0 && index <= 255 ? index : 0);
}
bool sign_bit(const Cell* m) { return (m->header & SIGN_BIT) != 0; }
void store_sign_bit(Cell* m, bool negative) {
  m->header = negative ? (m->header | SIGN_BIT) : (m->header & ~SIGN_BIT);
}

// ---- Arithmetic ----

Cell* apply_math_op(int32_t o) {
  // The operands are the frame's first two cells, and the result overwrites the first.
  Cell* a = stack::state().base;
  Cell* b = a + 1;
  uint32_t ta = cell::type(a), tb = cell::type(b);
  // Money times money is refused.
  if (o == float_::op::MULTIPLY && ta == T_MONEY && tb == T_MONEY) raise_invalid_type(T_MONEY);
  // Only money can be the dividend, so 10 / $2 raises invalid-type naming integer!.
  if (ta != T_MONEY && (o == float_::op::DIVIDE || o == float_::op::REMAINDER))
    raise_invalid_type(ta);
  // Relies on ADD through REMAINDER being a contiguous range of op codes.
  if (o < float_::op::ADD || o > float_::op::REMAINDER) raise_invalid_type(tb);
  Amount x = operand(a), y = operand(b);
  // Two different non-zero currencies raise wrong-denom.
  if (!compatible(x, y)) error::raise(err::script::wrong_denom, a, b);
  // The result takes b's currency if it has one, otherwise a's.
  int32_t currency = y.currency ? y.currency : x.currency;
  Amount r;
  switch (o) {
    case float_::op::ADD: r = add_amounts(x, y, false); break;
    case float_::op::SUBTRACT: r = add_amounts(x, y, true); break;
    case float_::op::MULTIPLY: r = multiply_amounts(x, y); break;
    case float_::op::DIVIDE: r = divide_amounts(x, y, false); break;
    default: r = divide_amounts(x, y, true); break;
  }
  r.currency = currency;
  // Money divided by money gives a float. The quotient is first computed as money and truncated to
  // five fraction digits, so $1 / $3 gives 0.33333.
  if (o == float_::op::DIVIDE && ta == T_MONEY && tb == T_MONEY) {
    Cell q;
    write(&q, r);
    Cell f{T_FLOAT, 0, 0, 0};
    cell::put_double(&f, to_float(&q));
    *a = f;
    return a;
  }
  write(a, r);
  return a;
}

namespace {
Cell* frame_op(int32_t o) { return apply_math_op(o); }
Cell* add() { return frame_op(float_::op::ADD); }
Cell* subtract() { return frame_op(float_::op::SUBTRACT); }
Cell* multiply() { return frame_op(float_::op::MULTIPLY); }
Cell* divide() { return frame_op(float_::op::DIVIDE); }
Cell* remainder() { return frame_op(float_::op::REMAINDER); }
// Clears the sign bit in place. The magnitude does not change, so no limit check is needed.
Cell* absolute() {
  Cell* a = stack::state().base;
  a->header &= ~SIGN_BIT;
  return a;
}
// Flips the sign bit in place. A negated zero still counts as zero for signum and in text.
Cell* negate() {
  Cell* a = stack::state().base;
  a->header ^= SIGN_BIT;
  return a;
}

// Against a float beyond money's range, ordered by value: a huge float by its sign; a tiny
// non-zero one lies between zero and the smallest amount, so a non-zero amount decides by
// its own sign and a zero one by the float's. Equality is never met. 0: convert and compare.
int32_t out_of_range_order(const Amount& m, double f, int32_t op, int32_t* result) {
  double af = std::fabs(f);
  // NaN answers 1 for every op except 5 and 6, which get -1.
  if (std::isnan(f)) {
    *result = op == 3 || op == 4 ? 1 : op == 5 || op == 6 ? -1 : 1;
    return 1;
  }
  // These are the same bounds that magnitude_of_float refuses, so amount_of_float never raises on
  // a float that gets past here.
  bool huge = af >= 1e17, tiny = af != 0.0 && af < 0.00001;
  if (!huge && !tiny) return 0;
  // Ops up to 2, and ops 9 and 12, answer 1 for any out-of-range float. For example, ordering $5
  // against 1e20 gives -1, and $0 against 1e-9 gives -1.
  if (op <= 2 || op == 9 || op == 12) {
    *result = 1;
    return 1;
  }
  if (huge) *result = f > 0 ? -1 : 1;
  else if (int32_t s = signum(m)) *result = s;
  else *result = f > 0 ? -1 : 1;
  return 1;
}
}  // namespace

// Returns -1, 0 or 1, with 1 also serving as "not equal" for the equality-style ops. -2 means b's
// type cannot be compared.
int32_t compare(const Cell* a, const Cell* b, int32_t op) {
  uint32_t tb = cell::type(b);
  // For ops 2, 9 and 12, anything that is not money differs.
  if ((op == 2 || op == 9 || op == 12) && tb != T_MONEY) return 1;
  Amount x = read(a);
  switch (tb) {
    case T_MONEY: {
      Amount y = read(b);
      // For ops 3 to 6, currencies must be compatible, or wrong-denom is raised.
      if (op >= 3 && op <= 6) {
        if (!compatible(x, y)) error::raise(err::script::wrong_denom, a, b);
      } else if (op == 7 || op == 8) {
        if (x.currency != y.currency) {
          if (!x.currency) return -1;
          if (!y.currency) return 1;
          std::string cx = locale::currency_code(x.currency), cy = locale::currency_code(y.currency);
          int c = cx.compare(cy);
          if (c) return c < 0 ? -1 : 1;
        }
      } else if (op == 0 || op == 1) {
        // For ops 0 and 1, incompatible currencies just count as different.
        if (!compatible(x, y)) return 1;
      } else if (op == 2 || op == 9) {
        if (x.currency != y.currency) return 1;
      } else if (op == 12) {
        // For op 12, a b without a currency matches any currency on a.
        if (y.currency && x.currency != y.currency) return 1;
      }
      return compare_amounts(x, y);
    }
    case T_INTEGER:
      return compare_amounts(x, amount_of_integer(cell::get_int(b)));
    case T_FLOAT:
    case T_PERCENT:
    case T_TIME: {
      // A percent or time weighs by its number, as a float does, so that = is symmetric.
      double f = float_::value_of(b);
      int32_t r;
      if (out_of_range_order(x, f, op, &r)) return r;
      // The float is read non-strictly, so $1 against 1.000001 compares 100000 with 100000 and
      // answers 0.
      return compare_amounts(x, amount_of_float(f, false));
    }
    default:
      return -2;
  }
}

int32_t compare_number_first(const Cell* number, const Cell* m, int32_t op) {
  // Ops 2, 9 and 12 with a non-money left side always differ.
  if (op == 2 || op == 9 || op == 12) return 1;
  int32_t r = compare(m, number, op);
  if (r == -2) return r;
  // Equality-style answers are symmetric, so they are returned as they are.
  if (op <= 2 || op == 9 || op == 12) return r;
  // A NaN's answer already fails the asked test whichever side the NaN is on.
  if (op >= 3 && op <= 6 && cell::type(number) != T_INTEGER &&
      std::isnan(float_::value_of(number)))
    return r;
  // Ordering answers were made from money's side: turn them round.
  return -r;
}

// ---- Rounding ----

Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor,
            bool ceiling, bool half_ceiling) {
  // Works on the magnitude and restores the sign afterwards. A zero amount is returned unchanged.
  Amount v = read(value);
  if (v.magnitude == 0) return value;
  // With no scale, rounding is to whole units.
  u128 e = UNIT;
  if (scale) {
    switch (cell::type(scale)) {
      // The scale's sign is ignored. A float scale is read strictly, so 0.05 gives e = 5000.
      case T_MONEY: e = read(scale).magnitude; break;
      case T_INTEGER: e = amount_of_integer(cell::get_int(scale)).magnitude; break;
      case T_FLOAT: e = amount_of_float(cell::get_double(scale), true).magnitude; break;
      default: {
        Cell fn = stack::current_function_word();
        Cell d = datatype_cell(cell::type(scale));
        error::raise(err::script::not_related, &fn, &d);
      }
    }
  }
  // A zero scale returns the value unchanged.
  if (e == 0) return value;
  u128 m = v.magnitude;
  // r is the distance down to the lower multiple of e, and u is the distance up to the next one.
  u128 r = m % e, u = e - r;
  u128 lower = m - r;
  bool tie = r == u;
  // Whether the lower multiple is an odd multiple of e, which decides half-even ties.
  bool odd = ((m - r) / e) % 2 == 1;
  // Plain rounding sends ties up, meaning away from zero since this is the magnitude.
  bool nearest_up = !(r < u);
  bool up;
  // The flags are tested in this order and the first one set wins. For example, $1.23 with scale
  // 0.05 has r = 3000 and u = 2000, so it goes up to $1.25. With floor, -$1.23 also goes up in
  // magnitude, to -$1.25.
  if (r == 0) up = false;
  else if (down) up = false;
  else if (floor) up = v.negative;
  else if (ceiling) up = !v.negative;
  else if (even) up = tie ? odd : nearest_up;
  else if (half_down) up = tie ? false : nearest_up;
  else if (half_ceiling) up = tie ? !v.negative : nearest_up;
  else up = nearest_up;
  u128 result = up ? m + u : lower;
  // Rounding up can reach 10^22, which raises type-limit.
  if (result >= LIMIT) raise_limit();
  v.magnitude = result;
  write(value, v);
  return value;
}

// Digit 17 is the units digit, so the fraction is ignored: $3.5 is odd.
bool even_q(const Cell* value) { return digit_at(value, 17) % 2 == 0; }
bool odd_q(const Cell* value) { return digit_at(value, 17) % 2 == 1; }

// ---- make, to ----

Cell* to(Cell* proto, Cell* spec, uint32_t) {
  uint32_t ts = cell::type(spec);
  switch (ts) {
    // Money is returned as the spec cell itself, not copied into proto.
    case T_MONEY: return spec;
    case T_INTEGER: init_from_integer(proto, cell::get_int(spec)); return proto;
    case T_FLOAT: init_from_float(proto, cell::get_double(spec), true); return proto;
    default: break;
  }
  // Only text types are parsed; anything else raises bad-to-arg.
  if (!any_text_q(ts)) raise_bad_to(spec);
  int32_t n = string::count_from_head(spec);
  uint32_t unit = string::unit_of(spec);
  // Copies n units of the string's unit width into a local buffer before parsing.
  std::string bytes(size_t(n) * unit, '\0');
  if (n > 0) std::memcpy(bytes.data(), string::head_pointer(spec), bytes.size());
  int32_t bad = 0;
  Cell m{T_NONE, 0, 0, 0};
  text_to_money(reinterpret_cast<const uint8_t*>(bytes.data()), n, unit, &bad, &m);
  // A non-zero bad after parsing raises bad-to-arg.
  if (bad) raise_bad_to(spec);
  *proto = m;
  return proto;
}

Cell* make(Cell* proto, Cell* spec, uint32_t type) {
  uint32_t ts = cell::type(spec);
  // Words other than refinements and issues name a currency and give a zero amount in it.
  if (word::any_word_type_q(ts) && ts != T_REFINEMENT && ts != T_ISSUE) {
    Amount a;
    a.currency = index_of_word(spec);
    if (a.currency < 0) raise_bad_make(spec);
    write(proto, a);
    return proto;
  }
  if (ts == T_BLOCK) {
    Amount a = from_block(spec);
    write(proto, a);
    return proto;
  }
  // Any other spec is converted the way `to money!` would do it.
  return to(proto, spec, type);
}

// ---- random ----

Cell* random(Cell* value, bool seed, bool secure, bool) {
  if (seed) {
    // Seeds from the cell's three words mixed with the sign bit, and returns unset instead of a
    // value.
    random::seed(int32_t(value->w1 ^ value->w2 ^ value->w3 ^ (value->header & SIGN_BIT)));
    cell::set_unset(value);
    return value;
  }
  // Returns a uniform value from 0 to top.
  auto draw = [&](int32_t top) { return random::pick_1_to_n(secure, top + 1) - 1; };
  auto word = [&]() { return secure ? random::secure_31() : random::next_word(); };
  Amount a = read(value);
  // Position of the most significant non-zero digit; a zero amount starts at 22. Digits before it
  // stay zero.
  int32_t first = DIGITS - significant_digits(a.magnitude) + 1;
  uint8_t digits[DIGITS + 1] = {};
  for (int32_t p = 1; p <= DIGITS; ++p) digits[p] = uint8_t(digit_at(value, p));
  bool free = false;
  // Draws digit by digit. While every digit so far equals the original, each new one is drawn from
  // 0 to that digit. After the first lower draw, the rest are free from 0 to 9, so the result
  // never exceeds the original.
  for (int32_t p = first; p <= DIGITS; ++p) {
    if (free) {
      digits[p] = uint8_t(draw(9));
      continue;
    }
    int32_t d = digits[p];
    for (;;) {
      int32_t g = draw(d);
      if (g < d) {
        digits[p] = uint8_t(g);
        free = true;
        break;
      }
      // On drawing the digit itself, it is kept only when two fresh words agree modulo 1000;
      // otherwise the draw repeats.
      if (uint32_t(word()) % 1000 == uint32_t(word()) % 1000) break;
    }
  }
  u128 m = 0;
  for (int32_t p = 1; p <= DIGITS; ++p) m = m * 10 + digits[p];
  // Sign and currency stay as read.
  a.magnitude = m;
  write(value, a);
  return value;
}

// ---- Text ----

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  // Uses the locale's digit count, grouping and the currency code. The returned budget may go
  // below zero.
  std::string s = amount_text(read(value), true, locale::money_digits(), true);
  string::add_c_text(buffer, s.c_str());
  return limit - int32_t(s.size());
}

int32_t mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell*, int32_t limit, int32_t) {
  // No grouping; /all shows all five fraction digits.
  std::string s = amount_text(read(value), false, all ? FRACTION : locale::money_digits(), true);
  string::add_c_text(buffer, s.c_str());
  return limit - int32_t(s.size());
}

// ---- Paths ----

Cell* pick(Cell* value, int32_t, Cell* index_cell) {
  // Accepts 1, 2, code or amount. The field replaces the value in its cell.
  int32_t f = field_of(index_cell);
  if (!f) error::raise(err::script::out_of_range, index_cell);
  Cell out;
  field_value(value, f, &out);
  *value = out;
  return value;
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t,
                bool, bool, bool, bool) {
  // Setting through a money path is refused.
  if (value) error::raise(err::script::bad_path_set, path, element);
  int32_t f = field_of(element);
  if (!f) error::raise(err::script::invalid_path, path, element);
  Cell out;
  field_value(parent, f, &out);
  return stack::push_copy(&out);
}

void install_type() {
  // Once per process: start-up may install the types again (tests do), `system` is built once.
  static bool registered = false;
  // The static flag registers the locale fields builder only once, while register_type runs on
  // every call.
  if (!registered) system::on_build(&locale::add_system_fields);
  registered = true;
  datatype::register_type(
      {.id = T_MONEY, .parent = 0, .name = "money!",
       .slots = {.make = make, .random = random, .to = to, .form = form, .mold = mold,
                 .eval_path = eval_path, .compare = compare, .absolute = absolute, .add = add,
                 .divide = divide, .multiply = multiply, .negate = negate,
                 .remainder = remainder, .round = round, .subtract = subtract,
                 .even_q = even_q, .odd_q = odd_q, .pick = pick}});
}

}  // namespace kel::money

namespace kel::lexer::hook {
void load_money(Cell* out, const uint8_t* text, int32_t length) {
  // A literal that does not parse raises a syntax error naming money!.
  if (!money::init_cell_from_literal(out, text, length)) {
    Cell d{T_DATATYPE, T_MONEY, 0, 0};
    error::raise(err::syntax::invalid, &d);
  }
}
}  // namespace kel::lexer::hook
