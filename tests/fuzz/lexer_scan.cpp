// Fuzz driver for the lexer over outside bytes: texts built from token pieces and from
// well-formed and malformed UTF-8 sequences, then mutated, are loaded, scanned and prescanned
// (errors are fine); whatever loads must form, mold without an error into Unicode scalar
// values, mold into text that loads back the same, pass the scan alone, and load value by
// value (as transcode/next reads), with a callback that takes every event and through KELBIN
// as the same values.
// A fault saves the input to fuzz-lexer-crash.bin. Runs for --seconds N (default 2) in a
// started runtime, the second half under the collector stress (every 50th allocation).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/cell_api.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/blk.h"
#include "runtime/evaluator/interp.h"
#include "runtime/evaluator/transcode.h"
#include "runtime/gc.h"
#include "runtime/io/kelbin.h"
#include "runtime/io/simple_io.h"
#include "runtime/rt.h"
#include "runtime/stack.h"
#include "runtime/startup.h"
#include "runtime/unicode.h"
#include "runtime/unwind.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kel;

namespace {

double g_seconds = 2;
uint64_t g_loaded = 0;
std::vector<uint8_t>& g_current = fuzz::input().bytes;

using fuzz::fail;
using fuzz::guarded;

// Token pieces and UTF-8 sequences: good ones at the edges of the ranges, and overlong
// forms, surrogates, code points above 10FFFF, cut and stray sequences.
const char* const PIECES[] = {
    "[", "]", "(", ")", "{", "}", "\"", "#", "'", "%", ":", "/", ";", ",", ".", "$", "@", "<",
    ">", "^", "+", "-", "x", "e", "0", "1", " ", "\n", "#{", "#\"", "%\"", "http://", "a@",
    "#[", "1.5", "12:30", "1x2", "a/b", "^(41)", "^(D800)", "%41", "%ED%A0%80", "%C3", "%A9",
    "%C0%AF",
    "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF",
    "\xED\x9F\xBF", "\xEE\x80\x80", "\xC2\xA0", "\xE3\x80\x80",
    "\xF4\x90\x80\x80", "\xED\xA0\x80", "\xED\xBF\xBF", "\xE0\x80\xAF", "\xF0\x8F\xBF\xBF",
    "\xC0\xAF", "\xC1\xBF", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xC3", "\xE6\x97",
    "\x80", "\xBF", "\xFF"};

std::vector<uint8_t> make_input(std::mt19937& rng) {
  std::vector<uint8_t> d;
  int n = int(rng() % 14);
  for (int i = 0; i < n; ++i) {
    const char* p = PIECES[rng() % (sizeof PIECES / sizeof PIECES[0])];
    d.insert(d.end(), p, p + std::strlen(p));
  }
  int flips = rng() % 4 == 0 ? int(rng() % 3) : 0;
  for (int i = 0; i < flips && !d.empty(); ++i) d[rng() % d.size()] = uint8_t(rng());
  return d;
}

// The values of a block, molded with /all, /only and /flat, as UTF-8.
std::string mold_all_text(Cell* block) {
  Cell* c = stack::push_copy(block);
  return simple_io::utf8_text(actions::mold(c, true, true, true, nullptr));
}

// A percent molds with 13 significant digits, a point's coordinates with a 32-bit float's
// few, and a time's seconds, alone or in a date, with 6: two map keys that differ past them
// mold alike and read back as one entry. Such a map is left out of the read-back check.
bool lossy_key_in_map(const Cell* c, int depth) {
  uint32_t t = cell::type(c);
  bool map = t == T_MAP;
  if (depth > 100 || !(map || t == T_BLOCK || t == T_PAREN || (t >= T_PATH && t <= T_GET_PATH)))
    return false;
  SeriesBuffer* b = memory::node_buffer(c->w2);
  const Cell* cells = memory::head_cells(b);
  uint32_t n = memory::units(b);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t k = cell::type(cells + i);
    if (map && i % 2 == 0 &&
        (k == T_PERCENT || k == T_POINT2D || k == T_POINT3D || k == T_TIME || k == T_DATE))
      return true;
    if (lossy_key_in_map(cells + i, depth + 1)) return true;
  }
  return false;
}

