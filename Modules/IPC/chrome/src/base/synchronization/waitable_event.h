// base::WaitableEvent: an event that threads wait on, manual- or auto-reset.
// A manual-reset event stays signalled until Reset; an auto-reset event is
// reset by the wait that it releases. Every operation may be called from
// any thread. The object watcher reaches the underlying platform event
// through platform_event() to watch it asynchronously.
#ifndef BASE_SYNCHRONIZATION_WAITABLE_EVENT_H_
#define BASE_SYNCHRONIZATION_WAITABLE_EVENT_H_

#include <cstddef>
#include <cstdint>

#include "Platform/event.h"
#include "base/time.h"

namespace base {

class WaitableEvent {
 public:
  WaitableEvent(bool manual_reset, bool initially_signaled);
  // REQUIRES: nobody waits on or watches the event.
  ~WaitableEvent();
  WaitableEvent(const WaitableEvent&) = delete;
  WaitableEvent& operator=(const WaitableEvent&) = delete;

  void Signal();
  void Reset();

  // Waits without a time limit.
  void Wait();

  // Waits at most `max_time`. The span becomes a millisecond timeout as
  // ceil(us / 1000.0) taken modulo 2^32, where 0xFFFFFFFF means no limit: so
  // -1 ms waits until signalled and a span in (-1 ms, 0] does not wait.
  // True when signalled (consuming an auto-reset signal).
  bool TimedWait(TimeSpan max_time);

  // TimedWait(0): looks without waiting; consumes an auto-reset signal.
  bool IsSignaled();

  // Waits without a time limit until one of events[0..count) is signalled
  // and returns its index, the lowest when several are; only that event's
  // auto-reset signal is consumed. 0 when the wait fails (count is not 1 to
  // 64, or an entry is null).
  static size_t WaitMany(WaitableEvent** events, size_t count);
  // As WaitMany, for at most `max_time` (the millisecond rule of TimedWait);
  // -1 when the time passed first or the wait fails.
  static int TimedWaitMany(WaitableEvent** events, size_t count, TimeSpan max_time);

  // The millisecond timeout that TimedWait uses for `max_time`.
  static uint32_t TimeoutMilliseconds(TimeSpan max_time);

  platform::Event* platform_event() { return &event_; }

 private:
  platform::Event event_;
};

}  // namespace base

#endif  // BASE_SYNCHRONIZATION_WAITABLE_EVENT_H_
