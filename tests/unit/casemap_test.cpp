// Case mapping: table sizes, single codepoints (first character of multi-character
// mappings, above-BMP lists), and uppercase/lowercase of chars and strings in place.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/casemap.h"
#include "runtime/cell_api.h"
#include "runtime/gc.h"
#include "runtime/memory.h"
#include "runtime/owner.h"
#include "runtime/unicode.h"
#include "runtime/unwind.h"
#include "memory_fixture.h"

using namespace kel;
using kel::case_::DIR_LOWER;
using kel::case_::DIR_UPPER;
using kel::case_::map_char;

// Pins the sizes of the four pair lists and the first and last astral keys, then requires each
// astral list to be strictly ascending by key, so no key repeats. The loop bound of 260 matches
// both astral counts asserted above, and ASSERT_LT stops at the first pair out of order.
TEST(CaseMap, PairListsHaveTheirSizes) {
  EXPECT_EQ(case_::upper_bmp_count, 1265);
  EXPECT_EQ(case_::lower_bmp_count, 1173);
  EXPECT_EQ(case_::upper_astral_count, 260);
  EXPECT_EQ(case_::lower_astral_count, 260);
  EXPECT_EQ(case_::lower_astral[0].key, 0x10400);
  EXPECT_EQ(case_::upper_astral[case_::upper_astral_count - 1].key, 0x1E943);
  for (const auto* list : {case_::upper_astral, case_::lower_astral})
    for (int i = 1; i < 260; ++i) ASSERT_LT(list[i - 1].key, list[i].key);
}

// The direct tables are made by the compiler from the pair lists: every BMP pair, nothing else.
TEST(CaseMap, DirectTablesHoldExactlyTheBmpPairs) {
  // Side bundles one direction's direct table with the pair list it must match, so the same two
  // checks run for both upper and lower case.
  struct Side { const case_::DirectTable& table; const case_::CasePair* pairs; int32_t count; };
  const Side sides[] = {{case_::upper_direct, case_::upper_bmp, case_::upper_bmp_count},
                        {case_::lower_direct, case_::lower_bmp, case_::lower_bmp_count}};
  // Two checks together prove the table is exact. The count of nonzero slots over all 65536 BMP
  // codepoints must equal the pair count, so nothing outside the pairs is filled. Each pair's key
  // slot must also hold that pair's value.
  for (const Side& s : sides) {
    int32_t filled = 0;
    for (int32_t cp = 0; cp < 65536; ++cp) filled += s.table.to[cp] != 0;
    EXPECT_EQ(filled, s.count);
    for (int32_t i = 0; i < s.count; ++i) EXPECT_EQ(s.table.to[s.pairs[i].key], s.pairs[i].value);
  }
}

// Rows cover input already in the target case, which comes back unchanged. Mappings to several
// characters keep only the first (0xDF gives 'S'). Astral keys at both ends of the lists are
// tested, along with neighbours just outside them (0x103FF below 0x10400, 0x1E944 above 0x1E943).
// Negative and over-range values come back as they went in.
TEST(CaseMap, MapChar) {
  struct Row { int32_t cp; int dir; int32_t out; };
  const Row rows[] = {
      {'a', DIR_UPPER, 'A'},         {'A', DIR_UPPER, 'A'},         {'A', DIR_LOWER, 'a'},
      {0xDF, DIR_UPPER, 'S'},        {0x130, DIR_LOWER, 'i'},       {0x131, DIR_UPPER, 'I'},
      {0x17F, DIR_UPPER, 'S'},       {0x1F80, DIR_UPPER, 0x1F08},   {0xFF, DIR_UPPER, 0x178},
      {0x178, DIR_LOWER, 0xFF},      {0x212A, DIR_LOWER, 'k'},      {0x1E9E, DIR_LOWER, 0xDF},
      {0xB5, DIR_UPPER, 0x39C},      {0x1E922, DIR_UPPER, 0x1E900}, {0x1E943, DIR_UPPER, 0x1E921},
      {0x1E921, DIR_LOWER, 0x1E943}, {0x10428, DIR_UPPER, 0x10400}, {0x10400, DIR_LOWER, 0x10428},
      {0x103FF, DIR_LOWER, 0x103FF}, {0x1E944, DIR_UPPER, 0x1E944}, {0x1E900, DIR_UPPER, 0x1E900},
      {0x4E00, DIR_UPPER, 0x4E00},   {-5, DIR_UPPER, -5},           {0x110000, DIR_LOWER, 0x110000},
      {0x7FFFFFFF, DIR_UPPER, 0x7FFFFFFF},
  };
  // std::hex prints the failing row's input codepoint in hex, so the row can be found.
  for (const Row& r : rows) EXPECT_EQ(map_char(r.cp, r.dir), r.out) << std::hex << r.cp;
}

