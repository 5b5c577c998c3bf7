// The process's wait pool: one-time asynchronous waits on Events whose
// callbacks run on a pool thread. Windows has it in the kernel's thread pool
// (RegisterWaitForSingleObject, UnregisterWaitEx); Linux has a pool of its
// own. Pool threads are created on demand, sleep without waking while they
// wait, and end after they have been idle for a while. Callbacks of all
// registrations may run on the same pool thread, one after another, so a
// callback must be short (post a task, signal something) and must not wait
// for another registration's callback.
#ifndef ZUVO_PLATFORM_WAIT_POOL_H_
#define ZUVO_PLATFORM_WAIT_POOL_H_

#include "Platform/event.h"

namespace platform {

// Runs on a pool thread. `timed_out` is always false: waits have no limit.
using WaitCallback = void (*)(void* context, bool timed_out);

class WaitRegistration;

// Registers a one-time wait on `event`: once it is signalled (at once when it
// already is) the pool consumes the signal of an auto-reset event and calls
// callback(context, false), exactly once, on a pool thread. Returns the
// registration, which stays valid until UnregisterWait, also after the
// callback has run; null when no pool thread can be started.
// REQUIRES: event and callback non-null; `event` outlives the registration.
WaitRegistration* RegisterWait(Event* event, WaitCallback callback, void* context);

// Cancels the wait if it has not fired and frees the registration. When its
// callback is running on another thread, returns only after it has
// finished; called from inside that very callback it returns at once and the
// registration is freed when the callback returns. After UnregisterWait has
// returned the callback never starts. Always returns true.
// REQUIRES: `registration` came from RegisterWait and is unregistered once.
bool UnregisterWait(WaitRegistration* registration);

}  // namespace platform

#endif  // ZUVO_PLATFORM_WAIT_POOL_H_
