#include "Platform/thread.h"

#include <windows.h>

#include <atomic>
#include <new>

#include "Platform/module_path.h"
#include "Platform/process_info.h"

namespace platform {
namespace {

struct Start {
  ThreadFunction function;
  void* argument;
  void* module;  // the reference the thread holds; null in a program
};

std::atomic<size_t> g_running_threads{0};

DWORD WINAPI ThreadStart(void* raw) {
  Start start = *static_cast<Start*>(raw);
  delete static_cast<Start*>(raw);
  start.function(start.argument);
  g_running_threads.fetch_sub(1, std::memory_order_acq_rel);
  // Never returns here: the DLL may be unmapped by the time the thread ends.
  if (start.module != nullptr)
    FreeLibraryAndExitThread(static_cast<HMODULE>(start.module), 0);
  return 0;
}

// The record a debugger reads from the naming exception.
constexpr DWORD kSetThreadNameException = 0x406D1388;
struct ThreadNameInfo {
  DWORD type;       // 0x1000
  LPCSTR name;      // the name, in the caller's memory
  DWORD thread_id;  // the thread to name
  DWORD flags;      // 0
};

// An attached debugger sees the exception first and records the name; this
// handler then resumes the thread, so the raise has no other effect. No SEH
// frames with GCC: a vectored handler, installed only around the raise.
LONG CALLBACK ResumeAfterThreadName(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode == kSetThreadNameException)
    return EXCEPTION_CONTINUE_EXECUTION;
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

bool CreateThread(size_t stack_size, ThreadFunction function, void* argument,
                  ThreadHandle* handle) {
  Start* start = new (std::nothrow) Start{function, argument, nullptr};
  if (start == nullptr) return false;
  start->module = AcquireModuleReference(reinterpret_cast<const void*>(&ThreadStart));
  g_running_threads.fetch_add(1, std::memory_order_acq_rel);
  // The size is what the stack may grow to; Windows rounds it up to its
  // allocation granularity.
  HANDLE thread =
      ::CreateThread(nullptr, stack_size, &ThreadStart, start,
                     stack_size != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (thread == nullptr) {
    g_running_threads.fetch_sub(1, std::memory_order_acq_rel);
    // The caller runs in the DLL too, so it holds it meanwhile.
    ReleaseModuleReference(start->module);
    delete start;
    return false;
  }
  if (handle == nullptr) {
    CloseHandle(thread);
  } else {
    handle->value = reinterpret_cast<uintptr_t>(thread);
  }
  return true;
}

size_t RunningThreadCount() { return g_running_threads.load(std::memory_order_acquire); }

void JoinThread(ThreadHandle handle) {
  HANDLE thread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle.value));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

void SleepMilliseconds(uint64_t milliseconds) {
  do {
    const DWORD chunk =
        milliseconds >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(milliseconds);
    Sleep(chunk);
    milliseconds -= chunk;
  } while (milliseconds > 0);
}

void YieldThread() { SwitchToThread(); }

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

void SetCurrentThreadName(const char* name) {
  if (name == nullptr || !IsDebuggerAttached()) return;
  ThreadNameInfo info = {0x1000, name, GetCurrentThreadId(), 0};
  PVOID handler = AddVectoredExceptionHandler(1, &ResumeAfterThreadName);
  if (handler == nullptr) return;
  RaiseException(kSetThreadNameException, 0, sizeof(info) / sizeof(ULONG_PTR),
                 reinterpret_cast<const ULONG_PTR*>(&info));
  RemoveVectoredExceptionHandler(handler);
}

}  // namespace platform
