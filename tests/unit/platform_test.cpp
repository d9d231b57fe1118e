// Platform layer: virtual memory and its throw codes, current directory, environment,
// time of day, the packed date word with its zone, and sleep.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "runtime/platform.h"
#include "runtime/unwind.h"

namespace platform = kel::platform;

namespace {
// Runs f and returns the code of the kel::Unwind it throws, or 0 when f returns normally; any
// other exception passes through to the test.
uint32_t thrown_code(void (*f)()) {
  try {
    f();
  } catch (const kel::Unwind& u) {
    return u.code;
  }
  return 0;
}
}  // namespace

// Fresh memory from virtual_alloc reads as zero at both ends and is writable. A zero size, an
// unmappable size, a null pointer or a pointer that virtual_alloc never returned each end in a
// throw whose code is checked.
TEST(Platform, VirtualMemory) {
  size_t size = 1 << 20;
  auto* p = static_cast<uint8_t*>(platform::virtual_alloc(size, false));
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[size - 1], 0);
  p[size - 1] = 7;
  platform::virtual_free(p, size);
  void* x = platform::virtual_alloc(4096, true);
  platform::virtual_free(x, 4096);

  EXPECT_EQ(thrown_code([] { platform::virtual_alloc(0, false); }), 0x7FFFFFF7u);
  EXPECT_EQ(thrown_code([] { platform::virtual_alloc(size_t(1) << 62, false); }), 0x7FFFFFF7u);
  EXPECT_EQ(thrown_code([] { platform::virtual_free(nullptr, 4096); }), 0x7FFFFFF6u);
  EXPECT_EQ(thrown_code([] { platform::virtual_free(reinterpret_cast<void*>(0x1001), 4096); }),
            0x7FFFFFF6u);
}

