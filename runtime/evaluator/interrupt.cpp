// The console's interrupt: the armed flag, the request a SIGINT leaves, and its delivery as
// a halt at the next evaluation step.
#include "runtime/evaluator/interrupt.h"

#include <signal.h>

#include "runtime/cell_api.h"
#include "runtime/datatypes/error_value.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/interp.h"
#include "runtime/evaluator/trace.h"
#include "runtime/gc.h"
#include "runtime/platform.h"
#include "runtime/stack.h"
#include "runtime/unwind.h"

namespace kel::interrupt {

namespace {

volatile sig_atomic_t g_armed = 0;
volatile sig_atomic_t g_pending = 0;
// The trace switch as the signal found it, given back when the request is taken.
volatile sig_atomic_t g_trace_before = 0;
// The words the halt throws (interned when armed: delivery allocates nothing before the
// throw). A collector root.
Cell g_words[3] = {{T_NONE, 0, 0, 0}, {T_NONE, 0, 0, 0}, {T_NONE, 0, 0, 0}};

void mark_words() { gc::mark_cells(g_words, g_words + 3); }

void ensure_root() {
  const gc::GcState& st = gc::state();
  for (uint32_t i = 0; i < st.callback_count; ++i)
    if (st.callbacks[i] == &mark_words) return;
  gc::add_root(&mark_words);
}

// The trace switch back as it was, the request gone.
void clear_request() {
  if (!g_pending) return;
  interp::switches.trace_enabled = g_trace_before && trace::active;
  g_pending = 0;
}

// The first frame of the command: the console's own code runs in the frames below it.
uint32_t g_floor = 0;

// The command is still running: the console's catch for the halt is on the stack, the first
// catch from the floor up. Once it has taken a throw, the console's code runs again (it
// prints "(halted)", keeps the result), and a halt thrown there would end the console.
bool in_command_q() {
  const stack::State& s = stack::state();
  for (const stack::Frame* f = s.frames_begin + g_floor; f < s.frames_top; ++f)
    if (stack::frame_kind(f) == stack::kind::CATCH) return true;
  return false;
}

// `_console-command true` right before the console calls `try-do` on a command, false
// after it. That call's record and those below it are the console's: error reports leave
// them out (also the one printed after the command ended).
void command_routine() {
  bool on = cell::type(stack::state().base) == T_LOGIC && stack::state().base->w1 != 0;
  if (on) {
    Cell entry = word::intern_global("try-do");
    error::set_report_floor(stack::frame_count() - 1, entry.w2);
  }
  g_floor = on ? stack::frame_count() - 1 : 0;
  arm(on);
  Cell r{T_UNSET, 0, 0, 0};
  stack::set_only_result(&r);
}

}  // namespace

void arm(bool on) {
  if (on) {
    ensure_root();
    g_words[0] = word::intern_global_as("halt", T_WORD);
    g_words[1] = word::intern_global_as("halt-request", T_WORD);
    g_words[2] = word::intern_global_as("console", T_WORD);
  }
  g_armed = 0;
  clear_request();
  g_armed = on ? 1 : 0;
}

bool take_signal() {
  if (!g_armed || g_pending) return false;
  g_trace_before = interp::switches.trace_enabled;
  g_pending = 1;
  interp::switches.trace_enabled = true;
  return true;
}

bool pending_q() { return g_pending != 0; }

void deliver() {
  if (g_armed && !in_command_q()) return;  // waits for the next command step, or the disarm
  clear_request();
  if (!g_armed) return;
  Cell name = g_words[0];
  stack::push_native_frame(&name);
  *stack::reserve_cell() = g_words[1];
  *stack::reserve_cell() = g_words[2];
  stack::propagate_throw(unwind_code::THROW);
}

void register_routines() {
  static bool done = false;
  if (done) return;
  done = true;
  platform::set_sleep_breaker(&pending_q);  // `wait` stops for a halt asked meanwhile
  routine::register_routine({"_console-command", "\"Internal Use Only\" on [logic!]",
                             &command_routine, int32_t(T_UNSET)});
}

}  // namespace kel::interrupt
