// Waits on what IPC_GetDispatchHandle gives (a descriptor that polls
// readable on Linux, an event handle on Windows), for tests of dispatching
// services and of the runner behind them.
#ifndef ZUVO_TESTS_SUPPORT_READY_WAIT_H_
#define ZUVO_TESTS_SUPPORT_READY_WAIT_H_

#include <cstdint>

namespace zuvo_test {

// Whether `handle` becomes ready within `timeout_ms` (0: is it now).
bool WaitReady(intptr_t handle, int timeout_ms);

}  // namespace zuvo_test

#endif  // ZUVO_TESTS_SUPPORT_READY_WAIT_H_