TEST(Platform, CurrentDirectory) {
  std::string start = platform::current_dir_text();
  ASSERT_FALSE(start.empty());
  // A path longer than the first guess of the buffer makes it grow.
  char tmpl[] = "/tmp/kel-cwd-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string deep = tmpl;
  // Each level adds "/", 60 letters and the two bytes of é, so 63 bytes; six levels give 378 bytes
  // past the temporary root. The é shows that non-ASCII bytes come back unchanged.
  for (int i = 0; i < 6; ++i) {
    deep += "/" + std::string(60, char('a' + i)) + "\xC3\xA9";
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  EXPECT_TRUE(platform::change_dir(deep.c_str()));
  EXPECT_EQ(platform::current_dir_text(), deep);
  // A failed change_dir leaves the current directory where it was.
  EXPECT_FALSE(platform::change_dir("/no/such/kel/dir"));
  EXPECT_EQ(platform::current_dir_text(), deep);
  // Leaving the temporary tree before rm -rf keeps the process from sitting in a deleted directory
  // for later tests.
  EXPECT_TRUE(platform::change_dir(start.c_str()));
  std::string cmd = "rm -rf " + std::string(tmpl);
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(Platform, Environment) {
  using std::string_view;
  // An empty value reads back as present but empty, which is distinct from an unset variable.
  EXPECT_TRUE(platform::write_env_var("KEL_TEST_VAR", string_view("")));
  ASSERT_TRUE(platform::read_env_var("KEL_TEST_VAR").has_value());
  EXPECT_EQ(*platform::read_env_var("KEL_TEST_VAR"), "");
  EXPECT_TRUE(platform::write_env_var("KEL_TEST_VAR", string_view("v\xC3\xA9")));
  EXPECT_EQ(*platform::read_env_var("KEL_TEST_VAR"), "v\xC3\xA9");
  // Bad names and values fail and change nothing.
  EXPECT_FALSE(platform::write_env_var("", string_view("x")));
  EXPECT_FALSE(platform::write_env_var("A=B", string_view("x")));
  // The explicit length 14 keeps the embedded NUL inside the view, giving a name that a
  // NUL-terminated environment entry cannot hold.
  EXPECT_FALSE(platform::write_env_var(string_view("KEL_TEST_VAR\0X", 14), string_view("x")));
  EXPECT_FALSE(platform::write_env_var("KEL_TEST_VAR", string_view("a\0b", 3)));
  EXPECT_EQ(*platform::read_env_var("KEL_TEST_VAR"), "v\xC3\xA9");
  EXPECT_FALSE(platform::read_env_var("A=B").has_value());
  // Passing nullopt removes the variable.
  EXPECT_TRUE(platform::write_env_var("KEL_TEST_VAR", std::nullopt));
  EXPECT_FALSE(platform::read_env_var("KEL_TEST_VAR").has_value());
}

// With the first flag false, clock_now gives whole seconds in UTC. With it true, the fraction lies
// in [0,1) on a 100 ns grid: 0.1234567 scales to 1234567.0 ticks.
TEST(Platform, ClockNow) {
  platform::Instant coarse = platform::clock_now(false, false);
  platform::Instant fine = platform::clock_now(true, false);
  time_t now = time(nullptr);
  EXPECT_EQ(coarse.fraction, 0.0);
  EXPECT_EQ(coarse.zone_offset, 0);
  EXPECT_LE(std::llabs(int64_t(now) - fine.epoch_seconds), 2);
  EXPECT_GE(fine.fraction, 0.0);
  EXPECT_LT(fine.fraction, 1.0);
  double ticks = fine.fraction * 1e7;
  EXPECT_LT(std::fabs(ticks - std::round(ticks)), 0.01);  // 100 ns steps
}

TEST(Platform, ClockNowZones) {
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  struct { const char* tz; uint32_t zone; } cases[] = {
      {"IST-5:30", 0x16}, {"BRT3", 0x4C}, {"NPT-5:45", 0x17}, {"UTC0", 0}, {"XST+11:15", 0x40 | 11 << 2 | 1},
      {"XST+0:05", 0},  // west by less than a quarter: zone 0, not a negative zero
  };
  for (auto& c : cases) {
    // Set as anything in the process may set it: the next reading sees the new zone.
    setenv("TZ", c.tz, 1);
    // The second flag asks for the local zone; with it false, zone_offset stays 0.
    platform::Instant at = platform::clock_now(false, true);
    EXPECT_EQ(platform::zone_bits(at.zone_offset), c.zone) << c.tz;
    EXPECT_EQ(platform::clock_now(false, false).zone_offset, 0) << c.tz;  // UTC
  }
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  // tzset after restoring TZ makes the C library's zone data match the original value again.
  tzset();
}

// Seconds are truncated to milliseconds (1.9999 gives 1999). Zero, tiny, negative and NaN inputs
// rise to 1, and huge or infinite inputs are capped at MAX_SLEEP_MILLIS.
TEST(Platform, SleepMillis) {
  struct { double seconds; uint64_t ms; } cases[] = {
      {0, 1}, {0.0004, 1}, {1.9999, 1999}, {NAN, 1}, {-3, 1}, {-INFINITY, 1},
      {1e300, platform::MAX_SLEEP_MILLIS}, {INFINITY, platform::MAX_SLEEP_MILLIS}, {2.5, 2500},
  };
  for (auto& c : cases) EXPECT_EQ(platform::sleep_millis(c.seconds), c.ms) << c.seconds;
}

namespace {
uint64_t g_slept = 0;
void record_sleep(uint64_t ms) { g_slept = ms; }
void on_alarm(int) {}
}  // namespace

TEST(Platform, SleepIsInjectableAndResumesAfterSignals) {
  // The injected sleeper replaces the real wait, so sleep(1e300) returns at once and only records
  // the clamped count; passing nullptr restores the real wait.
  platform::set_sleeper(record_sleep);
  platform::sleep(1e300);
  EXPECT_EQ(g_slept, platform::MAX_SLEEP_MILLIS);
  platform::sleep(NAN);
  EXPECT_EQ(g_slept, 1u);
  platform::set_sleeper(nullptr);

  // A 3 ms repeating SIGALRM interrupts the 50 ms wait about sixteen times. An elapsed time of at
  // least 50 ms shows that sleep resumes for the remainder instead of returning early.
  struct sigaction sa {}, old {};
  sa.sa_handler = on_alarm;  // no SA_RESTART: nanosleep sees EINTR
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, &old);
  itimerval every{{0, 3000}, {0, 3000}}, off{};
  setitimer(ITIMER_REAL, &every, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  platform::sleep(0.05);
  auto elapsed = std::chrono::steady_clock::now() - t0;
  // The timer and handler are reset before the check so that a failing expectation leaves no alarm
  // running.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_GE(elapsed, std::chrono::milliseconds(50));
}
