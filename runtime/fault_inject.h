// Fault injection for tests: makes the Nth series allocation raise internal/no-memory and the
// Nth host I/O call fail with a chosen errno (KEL_FAIL_ALLOC, KEL_FAIL_IO, read once at start).
#pragma once
#include <cstdint>

namespace kel::fault_inject {

// The host calls that can be made to fail.
enum class Io : uint8_t { OPEN, READ, WRITE, FSYNC, RENAME, CLOSE, READDIR, STAT, SPAWN };

// Told of every file a write completed (the sweep learns the states a file passes through).
using WriteObserver = void (*)(const char* path, bool in_place);

namespace detail {
// Set only while an injection is armed: the hooks below cost one predictable branch.
extern bool g_alloc_armed;
extern bool g_io_armed;
extern bool g_watching;  // from an arm to the disarm, fired or not
extern WriteObserver g_write_observer;
}  // namespace detail

// Called by the memory manager before it changes anything; on the chosen allocation it
// calls fail, which raises internal/no-memory. Never during a collection (collecting
// set): a collection raises no language error, its own tables come from the process heap.
void alloc_point(void (*fail)());
inline void alloc_check(const bool& collecting, void (*fail)()) {
  if (detail::g_alloc_armed && !collecting) [[unlikely]] alloc_point(fail);
}

// True when this call must fail: errno is then set and the caller acts as if the system
// had answered so (a close still closes).
bool io_point(Io op);
inline bool io_fails(Io op) { return detail::g_io_armed && io_point(op); }
// An injection was armed (and not disarmed), whether it happened yet or not.
inline bool armed() { return detail::g_watching; }

// Called by `write` once a file is complete: in_place when it was written where it lies
// (append, seek, devices, several links), else put in place whole.
inline void note_written(const char* path, bool in_place) {
  if (detail::g_write_observer) [[unlikely]] detail::g_write_observer(path, in_place);
}

// ---- Control (the environment at start, the sweep driver later) ----

void observe_writes(WriteObserver observer);

// KEL_FAIL_ALLOC=N[,repeat]: the Nth allocation fails (every one from the Nth on with
// repeat). KEL_FAIL_IO=N[,errno]: the Nth I/O call fails with EIO (default), ENOSPC,
// EACCES or EINTR. With KEL_FAIL_AFTER_BOOT=1 counting starts once the boot library ran.
// Numbers count from 1; 0 counts without failing. Armed so, the injection is announced on
// standard error ("fault injection: allocation N fails").
void arm_alloc(uint64_t n, bool repeat);
void arm_io(uint64_t n, int error_number);
void disarm();
// Counts since the last arm, and whether the injection happened.
uint64_t alloc_count();
uint64_t io_count();
bool fired();
// The `try` native tells each error it catches (library: the try is in library code): after
// an injection, a result other than the injected error may be the script's own handling.
void note_caught(bool library);
uint64_t caught_after_fired();          // by the script's own code
uint64_t library_caught_after_fired();  // by library code
// The errno of a name (EIO, ENOSPC, EACCES, EINTR), or 0.
int errno_of(const char* name);

// Counting stops while a pause lives (nested pauses stack).
void pause();
void resume();
struct Pause {
  Pause() { pause(); }
  ~Pause() { resume(); }
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;
};
// Ends the pause KEL_FAIL_AFTER_BOOT began (start-up calls it after the boot library).
void after_boot();

}  // namespace kel::fault_inject
