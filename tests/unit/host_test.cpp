// Host services that Kel text cannot reach with chosen inputs: the OS facts from os-release
// and uname's fields, the splitting of a command line, files dated beyond the calendar, and
// environment text that is not UTF-8.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "runtime/io/host.h"
#include "tests/unit/kel_script.h"

namespace kel {
namespace {

namespace kelt = kel::testing;

TEST(HostTest, OsFactsFromReleaseAndMachine) {
  struct Row {
    const char* os_release;
    const char* machine;
    const char* release;
    const char* name;
    const char* arch;
    int32_t v0, v1, v2, build;
  };
  const Row rows[] = {
      {"NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "x86_64",
       "6.1.0-18-amd64", "Debian GNU/Linux 12 (bookworm)", "x86-64", 6, 1, 0, 18},
      {"PRETTY_NAME='Alpine'\n", "aarch64", "5.15.90", "Alpine", "ARM64", 5, 15, 90, 0},
      {"", "i686", "4.4", "Linux", "x86-32", 4, 4, 0, 0},
      {"PRETTY_NAME=\"\"\n", "armv7l", "3.2.1-rc4", "Linux", "ARM", 3, 2, 1, 0},
      {"NAME=x\n", "ia64", "2.6.32-754.el6", "Linux", "IA-64", 2, 6, 32, 754},
      {"", "riscv64", "700.300.1000-x", "Linux", "Unknown", 255, 255, 255, 0},
      {"", "", "", "Linux", "Unknown", 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    host::OsFacts f = host::os_facts(r.os_release, r.machine, r.release);
    EXPECT_EQ(f.name, r.name) << r.release;
    EXPECT_EQ(f.arch, r.arch) << r.machine;
    EXPECT_EQ(f.version[0], r.v0) << r.release;
    EXPECT_EQ(f.version[1], r.v1) << r.release;
    EXPECT_EQ(f.version[2], r.v2) << r.release;
    EXPECT_EQ(f.build, r.build) << r.release;
  }
}

TEST(HostTest, CommandsSplitAtBlanksOutsideQuotes) {
  using V = std::vector<std::string>;
  struct Row {
    const char* text;
    V items;
  };
  const Row rows[] = {
      {"ls -l  /tmp", V{"ls", "-l", "/tmp"}},
      {"\tprintf \"a b\" c\t", V{"printf", "a b", "c"}},
      {"echo a\"b c\"d", V{"echo", "a\"b c\"d"}},
      {"say \"\" x", V{"say", "", "x"}},
      {"one \"", V{"one", ""}},
      {"'a b'", V{"'a", "b'"}},
      {"   ", V{}},
  };
  for (const Row& r : rows) EXPECT_EQ(host::split_command(r.text), r.items) << r.text;
}

// A file may carry any time the filesystem keeps: one outside the years of a date! gives
// query's none, never an error, so a walk over a folder holding it goes on.
TEST(HostTest, QueryOfATimeNoDateHoldsGivesNone) {
  struct Row {
    long long seconds;  // since 1970, UTC
    const char* query;  // molded answer
  };
  const Row rows[] = {
      {253402300799LL, "31-Dec-9999/23:59:59"},
      {253402300800LL, "none"},
      {-377705116800LL, "1/Jan/-9999/0:00:00"},
      {-377705116801LL, "none"},
      {100000000000000000LL, "none"},  // past what the system's calendar counts
      {0, "1-Jan-1970/0:00:00"},
  };
  // tmpfs keeps 64-bit times; most disk filesystems stop before year 10000.
  std::error_code ec;
  std::filesystem::path base = std::filesystem::exists("/dev/shm", ec)
                                   ? std::filesystem::path("/dev/shm")
                                   : std::filesystem::temp_directory_path();
  std::string dir = (base / "kel-far-dates-XXXXXX").string();
  if (!mkdtemp(dir.data())) GTEST_SKIP() << "no temporary folder in " << base;
  std::string walk =
      "Kel []\nchange-dir %" + dir + "/\nforeach f sort read %./ [print mold query f]\n";
  std::string expected;
  bool kept = true;
  for (size_t i = 0; i < std::size(rows); ++i) {
    std::string file = dir + "/f" + std::to_string(i);
    int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << file;
    ::close(fd);
    timespec times[2] = {{time_t(rows[i].seconds), 0}, {time_t(rows[i].seconds), 0}};
    struct stat st {};
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0 || ::stat(file.c_str(), &st) != 0 ||
        st.st_mtim.tv_sec != time_t(rows[i].seconds))
      kept = false;
    expected += std::string(rows[i].query) + "\n";
  }
  kelt::KelOutcome r{0, ""};
  if (kept) r = kelt::run_kel_script(walk);
  std::filesystem::remove_all(dir, ec);
  if (!kept) GTEST_SKIP() << base << " does not keep times before year -9999 or after 9999";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);
}

// Environment text in another encoding: get-env and list-env give the same string, each
// byte that is not UTF-8 kept as the character U+DC00 + byte, as file names keep them.
TEST(HostTest, EnvironmentKeepsTextThatIsNotUtf8) {
  struct Row {
    const char* entry;  // NAME=value as the process gets it
    const char* name;   // the name as Kel text
    const char* value;  // list-env's value, molded, and get-env's
    bool get_env;       // whether get-env can name it
  };
  const Row rows[] = {
      {"KEL_E1=a\xFF" "b", "KEL_E1", "\"a^(DCFF)b\"", true},
      {"KEL_E2=caf\xE9", "KEL_E2", "\"caf^(DCE9)\"", true},             // Latin-1
      {"KEL_E3=\xC3", "KEL_E3", "\"^(DCC3)\"", true},                   // a sequence cut short
      {"KEL_E4=\xC0\xAF", "KEL_E4", "\"^(DCC0)^(DCAF)\"", true},        // an overlong form
      {"KEL_E5=caf\xC3\xA9", "KEL_E5", "\"café\"", true},              // UTF-8 as it was
      {"KEL_E\xFF" "6=x", "KEL_E^(DCFF)6", "\"x\"", false},              // a name
  };
  std::vector<std::string> env;
  std::string script = "Kel []\nm: list-env\n";
  std::string expected;
  for (const Row& r : rows) {
    env.push_back(r.entry);
    std::string name = std::string("\"") + r.name + "\"";
    script += "print mold select m " + name + "\n";
    expected += std::string(r.value) + "\n";
    if (!r.get_env) continue;
    script += "print mold get-env " + name + "\n";
    expected += std::string(r.value) + "\n";
  }
  std::string path = kelt::temp_file(script);
  ASSERT_FALSE(path.empty());
  kelt::ProbeResult p = kelt::run_probe(kelt::kel_program(), {path}, env);
  unlink(path.c_str());
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out, expected);
}

}  // namespace
}  // namespace kel
