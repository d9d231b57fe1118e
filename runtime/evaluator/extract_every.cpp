// extract's routine `every-nth output series width`: a block-like series read into a block
// at every width-th place in one step, where extract's loop would take an evaluator step
// for each value. It answers false, having done nothing, where the loop must run instead (a
// series or output of another kind, an output an owner watches: each append notifies).
#include "runtime/evaluator/extract_every.h"

#include "runtime/cell_api.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/routine.h"
#include "runtime/stack.h"

namespace kel::extract_every {

namespace {

int32_t g_index = -1;

void every_nth_routine() {
  Cell* a = stack::state().base;
  bool done = block::any_block_q(cell::type(a)) && block::any_block_q(cell::type(a + 1)) &&
              block::append_every(a, a + 1, cell::get_int(a + 2));
  Cell r{T_LOGIC, done ? 1u : 0u, 0, 0};
  stack::set_only_result(&r);
}

}  // namespace

void register_routines() {
  if (g_index >= 0) return;
  g_index = routine::register_routine(
      {nullptr, "output [series!] series [series!] width [integer!] return: [logic!]",
       &every_nth_routine, int32_t(T_LOGIC)});
}

void place_routines() { routine::place_in_body_object("extract", "every-nth", g_index); }

}  // namespace kel::extract_every
