/*
 * Checks one-time wait registrations: a callback runs once on a pool thread after its event is
 * signalled, and unregistering either prevents it or waits until it has finished. Each test
 * registers OnSignaled with a Target, which counts the call, records the thread and then signals
 * ran. Targets are locals of the test, so no callback may still be using one when the test
 * returns.
 */
#include "Platform/wait_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "Platform/event.h"
#include "Platform/thread.h"

namespace {

// What a callback saw; the callback signals `ran` after counting.
struct Target {
  // Atomic because the pool thread writes it while the test may read it.
  std::atomic<int> calls{0};
  std::atomic<uint32_t> thread_id{0};
  // Auto-reset: one successful wait uses up the signal, so a second wait can succeed only if the
  // callback ran again.
  platform::Event ran{false, false};
  // When set, the callback blocks here after announcing it has started.
  platform::Event* started = nullptr;
  // Must be set whenever started is, because the callback waits on it without a check.
  platform::Event* proceed = nullptr;
  // When set, the callback unregisters its own registration.
  platform::WaitRegistration* self_registration = nullptr;
};

void OnSignaled(void* raw, bool timed_out) {
  Target* target = static_cast<Target*>(raw);
  EXPECT_FALSE(timed_out);
  target->thread_id = platform::CurrentThreadId();
  if (target->started != nullptr) {
    target->started->Signal();
    target->proceed->Wait(platform::kInfiniteTimeout);
  }
  // Unregistering from within the callback must not wait for that callback to end, or the thread
  // would wait for itself forever.
  if (target->self_registration != nullptr) {
    EXPECT_TRUE(platform::UnregisterWait(target->self_registration));
  }
  ++target->calls;
  // Signalled after the count, so a test woken by it already sees this call counted.
  target->ran.Signal();
}

TEST(WaitPoolTest, CallbackRunsOnceOnAPoolThreadAfterTheSignal) {
  platform::Event event(true, false);
  Target target;
  platform::WaitRegistration* registration =
      platform::RegisterWait(&event, &OnSignaled, &target);
  ASSERT_NE(nullptr, registration);
  EXPECT_FALSE(target.ran.Wait(20));
  event.Signal();
  ASSERT_TRUE(target.ran.Wait(platform::kInfiniteTimeout));
  // A manual-reset event stays signalled, yet the wait was one-time.
  EXPECT_FALSE(target.ran.Wait(50));
  EXPECT_EQ(1, target.calls);
  EXPECT_NE(platform::CurrentThreadId(), target.thread_id);
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(platform::UnregisterWait(registration));
}

TEST(WaitPoolTest, AlreadySignalledEventFiresAndAutoResetSignalIsConsumed) {
  platform::Event event(false, true);
  Target target;
  platform::WaitRegistration* registration =
      platform::RegisterWait(&event, &OnSignaled, &target);
  ASSERT_TRUE(target.ran.Wait(platform::kInfiniteTimeout));
  // The pool's wait took the single signal of this auto-reset event, so polling finds nothing
  // left.
  EXPECT_FALSE(event.Wait(0));
  platform::UnregisterWait(registration);
  EXPECT_EQ(1, target.calls);
}

TEST(WaitPoolTest, UnregisterBeforeTheSignalMeansNoCallback) {
  platform::Event event(false, false);
  Target target;
  platform::WaitRegistration* registration =
      platform::RegisterWait(&event, &OnSignaled, &target);
  EXPECT_TRUE(platform::UnregisterWait(registration));
  event.Signal();
  // A second registration on the same event proves the pool saw the signal.
  Target witness;
  // With the first registration gone, the auto-reset signal is still pending and goes to this one.
  platform::WaitRegistration* second =
      platform::RegisterWait(&event, &OnSignaled, &witness);
  ASSERT_TRUE(witness.ran.Wait(platform::kInfiniteTimeout));
  platform::UnregisterWait(second);
  EXPECT_EQ(0, target.calls);
}

TEST(WaitPoolTest, UnregisterWaitsForARunningCallback) {
  platform::Event event(false, true);
  platform::Event started(true, false), proceed(true, false);
  Target target;
  target.started = &started;
  target.proceed = &proceed;
  platform::WaitRegistration* registration =
      platform::RegisterWait(&event, &OnSignaled, &target);
  // Makes sure the callback is already running before the other thread tries to unregister it.
  ASSERT_TRUE(started.Wait(platform::kInfiniteTimeout));

  // Unregistering gets a thread of its own because it blocks until the callback ends, and the
  // callback ends only after this test signals proceed.
  struct Unregisterer {
    platform::WaitRegistration* registration;
    platform::Event returned{true, false};
  } unregisterer{registration};
  platform::ThreadHandle handle;
  ASSERT_TRUE(platform::CreateThread(
      0,
      [](void* raw) {
        Unregisterer* u = static_cast<Unregisterer*>(raw);
        platform::UnregisterWait(u->registration);
        u->returned.Signal();
      },
      &unregisterer, &handle));
  EXPECT_FALSE(unregisterer.returned.Wait(50)) << "returned while the callback ran";
  proceed.Signal();
  platform::JoinThread(handle);
  EXPECT_EQ(1, target.calls);
}

TEST(WaitPoolTest, CallbackMayUnregisterItself) {
  platform::Event event(false, false);
  Target target;
  // The event starts unsignalled so that this pointer is stored before the callback can read it.
  // The callback ends the registration, so the test does not unregister again.
  target.self_registration = platform::RegisterWait(&event, &OnSignaled, &target);
  ASSERT_NE(nullptr, target.self_registration);
  event.Signal();
  ASSERT_TRUE(target.ran.Wait(platform::kInfiniteTimeout));
  EXPECT_EQ(1, target.calls);
}

TEST(WaitPoolTest, ManyRegistrationsEachFireOnce) {
  constexpr int kCount = 40;
  platform::Event shared(true, false);
  std::vector<std::unique_ptr<platform::Event>> own;
  for (int i = 0; i < kCount / 2; ++i)
    own.emplace_back(new platform::Event(false, false));
  Target targets[kCount];
  platform::WaitRegistration* registrations[kCount];
  for (int i = 0; i < kCount; ++i) {
    // Even indexes share one event and odd ones get their own: i = 5 uses own[2]. That makes 20 of
    // each.
    platform::Event* event = i % 2 == 0 ? &shared : own[i / 2].get();
    registrations[i] = platform::RegisterWait(event, &OnSignaled, &targets[i]);
    ASSERT_NE(nullptr, registrations[i]);
  }
  // Manual-reset, so one signal releases all 20 waits on it.
  shared.Signal();
  for (auto& e : own) e->Signal();
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(targets[i].ran.Wait(platform::kInfiniteTimeout));
  }
  for (int i = 0; i < kCount; ++i) {
    // Unregistering first waits out a callback that is still finishing, so the count read next is
    // final.
    platform::UnregisterWait(registrations[i]);
    EXPECT_EQ(1, targets[i].calls);
  }
}

}  // namespace
