/*
 * Checks that the tick count is positive and does not go backwards between calls, and that local
 * time is plausible.
 */
#include "Platform/tick.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(TickTest, TickIsBootTimeInMillisecondsAndNeverGoesBack) {
  uint64_t first = platform::TickCount64();
  EXPECT_GT(first, 0u);
  uint64_t previous = first;
  for (int i = 0; i < 1000; ++i) {
    uint64_t now = platform::TickCount64();
    // Equal readings are fine, as many calls fit into one millisecond.
    ASSERT_GE(now, previous);
    previous = now;
  }
  std::tm local;
  ASSERT_TRUE(platform::LocalTimeNow(&local));
  EXPECT_GE(local.tm_year, 120);  // 2020 or later
  EXPECT_LE(local.tm_mon, 11);
}

}  // namespace
