// Thin OS-thread functions of the task runtime; base::Thread builds its
// loop threads on them. All static; any thread unless stated.
#ifndef BASE_THREADING_PLATFORM_THREAD_H_
#define BASE_THREADING_PLATFORM_THREAD_H_

#include <cstddef>
#include <cstdint>

#include "Platform/thread.h"
#include "base/time.h"

namespace base {

// Handle of a joinable thread; null when no thread.
using PlatformThreadHandle = platform::ThreadHandle;

class PlatformThread {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Runs on the new thread; the thread ends when it returns.
    virtual void ThreadMain() = 0;
  };

  // Starts an OS thread that runs delegate->ThreadMain(). stack_size 0 uses
  // the default stack. With a non-null `thread_handle` the thread is
  // joinable and its handle is stored there (join it exactly once); with
  // null it is detached. False when the OS refuses to create the thread.
  // REQUIRES: delegate outlives ThreadMain.
  static bool Create(size_t stack_size, Delegate* delegate,
                     PlatformThreadHandle* thread_handle);

  // Waits without limit for the thread to end, then releases the handle.
  static void Join(PlatformThreadHandle thread_handle);

  // Sleeps for `duration` rounded up to whole milliseconds.
  static void Sleep(TimeSpan duration);

  // Gives up the rest of the time slice.
  static void YieldCurrentThread();

  // The OS id of the calling thread.
  static uint32_t CurrentId();

  // Names the calling thread (for debuggers and process listings).
  static void SetName(const char* name);
};

}  // namespace base

#endif  // BASE_THREADING_PLATFORM_THREAD_H_
