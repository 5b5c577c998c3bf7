/*
 * Turns one bounded wait on a native handle into a yes or no; a timeout and a failed wait both
 * give false.
 */
#include "support/ready_wait.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#endif

namespace zuvo_test {

bool WaitReady(intptr_t handle, int timeout_ms) {
#if defined(_WIN32)
  return WaitForSingleObject(reinterpret_cast<HANDLE>(handle),
                             static_cast<DWORD>(timeout_ms)) == WAIT_OBJECT_0;
#else
  pollfd fd = {static_cast<int>(handle), POLLIN, 0};
  return poll(&fd, 1, timeout_ms) == 1 && (fd.revents & POLLIN) != 0;
#endif
}

}  // namespace zuvo_test
