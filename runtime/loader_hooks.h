// The evaluator's loader as the units below it reach it: source text loaded into a bound
// block, and a block evaluated. The evaluator fills the table as the program starts.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace kel::loader_hooks {

struct Table {
  // UTF-8 text into a block written to out (a rooted cell), its words bound globally.
  void (*load_text)(const uint8_t* bytes, int32_t length, Cell* out) = nullptr;
  // The block evaluated in a frame of its own; into_caller: as the caller's frame's result.
  void (*eval_block)(const Cell* block, bool into_caller) = nullptr;
  // The word that names the frames of code the runtime runs itself (`<body>`).
  const Cell* body_word = nullptr;
};
inline Table table;

}  // namespace kel::loader_hooks
