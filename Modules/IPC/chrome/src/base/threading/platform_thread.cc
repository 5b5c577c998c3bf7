#include "base/threading/platform_thread.h"

#include <new>

namespace base {
namespace {

// Passed to the new thread, which frees it. Whether the thread is joinable
// is the platform layer's business (it detaches when there is no handle).
struct ThreadStartRecord {
  PlatformThread::Delegate* delegate;
};

void ThreadEntry(void* raw) {
  ThreadStartRecord* record = static_cast<ThreadStartRecord*>(raw);
  PlatformThread::Delegate* delegate = record->delegate;
  delete record;
  delegate->ThreadMain();
}

}  // namespace

bool PlatformThread::Create(size_t stack_size, Delegate* delegate,
                            PlatformThreadHandle* thread_handle) {
  ThreadStartRecord* record = new (std::nothrow) ThreadStartRecord{delegate};
  if (record == nullptr) return false;
  if (!platform::CreateThread(stack_size, &ThreadEntry, record, thread_handle)) {
    delete record;
    return false;
  }
  return true;
}

void PlatformThread::Join(PlatformThreadHandle thread_handle) {
  platform::JoinThread(thread_handle);
}

void PlatformThread::Sleep(TimeSpan duration) {
  int64_t ms = duration.InMillisecondsRoundedUp();
  platform::SleepMilliseconds(ms > 0 ? static_cast<uint64_t>(ms) : 0);
}

void PlatformThread::YieldCurrentThread() { platform::YieldThread(); }

uint32_t PlatformThread::CurrentId() { return platform::CurrentThreadId(); }

void PlatformThread::SetName(const char* name) { platform::SetCurrentThreadName(name); }

}  // namespace base
