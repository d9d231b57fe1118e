// What the drivers of decoders written in Kel share: a check `fuzz-step` (Kel text) gets each
// input as a binary! and answers none, or a text naming what went wrong; the decoder's own
// errors are answers, a crash, a fatal error, an error out of the check or a text is a fault.
#pragma once
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/cell_api.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/string.h"
#include "runtime/evaluator/launch.h"
#include "runtime/output.h"
#include "runtime/datatypes/word.h"
#include "tests/fuzz/fuzz_support.h"

namespace kel::fuzz {

struct KelTarget {
  const char* label;
  const char* file;                // where a failing input is saved
  const char* checks;              // Kel text defining fuzz-step
  std::vector<std::string> seeds;  // the inputs the timed loop mutates
  std::vector<std::string> pieces; // what the mutations insert
};

struct KelStep {
  const KelTarget* target = nullptr;
  Cell* step = nullptr;  // [fuzz-step fuzz-input], on the stack below every input's cells
  Cell* restore = nullptr;  // what puts the global words back after an input (fuzz-globals)
  double seconds = 2;
  uint64_t answered = 0; // inputs the decoder took without an error
};
inline KelStep& kel_step() {
  static KelStep s;
  return s;
}

// Called first by the checks of dialects that can run code: what acts on the host raises
// instead (random inputs would otherwise quit, start processes or write files), and so does
// help, whose search of every word, in a macro that calls itself until the stack ends, kept
// one input busy for minutes.
constexpr const char* SANDBOX = R"KEL(
fuzz-sandbox: does [
	foreach w [quit halt q call delete write save make-dir rename change-dir wait browse view
		unview launch do-events write-clipboard help ?] [
		attempt [set w func [] [do make error! "not while fuzzing"]]
	]
]
; The text of a check's answer: its parts reduced and formed.
join-text: func [parts /local s] [s: copy "" foreach p reduce parts [append s form p] s]
; A block that sets every global word back to its value now (or unsets it), with the natives
; themselves in it, not their words: an input may rebind any word (a VID face's name is a
; global word), and the next input must not run under what it left.
fuzz-globals: function [] [
	with-value: copy []  values: copy []  without: copy []
	foreach w words-of system/words [
		either value? w [append with-value w  append/only values get w] [append without w]
	]
	compose/only [(:set) (with-value) (values) (:unset) (without)]
]
)KEL";

inline void load_kel(const char* text, Cell* out) {
  launcher::load_text(reinterpret_cast<const uint8_t*>(text), int32_t(std::strlen(text)), out);
}

inline void run_kel_one(const std::vector<uint8_t>& bytes) {
  input().bytes = bytes;
  Cell* mark = stack::state().top;
  const uint8_t* data = bytes.empty() ? reinterpret_cast<const uint8_t*>("") : bytes.data();
  Cell* bin = binary::push_new_from_bytes(data, int32_t(bytes.size()));
  Cell name = word::intern_global("fuzz-input");
  *word::value_slot(&name) = *bin;
  poison_free_memory();  // a cell never written faults at once
  Cell result{T_NONE, 0, 0, 0};
  bool is_error = false;
  launcher::run_protected(kel_step().step, &result, &is_error);
  if (is_error) fail("the check raised an error");
  if (cell::type(&result) == T_STRING) {
    std::string what;
    int32_t n = string::count_from_head(&result);
    for (int32_t i = 0; i < n; ++i) {
      uint8_t buf[4];
      int k = unicode::encode_utf8_raw(uint32_t(string::codepoint_at(&result, i)), buf);
      what.append(reinterpret_cast<char*>(buf), size_t(k));
    }
    fail(what.c_str());
  }
  if (cell::type(&result) == T_LOGIC && result.w1) ++kel_step().answered;
  // Found again: under the collector stress the word's context node may have been renamed.
  name = word::intern_global("fuzz-input");
  *word::value_slot(&name) = Cell{T_NONE, 0, 0, 0};
  launcher::run_protected(kel_step().restore, &result, &is_error);
  if (is_error) fail("the global words could not be set back");
  stack::state().top = mark;
}

// A seed with pieces inserted, bytes changed, cut or doubled.
inline std::vector<uint8_t> mutate_kel(const KelTarget& t, std::mt19937& rng) {
  const std::string& seed = t.seeds[rng() % t.seeds.size()];
  std::vector<uint8_t> d(seed.begin(), seed.end());
  for (int r = 0, rounds = int(rng() % 5); r < rounds; ++r) {
    size_t at = d.empty() ? 0 : rng() % (d.size() + 1);
    switch (rng() % 5) {
      case 0: {
        const std::string& p = t.pieces[rng() % t.pieces.size()];
        d.insert(d.begin() + long(at), p.begin(), p.end());
        break;
      }
      case 1: if (at < d.size()) d[at] = uint8_t(rng()); break;
      case 2: if (at < d.size()) d.erase(d.begin() + long(at), d.begin() + long(std::min(d.size(), at + 1 + rng() % 8))); break;
      case 3: d.resize(at); break;
      default: {
        std::vector<uint8_t> copy(d.begin() + long(at), d.end());
        d.insert(d.end(), copy.begin(), copy.end());
      }
    }
  }
  return d;
}

inline void launch_kel() {
  KelStep& s = kel_step();
  rt::add_terminal_restore_hook(&save_input);
  Cell* defs = stack::reserve_cell();
  cell::set_none(defs);
  std::string checks = std::string(SANDBOX) + s.target->checks;
  load_kel(checks.c_str(), defs);
  Cell ignored{T_NONE, 0, 0, 0};
  bool is_error = false;
  launcher::run_protected(defs, &ignored, &is_error);
  if (is_error) fail("the check does not load");
  s.step = stack::reserve_cell();
  cell::set_none(s.step);
  load_kel("fuzz-step fuzz-input", s.step);
  Cell* globals = stack::reserve_cell();
  cell::set_none(globals);
  load_kel("fuzz-globals", globals);
  s.restore = stack::reserve_cell();
  cell::set_none(s.restore);
  launcher::run_protected(globals, s.restore, &is_error);
  if (is_error || cell::type(s.restore) != T_BLOCK) fail("the global words could not be kept");
  for (const std::string& seed : s.target->seeds) run_kel_one(std::vector<uint8_t>(seed.begin(), seed.end()));
#ifdef KEL_LIBFUZZER
  run_libfuzzer(&run_kel_one);
#endif
  std::mt19937 rng(20261212);
  uint64_t runs = run_for(s.seconds, [&] { run_kel_one(mutate_kel(*s.target, rng)); });
  finish(runs, s.answered, "taken");
}

// The driver's main: the runtime started, then the timed loop or libFuzzer's.
[[noreturn]] inline void main_kel(int argc, char** argv, const KelTarget* target) {
  kel_step().target = target;
  input().label = target->label;
  input().file = target->file;
#ifdef KEL_LIBFUZZER
  start_libfuzzer(argc, argv, &launch_kel);
#else
  kel_step().seconds = seconds_arg(argc, argv);
  read_replay_args(argc, argv);
  char* args[] = {argv[0], nullptr};
  boot::start(1, args, &launch_kel);
#endif
}

}  // namespace kel::fuzz
