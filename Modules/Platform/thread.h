// OS threads: creation (joinable or detached), join, sleep, yield, the
// kernel's id of the calling thread and its name. Stateless; any thread.
#ifndef ZUVO_PLATFORM_THREAD_H_
#define ZUVO_PLATFORM_THREAD_H_

#include <cstddef>
#include <cstdint>

namespace platform {

// Identifies a joinable thread between CreateThread and JoinThread. A null
// handle (value 0) names no thread.
struct ThreadHandle {
  uint64_t value = 0;
  bool is_null() const { return value == 0; }
};

using ThreadFunction = void (*)(void* argument);

// Starts an OS thread that runs function(argument) and then ends.
// stack_size 0 gives the platform's default stack; a larger value gives at
// least that many bytes (rounded up to the platform's minimum and page size).
// With a non-null `handle` the thread is joinable, its handle is stored in
// *handle and it must be joined exactly once with JoinThread; with a null
// `handle` the thread is detached and releases itself when it ends.
// Returns false when the OS refuses to create the thread: `function` then
// never runs and *handle is left untouched.
// A thread made by a copy of this layer inside a shared library holds a
// counted reference to that library (module_path.h) from CreateThread until
// `function` has returned, so the library stays loaded while the thread may
// run its code, also when the host unloads it meanwhile. The thread drops the
// reference without running the library's code again: on Linux the C library
// itself calls dlclose, as the thread's thread-specific-data destructor, once
// the thread has returned out of the library; on Windows the thread ends in
// FreeLibraryAndExitThread. A joined thread has dropped it when JoinThread
// returns. (docs/platform.md, "Unloading".)
// REQUIRES: function != nullptr.
bool CreateThread(size_t stack_size, ThreadFunction function, void* argument,
                  ThreadHandle* handle);

// How many threads of this copy of the layer have been created and not yet
// returned from their function. Zero when a library that holds the layer is
// unloaded for real (each thread holds it, see CreateThread), so its static
// destructors may free what threads would use; at process exit threads may
// still be running, and then they must not.
size_t RunningThreadCount();

// Waits without limit for the thread to end and releases its handle.
// REQUIRES: `handle` came from CreateThread, has not been joined yet, and is
// not the calling thread.
void JoinThread(ThreadHandle handle);

// Suspends the calling thread for at least `milliseconds` (0: yields).
void SleepMilliseconds(uint64_t milliseconds);

// Gives up the rest of the calling thread's time slice.
void YieldThread();

// The kernel's id of the calling thread (gettid on Linux, GetCurrentThreadId
// on Windows); unique among the live threads of the system.
uint32_t CurrentThreadId();

// Names the calling thread for debuggers and process listings. Linux keeps
// at most 15 bytes: longer names are cut there (never inside a UTF-8
// sequence). Windows names a thread only for an attached debugger (the
// debugger's naming exception, raised only while IsDebuggerAttached()), so
// without one the call does nothing. Failures are ignored.
void SetCurrentThreadName(const char* name);

}  // namespace platform

#endif  // ZUVO_PLATFORM_THREAD_H_
