/*
 * Exercises platform events: how manual and auto reset differ, how timed and infinite waits end,
 * and which event a wait on several picks. Most checks run on one thread and use zero-timeout
 * waits as probes; on an auto-reset event such a probe also consumes the signal, so the order of
 * the checks matters. Where a wait must be ended from outside, a helper thread signals the event,
 * and it is joined before the events it uses go out of scope.
 */
#include "Platform/event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "Platform/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

// Signals an event from another thread once a gate opens, so the waiter is
// known to be blocked or about to block.
struct DelayedSignal {
  platform::Event gate{true, false};
  platform::Event* target;
  platform::ThreadHandle handle;

  // The thread gets a pointer to this object, so it starts in the constructor body, once the gate
  // and target are initialised, and the object must stay in place until the join.
  explicit DelayedSignal(platform::Event* t) : target(t) {
    platform::CreateThread(
        0,
        [](void* raw) {
          DelayedSignal* self = static_cast<DelayedSignal*>(raw);
          self->gate.Wait(platform::kInfiniteTimeout);
          self->target->Signal();
        },
        this, &handle);
  }
  ~DelayedSignal() {
    // Opens the gate even if the test never did; otherwise the thread would wait forever and the
    // join would hang.
    gate.Signal();
    platform::JoinThread(handle);
  }
};

TEST(PlatformEventTest, ResetModesAndInitialState) {
  struct Case {
    const char* name;
    bool manual;
    bool initial;
    bool first_wait;
    bool second_wait;
  } cases[] = {
      {"manual, signalled", true, true, true, true},
      {"manual, clear", true, false, false, false},
      {"auto, signalled: one wait consumes it", false, true, true, false},
      {"auto, clear", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Event event(c.manual, c.initial);
    EXPECT_EQ(c.first_wait, event.Wait(0));
    EXPECT_EQ(c.second_wait, event.Wait(0));
    event.Signal();
    event.Signal();  // signals do not accumulate
    EXPECT_TRUE(event.Wait(0));
    // Two signals leave one set state: an auto-reset event has just lost it to the previous wait,
    // while a manual-reset one still holds it until the Reset below.
    EXPECT_EQ(c.manual, event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
  }
}

TEST(PlatformEventTest, TimedWaitTimesOutNoEarlierThanAsked) {
  platform::Event event(false, false);
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(event.Wait(30));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
}

TEST(PlatformEventTest, InfiniteWaitEndsWhenAnotherThreadSignals) {
  platform::Event event(false, false);
  {
    DelayedSignal signal(&event);
    signal.gate.Signal();
    EXPECT_TRUE(event.Wait(platform::kInfiniteTimeout));
  }
  // The helper is joined by now, so no late signal can arrive; a clear event shows that the
  // infinite wait consumed the only one.
  EXPECT_FALSE(event.Wait(0));
}

TEST(PlatformEventTest, WaitManyPicksTheLowestSignalledAndConsumesOnlyIt) {
  platform::Event a(false, false), b(false, true), c(false, true), m(true, true);
  platform::Event* events[] = {&a, &b, &c};
  // Events 1 and 2 are both signalled: index 1 is returned and cleared, and the next two waits
  // show that c kept its signal.
  EXPECT_EQ(1, platform::Event::WaitMany(events, 3, 0));
  EXPECT_FALSE(b.Wait(0));
  EXPECT_TRUE(c.Wait(0));

  // A manual-reset event stays signalled and keeps winning.
  platform::Event* with_manual[] = {&a, &m, &c};
  // The wait on c above consumed its signal, so it is set again to compete with m.
  c.Signal();
  EXPECT_EQ(1, platform::Event::WaitMany(with_manual, 3, platform::kInfiniteTimeout));
  EXPECT_EQ(1, platform::Event::WaitMany(with_manual, 3, platform::kInfiniteTimeout));
  EXPECT_TRUE(c.Wait(0));
}

TEST(PlatformEventTest, WaitManyWakesForALaterSignalAndTimesOut) {
  platform::Event a(false, false), b(false, false);
  platform::Event* events[] = {&a, &b};
  EXPECT_EQ(platform::kWaitManyTimedOut, platform::Event::WaitMany(events, 2, 20));
  {
    DelayedSignal signal(&b);
    signal.gate.Signal();
    EXPECT_EQ(1, platform::Event::WaitMany(events, 2, platform::kInfiniteTimeout));
  }
  EXPECT_FALSE(b.Wait(0));
}

TEST(PlatformEventTest, WaitManyRejectsBadArguments) {
  std::vector<platform::Event*> events;
  std::vector<std::unique_ptr<platform::Event>> owned;
  for (size_t i = 0; i < platform::kMaxWaitEvents + 1; ++i) {
    owned.emplace_back(new platform::Event(true, false));
    events.push_back(owned.back().get());
  }
  // The surplus event, at index 64, is signalled so that a call accepting all 65 would find one
  // ready instead of merely timing out.
  owned.back()->Signal();
  EXPECT_EQ(platform::kWaitManyFailed, platform::Event::WaitMany(events.data(), 0, 0));
  EXPECT_EQ(platform::kWaitManyFailed,
            platform::Event::WaitMany(events.data(), events.size(), 0));
  // 64 is allowed; the last of them wins.
  owned[platform::kMaxWaitEvents - 1]->Signal();
  EXPECT_EQ(static_cast<int>(platform::kMaxWaitEvents - 1),
            platform::Event::WaitMany(events.data(), platform::kMaxWaitEvents, 0));
  platform::Event* with_null[] = {events[0], nullptr};
  EXPECT_EQ(platform::kWaitManyFailed, platform::Event::WaitMany(with_null, 2, 0));
}

// One auto-reset signal releases exactly one of two blocked waiters.
TEST(PlatformEventTest, AutoResetSignalReleasesOneWaiter) {
  platform::Event event(false, false);
  platform::Event released(false, false);
  struct Waiter {
    platform::Event* event;
    platform::Event* released;
    platform::ThreadHandle handle;
  } waiters[2];
  for (Waiter& w : waiters) {
    w.event = &event;
    w.released = &released;
    ASSERT_TRUE(platform::CreateThread(
        0,
        [](void* raw) {
          Waiter* self = static_cast<Waiter*>(raw);
          self->event->Wait(platform::kInfiniteTimeout);
          self->released->Signal();
        },
        &w, &w.handle));
  }
  // It does not matter whether a waiter has blocked yet: the signal stays set until one wait takes
  // it.
  event.Signal();
  EXPECT_TRUE(released.Wait(platform::kInfiniteTimeout));
  EXPECT_FALSE(event.Wait(0)) << "the signal was consumed by the released waiter";
  // Frees the remaining waiter, without which its join would never return. Its report cannot merge
  // with the first one, which was already consumed above.
  event.Signal();
  EXPECT_TRUE(released.Wait(platform::kInfiniteTimeout));
  for (Waiter& w : waiters) platform::JoinThread(w.handle);
}

}  // namespace