// The datatypes of a value and of everything in its blocks, parens, paths and maps, so that
// values that mold alike but differ in kind are told apart (a path's file segment that read
// in what followed it). An infinite or NaN percent molds as the float it reads back as:
// no text writes one, so it counts as a float here.
void add_types(const Cell* c, std::string& out, int depth) {
  uint32_t t = cell::type(c);
  if (t == T_PERCENT && !std::isfinite(cell::get_double(c))) t = T_FLOAT;
  out += std::to_string(t);
  bool container = t == T_BLOCK || t == T_PAREN || t == T_MAP || t == T_HASH ||
                   (t >= T_PATH && t <= T_GET_PATH);
  if (!container || depth > 100) return;
  SeriesBuffer* b = memory::node_buffer(c->w2);
  const Cell* cells = memory::head_cells(b);
  uint32_t n = memory::units(b);
  out += '[';
  for (uint32_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    add_types(cells + i, out, depth + 1);
  }
  out += ']';
}

// The mold of a block's values, as mold_all_text gives it (text), and their datatypes.
std::string with_types(std::string text, const Cell* block) {
  text += '\n';
  add_types(block, text, 0);
  return text;
}
std::string mold_and_types(Cell* block) { return with_types(mold_all_text(block), block); }

bool take_every_event(lexer::State*, lexer::EventArgs*, void*) { return true; }

bool error_datatype_last(const Cell* block) {
  if (cell::type(block) != T_BLOCK) return false;
  SeriesBuffer* b = memory::node_buffer(block->w2);
  uint32_t n = memory::units(b);
  if (n == 0) return false;
  const Cell* last = memory::head_cells(b) + n - 1;
  return cell::type(last) == T_DATATYPE && last->w1 == T_ERROR;
}

