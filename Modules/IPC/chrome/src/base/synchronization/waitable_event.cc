/*
 * Implements event waits over platform::Event. Time limits pass through TimeoutMilliseconds, and
 * both many-event waits share WaitManyFor, differing in how they report failure.
 */
#include "base/synchronization/waitable_event.h"

#include <cmath>

namespace base {

WaitableEvent::WaitableEvent(bool manual_reset, bool initially_signaled)
    : event_(manual_reset, initially_signaled) {}

WaitableEvent::~WaitableEvent() = default;

void WaitableEvent::Signal() { event_.Signal(); }

void WaitableEvent::Reset() { event_.Reset(); }

void WaitableEvent::Wait() { event_.Wait(platform::kInfiniteTimeout); }

uint32_t WaitableEvent::TimeoutMilliseconds(TimeSpan max_time) {
  // Rounding up keeps a wait from ending early: 1500 us gives 2 ms. For -500 us the ceiling is
  // zero, so the wait only polls.
  double ms = std::ceil(static_cast<double>(max_time.InMicroseconds()) / 1000.0);
  // Taken modulo 2^32, so -1 ms becomes the unlimited timeout. The double
  // holds every value a TimeSpan can give exactly enough for this.
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(ms)));
}

bool WaitableEvent::TimedWait(TimeSpan max_time) {
  return event_.Wait(TimeoutMilliseconds(max_time));
}

bool WaitableEvent::IsSignaled() { return TimedWait(TimeSpan()); }

namespace {

int WaitManyFor(WaitableEvent** events, size_t count, uint32_t timeout_ms) {
  // The upper bound protects the fixed-size `handles` array filled below.
  if (events == nullptr || count == 0 || count > platform::kMaxWaitEvents) return -1;
  platform::Event* handles[platform::kMaxWaitEvents];
  for (size_t i = 0; i < count; ++i) {
    if (events[i] == nullptr) return -1;
    // Handles keep the order of `events`, so the platform's index is also the caller's.
    handles[i] = events[i]->platform_event();
  }
  const int result = platform::Event::WaitMany(handles, count, timeout_ms);
  // Folds every negative platform result into -1, so callers cannot tell a timeout from a failure.
  return result < 0 ? -1 : result;
}

}  // namespace

size_t WaitableEvent::WaitMany(WaitableEvent** events, size_t count) {
  const int result = WaitManyFor(events, count, platform::kInfiniteTimeout);
  // A failure also gives 0, which looks the same as events[0] being signalled.
  return result < 0 ? 0 : static_cast<size_t>(result);
}

int WaitableEvent::TimedWaitMany(WaitableEvent** events, size_t count, TimeSpan max_time) {
  return WaitManyFor(events, count, TimeoutMilliseconds(max_time));
}

}  // namespace base
