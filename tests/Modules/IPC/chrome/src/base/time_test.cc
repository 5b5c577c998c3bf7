/*
 * Checks how a 32-bit millisecond tick is extended to 64 bits, how time spans convert to
 * milliseconds, and how points in time are compared and shifted. The clock tests replace the
 * system tick with a scripted list, handed to the clock as a function and a raw pointer, so wraps
 * happen on demand. Internal time values are in microseconds, hence the factors of 1000 between
 * inputs and expected results. The last test alone reads the real clock.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A tick source that replays a list of readings.
struct FakeTicks {
  std::vector<uint32_t> readings;
  size_t next = 0;
  // Hands out one reading per call. at() throws if the clock reads more often than the list
  // allows, and an extra read earlier on would shift the later results.
  static uint32_t Read(void* raw) {
    FakeTicks* self = static_cast<FakeTicks*>(raw);
    return self->readings.at(self->next++);
  }
};

// A reading below the previous one counts as one wrap and adds 2^32; an equal one does not. In
// "two wraps", 10 after 4000000000 gives 4294967306, and the final 3 gives 2 * 4294967296 + 3 =
// 8589934595.
TEST(RolloverTickClockTest, ExtendsA32BitTickAcrossWraps) {
  constexpr int64_t k2To32 = int64_t{1} << 32;
  struct Case {
    const char* name;
    std::vector<uint32_t> ticks;
    std::vector<int64_t> expected_ms;
  } cases[] = {
      {"steady", {0, 1, 1, 500}, {0, 1, 1, 500}},
      {"wrap just before the top", {4294967290u, 5}, {4294967290, k2To32 + 5}},
      {"wrap to zero", {4294967295u, 0, 0}, {4294967295, k2To32, k2To32}},
      {"two wraps",
       {100, 4000000000u, 10, 4000000000u, 3},
       {100, 4000000000, k2To32 + 10, k2To32 + 4000000000, 2 * k2To32 + 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTicks ticks{c.ticks};
    base::RolloverTickClock clock(&FakeTicks::Read, &ticks);
    for (size_t i = 0; i < c.expected_ms.size(); ++i) {
      SCOPED_TRACE(i);
      int64_t ms = c.expected_ms[i];
      // Alternates the two ways of reading, so a wrap seen by one must also be counted by the
      // other.
      if (i % 2 == 0) {
        EXPECT_EQ(ms, clock.NowMilliseconds());
      } else {
        EXPECT_EQ(ms * 1000, clock.Now().ToInternalValue());
      }
    }
  }
}

// From 4294967290 it is 6 ms to the wrap and 5 ms beyond it, 11 in all.
TEST(RolloverTickClockTest, ElevenMillisecondsAcrossTheWrap) {
  FakeTicks ticks{{4294967290u, 5}};
  base::RolloverTickClock clock(&FakeTicks::Read, &ticks);
  MonotonicTime before = clock.Now();
  MonotonicTime after = clock.Now();
  EXPECT_EQ(11, (after - before).InMilliseconds());
}

// The rounded_up column equals adding 999 and dividing with truncation: 1001 gives 2000 / 1000 =
// 2, while -1000 gives -1 / 1000 = 0 and -2000 gives -1001 / 1000 = -1.
TEST(TimeSpanTest, MillisecondConversions) {
  struct Case {
    int64_t us;
    int64_t truncated;
    int64_t rounded_up;
    double exact;
  } cases[] = {
      {0, 0, 0, 0.0},
      {1, 0, 1, 0.001},
      {999, 0, 1, 0.999},
      {1000, 1, 1, 1.0},
      {1001, 1, 2, 1.001},
      {1999, 1, 2, 1.999},
      {2500, 2, 3, 2.5},
      // Integer division truncates toward zero, also for negative spans.
      {-1000, -1, 0, -1.0},
      {-1500, -1, 0, -1.5},
      {-2000, -2, -1, -2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.us);
    TimeSpan span = TimeSpan::FromMicroseconds(c.us);
    EXPECT_EQ(c.truncated, span.InMilliseconds());
    EXPECT_EQ(c.rounded_up, span.InMillisecondsRoundedUp());
    EXPECT_DOUBLE_EQ(c.exact, span.InMillisecondsF());
    EXPECT_EQ(c.us, span.InMicroseconds());
  }
  EXPECT_EQ(TimeSpan::FromMicroseconds(7000), TimeSpan::FromMilliseconds(7));
}

TEST(MonotonicTimeTest, ArithmeticAndNullTime) {
  MonotonicTime null;
  EXPECT_TRUE(null.is_null());
  MonotonicTime t = MonotonicTime::FromInternalValue(5000);
  EXPECT_FALSE(t.is_null());
  MonotonicTime later = t + TimeSpan::FromMilliseconds(3);
  EXPECT_EQ(8000, later.ToInternalValue());
  EXPECT_EQ(TimeSpan::FromMilliseconds(3), later - t);
  EXPECT_EQ(TimeSpan::FromMilliseconds(-3), t - later);
  EXPECT_LT(t, later);
  EXPECT_EQ(t, later - TimeSpan::FromMilliseconds(3));
}

// Equal readings are allowed, since the loop can outrun the clock's resolution. ASSERT ends the
// test at the first step backwards.
TEST(MonotonicTimeTest, NowIsNonNullAndNeverDecreases) {
  MonotonicTime previous = MonotonicTime::Now();
  EXPECT_FALSE(previous.is_null());
  for (int i = 0; i < 10000; ++i) {
    MonotonicTime now = MonotonicTime::Now();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

}  // namespace