void run_one(const std::vector<uint8_t>& input) {
  g_current = input;
  Cell* mark = stack::state().top;
  Cell* result = stack::reserve_cell();
  cell::set_none(result);
  const uint8_t* bytes = input.empty() ? reinterpret_cast<const uint8_t*>("") : input.data();
  int32_t n = int32_t(input.size());
  fuzz::poison_free_memory();  // a cell never written faults at once
  bool loaded = guarded([&] {
    lexer_scan(result, bytes, n, false, true, true, false, nullptr, nullptr, nullptr, nullptr);
  });
  std::string all, shape;  // what loaded, molded with /all; the same with its datatypes
  if (loaded) {
    ++g_loaded;
    bool scalar = true;
    bool molded = guarded([&] {
      Cell* c = stack::push_copy(result);
      Cell* s = actions::mold(c, false, false, false, nullptr);
      int32_t count = string::count_from_head(s);
      for (int32_t i = 0; i < count; ++i) {
        int32_t cp = string::codepoint_at(s, i);
        if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) scalar = false;
      }
    });
    if (!molded) fail("a loaded value does not mold");
    bool formed = guarded([&] { actions::form(stack::push_copy(result), nullptr); });
    if (!formed) fail("a loaded value does not form");
    if (!scalar) fail("a loaded value molds into a surrogate or a code point above 10FFFF");
    // Molded once with /all, and with its datatypes: what every check below compares with.
    bool molded_all = guarded([&] {
      all = mold_all_text(result);
      shape = with_types(all, result);
    });
    if (!molded_all) fail("a loaded value does not mold with /all");
    // Saved data reads back as it was: what loaded molds (mold/all) into text that loads
    // back to values with the same mold and datatypes.
    std::string second;
    bool lossy = lossy_key_in_map(result, 0);
    bool again = lossy || guarded([&] {
      Cell* back = stack::reserve_cell();
      cell::set_none(back);
      lexer_scan(back, reinterpret_cast<const uint8_t*>(all.data()), int32_t(all.size()), false,
                 true, true, false, nullptr, nullptr, nullptr, nullptr);
      second = mold_and_types(back);
    });
    if (!again) fail("a loaded value's mold does not load back");
    if (!lossy && shape != second) fail("a loaded value's mold loads back as another value");
    // Value by value, as transcode/next reads: the same values as the whole text.
    std::string stepwise;
    bool stepped = guarded([&] {
      Cell* values = stack::reserve_cell();
      cell::set_none(values);
      lexer_scan(values, reinterpret_cast<const uint8_t*>(""), 0, false, true, true, false,
                 nullptr, nullptr, nullptr, nullptr);
      Cell* one = stack::reserve_cell();
      for (int32_t at = 0; at < n;) {
        int32_t consumed = 0;
        cell::set_none(one);
        lexer_scan(one, bytes + at, n - at, true, true, true, false, &consumed, nullptr, nullptr,
                   values);
        if (consumed <= 0) break;
        at += consumed;
      }
      stepwise = mold_all_text(values);
    });
    if (!stepped) fail("text that loads whole fails value by value");
    if (all != stepwise) fail("text loads value by value as other values");
  }
  // Saved as KELBIN, in both forms, what loaded reads back as the same values.
  if (loaded) {
    for (bool compact : {true, false}) {
      std::string after;
      bool ok = guarded([&] {
        std::vector<uint8_t> image = kelbin::encode_bytes(result, compact);
        Cell* back = stack::reserve_cell();
        cell::set_none(back);
        blk::init(back, 4);
        kelbin::codec_q = true;
        kelbin::decode(image.data(), image.size(), back->w2, back);
        if (blk::count(back->w2) != 1) fail("a KELBIN image of a block decodes to other than one value");
        Cell* first = stack::push_copy(blk::cells(back->w2));
        after = mold_and_types(first);
      });
      if (!ok) fail("what loaded does not go through KELBIN");
      if (shape != after) fail("what loaded comes back from KELBIN as other values");
    }
  }
  // A callback that takes every event changes nothing: the same values, or an error again.
  std::string traced;
  bool traced_ok = guarded([&] {
    Cell* values = stack::reserve_cell();
    cell::set_none(values);
    lexer::Request r;
    r.result = values;
    r.bytes = bytes;
    r.length = n;
    r.native = &take_every_event;
    lexer::run(r);
    traced = mold_all_text(values);
  });
  if (traced_ok != loaded) fail("a callback that takes every event changes what loads");
  if (loaded && traced != all)
    fail("a callback that takes every event changes the values");
  Cell* other = stack::reserve_cell();
  cell::set_none(other);
  // The scan alone (no values made) takes whatever loads.
  int32_t scanned = 0;
  bool scan_ok = guarded([&] {
    scanned = lexer_scan(other, bytes, n, false, true, false, false, nullptr, nullptr, nullptr,
                         nullptr);
  });
  // Its answer is the last token's type: #(error!) last answers error! too.
  if (loaded && (!scan_ok || (scanned == int32_t(T_ERROR) && !error_datatype_last(result))))
    fail("text that loads fails the scan alone");
  guarded([&] {
    lexer_scan(other, bytes, n, true, false, false, false, nullptr, nullptr, nullptr, nullptr);
  });
  stack::state().top = mark;
}

void launch() {
  rt::add_terminal_restore_hook(&fuzz::save_input);
#ifdef KEL_LIBFUZZER
  fuzz::run_libfuzzer(&run_one);
#endif
  std::mt19937 rng(20261210);
  uint64_t runs = fuzz::run_for(g_seconds, [&] { run_one(make_input(rng)); });
  fuzz::finish(runs, g_loaded, "loaded");
}

}  // namespace

int main(int argc, char** argv) {
  fuzz::input().label = "lexer";
  fuzz::input().file = "fuzz-lexer-crash.bin";
  g_seconds = fuzz::seconds_arg(argc, argv);
  fuzz::read_replay_args(argc, argv);
#ifdef KEL_LIBFUZZER
  fuzz::start_libfuzzer(argc, argv, &launch);
#else
  char* args[] = {argv[0], nullptr};
  boot::start(1, args, &launch);
#endif
}
