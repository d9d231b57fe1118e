// The unit tests' process gets a temporary home and cache folder for its whole run: the
// programs the tests start inherit it, and nothing lands in the user's own folders.
#include <gtest/gtest.h>

#include <memory>

#include "temp_home.h"

namespace {

class TempHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { home_ = std::make_unique<kel::cases::TempHome>(); }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<kel::cases::TempHome> home_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new TempHomeEnvironment);

}  // namespace
