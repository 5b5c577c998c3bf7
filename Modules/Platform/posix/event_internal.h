// Internals shared by the Linux events and the wait pool: an event is a
// mutex-guarded flag with a list of waiters; a waiter is a flag and a
// condition variable that every Signal of an event it is registered with
// sets. A thread waits on one waiter registered with several events, which
// gives WaitMany and the wait pool's single waiting thread.
//
// Lock order: an event's mutex, then a waiter's mutex. Nothing is called
// while holding a waiter's mutex except the condition wait itself.
#ifndef ZUVO_PLATFORM_POSIX_EVENT_INTERNAL_H_
#define ZUVO_PLATFORM_POSIX_EVENT_INTERNAL_H_

#include <pthread.h>

#include <cstdint>
#include <vector>

#include "Platform/event.h"

namespace platform {
namespace internal {

class EventWaiter {
 public:
  EventWaiter();
  ~EventWaiter();
  EventWaiter(const EventWaiter&) = delete;
  EventWaiter& operator=(const EventWaiter&) = delete;

  // Clears the fired flag. Call before looking at the events, so that a
  // Signal that comes after the look is not missed.
  void Reset();
  // Sets the fired flag and wakes the waiting thread.
  void Fire();
  // Waits until fired; deadline_ns is CLOCK_MONOTONIC nanoseconds, or
  // kNoDeadline. True when fired, false when the deadline passed.
  bool WaitUntil(int64_t deadline_ns);

  static constexpr int64_t kNoDeadline = -1;

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;  // CLOCK_MONOTONIC
  bool fired_;           // guarded by mutex_
};

struct EventState {
  pthread_mutex_t mutex;
  bool manual_reset;
  bool signaled;                      // guarded by mutex
  std::vector<EventWaiter*> waiters;  // guarded by mutex; may repeat
};

// True when the event was signalled; consumes an auto-reset signal.
bool TryConsume(EventState* state);
// Registers or unregisters (one entry of) `waiter` with the event.
void AddWaiter(EventState* state, EventWaiter* waiter);
void RemoveWaiter(EventState* state, EventWaiter* waiter);

// CLOCK_MONOTONIC now, and now + timeout_ms (kNoDeadline for no limit).
int64_t MonotonicNowNs();
int64_t DeadlineAfter(uint32_t timeout_ms);

}  // namespace internal
}  // namespace platform

#endif  // ZUVO_PLATFORM_POSIX_EVENT_INTERNAL_H_
