// External resource table tests: growth, reuse, marking and sweeping.
#include <gtest/gtest.h>

#include "runtime/extern.h"

namespace kel::test {
namespace {

// Counts the calls of count_release, which SetUp registers as the release function of the test's
// kind; SetUp sets it back to zero so each test counts only its own releases.
int g_released;
void count_release(void*) { ++g_released; }

// Each test gets a table made fresh by extern_::init and a kind whose entries call count_release
// when released. TearDown shuts the table down again.
class ExternTest : public ::testing::Test {
 protected:
  void SetUp() override {
    extern_::init();
    g_released = 0;
    kind = extern_::register_kind("image", count_release);
  }
  void TearDown() override { extern_::shutdown(); }
  uint32_t kind = 0;
};

// The first 999 adds fit a capacity of 1000, and the thousandth add doubles it to 2000. The loop
// after that checks that growth keeps each entry at its index with its resource, and that indices
// are handed out in order, so the next add gets 1000.
TEST_F(ExternTest, ThousandthAddGrowsTable) {
  std::vector<int32_t> idx;
  for (int i = 0; i < 999; ++i) idx.push_back(extern_::add_entry(reinterpret_cast<void*>(uintptr_t(i + 1)), kind));
  EXPECT_EQ(extern_::table().capacity, 1000u);
  idx.push_back(extern_::add_entry(reinterpret_cast<void*>(uintptr_t(1000)), kind));
  EXPECT_EQ(extern_::table().capacity, 2000u);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(idx[i], i);
    EXPECT_EQ(extern_::table().entries[idx[i]].resource, reinterpret_cast<void*>(uintptr_t(i + 1)));
  }
  int32_t next = extern_::add_entry(nullptr, kind);
  EXPECT_EQ(next, 1000);
}

// release_entry with true calls the kind's release function once and frees the slot, which the
// next add then reuses. Releasing with false frees the slot without calling the release function,
// so the count stays at 1.
TEST_F(ExternTest, ReleaseThenAddReusesSlot) {
  int32_t a = extern_::add_entry(reinterpret_cast<void*>(1), kind);
  extern_::add_entry(reinterpret_cast<void*>(2), kind);
  extern_::release_entry(a, true);
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(extern_::table().entries[a].flags, extern_::ENTRY_FREE);
  EXPECT_EQ(extern_::add_entry(reinterpret_cast<void*>(3), kind), a);
  extern_::release_entry(a, false);
  EXPECT_EQ(g_released, 1);
}

// set_mark answers 1 for a first mark and 0 for an entry already marked, and a non-null resource
// replaces the stored one. The first sweep frees the unmarked b and c but calls a release function
// only for b, since c has kind 0, and it clears a's mark. The second sweep frees a, and the third
// finds nothing to release.
TEST_F(ExternTest, SweepReleasesUnmarkedOnce) {
  int32_t a = extern_::add_entry(reinterpret_cast<void*>(1), kind);
  int32_t b = extern_::add_entry(reinterpret_cast<void*>(2), kind);
  int32_t c = extern_::add_entry(reinterpret_cast<void*>(3), 0);  // no kind: nothing to release
  EXPECT_EQ(extern_::set_mark(a, nullptr), 1u);
  EXPECT_EQ(extern_::set_mark(a, reinterpret_cast<void*>(11)), 0u);
  EXPECT_EQ(extern_::table().entries[a].resource, reinterpret_cast<void*>(11));
  extern_::sweep();
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(extern_::table().entries[b].flags, extern_::ENTRY_FREE);
  EXPECT_EQ(extern_::table().entries[c].flags, extern_::ENTRY_FREE);
  EXPECT_NE(extern_::table().entries[a].flags, extern_::ENTRY_FREE);
  EXPECT_FALSE(extern_::table().entries[a].flags & extern_::ENTRY_MARK);
  extern_::sweep();
  EXPECT_EQ(g_released, 2) << "a, now unmarked";
  extern_::sweep();
  EXPECT_EQ(g_released, 2);
}

// The bytes of the entries in use pace the collector: they go with each released entry.
TEST_F(ExternTest, LiveBytesFollowTheEntriesInUse) {
  // The sizes add up: 1000 + 300 + 20 = 1320. Releasing b subtracts 300 once, and the sweep frees
  // the unmarked 20-byte entry, which leaves 1000.
  int32_t a = extern_::add_entry(reinterpret_cast<void*>(1), kind, 1000);
  int32_t b = extern_::add_entry(reinterpret_cast<void*>(2), kind, 300);
  extern_::add_entry(reinterpret_cast<void*>(3), kind, 20);
  EXPECT_EQ(extern_::table().live_bytes, 1320u);
  extern_::release_entry(b, true);
  EXPECT_EQ(extern_::table().live_bytes, 1020u);
  extern_::release_entry(b, true);
  EXPECT_EQ(extern_::table().live_bytes, 1020u) << "released twice counts once";
  extern_::set_mark(a, nullptr);
  extern_::sweep();
  EXPECT_EQ(extern_::table().live_bytes, 1000u);
  extern_::add_entry(reinterpret_cast<void*>(4), kind, 5);  // into a freed slot
  EXPECT_EQ(extern_::table().live_bytes, 1005u);
}

}  // namespace
}  // namespace kel::test
