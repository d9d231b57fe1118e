// What the fuzz drivers that run Kel code share: the input being tried, saved to a file (with
// the replay options) when the driver fails, a try frame around one step, the timed loop
// with its closing line, and libFuzzer's loop in the started runtime (built with KEL_LIBFUZZER).
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/evaluator/interp.h"
#include "runtime/gc.h"
#include "runtime/memory.h"
#include "runtime/rt.h"
#include "runtime/stack.h"
#include "runtime/startup.h"
#include "runtime/unwind.h"
#include "tests/fuzz/fuzz_args.h"

#ifdef KEL_LIBFUZZER
extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*one)(const uint8_t* data, size_t size));
#endif

namespace kel::fuzz {

constexpr uint64_t NEVER = UINT64_MAX;

struct Input {
  const char* label = "fuzz";          // named in the failure line
  const char* file = "fuzz-crash.bin";  // where a failing input is saved
  std::vector<uint8_t> bytes;
  // Where the timed loop is: what a fault is found under depends on when the collector stress
  // started (the inputs themselves come from a fixed seed), so both are told on a failure.
  bool looping = false;
  uint64_t index = 0;                // the input being tried, counted from 0
  uint64_t stress_from = NEVER;      // the input the stress started at
  uint64_t stress_at = NEVER;        // --stress-from N: start it there, not at half time
  uint64_t limit = NEVER;            // --inputs N: that many inputs, whatever the time
};

inline Input& input() {
  static Input in;
  return in;
}

// --stress-from and --inputs, which replay a failed run exactly.
inline void read_replay_args(int argc, char** argv) {
  input().stress_at = count_arg(argc, argv, "--stress-from", NEVER);
  input().limit = count_arg(argc, argv, "--inputs", NEVER);
}

// Saves the input and says how to run into it again (also from the fatal report's hook).
inline void save_input() {
  Input& in = input();
  if (in.looping) {
    char line[200];
    int n = in.stress_from == NEVER
                ? std::snprintf(line, sizeof line, "%s fuzz: input %llu, no collector stress (replay: --inputs %llu)\n",
                                in.label, static_cast<unsigned long long>(in.index),
                                static_cast<unsigned long long>(in.index + 1))
                : std::snprintf(line, sizeof line,
                                "%s fuzz: input %llu, collector stress from input %llu (replay: --stress-from %llu --inputs %llu)\n",
                                in.label, static_cast<unsigned long long>(in.index),
                                static_cast<unsigned long long>(in.stress_from),
                                static_cast<unsigned long long>(in.stress_from),
                                static_cast<unsigned long long>(in.index + 1));
    if (n > 0) {
      ssize_t w = ::write(2, line, std::min<size_t>(size_t(n), sizeof line - 1));
      (void)w;
    }
  }
  int fd = ::open(in.file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  ssize_t w = ::write(fd, in.bytes.data(), in.bytes.size());
  (void)w;
  ::close(fd);
}

[[noreturn]] inline void fail(const char* what) {
  save_input();
  Input& in = input();
  std::fprintf(stderr, "%s fuzz: %s (%zu bytes, saved to %s)\n", in.label, what,
               in.bytes.size(), in.file);
  std::fflush(stderr);
#ifdef KEL_LIBFUZZER
  std::abort();  // libFuzzer saves the input as crash-<sha1>
#else
  std::_Exit(3);
#endif
}

// Fills the free memory the next buffers are carved from (up to 64 KB of it) with words that
// read, as cells, as a block of a node that does not exist: a buffer's cell that the code
// never wrote then stops the run with fatal 98 at once, where what earlier buffers left there
// would fail only now and then.
// The words are copied from a pattern made once: a loop storing them would run libFuzzer's
// compare tracing at every word, a third of a lexer input's time.
inline void poison_free_memory() {
  constexpr size_t SPAN = size_t(64) << 10;
  static const std::vector<uint32_t> pattern(SPAN / 4, 0x7FFFFF00u | T_BLOCK);
  memory::SeriesArena* a = memory::state().arena_current;
  if (!a) return;
  size_t n = std::min<size_t>(size_t(a->end - a->bump), SPAN) / 4 * 4;
  std::memcpy(a->bump, pattern.data(), n);
}

// Runs fn under a try frame; false when it raised. The stack tops are put back either way.
template <class F>
bool guarded(F fn) {
  Cell* base = stack::state().base;
  Cell* top = stack::state().top;
  stack::push_try_frame(&interp::words.body);
  uint32_t code = stack::land(unwind_code::ERROR, fn);
  if (code) {
    stack::take_pending_code();
    if (code == unwind_code::ERROR) stack::take_caught_error();
  } else {
    stack::pop_frame();
  }
  stack::state().base = base;
  stack::state().top = top;
  return code == 0;
}

// Runs step until the time is up, the second half under the collector stress (what a step
// leaves behind must survive moved buffers and renamed nodes), with a full collection every
// 256 inputs; returns how many inputs ran. --inputs N runs N inputs instead, and
// --stress-from N starts the stress at input N instead of at half time.
template <class Step>
uint64_t run_for(double seconds, Step step) {
  Input& in = input();
  auto start = std::chrono::steady_clock::now();
  uint64_t runs = 0;
  if (gc::stress_period() != 0) in.stress_from = 0;
  in.looping = true;
  for (;;) {
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (in.limit != NEVER ? runs >= in.limit : elapsed >= seconds) break;
    if (in.stress_from == NEVER && (in.stress_at != NEVER ? runs >= in.stress_at : elapsed >= seconds / 2)) {
      gc::set_stress(50);
      in.stress_from = runs;
    }
    in.index = runs;
    step();
    if (++runs % 256 == 0) gc::collect();
  }
  in.looping = false;
  return runs;
}

// The closing line ("<label> fuzz: N inputs (M <done>), no fault"), then the process ends.
[[noreturn]] inline void finish(uint64_t runs, uint64_t done, const char* done_name) {
  rt::remove_terminal_restore_hook(&save_input);
  std::printf("%s fuzz: %llu inputs (%llu %s), no fault\n", input().label,
              static_cast<unsigned long long>(runs), static_cast<unsigned long long>(done),
              done_name);
  std::fflush(stdout);
  rt::exit_process(0);
}

#ifdef KEL_LIBFUZZER
// The command line libFuzzer reads (the runtime is started with the program's name alone).
struct LibFuzzerArgs {
  int argc = 0;
  char** argv = nullptr;
  void (*step)(const std::vector<uint8_t>&) = nullptr;
  uint64_t runs = 0;
};
inline LibFuzzerArgs& libfuzzer() {
  static LibFuzzerArgs a;
  return a;
}

// A fatal error of the runtime (its fault handler runs before libFuzzer's) becomes an abort,
// which libFuzzer reports with the stack and saves the input of.
inline void abort_on_fatal() {
  static const char line[] = "kel: a fatal error under libFuzzer; aborting so that it saves the input\n";
  ssize_t w = ::write(2, line, sizeof line - 1);
  (void)w;
  std::abort();
}

inline int libfuzzer_one(const uint8_t* data, size_t size) {
  LibFuzzerArgs& a = libfuzzer();
  a.step(std::vector<uint8_t>(data, data + size));
  if (++a.runs % 256 == 0) gc::collect();
  return 0;
}

// libFuzzer's loop over step (on the evaluation thread, in the started runtime); ends the process.
[[noreturn]] inline void run_libfuzzer(void (*step)(const std::vector<uint8_t>&)) {
  libfuzzer().step = step;
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
  rt::remove_terminal_restore_hook(&save_input);
  rt::add_terminal_restore_hook(&abort_on_fatal);
  // An interrupt or a kill ends the run as libFuzzer ends it (its final stats for SIGINT and
  // SIGTERM), with no input saved. libFuzzer keeps a handler it finds, and the runtime's
  // handlers run the restore hooks, where abort_on_fatal would report the signal as a crash.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, SIG_DFL);
  int status = LLVMFuzzerRunDriver(&libfuzzer().argc, &libfuzzer().argv, &libfuzzer_one);
  rt::remove_terminal_restore_hook(&abort_on_fatal);
  rt::exit_process(status);
}

// main's arguments kept for libFuzzer; the runtime gets the program's name alone.
// libFuzzer's -timeout alarm acts only on the thread that runs its loop, and the kernel gives
// SIGALRM to any thread that takes it: the main thread, which only waits for the evaluation
// thread, blocks it (run_libfuzzer takes it back on the evaluation thread), or an input that
// never ends would never be stopped.
[[noreturn]] inline void start_libfuzzer(int argc, char** argv, void (*launch)()) {
  libfuzzer().argc = argc;
  libfuzzer().argv = argv;
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
  char* args[] = {argv[0], nullptr};
  boot::start(1, args, launch);
}
#endif

}  // namespace kel::fuzz
