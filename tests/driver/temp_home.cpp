// A temporary home and cache folder for a test process, so that no test reads or writes the
// user's own (the console makes its settings folder in the cache folder at every start).
#include "temp_home.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace kel::cases {

TempHome::TempHome() {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "kel-home-XXXXXX").string();
  if (ec || !mkdtemp(pattern.data())) return;
  path_ = pattern;
  setenv("HOME", path_.c_str(), 1);
  setenv("XDG_CACHE_HOME", (path_ + "/.cache").c_str(), 1);
}

TempHome::~TempHome() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace kel::cases
