// A temporary home and cache folder for a test process, so that no test reads or writes the
// user's own (the console makes its settings folder in the cache folder at every start).
#include "temp_home.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace kel::cases {

namespace {
// A process that ends through exit() (a case that quits, a fatal path) skips the destructor:
// the folder is removed at exit too, by the process that made it only (not a forked child).
std::string g_path;
pid_t g_owner = 0;
void remove_at_exit() {
  if (g_path.empty() || getpid() != g_owner) return;
  std::error_code ec;
  std::filesystem::remove_all(g_path, ec);
}
}  // namespace

TempHome::TempHome() {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "kel-home-XXXXXX").string();
  if (ec || !mkdtemp(pattern.data())) return;
  path_ = pattern;
  setenv("HOME", path_.c_str(), 1);
  setenv("XDG_CACHE_HOME", (path_ + "/.cache").c_str(), 1);
  if (g_path.empty()) std::atexit(remove_at_exit);
  g_path = path_;
  g_owner = getpid();
}

TempHome::~TempHome() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (g_path == path_) g_path.clear();
}

}  // namespace kel::cases
