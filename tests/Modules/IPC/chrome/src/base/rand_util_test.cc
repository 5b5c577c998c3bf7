/*
 * Draws many values from the random helpers and checks both limits and coverage. Small ranges must
 * produce each value they contain, wide ranges must reach each eighth of their span, and 64-bit
 * draws must vary in both halves.
 */
#include "base/rand_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

namespace {

TEST(RandomIntTest, StaysWithinItsBoundsAndReachesThem) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    int32_t min;
    int32_t max;
  } cases[] = {{0, 0},       {-3, 3},          {kMax, kMax},
               {kMin, kMin}, {kMin, kMin + 1}, {kMax - 2, kMax}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << ".." << c.max);
    // A set drops repeats, so its final size is the number of distinct values: {-3, 3} must end
    // with 3 - (-3) + 1 = 7.
    std::set<int32_t> seen;
    for (int i = 0; i < 2000; ++i) {
      int32_t v = base::RandomInt(c.min, c.max);
      ASSERT_GE(v, c.min);
      ASSERT_LE(v, c.max);
      seen.insert(v);
    }
    // Ranges of up to 7 values are all hit in 2000 draws (miss chance < 2^-400).
    EXPECT_EQ(static_cast<size_t>(static_cast<int64_t>(c.max) - c.min + 1), seen.size());
  }
}

TEST(RandomIntTest, WideRangesCoverTheirWholeSpan) {
  struct Case {
    int32_t min;
    int32_t max;
  } cases[] = {
      {0, std::numeric_limits<int32_t>::max()},
      {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << ".." << c.max);
    // Each eighth of the span is hit in 1000 draws (miss chance < 2^-190).
    const int64_t span = static_cast<int64_t>(c.max) - c.min + 1;
    std::set<int64_t> eighths;
    for (int i = 0; i < 1000; ++i) {
      int32_t v = base::RandomInt(c.min, c.max);
      ASSERT_GE(v, c.min);
      ASSERT_LE(v, c.max);
      // Maps a value to bucket 0..7. For 0..2147483647 the span is 2^31, so 2^30 lands in bucket 4
      // and the maximum in 7. The 64-bit arithmetic keeps the offset and the product from
      // overflowing.
      eighths.insert((static_cast<int64_t>(v) - c.min) * 8 / span);
    }
    EXPECT_EQ(8u, eighths.size());
  }
}

TEST(RandomUint64Test, BothHalvesCarryRandomBits) {
  // ORing the draws leaves a bit at zero only if it was zero in all 64 of them.
  uint64_t high_or = 0, low_or = 0;
  for (int i = 0; i < 64; ++i) {
    uint64_t v = base::RandomUint64();
    high_or |= v >> 32;
    low_or |= v & 0xFFFFFFFFu;
  }
  EXPECT_EQ(0xFFFFFFFFu, high_or);
  EXPECT_EQ(0xFFFFFFFFu, low_or);
}

}  // namespace
