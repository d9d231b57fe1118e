// Path assignment write-back: stores a value changed on a stack copy by a path step back into
// its holder (the head word, a block slot, an object field, or an outer value of the same kind).
#include "runtime/evaluator/path_set.h"

#include <cstring>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/block_actions.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/event.h"
#include "runtime/datatypes/immediate.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/time.h"
#include "runtime/datatypes/word.h"
#include "runtime/owner.h"
#include "runtime/stack.h"

namespace kel::path_set {

bool held_in_cell_q(uint32_t type) {
  switch (type) {
    case T_TIME: case T_PAIR: case T_TUPLE: case T_DATE: case T_MONEY: case T_POINT2D:
    case T_POINT3D: case T_EVENT:  // an event's type code
      return true;
    default:
      return false;
  }
}

namespace {
bool same_cell_q(const Cell* a, const Cell* b) { return std::memcmp(a, b, sizeof(Cell)) == 0; }

// The field a path element names in a value held in its cell, numbered as its path step
// numbers it: an integer names itself.
int32_t field_number(const Cell* value, const Cell* element) {
  if (cell::type(element) == T_INTEGER) return cell::get_int(element);
  if (!immediate::word_like_q(cell::type(element))) return 0;
  switch (cell::type(value)) {
    case T_TIME: return time::field_index(element, nullptr);
    case T_PAIR: case T_POINT2D: case T_POINT3D: return point::component_of_word(element);
    case T_DATE: return date::field_index(element);
    case T_EVENT: return event::field_of_word(element);
    default: return 0;
  }
}
}  // namespace

void write_back(Cell* head_word, const Cell* path, Cell* chain, uint32_t steps, Cell* changed,
                const Cell* value) {
  Cell* top = stack::state().top;
  // What the step after the holder assigned: the path's value, then each value written back.
  Cell* assigned = stack::push_copy(value);
  for (uint32_t k = steps; k-- > 0;) {
    Cell* before = chain + k * CELLS_PER_STEP;
    if (!held_in_cell_q(cell::type(changed)) || same_cell_q(changed, before)) break;
    if (k == 0) {
      word::assign_value(head_word, changed);
      break;
    }
    Cell* holder = stack::push_copy(chain + (k - 1) * CELLS_PER_STEP);
    Cell* element = stack::push_copy(chain + (k - 1) * CELLS_PER_STEP + 1);
    uint32_t t = cell::type(holder);
    if (block::any_block_q(t)) {
      // The value changed in its place in the block: one notice after the store, the
      // element assignment's, in place of the two a poke sends.
      int32_t field = field_number(changed, before + 1);
      block::path_store(holder, element, changed, const_cast<Cell*>(path), false, false);
      owner::notify_change(holder, "set-path", assigned, field, 1);
    } else {
      Cell none{T_NONE, 0, 0, 0};
      Cell* container = k >= 2 ? chain + (k - 2) * CELLS_PER_STEP : &none;
      Cell* previous = k >= 2 ? chain + (k - 2) * CELLS_PER_STEP + 1 : head_word;
      datatype::SlotFn<datatype::action::EVAL_PATH> fn =
          t < datatype::TABLE_TYPES ? datatype::slot<datatype::action::EVAL_PATH>(t) : nullptr;
      if (!fn) break;
      fn(holder, element, changed, const_cast<Cell*>(path), container, previous, int32_t(k - 1),
         false, false, true, false);
    }
    *assigned = *changed;
    changed = holder;
  }
  stack::state().top = top;
}

}  // namespace kel::path_set