namespace {

class ChangeCase : public test::MemoryTest {
 protected:

  // Allocates at least one unit even for an empty list, then stores codepoint i at byte offset
  // i*unit. It sets the tail to head plus size*unit, so 3 codepoints of unit 2 give a tail of
  // head+6. The returned string cell has index 0 and the node in w2.
  static Cell make_string(const std::vector<int32_t>& cps, uint32_t unit) {
    Node n = memory::series_new(uint32_t(std::max<size_t>(cps.size(), 1)), unit, 0);
    SeriesBuffer* b = memory::node_buffer(n);
    for (size_t i = 0; i < cps.size(); ++i) unicode::store_unit(memory::head(b) + i * unit, unit, cps[i]);
    b->tail = b->head + uint32_t(cps.size() * unit);
    return Cell{T_STRING, 0, n, 0};
  }
  // Reads with the buffer's current unit width, not the width the string was made with, so it
  // still decodes correctly after change_case widens the series.
  static std::vector<int32_t> chars(const Cell& s) {
    SeriesBuffer* b = memory::node_buffer(s.w2);
    std::vector<int32_t> out;
    for (uint32_t i = 0; i < memory::units(b); ++i)
      out.push_back(unicode::load_unit(memory::head(b) + i * memory::unit(b), memory::unit(b)));
    return out;
  }
  // Each byte becomes one codepoint; it is used only with plain ASCII text here.
  static std::vector<int32_t> cps(const char* ascii) { return {ascii, ascii + std::strlen(ascii)}; }
};

}  // namespace

// Each row gives its input, its starting unit width, a direction, the expected codepoints and the
// expected width afterwards. 0xFF fits one byte but its upper form 0x178 does not, so the whole
// string widens to unit 2, including its ASCII neighbours. 0xDF becomes one 'S', so the length
// stays 6. The empty string keeps unit 1.
TEST_F(ChangeCase, Strings) {
  struct Row { std::vector<int32_t> in; uint32_t unit; int dir; std::vector<int32_t> out; uint32_t unit_after; };
  const Row rows[] = {
      {{'s', 't', 'r', 'a', 0xDF, 'e'}, 1, DIR_UPPER, cps("STRASE"), 1},
      {{0xFF}, 1, DIR_UPPER, {0x178}, 2},
      {{'a', 0xFF, 'b'}, 1, DIR_UPPER, {'A', 0x178, 'B'}, 2},
      {{0x130, 'X'}, 2, DIR_LOWER, {'i', 'x'}, 2},
      {{0x1E943, 'a'}, 4, DIR_UPPER, {0x1E921, 'A'}, 4},
      {{'a', 0x10428}, 4, DIR_UPPER, {'A', 0x10400}, 4},
      {cps("MiXeD 1"), 1, DIR_LOWER, cps("mixed 1"), 1},
      {{}, 1, DIR_UPPER, {}, 1},
  };
  for (const Row& r : rows) {
    Cell s = make_string(r.in, r.unit);
    gc::Root keep(&s);
    Node node = s.w2;
    // Roots the node copy as well, so it stays current if the collector moves it. The final check
    // then compares like with like: the string cell must still name the same node after widening.
    gc::Root keep_node(&node);
    case_::change_case(&s, nullptr, r.dir);
    EXPECT_EQ(chars(s), r.out);
    EXPECT_EQ(memory::unit(memory::node_buffer(s.w2)), r.unit_after);
    EXPECT_EQ(s.w2, node);
  }
}

