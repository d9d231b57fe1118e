// Fault injection for tests: makes the Nth series allocation raise internal/no-memory and the
// Nth host I/O call fail with a chosen errno (KEL_FAIL_ALLOC, KEL_FAIL_IO, read once at start).
#include "runtime/fault_inject.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace kel::fault_inject {

namespace detail {
bool g_alloc_armed = false;
bool g_io_armed = false;
bool g_watching = false;
WriteObserver g_write_observer = nullptr;
}  // namespace detail

namespace {

struct State {
  bool alloc_on = false;  // an allocation target is set (0: count only)
  bool alloc_repeat = false;
  uint64_t alloc_target = 0;
  uint64_t alloc_counter = 0;
  bool io_on = false;
  int io_errno = EIO;
  uint64_t io_target = 0;
  uint64_t io_counter = 0;
  bool fired = false;
  uint64_t caught = 0;  // errors caught by `try` since the injection: the script's own
  uint64_t library_caught = 0;  // and library code's
  int paused = 0;
  bool raising = false;     // the no-memory error is being built: it must not fail itself
  bool announce = false;    // armed from the environment: each injection says so on stderr
  bool boot_pause = false;  // KEL_FAIL_AFTER_BOOT's pause is still on
};
State g;

void update_armed() {
  bool live = g.paused == 0 && !g.raising;
  detail::g_alloc_armed = live && g.alloc_on;
  detail::g_io_armed = live && g.io_on;
}

uint64_t number_of(const char* text, const char** rest) {
  char* end = nullptr;
  unsigned long long n = std::strtoull(text, &end, 10);
  *rest = end;
  return n;
}

// A run armed from the environment tells when its injection happens, so a script that
// catches the error (or a call that is resumed) still shows whether the point was reached.
void announce(const char* what, uint64_t n) {
  if (!g.announce) return;
  char line[96];
  int len = std::snprintf(line, sizeof line, "fault injection: %s %llu fails\n", what,
                          static_cast<unsigned long long>(n));
  if (len > 0) (void)!::write(2, line, size_t(len));
}

// Resets the injection while the no-memory error is built and handed on.
struct Raising {
  Raising() {
    g.raising = true;
    update_armed();
  }
  ~Raising() {
    g.raising = false;
    update_armed();
  }
};

// The environment, once, before main.
struct FromEnvironment {
  FromEnvironment() {
    const char* rest = nullptr;
    if (const char* a = std::getenv("KEL_FAIL_ALLOC"); a && *a) {
      uint64_t n = number_of(a, &rest);
      arm_alloc(n, rest && std::strcmp(rest, ",repeat") == 0);
    }
    if (const char* s = std::getenv("KEL_FAIL_IO"); s && *s) {
      uint64_t n = number_of(s, &rest);
      int e = rest && *rest == ',' ? errno_of(rest + 1) : EIO;
      arm_io(n, e ? e : EIO);
    }
    g.announce = g.alloc_on || g.io_on;
    if (const char* b = std::getenv("KEL_FAIL_AFTER_BOOT"); b && *b && *b != '0') {
      g.boot_pause = true;
      pause();
    }
  }
} g_from_environment;

}  // namespace

void alloc_point(void (*fail)()) {
  uint64_t n = ++g.alloc_counter;
  if (g.alloc_target == 0 || n < g.alloc_target) return;
  if (n > g.alloc_target && !g.alloc_repeat) return;
  if (!g.fired) announce("allocation", n);
  g.fired = true;
  if (!g.alloc_repeat) {
    g.alloc_on = false;
    update_armed();
  }
  Raising reserve;
  fail();
}

bool io_point(Io) {
  uint64_t n = ++g.io_counter;
  if (g.io_target == 0 || n != g.io_target) return false;
  announce("I/O call", n);
  g.fired = true;
  g.io_on = false;
  update_armed();
  errno = g.io_errno;
  return true;
}

void arm_alloc(uint64_t n, bool repeat) {
  detail::g_watching = true;
  g.alloc_on = true;
  g.alloc_repeat = repeat;
  g.alloc_target = n;
  g.alloc_counter = 0;
  g.fired = false;
  g.caught = g.library_caught = 0;
  update_armed();
}

void arm_io(uint64_t n, int error_number) {
  detail::g_watching = true;
  g.io_on = true;
  g.io_errno = error_number;
  g.io_target = n;
  g.io_counter = 0;
  g.fired = false;
  g.caught = g.library_caught = 0;
  update_armed();
}

void disarm() {
  detail::g_watching = false;
  g.alloc_on = g.io_on = false;
  update_armed();
}

void observe_writes(WriteObserver observer) { detail::g_write_observer = observer; }

uint64_t alloc_count() { return g.alloc_counter; }
uint64_t io_count() { return g.io_counter; }
bool fired() { return g.fired; }

void note_caught(bool library) {
  if (!g.fired) return;
  if (library) g.library_caught++;
  else g.caught++;
}

uint64_t caught_after_fired() { return g.caught; }
uint64_t library_caught_after_fired() { return g.library_caught; }

int errno_of(const char* name) {
  if (std::strcmp(name, "EIO") == 0) return EIO;
  if (std::strcmp(name, "ENOSPC") == 0) return ENOSPC;
  if (std::strcmp(name, "EACCES") == 0) return EACCES;
  if (std::strcmp(name, "EINTR") == 0) return EINTR;
  return std::atoi(name);
}

void pause() {
  g.paused++;
  update_armed();
}

void resume() {
  if (g.paused > 0) g.paused--;
  update_armed();
}

void after_boot() {
  if (!g.boot_pause) return;
  g.boot_pause = false;
  resume();
}

}  // namespace kel::fault_inject
