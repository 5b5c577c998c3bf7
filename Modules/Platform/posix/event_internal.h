// Internals shared by the Linux events and the wait pool.
//
// An event is one 32-bit word: the signalled bit, a bit telling that waiters
// are listed, and the number of threads in a plain Wait of that one event,
// which sleep on the word itself (a futex). Signal sets the bit with one
// atomic operation, whose old value says whether a sleeper needs a wake-up
// call and whether the listed waiters must be fired, so that signalling an
// event nobody waits for costs no system call, and a waiter that wakes finds
// no lock held by its waker.
//
// A waiter is a futex word of its own; WaitMany and the wait pool's single
// waiting thread list one waiter with several events (under the event's
// mutex), and every Signal of those events fires it.
//
// Lifetime: the word and the list live in an EventState that each Signal
// holds a reference to while it runs, so that a waiter may destroy the event
// as soon as it saw the signal. Lock order: an event's mutex, then nothing;
// a waiter is fired under its event's mutex, so that it stays listed (and
// alive) meanwhile.
#ifndef ZUVO_PLATFORM_POSIX_EVENT_INTERNAL_H_
#define ZUVO_PLATFORM_POSIX_EVENT_INTERNAL_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "Platform/event.h"
#include "Platform/internal/mutex.h"

namespace platform {
namespace internal {

class EventWaiter {
 public:
  EventWaiter() = default;
  EventWaiter(const EventWaiter&) = delete;
  EventWaiter& operator=(const EventWaiter&) = delete;

  // Clears the fired flag. Call before looking at the events, so that a
  // Signal that comes after the look is not missed. The waiting thread only.
  void Reset();
  // Sets the fired flag and wakes the waiting thread when it sleeps.
  void Fire();
  // Waits until fired; deadline_ns is CLOCK_MONOTONIC nanoseconds, or
  // kNoDeadline. True when fired, false when the deadline passed.
  bool WaitUntil(int64_t deadline_ns);

  static constexpr int64_t kNoDeadline = -1;

 private:
  enum : uint32_t { kIdle = 0, kFired = 1, kSleeping = 2 };
  std::atomic<uint32_t> state_{kIdle};
};

struct EventState {
  // Bits of `word`.
  static constexpr uint32_t kSignaled = 1;
  static constexpr uint32_t kListed = 2;  // `waiters` is not empty
  static constexpr uint32_t kSleeper = 4;  // one thread in a plain Wait

  Mutex mutex;
  bool manual_reset = false;
  std::atomic<uint32_t> word{0};
  // The Event and each running Signal; the last one deletes the state.
  std::atomic<uint32_t> references{1};
  std::vector<EventWaiter*> waiters GUARDED_BY(mutex);  // may repeat
};

// True when the event was signalled; consumes an auto-reset signal.
bool TryConsume(EventState* state);
// Lists or unlists (one entry of) `waiter` with the event.
void AddWaiter(EventState* state, EventWaiter* waiter);
void RemoveWaiter(EventState* state, EventWaiter* waiter);

// CLOCK_MONOTONIC now, and now + timeout_ms (kNoDeadline for no limit).
int64_t MonotonicNowNs();
int64_t DeadlineAfter(uint32_t timeout_ms);

}  // namespace internal
}  // namespace platform

#endif  // ZUVO_PLATFORM_POSIX_EVENT_INTERNAL_H_
