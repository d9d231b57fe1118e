// The console's interrupt: while a command typed at the console runs, SIGINT asks for a
// halt that the evaluator delivers at its next step instead of ending the process.
#pragma once

namespace kel::interrupt {

// The console arms it around a command's evaluation and disarms it afterwards (a request
// not delivered by then is dropped).
void arm(bool on);
// From the SIGINT handler: true when the signal became a request; false when it was not
// armed, or a request is still waiting (a blocking native): the process ends as before.
bool take_signal();
// A request is waiting. The signal also sets the trace switch, which every evaluation step
// tests already, so the step that finds it set comes here through the tracer's firing.
bool pending_q();
// Throws `halt-request` named `console`, as `halt` does, while the command runs inside the
// console's catch; between that catch's landing and the disarm the request waits (the
// disarm drops it). Called only when pending_q().
void deliver();

// The routine `_console-command` on [logic!]: arms (and sets the error reports' floor of
// call records) before a command, disarms after it.
void register_routines();

}  // namespace kel::interrupt
