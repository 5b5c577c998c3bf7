// Events that threads wait on, with the semantics of kernel events (Windows
// uses its own event objects):
// a manual-reset event stays signalled until Reset; an auto-reset event is
// reset by the one wait that it releases. All operations may be called from
// any thread. The wait pool (wait_pool.h) can watch an Event as well.
#ifndef ZUVO_PLATFORM_EVENT_H_
#define ZUVO_PLATFORM_EVENT_H_

#include <cstddef>
#include <cstdint>

namespace platform {

// A timeout in milliseconds of this value means no limit.
constexpr uint32_t kInfiniteTimeout = 0xFFFFFFFFu;
// The most events one WaitMany may wait on.
constexpr size_t kMaxWaitEvents = 64;
// WaitMany results other than an index.
constexpr int kWaitManyTimedOut = -1;
constexpr int kWaitManyFailed = -2;

namespace internal {
struct EventState;
}

class Event {
 public:
  Event(bool manual_reset, bool initially_signaled);
  // REQUIRES: no thread waits on the event and no wait-pool registration
  // watches it.
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Sets the event and wakes its waiters.
  void Signal();
  // Clears the event.
  void Reset();

  // Waits until the event is signalled or `timeout_ms` have passed
  // (kInfiniteTimeout: no limit; 0: only looks). True when it was signalled;
  // for an auto-reset event this consumes the signal.
  bool Wait(uint32_t timeout_ms);

  // Waits until any of `events[0..count)` is signalled or the timeout passes.
  // Returns the index of a signalled event, the lowest one when several are
  // signalled when looked at; only that event's auto-reset signal is
  // consumed. Returns kWaitManyTimedOut on timeout and kWaitManyFailed when count is
  // 0 or above kMaxWaitEvents or an entry is null. An event may appear more
  // than once.
  static int WaitMany(Event* const* events, size_t count, uint32_t timeout_ms);

  internal::EventState* state() const { return state_; }

 private:
  internal::EventState* state_;
};

}  // namespace platform

#endif  // ZUVO_PLATFORM_EVENT_H_
