// A home and cache folder of the test process's own: HOME and XDG_CACHE_HOME point into a new
// temporary folder, removed (with what the tests left there) when the process ends its run.
#pragma once
#include <string>

namespace kel::cases {

class TempHome {
 public:
  // Makes the folder and sets both variables for this process and its children; on failure
  // the variables are left as they were and path() is empty.
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kel::cases
