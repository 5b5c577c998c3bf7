#include "Platform/event.h"

#include <cstdlib>

#include "Platform/win/event_internal.h"

namespace platform {

Event::Event(bool manual_reset, bool initially_signaled)
    : state_(new internal::EventState{
          CreateEventW(nullptr, manual_reset, initially_signaled, nullptr)}) {
  // An event that cannot be made would fail every wait silently: no event
  // means no synchronisation, so the process ends at once instead.
  if (state_->handle == nullptr) std::abort();
}

Event::~Event() {
  CloseHandle(state_->handle);
  delete state_;
}

void Event::Signal() { SetEvent(state_->handle); }

void Event::Reset() { ResetEvent(state_->handle); }

bool Event::Wait(uint32_t timeout_ms) {
  return WaitForSingleObject(state_->handle, timeout_ms) == WAIT_OBJECT_0;
}

int Event::WaitMany(Event* const* events, size_t count, uint32_t timeout_ms) {
  if (count == 0 || count > kMaxWaitEvents) return kWaitManyFailed;
  // WaitForMultipleObjects refuses a handle given twice. Each event is
  // passed once, at its first position: the lowest signalled index wins
  // there as in the caller's array.
  HANDLE handles[kMaxWaitEvents];
  size_t first_index[kMaxWaitEvents];
  DWORD unique = 0;
  for (size_t i = 0; i < count; ++i) {
    if (events[i] == nullptr) return kWaitManyFailed;
    HANDLE handle = events[i]->state_->handle;
    bool seen = false;
    for (DWORD j = 0; j < unique && !seen; ++j) seen = handles[j] == handle;
    if (seen) continue;
    handles[unique] = handle;
    first_index[unique] = i;
    ++unique;
  }
  const DWORD result = WaitForMultipleObjects(unique, handles, FALSE, timeout_ms);
  if (result < WAIT_OBJECT_0 + unique)
    return static_cast<int>(first_index[result - WAIT_OBJECT_0]);
  if (result == WAIT_TIMEOUT) return kWaitManyTimedOut;
  return kWaitManyFailed;
}

}  // namespace platform
