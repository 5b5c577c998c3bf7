/*
 * Checks how events are signalled, consumed and waited for, alone and in groups. The first
 * constructor argument picks manual reset, the second the initial state; an auto-reset event gives
 * each signal to one successful wait or query, and many expectations rest on that. Timeouts are
 * checked as a pure conversion first and then through real waits. Where a second thread signals, a
 * manual-reset event holds it back until the test is about to wait.
 */
#include "base/synchronization/waitable_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "base/threading/platform_thread.h"
#include "support/test_thread.h"

namespace {

using zuvo_test::TestThread;

// Fractions round up, so 1001 us becomes 2 ms, and -999 us becomes 0. Whole negative milliseconds
// wrap as unsigned: -1 ms turns into 0xFFFFFFFF, the Win32 value for an endless wait.
TEST(WaitableEventTest, TimeoutConversion) {
  struct Case {
    int64_t us;
    uint32_t expected_ms;
  } cases[] = {
      {0, 0},
      {1, 1},
      {1000, 1},
      {1001, 2},
      {2500, 3},
      {-1, 0},
      {-999, 0},
      {-1000, 0xFFFFFFFFu},
      {-2000, 0xFFFFFFFEu},
      {(int64_t{1} << 32) * 1000, 0},  // modulo 2^32
      {int64_t{0xFFFFFFFE} * 1000, 0xFFFFFFFEu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.us);
    EXPECT_EQ(c.expected_ms,
              base::WaitableEvent::TimeoutMilliseconds(TimeSpan::FromMicroseconds(c.us)));
  }
}

// Nothing signals the event, so only the timeout can end the wait. Truncating 2.5 ms to 2 could
// let it return too early.
TEST(WaitableEventTest, TimedWaitOfTwoAndAHalfMillisecondsWaitsThree) {
  base::WaitableEvent event(false, false);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.TimedWait(TimeSpan::FromMicroseconds(2500)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3));
}

TEST(WaitableEventTest, MinusOneMillisecondWaitsUntilSignalled) {
  base::WaitableEvent event(false, false);
  base::WaitableEvent go(true, false);
  TestThread signaller([&] {
    go.Wait();
    event.Signal();
  });
  go.Signal();
  // The signal may arrive before or during this wait; it is kept either way. Consuming it here
  // leaves the event unset for the call below.
  EXPECT_TRUE(event.TimedWait(TimeSpan::FromMilliseconds(-1)));
  // Just below zero: does not wait at all.
  EXPECT_FALSE(event.TimedWait(TimeSpan::FromMicroseconds(-500)));
}

TEST(WaitableEventTest, IsSignaledConsumesAnAutoResetSignal) {
  struct Case {
    bool manual;
    bool second;
  } cases[] = {{false, false}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manual ? "manual" : "auto");
    base::WaitableEvent event(c.manual, true);
    EXPECT_TRUE(event.IsSignaled());
    EXPECT_EQ(c.second, event.IsSignaled());
    event.Reset();
    EXPECT_FALSE(event.IsSignaled());
    event.Signal();
    event.Wait();
    EXPECT_EQ(c.manual, event.IsSignaled());
  }
}

// Each call consumes only the event it reports: the first takes b and leaves c set, so the second
// returns index 2.
TEST(WaitableEventTest, WaitManyReturnsTheLowestSignalled) {
  base::WaitableEvent a(false, false), b(false, true), c(false, true);
  base::WaitableEvent* events[] = {&a, &b, &c};
  EXPECT_EQ(1u, base::WaitableEvent::WaitMany(events, 3));
  EXPECT_EQ(2u, base::WaitableEvent::WaitMany(events, 3));

  base::WaitableEvent go(true, false);
  TestThread signaller([&] {
    go.Wait();
    a.Signal();
  });
  go.Signal();
  EXPECT_EQ(0u, base::WaitableEvent::WaitMany(events, 3));
  EXPECT_FALSE(a.IsSignaled());
}

// The event is never signalled, so 0 here is the failure result and not index 0. 65 is one more
// than the 64 handles that a Win32 wait accepts.
TEST(WaitableEventTest, WaitManyFailureReturnsZero) {
  base::WaitableEvent a(true, false);
  base::WaitableEvent* events[65];
  for (auto& e : events) e = &a;
  EXPECT_EQ(0u, base::WaitableEvent::WaitMany(events, 0));
  EXPECT_EQ(0u, base::WaitableEvent::WaitMany(events, 65));
}

TEST(WaitableEventTest, ExposesItsPlatformEvent) {
  base::WaitableEvent event(false, false);
  event.Signal();
  // Waiting on the platform event takes the same signal, so the wrapper finds nothing left.
  EXPECT_TRUE(event.platform_event()->Wait(0));
  EXPECT_FALSE(event.IsSignaled());
}

}  // namespace
