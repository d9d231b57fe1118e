// Tests of integer!: overflow into float!, division and remainder, math errors, power,
// round, make/to, compare, random, text; text-to-integer and the random generator.
#include <cmath>

#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/number_text.h"
#include "runtime/runtime_words.h"
#include "tests/unit/datatype_fixture.h"

using namespace kel;
using namespace kel::test;
namespace act = kel::datatype::action;

namespace {

using IntegerTest = DatatypeTest;
// Shorthand for the smallest integer!, -2147483648. It is the value whose negation, absolute value
// and division by -1 cannot fit.
constexpr int32_t MIN = INT32_MIN;

// One row of one- or two-operand arithmetic. kel is printed when the row fails, action picks the
// action slot, b is NONE() for one-operand actions, and molded is the expected text.
struct MathRow {
  const char* kel;  // the row as Kel text
  uint32_t action;
  Cell a, b;
  const char* molded;
};

// Arithmetic results read back by molding.
TEST_F(IntegerTest, Arithmetic) {
  // Worked rows: a result past 32 bits comes back as float!, so 2147483647 + 1 molds as
  // 2147483648.0. Divide stays integer only when exact: 6 / 3 gives 2, but 7 / 2 gives 3.5.
  // Remainder takes the sign of the dividend, so -7 by 2 gives -1. A char! operand counts as its
  // code, so 65 + #"A" is 130.
  MathRow rows[] = {
      {"2147483647 + 1", act::ADD, I(2147483647), I(1), "2147483648.0"},
      {"-2147483648 - 1", act::SUBTRACT, I(MIN), I(1), "-2147483649.0"},
      {"65536 * 65536", act::MULTIPLY, I(65536), I(65536), "4294967296.0"},
      {"-2147483648 * -1", act::MULTIPLY, I(MIN), I(-1), "2147483648.0"},
      {"2 + 3", act::ADD, I(2), I(3), "5"},
      {"7 / 2", act::DIVIDE, I(7), I(2), "3.5"},
      {"-7 / 2", act::DIVIDE, I(-7), I(2), "-3.5"},
      {"6 / 3", act::DIVIDE, I(6), I(3), "2"},
      {"remainder -7 2", act::REMAINDER, I(-7), I(2), "-1"},
      {"remainder 7 -2", act::REMAINDER, I(7), I(-2), "1"},
      {"12 and~ 10", act::AND, I(12), I(10), "8"},
      {"12 or~ 10", act::OR, I(12), I(10), "14"},
      {"12 xor~ 10", act::XOR, I(12), I(10), "6"},
      {"65 + #\"A\"", act::ADD, I(65), C(65), "130"},
      {"absolute -5", act::ABSOLUTE, I(-5), NONE(), "5"},
      {"negate 5", act::NEGATE, I(5), NONE(), "-5"},
      {"complement 0", act::COMPLEMENT, I(0), NONE(), "-1"},
  };
  for (const MathRow& r : rows) EXPECT_EQ(mold_call(r.action, r.a, r.b), r.molded) << r.kel;
}

TEST_F(IntegerTest, OverflowReplacesTheWholeHeader) {
  Cell a = I(2147483647);
  a.header |= hdr::NEW_LINE;
  // On overflow the result header is set whole to T_FLOAT, so flags such as NEW_LINE on the
  // operand are lost. A result that still fits keeps the operand's flags along with its type.
  Cell r = call(act::ADD, a, I(1));
  EXPECT_EQ(r.header, uint32_t(T_FLOAT));  // new-line flag dropped with the type
  Cell b = I(1);
  b.header |= hdr::NEW_LINE;
  r = call(act::ADD, b, I(1));
  EXPECT_EQ(r.header, uint32_t(T_INTEGER) | hdr::NEW_LINE);  // a normal result keeps it
}

// 1 / 0                 => !! math/zero-divide
// 1 // 0                => !! math/zero-divide
// -2147483648 / -1      => !! math/overflow
// remainder -2147483648 -1 => !! math/overflow
// negate -2147483648    => !! math/overflow
// absolute -2147483648  => !! math/overflow
// 1 + "a"               => !! script/invalid-type
// 1 + 2x3               => 3x4 (the operands swap)
// 5 - 1x2               => 4x3 (the pair negated, then added)
TEST_F(IntegerTest, MathErrors) {
  // Integer division overflows only for MIN by -1, since 2147483648 has no 32-bit form. Negate and
  // absolute of MIN fail the same way. These raise math/overflow rather than turning into float!
  // as add does.
  EXPECT_RAISES(call(act::DIVIDE, I(1), I(0)), err::math::zero_divide);
  EXPECT_RAISES(call(act::REMAINDER, I(1), I(0)), err::math::zero_divide);
  EXPECT_RAISES(call(act::DIVIDE, I(MIN), I(-1)), err::math::overflow);
  EXPECT_RAISES(call(act::REMAINDER, I(MIN), I(-1)), err::math::overflow);
  EXPECT_RAISES(call(act::NEGATE, I(MIN)), err::math::overflow);
  EXPECT_RAISES(call(act::ABSOLUTE, I(MIN)), err::math::overflow);
  EXPECT_RAISES(call(act::ADD, I(1), NONE()), err::script::invalid_type);
  // The invalid-type error's first argument holds T_NONE in w1, the type of the refused operand.
  EXPECT_EQ(error::pending().args[0].w1, uint32_t(T_NONE));
  // pair and point refuse divide (subtract adds the negated pair), tuple subtract and
  // divide, date all but add
  EXPECT_RAISES(call(act::DIVIDE, I(1), Cell{T_PAIR, 0, 1, 2}), err::script::not_related);
  // Worked: 1x2 is negated to -1x-2 and added to 5 on each axis, giving 4x3 in w2 and w3.
  Cell diff = call(act::SUBTRACT, I(5), Cell{T_PAIR, 0, 1, 2});
  EXPECT_EQ(cell::type(&diff), uint32_t(T_PAIR));
  EXPECT_EQ(diff.w2, 4u);
  EXPECT_EQ(diff.w3, 3u);
  EXPECT_RAISES(call(act::SUBTRACT, I(1), Cell{T_TUPLE, 0, 0, 0}), err::script::not_related);
  EXPECT_RAISES(call(act::MULTIPLY, I(1), Cell{T_DATE, 0, 0, 0}), err::script::not_related);
  // Adding an integer to a pair adds it to both axes: 1 + 2x3 gives 3x4.
  Cell sum = call(act::ADD, I(1), Cell{T_PAIR, 0, 2, 3});
  EXPECT_EQ(cell::type(&sum), uint32_t(T_PAIR));
  EXPECT_EQ(sum.w2, 3u);
  EXPECT_EQ(sum.w3, 4u);
}

TEST_F(IntegerTest, DateRefusalNamesTheActionAsked) {
  using runtime::WordKind;
  // The global word ids for the three actions are swapped for distinct values and put back at the
  // end. That way the word in the date refusal's first argument shows which action was asked.
  size_t sub = runtime::runtime_word_index("subtract", WordKind::GLOBAL_WORD);
  size_t mul = runtime::runtime_word_index("multiply", WordKind::GLOBAL_WORD);
  size_t div = runtime::runtime_word_index("divide", WordKind::GLOBAL_WORD);
  uint32_t saved[3] = {runtime::runtime_word_ids[sub], runtime::runtime_word_ids[mul],
                       runtime::runtime_word_ids[div]};
  runtime::runtime_word_ids[sub] = 901;  // stand-in symbol ids
  runtime::runtime_word_ids[mul] = 902;
  runtime::runtime_word_ids[div] = 903;
  struct Row {
    uint32_t action;
    uint32_t symbol;
  } rows[] = {{act::SUBTRACT, 901}, {act::MULTIPLY, 902}, {act::DIVIDE, 903}};
  for (const Row& r : rows) {
    EXPECT_RAISES(call(r.action, I(1), Cell{T_DATE, 0, 0, 0}), err::script::not_related);
    EXPECT_EQ(cell::type(&error::pending().args[0]), uint32_t(T_WORD));
    EXPECT_EQ(error::pending().args[0].w2, r.symbol);
  }
  runtime::runtime_word_ids[sub] = saved[0];
  runtime::runtime_word_ids[mul] = saved[1];
  runtime::runtime_word_ids[div] = saved[2];
}

TEST_F(IntegerTest, DoOpWithoutResultCell) {
  open_frame();
  // With no result cell, do_op returns the raw int32. Division truncates toward zero, so -7 / 2 is
  // -3, and overflow raises math/overflow instead of widening to float.
  EXPECT_EQ(integer::do_op(7, 2, integer::op::DIVIDE, nullptr), 3);
  EXPECT_EQ(integer::do_op(-7, 2, integer::op::DIVIDE, nullptr), -3);
  open_frame();
  EXPECT_RAISES(integer::do_op(2147483647, 1, integer::op::ADD, nullptr), err::math::overflow);
  open_frame();
  EXPECT_RAISES(integer::do_op(MIN, 1, integer::op::SUBTRACT, nullptr), err::math::overflow);
  open_frame();
  EXPECT_RAISES(integer::do_op(65536, 65536, integer::op::MULTIPLY, nullptr), err::math::overflow);
  Cell r = I(0);
  // Given a result cell, do_op also writes the result into it.
  EXPECT_EQ(integer::do_op(40, 2, integer::op::ADD, &r), 42);
  EXPECT_EQ(integer::get(&r), 42);
}

// power 2 31    => 2147483648.0
// power -2 31   => -2147483648
// power 0 0     => 1
// power 2 30    => 1073741824
// power 2 -1    => 0.5
// power 2 0.5   => 1.4142135623730951
// power 2 "a"   => !! script/expect-arg
// power 3 40    => 1.2157665459056929e19
TEST_F(IntegerTest, Power) {
  // Power stays integer! while the result fits. 2 to the 31st is 2147483648, one past the maximum,
  // so it molds as float, yet -2 to the 31st is exactly MIN and stays integer. A negative or float
  // exponent yields float here, and 3 to the 40th molds in exponent form.
  EXPECT_EQ(mold_call(act::POWER, I(2), I(31)), "2147483648.0");
  EXPECT_EQ(mold_call(act::POWER, I(-2), I(31)), "-2147483648");
  EXPECT_EQ(mold_call(act::POWER, I(0), I(0)), "1");
  EXPECT_EQ(mold_call(act::POWER, I(2), I(30)), "1073741824");
  EXPECT_EQ(mold_call(act::POWER, I(2), I(-1)), "0.5");
  EXPECT_EQ(mold_call(act::POWER, I(2), F(0.5)), "1.4142135623730951");
  EXPECT_EQ(mold_call(act::POWER, I(3), I(40)), "1.2157665459056929e19");
  EXPECT_EQ(mold_call(act::POWER, I(-3), I(3)), "-27");
  EXPECT_RAISES(call(act::POWER, I(2), NONE()), err::script::expect_arg);
}

// Pushes value and scale onto the stack, resolves the round action for the value's type, and
// passes one boolean per refinement, each true only when flag names it. An empty flag sets none of
// them, which is plain round/to.
Cell round_to(DatatypeTest* t, Cell v, Cell scale, const char* flag) {
  (void)t;
  Cell* value = stack::push_copy(&v);
  Cell* s = stack::push_copy(&scale);
  auto fn = actions::resolve<act::ROUND>(value);
  std::string f = flag;
  return *fn(value, s, f == "even", f == "down", f == "half-down", f == "floor",
             f == "ceiling", f == "half-ceiling");
}

// round/to 17 5            => 15
// round/to 18 5            => 20
// round/to -17 5           => -15
// round/to 15 10           => 20
// round/to/even 25 10      => 20
// round/to/even 35 10      => 40
// round/to/floor -11 5     => -15
// round/to/ceiling -11 5   => -10
// round/to/down -19 5      => -15
// round/to/half-down 15 10 => 10
// round/to/half-ceiling -15 10 => -10
// round/to 2147483647 10   => !! math/overflow
// round/to/down 2147483647 10 => 2147483640
// round/to 7 0             => 7
// round/to -2147483648 3   => -2147483648
TEST_F(IntegerTest, Round) {
  struct Row {
    const char* kel;
    int32_t v, s;
    const char* flag;
    const char* molded;
  } rows[] = {
      {"round/to 17 5", 17, 5, "", "15"},
      {"round/to 18 5", 18, 5, "", "20"},
      {"round/to -17 5", -17, 5, "", "-15"},
      {"round/to 15 10", 15, 10, "", "20"},
      {"round/to -15 10", -15, 10, "", "-20"},
      {"round/to/even 25 10", 25, 10, "even", "20"},
      {"round/to/even 35 10", 35, 10, "even", "40"},
      {"round/to/floor -11 5", -11, 5, "floor", "-15"},
      {"round/to/ceiling -11 5", -11, 5, "ceiling", "-10"},
      {"round/to/ceiling 11 5", 11, 5, "ceiling", "15"},
      {"round/to/down -19 5", -19, 5, "down", "-15"},
      {"round/to/half-down 15 10", 15, 10, "half-down", "10"},
      {"round/to/half-ceiling -15 10", -15, 10, "half-ceiling", "-10"},
      {"round/to/half-ceiling 15 10", 15, 10, "half-ceiling", "20"},
      {"round/to/down 2147483647 10", 2147483647, 10, "down", "2147483640"},
      {"round/to 7 0", 7, 0, "", "7"},
      {"round/to 7 -5", 7, -5, "", "5"},
      {"round/to -2147483648 3", MIN, 3, "", "-2147483648"},
  };
  // Worked rows: plain /to takes the nearer multiple, and a tie goes away from zero (15 gives 20,
  // -15 gives -20). /even sends ties to the even multiple (25 to 20, 35 to 40). /down truncates
  // toward zero (-19 to -15). /floor and /ceiling go toward minus and plus infinity. A scale of 0
  // returns the value, and a negative scale acts as its absolute value (7 to -5 gives 5).
  for (const auto& r : rows) {
    open_frame();
    EXPECT_EQ(mold(round_to(this, I(r.v), I(r.s), r.flag)), r.molded) << r.kel;
  }
  open_frame();
  // 2147483647 rounds to 2147483650, past 32 bits, so plain /to raises. A scale of MIN raises
  // overflow as well, and a money! scale is refused as not related.
  EXPECT_RAISES(round_to(this, I(2147483647), I(10), ""), err::math::overflow);
  open_frame();
  EXPECT_RAISES(round_to(this, I(5), I(MIN), ""), err::math::overflow);
  open_frame();
  EXPECT_RAISES(round_to(this, I(5), Cell{T_MONEY, 0, 0, 0}, ""), err::script::not_related);
  // without /to the scale is 1: the value comes back
  open_frame();
  Cell v = I(9);
  Cell* c = stack::push_copy(&v);
  EXPECT_EQ(integer::get(actions::resolve<act::ROUND>(c)(c, nullptr, false, false, false, false,
                                                           false, false)),
            9);
}

// to integer! 2147483647.9  => 2147483647
// to integer! 2147483648.0  => !! script/type-limit
// to integer! -1.9          => -1
// to integer! -2147483648.5 => -2147483648
// to integer! 1.#NaN        => !! script/type-limit
// to integer! "12"          => 12
// to integer! "1.5"         => !! script/bad-to-arg
// to integer! "-2147483648" => -2147483648
// to integer! "12'345"      => 12345
// to integer! ""            => !! script/bad-to-arg
// to integer! #"A"          => 65
// make integer! true        => 1
// to integer! none          => !! script/bad-to-arg
TEST_F(IntegerTest, MakeAndTo) {
  // Float to integer truncates toward zero, so 2147483647.9 and -2147483648.5 both fit once the
  // fraction is cut. 2147483648.0, NaN and minus infinity fall outside and raise type-limit.
  EXPECT_EQ(mold(make_to(act::TO, DT(T_INTEGER), F(2147483647.9))), "2147483647");
  EXPECT_RAISES(make_to(act::TO, DT(T_INTEGER), F(2147483648.0)), err::script::type_limit);
  EXPECT_EQ(mold(make_to(act::TO, DT(T_INTEGER), F(-1.9))), "-1");
  EXPECT_EQ(mold(make_to(act::TO, DT(T_INTEGER), F(-2147483648.5))), "-2147483648");
  EXPECT_RAISES(make_to(act::TO, DT(T_INTEGER), F(NAN)), err::script::type_limit);
  EXPECT_RAISES(make_to(act::TO, DT(T_INTEGER), F(-INFINITY)), err::script::type_limit);
  // Text is read whole, and apostrophes are skipped, so 12'345 is 12345. A decimal point, empty
  // text or a value past 2147483647 raises bad-to-arg, whose second argument is the string.
  EXPECT_EQ(mold(make_to_text(act::TO, DT(T_INTEGER), "12")), "12");
  EXPECT_RAISES(make_to_text(act::TO, DT(T_INTEGER), "1.5"), err::script::bad_to_arg);
  EXPECT_EQ(cell::type(&error::pending().args[1]), uint32_t(T_STRING));
  EXPECT_EQ(mold(make_to_text(act::TO, DT(T_INTEGER), "-2147483648")), "-2147483648");
  EXPECT_EQ(mold(make_to_text(act::TO, DT(T_INTEGER), "12'345")), "12345");
  EXPECT_RAISES(make_to_text(act::TO, DT(T_INTEGER), ""), err::script::bad_to_arg);
  EXPECT_RAISES(make_to_text(act::TO, DT(T_INTEGER), "2147483648"), err::script::bad_to_arg);
  EXPECT_EQ(mold(make_to(act::TO, DT(T_INTEGER), C(65))), "65");
  // make from logic! gives 1 for true and 0 for false; an integer! argument comes back as is.
  EXPECT_EQ(mold(make_to(act::MAKE, DT(T_INTEGER), L(true))), "1");
  EXPECT_EQ(mold(make_to(act::MAKE, DT(T_INTEGER), L(false))), "0");
  EXPECT_EQ(mold(make_to(act::MAKE, DT(T_INTEGER), I(-4))), "-4");
  EXPECT_RAISES(make_to(act::TO, DT(T_INTEGER), NONE()), err::script::bad_to_arg);
  // to integer! 1:30 => 5400 (a time holds its seconds as a double)
  Cell t = F(5400.0);
  // Only the header changes, so the seconds stay in the float payload that to integer! then reads.
  t.header = T_TIME;
  EXPECT_EQ(mold(make_to(act::TO, DT(T_INTEGER), t)), "5400");
}

TEST_F(IntegerTest, FromBinary) {
  // Worked rows: bytes are read big-endian from the head, at most four of them. 01 02 is 258. Of
  // 01 02 03 04 05 only the first four count, 0x01020304 = 16909060. Four FF bytes wrap to -1, and
  // no bytes give 0.
  struct Row {
    std::vector<uint8_t> bytes;
    int32_t head;
    const char* molded;
  } rows[] = {{{0x01, 0x02}, 0, "258"},
              {{}, 0, "0"},
              {{0x01, 0x02, 0x03, 0x04, 0x05}, 0, "16909060"},
              {{0xFF, 0xFF, 0xFF, 0xFF}, 0, "-1"},
              {{0x00, 0x01, 0x02}, 1, "258"},
              {{0x01}, 5, "0"}};  // a head past the tail reads as empty
  for (const auto& r : rows) {
    open_frame();
    Cell type = DT(T_INTEGER);
    Cell* proto = stack::push_copy(&type);
    Cell* bin = stack::reserve_cell();
    *bin = NONE();
    // The binary! is built by hand: w1 holds the head index and w2 the byte series. Each byte is
    // stored at the tail before the tail advances, and the TO slot is then called directly with
    // the datatype cell as prototype.
    Node n = memory::series_new_bytes(uint32_t(r.bytes.size()));
    *bin = Cell{T_BINARY, uint32_t(r.head), n, 0};
    SeriesBuffer* b = memory::node_buffer(bin->w2);
    for (uint8_t x : r.bytes) *memory::tail(b) = x, b->tail++;
    Cell out = *datatype::slot<act::TO>(T_INTEGER)(proto, bin, T_INTEGER);
    EXPECT_EQ(mold(out), r.molded);
  }
}

// to integer! #FFFFFFFF   => -1
// to integer! #FF         => 255
// to integer! #123456789  => !! script/invalid-data
// to integer! #12G        => !! script/invalid-data
TEST_F(IntegerTest, HexOfAnIssue) {
  open_frame();
  // The issue cell is only passed through as the error's first argument, checked below by its
  // header.
  Cell issue{T_ISSUE, 0, 5, 0};
  auto hex = [&](const char* t) {
    return integer::from_hex_text(&issue, reinterpret_cast<const uint8_t*>(t),
                                  int32_t(std::strlen(t)));
  };
  // Up to eight hex digits in either case fill 32 bits, so FFFFFFFF wraps to -1. A ninth digit, a
  // non-hex character or empty text raises invalid-data.
  EXPECT_EQ(hex("FFFFFFFF"), -1);
  EXPECT_EQ(hex("FF"), 255);
  EXPECT_EQ(hex("ff"), 255);
  EXPECT_EQ(hex("7fffffff"), 2147483647);
  open_frame();
  EXPECT_RAISES(hex("123456789"), err::script::invalid_data);
  EXPECT_EQ(error::pending().args[0].header, uint32_t(T_ISSUE));
  open_frame();
  EXPECT_RAISES(hex("12G"), err::script::invalid_data);
  open_frame();
  EXPECT_RAISES(hex(""), err::script::invalid_data);
  open_frame();
  EXPECT_RAISES(hex("1\x01"), err::script::invalid_data);
  // Worked: 0xC1 modulo 128 is 0x41, the letter A, whose hex value is 10.
  EXPECT_EQ(hex("\xC1"), 10);  // each character is taken modulo 128
}

// 1 = 1.0               => true
// strict-equal? 1 1.0   => false
// 65 = #"A"             => true
// 1 < 2                 => true
// 3 > 2.5               => true
// 1 = "1"               => false
// 1 < "1"               => !! script/invalid-compare
TEST_F(IntegerTest, Compare) {
  // The third argument picks the comparison. Mode 0 is loose equality, so 1 equals 1.0 and 65
  // equals #"A", while mode 2 is strict and tells those apart. Mode 3 is less-than and mode 5
  // greater-than. MIN < 2147483647 holds, so the order is right at both ends of the range.
  EXPECT_TRUE(compare(I(1), F(1.0), 0));
  EXPECT_FALSE(compare(I(1), F(1.0), 2));
  EXPECT_TRUE(compare(I(65), C(65), 0));
  EXPECT_FALSE(compare(I(65), C(65), 2));
  EXPECT_FALSE(compare(I(65), C(65), 12));
  EXPECT_TRUE(compare(I(1), I(2), 3));
  EXPECT_TRUE(compare(I(3), F(2.5), 5));
  EXPECT_TRUE(compare(I(MIN), I(2147483647), 3));
  // Against none!, an equality test is simply false, but an ordering raises invalid-compare.
  EXPECT_FALSE(compare(I(1), NONE(), 0));
  EXPECT_RAISES(compare(I(1), NONE(), 3), err::script::invalid_compare);
}

// form -2147483648 => prints: -2147483648 ; form 0 => prints: 0
TEST_F(IntegerTest, Text) {
  // form and mold give MIN with its sign and all ten digits.
  EXPECT_EQ(form(I(MIN)), "-2147483648");
  EXPECT_EQ(form(I(0)), "0");
  EXPECT_EQ(mold(I(2147483647)), "2147483647");
  EXPECT_EQ(mold(I(-45), true), "-45");
  open_frame();
  Cell v = I(-123);
  Cell* c = stack::push_copy(&v);
  Cell* buf = push_text("");
  EXPECT_EQ(actions::direct_form(c, buf, nullptr, 10), 6);
}

// random 0 => 0 ; random 1 => 1 ; random -3 => -1, -2 or -3 ; even? -4 ; odd? -3
TEST_F(IntegerTest, RandomAndParity) {
  open_frame();
  Cell v = I(0);
  Cell* c = stack::push_copy(&v);
  auto rnd = actions::resolve<act::RANDOM>(c);
  // random 0 gives 0 and random 1 gives 1 on every pass. A negative bound picks from -1 down to
  // it, with the third flag toggled each pass and the range holding either way. MIN gives a
  // negative pick.
  EXPECT_EQ(integer::get(rnd(c, false, false, false)), 0);
  for (int i = 0; i < 50; ++i) {
    *c = I(1);
    EXPECT_EQ(integer::get(rnd(c, false, false, false)), 1);
    *c = I(-3);
    int32_t r = integer::get(rnd(c, false, i % 2 == 0, false));
    EXPECT_TRUE(r >= -3 && r <= -1) << r;
    *c = I(MIN);
    EXPECT_LT(integer::get(rnd(c, false, false, false)), 0);
  }
  *c = I(5);
  // With the first flag set (seed) nothing is picked and the result is unset.
  EXPECT_EQ(cell::type(rnd(c, true, false, false)), uint32_t(T_UNSET));  // /seed
  Cell e = I(-4), o = I(-3);
  // Parity holds for negatives: -4 is even and -3 is odd.
  EXPECT_TRUE(actions::resolve<act::EVEN_Q>(&e)(&e));
  EXPECT_FALSE(actions::resolve<act::ODD_Q>(&e)(&e));
  EXPECT_TRUE(actions::resolve<act::ODD_Q>(&o)(&o));
}

TEST(RandomGenerator, SeedAndPick) {
  // after seeding with s the first output is the tempered value of s itself
  auto temper = [](int32_t y) {
    y ^= y >> 11;
    y ^= int32_t((uint32_t(y) << 7) & 0x9D2C5680u);
    y ^= int32_t((uint32_t(y) << 15) & 0xEFC60000u);
    y ^= y >> 18;
    return y;
  };
  for (int32_t s : {5, -7, 19650218}) {
    random::seed(s);
    EXPECT_EQ(random::next_word(), temper(s));
  }
  // Seeding again with the same value replays the same outputs in the same order.
  random::seed(1);
  int32_t first[3] = {random::next_word(), random::next_word(), random::next_word()};
  random::seed(1);
  for (int32_t f : first) EXPECT_EQ(random::next_word(), f);
  for (int i = 0; i < 2000; ++i) {  // past one regeneration: outputs stay 31-bit
    int32_t w = random::next_word();
    ASSERT_GE(w, 0);
  }
  // pick_1_to_n returns 0 for a bound of 0 and 1 for a bound of 1. For 6, each pick falls in 1..6,
  // and secure_31 never comes out negative.
  EXPECT_EQ(random::pick_1_to_n(false, 0), 0);
  EXPECT_EQ(random::pick_1_to_n(true, 1), 1);
  for (int i = 0; i < 100; ++i) {
    int32_t r = random::pick_1_to_n(true, 6);
    EXPECT_TRUE(r >= 1 && r <= 6);
    EXPECT_GE(random::secure_31(), 0);
  }
}

TEST(TextToInteger, Rows) {
  struct Row {
    const char* text;
    int32_t value;
    int32_t error;
  } rows[] = {{"0", 0, 0},
              {"+17", 17, 0},
              {"-2147483648", MIN, 0},
              {"2147483647", 2147483647, 0},
              {"2147483648", 0, TEXT_OVERFLOW},
              {"-21474836480", 0, TEXT_OVERFLOW},
              {"-2147483649", 0, TEXT_OVERFLOW},
              {"12'345", 12345, 0},
              {"12a", 0, TEXT_BAD_CHAR},
              {"1.5", 0, TEXT_BAD_CHAR},
              {"", 0, TEXT_BAD_CHAR},
              {"-", 0, TEXT_BAD_CHAR},
              {"99999999999999999999", 0, TEXT_OVERFLOW}};
  for (const Row& r : rows) {
    // error starts at 7, so each row proves text_to_integer writes it, 0 on success. On error the
    // value is 0. -2147483648 fits but one more in either direction overflows. A lone sign, empty
    // text, a letter or a point is a bad character.
    int32_t error = 7;
    int32_t v = text_to_integer(reinterpret_cast<const uint8_t*>(r.text),
                                int32_t(std::strlen(r.text)), 1, &error);
    EXPECT_EQ(error, r.error) << r.text;
    EXPECT_EQ(v, r.value) << r.text;
  }
  // wider units
  const uint16_t wide[] = {'-', '4', '2'};
  int32_t error = 0;
  // The third argument is the width of one text unit in bytes: 2 reads uint16_t units and 4 reads
  // uint32_t ones. For the widest row the result is 0 with TEXT_BAD_CHAR.
  EXPECT_EQ(text_to_integer(reinterpret_cast<const uint8_t*>(wide), 3, 2, &error), -42);
  const uint32_t widest[] = {'7', 0x663};  // an Arabic-Indic digit is no digit here
  EXPECT_EQ(text_to_integer(reinterpret_cast<const uint8_t*>(widest), 2, 4, &error), 0);
  EXPECT_EQ(error, TEXT_BAD_CHAR);
  // hex_digit maps 0-9 and a-f in either case to 0..15, and other bytes such as g or @ to -1.
  EXPECT_EQ(lexer::hex_digit[uint8_t('a')], 10);
  EXPECT_EQ(lexer::hex_digit[uint8_t('F')], 15);
  EXPECT_EQ(lexer::hex_digit[uint8_t('9')], 9);
  EXPECT_EQ(lexer::hex_digit[uint8_t('g')], -1);
  EXPECT_EQ(lexer::hex_digit[uint8_t('@')], -1);
}

}  // namespace
