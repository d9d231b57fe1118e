// The boot heap seen from outside (probe-boot_heap): a start that lays it in leaves exactly
// the memory state of a start that decodes the boot image, plainly and under the collector
// stress; images that fail their checks are refused without a change, and a start given an
// image whose own bytes were damaged decodes to that same state.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kel_script.h"
#include "runtime/heap_image.h"

#ifndef KEL_PROBE_DIR
#error "KEL_PROBE_DIR must name the folder of the probe programs"
#endif

namespace {
std::string probe() { return std::string(KEL_PROBE_DIR) + "/probe-boot_heap"; }

std::string line_of(const std::string& out, const std::string& key) {
  size_t at = out.find(key + " ");
  return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}
}  // namespace

TEST(BootHeap, LaidInEqualsDecoded) {
  for (const char* env : {"KEL_GC_STRESS=0", "KEL_GC_STRESS=1"}) {
    auto laid = kel::testing::run_probe(probe(), {}, {env});
    auto decoded = kel::testing::run_probe(probe(), {"decode"}, {env});
    EXPECT_EQ(laid.status, 0) << env << laid.out << laid.err;
    EXPECT_EQ(decoded.status, 0) << env << decoded.out << decoded.err;
    EXPECT_EQ(line_of(laid.out, "laid"), "laid 1") << env;
    EXPECT_EQ(line_of(decoded.out, "laid"), "laid 0") << env;
    EXPECT_NE(line_of(laid.out, "digest"), "") << env;
    EXPECT_EQ(line_of(laid.out, "digest"), line_of(decoded.out, "digest")) << env;
    EXPECT_EQ(laid.out.find("FAIL"), std::string::npos) << env << laid.out;
  }
}

TEST(BootHeap, DamagedImageDecodesInstead) {
  auto damaged = kel::testing::run_probe(probe(), {"damaged"}, {"KEL_GC_STRESS=0"});
  auto decoded = kel::testing::run_probe(probe(), {"decode"}, {"KEL_GC_STRESS=0"});
  EXPECT_EQ(damaged.status, 0) << damaged.out << damaged.err;
  EXPECT_EQ(line_of(damaged.out, "laid"), "laid 0");
  EXPECT_NE(line_of(damaged.out, "digest"), "");
  EXPECT_EQ(line_of(damaged.out, "digest"), line_of(decoded.out, "digest"));
}

// Texts taken ready-lexed give the library what lexing them gives: the same global words in
// the same order, the same catalogue, locale and routine specs.
TEST(BootHeap, ReadyLexedTextsEqualLexing) {
  for (const char* env : {"KEL_GC_STRESS=0", "KEL_GC_STRESS=1"}) {
    auto laid = kel::testing::run_probe(probe(), {}, {env});
    auto lexing = kel::testing::run_probe(probe(), {"lexing"}, {env});
    EXPECT_EQ(lexing.status, 0) << env << lexing.out << lexing.err;
    EXPECT_EQ(line_of(lexing.out, "laid"), "laid 0") << env;
    EXPECT_NE(line_of(laid.out, "library"), "") << env << laid.out;
    EXPECT_EQ(line_of(laid.out, "library"), line_of(lexing.out, "library")) << env;
  }
}

TEST(BootHeap, PlainPathsLayInTheSameState) {
  auto plain = kel::testing::run_probe(probe(), {"plain"}, {"KEL_GC_STRESS=0"});
  auto decoded = kel::testing::run_probe(probe(), {"decode"}, {"KEL_GC_STRESS=0"});
  EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
  EXPECT_EQ(line_of(plain.out, "laid"), "laid 1");
  EXPECT_NE(line_of(plain.out, "digest"), "");
  EXPECT_EQ(line_of(plain.out, "digest"), line_of(decoded.out, "digest"));
  EXPECT_EQ(plain.out.find("FAIL"), std::string::npos) << plain.out;
}

// The digest's hash: the wide path gives the plain one's value at every length and offset,
// and any one bit changed changes it.
TEST(BootHeap, DigestHashWideAndPlainAgree) {
  std::vector<uint8_t> bytes(700);
  uint64_t x = 0x243F6A8885A308D3ull;
  for (uint8_t& b : bytes) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    b = uint8_t(x >> 56);
  }
  for (size_t from : {size_t(0), size_t(3)})
    for (size_t n = 0; n + from <= bytes.size(); ++n) {
      kel::heap_image::use_wide_paths(true);
      uint64_t wide = kel::heap_image::hash_bytes(bytes.data() + from, n);
      kel::heap_image::use_wide_paths(false);
      uint64_t plain = kel::heap_image::hash_bytes(bytes.data() + from, n);
      ASSERT_EQ(wide, plain) << "length " << n << " from " << from;
    }
  for (bool wide : {true, false}) {
    kel::heap_image::use_wide_paths(wide);
    std::vector<uint8_t> v(bytes.begin(), bytes.begin() + 300);
    uint64_t was = kel::heap_image::hash_bytes(v.data(), v.size());
    for (size_t bit = 0; bit < v.size() * 8; ++bit) {
      v[bit / 8] ^= uint8_t(1u << (bit % 8));
      ASSERT_NE(kel::heap_image::hash_bytes(v.data(), v.size()), was) << "bit " << bit;
      v[bit / 8] ^= uint8_t(1u << (bit % 8));
    }
  }
  kel::heap_image::use_wide_paths(true);
}