// A char! cell keeps its codepoint in w2 and is changed there. It follows map_char, so 0xDF gives
// 'S', and its type stays T_CHAR.
TEST_F(ChangeCase, CharValue) {
  Cell c{T_CHAR, 0, 0, 0};
  const std::pair<int32_t, int32_t> rows[] = {{'q', 'Q'}, {0xDF, 'S'}, {0x1E943, 0x1E921}, {'1', '1'}};
  for (auto [in, out] : rows) {
    c.w2 = uint32_t(in);
    case_::change_case(&c, nullptr, DIR_UPPER);
    EXPECT_EQ(int32_t(c.w2), out);
    EXPECT_EQ(cell::type(&c), T_CHAR);
  }
}

// Rows run in sequence on the same string, so the result carries over between rows. A count of 2
// from index 1 uppercases "bc" and reports 2. Negative and zero counts change and report nothing.
// A count of 99 is clamped to the tail: 6-1 = 5 units, reported 5. The span head stays at 1 each
// time.
TEST_F(ChangeCase, PartAndSpan) {
  // The span changed is answered: the natives tell the string's owner of it.
  Cell s = make_string(cps("abcdef"), 1);
  gc::Root keep(&s);
  // The change starts at index 1, so 'a' is never touched.
  s.w1 = 1;
  Cell part{};
  struct Row { int32_t count; const char* out; int32_t reported; };
  const Row rows[] = {{2, "aBCdef", 2}, {-3, "aBCdef", 0}, {0, "aBCdef", 0}, {99, "aBCDEF", 5}};
  for (const Row& r : rows) {
    cell::set_integer(&part, r.count);
    case_::CaseSpan span = case_::change_case(&s, &part, DIR_UPPER);
    EXPECT_EQ(chars(s), cps(r.out));
    EXPECT_EQ(span.head, 1);
    EXPECT_EQ(span.count, r.reported);
  }

  // A position in the same string bounds the part; the head is clamped to the tail.
  Cell pos = s;
  // A position at index 3 in the same series bounds the part from 1 to 3, which is 2 units.
  // Lowering them turns "aBCDEF" into "abcDEF".
  pos.w1 = 3;
  EXPECT_EQ(case_::change_case(&s, &pos, DIR_LOWER).count, 2);
  EXPECT_EQ(chars(s), cps("abcDEF"));
  Cell beyond = s;
  // The index is 40, past the tail of 6. change_case clamps the passed cell's own index to 6,
  // leaving nothing to change.
  beyond.w1 = 40;
  case_::CaseSpan none = case_::change_case(&beyond, nullptr, DIR_LOWER);
  EXPECT_EQ(beyond.w1, 6u);
  EXPECT_EQ(none.count, 0);
  // a char! is no series: nothing to tell
  Cell c{};
  cell::set_type(&c, T_CHAR);
  c.w2 = 'a';
  // Unlike a series, a char! has no span, which is reported as a count of -1.
  EXPECT_EQ(case_::change_case(&c, nullptr, DIR_UPPER).count, -1);
}

// Each bad part returns BAD_PART and leaves "abc" as it was. `file` shares s's node and index but
// has type T_FILE and is still rejected, so sharing the series is not enough; the type counts too.
TEST_F(ChangeCase, BadPartChangesNothing) {
  Cell s = make_string(cps("abc"), 1);
  gc::Root keep(&s);
  Cell other = make_string(cps("xyz"), 1);
  gc::Root keep_other(&other);
  Cell file = s;
  cell::set_type(&file, T_FILE);
  Cell blk{T_BLOCK, 0, 0, 0};
  // The native raises, naming the refinement (a case file shows it).
  for (Cell* bad : {&other, &file, &blk}) {
    EXPECT_EQ(case_::change_case(&s, bad, DIR_UPPER).count, case_::BAD_PART);
    EXPECT_EQ(chars(s), cps("abc"));
  }
}
