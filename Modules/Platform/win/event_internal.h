// An Event of the Windows port is a kernel event object; the wait pool hands
// its handle to RegisterWaitForSingleObject.
#ifndef ZUVO_PLATFORM_WIN_EVENT_INTERNAL_H_
#define ZUVO_PLATFORM_WIN_EVENT_INTERNAL_H_

#include <windows.h>

#include "Platform/event.h"

namespace platform {
namespace internal {

struct EventState {
  HANDLE handle;  // CreateEventW; owned
};

}  // namespace internal
}  // namespace platform

#endif  // ZUVO_PLATFORM_WIN_EVENT_INTERNAL_H_
