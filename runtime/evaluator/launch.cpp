// The loader: source text into a block bound to the global context, and the protected
// evaluation the case driver and the console library use; the loader hooks point here.

#include "runtime/evaluator/launch.h"

#include "runtime/boot_texts.h"
#include "runtime/cell_api.h"
#include "runtime/context.h"
#include "runtime/datatypes/blk.h"
#include "runtime/evaluator/interp.h"
#include "runtime/evaluator/transcode.h"
#include "runtime/loader_hooks.h"
#include "runtime/stack.h"
#include "runtime/unwind.h"

namespace kel::launcher {

void skip_header(Cell* block) {
  uint32_t n = blk::count(block->w2);
  uint32_t i = block->w1;
  while (i < n && cell::type(blk::cells(block->w2) + i) != T_BLOCK) ++i;
  block->w1 = i < n ? i + 1 : n;
}

void bind_global(const Cell* block) {
  Cell* b = stack::push_copy(block);
  for (uint32_t i = 0; i < blk::count(b->w2); ++i) {
    Cell c = blk::cells(b->w2)[i];
    uint32_t t = cell::type(&c);
    if (t == T_WORD || t == T_SET_WORD || t == T_GET_WORD || t == T_LIT_WORD) {
      if (c.w1 == 0) {
        Cell w = context::add_word(int32_t(c.w2), true, true);
        Cell* at = blk::cells(b->w2) + i;
        at->w1 = w.w1;
        at->w3 = w.w3;
      }
    } else if (t == T_BLOCK || t == T_PAREN || (t >= T_PATH && t <= T_GET_PATH)) {
      bind_global(&c);
    }
  }
  stack::drop_cells(1);
}

void load_text(const uint8_t* bytes, int32_t length, Cell* out) {
  if (!boot_texts::take(bytes, length, out))
    lexer_scan(out, bytes, length, false, true, true, false, nullptr, nullptr, nullptr, nullptr);
  bind_global(out);
}

bool run_protected(const Cell* block, Cell* result, bool* is_error) {
  // A try frame below the evaluation: an error lands here with its value.
  Cell* base_before = stack::state().base;
  Cell* top_before = stack::state().top;
  stack::push_try_frame(&interp::words.body);
  uint32_t code = stack::land(unwind_code::ERROR, [&] { interp::eval_block(block, true); });
  *is_error = false;
  if (code) {
    stack::take_pending_code();
    if (code == unwind_code::ERROR) {
      stack::take_caught_error();
      *result = *stack::state().base;
      *is_error = true;
    } else {
      // A break, return or throw with nothing to take it.
      *result = Cell{T_UNSET, 0, 0, 0};
    }
  } else {
    *result = *stack::state().base;
    stack::pop_frame();
  }
  stack::state().base = base_before;
  stack::state().top = top_before;
  return code == 0;
}

namespace {
// The loader hooks point here before the program's start: the codecs and the system object
// load their texts through them while the boot library starts.
const bool g_hooks_filled = [] {
  loader_hooks::table = {&load_text, &interp::eval_block, &interp::words.body};
  return true;
}();
}  // namespace

}  // namespace kel::launcher
