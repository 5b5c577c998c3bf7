// Windows OS threads: ids, stacks, thread-local values, and naming, which
// only speaks to an attached debugger.
#include <gtest/gtest.h>
#include <windows.h>

#include "Platform/event.h"
#include "Platform/thread.h"
#include "Platform/thread_local.h"

namespace {

// Starts threads through the platform layer and lets each record, in a Probe owned by the test,
// what it sees from inside. RecordThread signals done last, so a test may read the fields only
// after joining the thread or waiting on done. Setting name_to_set makes the thread also name
// itself and keep the last error found afterwards. The final test starts no thread and checks a
// thread-local slot.
struct Probe {
  platform::Event done{true, false};
  uint32_t thread_id = 0;
  size_t stack_size = 0;
  const char* name_to_set = nullptr;
  DWORD error_after_naming = 0;
};

void RecordThread(void* raw) {
  Probe* probe = static_cast<Probe*>(raw);
  probe->thread_id = platform::CurrentThreadId();
  // The stack's reservation (GetCurrentThreadStackLimits is newer than the
  // headers' Windows 7 and is looked up).
  using StackLimits = void(WINAPI*)(PULONG_PTR, PULONG_PTR);
  auto limits = reinterpret_cast<StackLimits>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetCurrentThreadStackLimits")));
  ULONG_PTR low = 0, high = 0;
  // If the lookup found no function, both limits stay 0 and so does the recorded size.
  if (limits != nullptr) limits(&low, &high);
  probe->stack_size = high - low;
  if (probe->name_to_set != nullptr) {
    // A marker value: naming that touched the last error would replace it.
    SetLastError(1234);
    platform::SetCurrentThreadName(probe->name_to_set);
    probe->error_after_naming = GetLastError();
  }
  probe->done.Signal();
}

TEST(WinThreadTest, JoinableAndDetachedThreadsRunWithTheirOwnIdAndStack) {
  // A size of 0 asks for the default. A request of 1 byte must still give at least 4096.
  const struct {
    const char* name;
    size_t stack_size;
    size_t at_least;
    bool joinable;
  } kCases[] = {
      {"default stack", 0, 4096, true},
      {"one megabyte", 1 << 20, 1 << 20, true},
      {"tiny stack rounded up", 1, 4096, true},
      {"detached", 0, 4096, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    platform::ThreadHandle handle;
    // A null handle pointer asks for a detached thread, which cannot be joined; that branch waits
    // on done instead.
    ASSERT_TRUE(platform::CreateThread(c.stack_size, &RecordThread, &probe,
                                       c.joinable ? &handle : nullptr));
    if (c.joinable) {
      EXPECT_FALSE(handle.is_null());
      platform::JoinThread(handle);
    } else {
      EXPECT_TRUE(handle.is_null());
      ASSERT_TRUE(probe.done.Wait(platform::kInfiniteTimeout));
    }
    EXPECT_NE(0u, probe.thread_id);
    EXPECT_NE(platform::CurrentThreadId(), probe.thread_id);
    EXPECT_EQ(GetCurrentThreadId(), platform::CurrentThreadId());
    EXPECT_GE(probe.stack_size, c.at_least);
  }
}

// Without a debugger the naming exception is never raised (an unhandled one
// would end the process), and naming changes nothing the thread can see.
TEST(WinThreadTest, NamingWithoutADebuggerDoesNothing) {
  ASSERT_FALSE(IsDebuggerPresent());
  for (const char* name : {"IOThread", "A name longer than fifteen bytes", ""}) {
    SCOPED_TRACE(name);
    Probe probe;
    probe.name_to_set = name;
    platform::ThreadHandle handle;
    ASSERT_TRUE(platform::CreateThread(0, &RecordThread, &probe, &handle));
    platform::JoinThread(handle);
    EXPECT_EQ(1234u, probe.error_after_naming);
  }
}

TEST(WinThreadTest, ReadingAThreadLocalSlotKeepsTheLastError) {
  platform::TlsKey key;
  ASSERT_TRUE(platform::TlsAlloc(&key));
  // TlsGetValue itself sets the last error to 0 on success, so 42 survives only if TlsGet
  // preserves it.
  SetLastError(42);
  EXPECT_EQ(nullptr, platform::TlsGet(key));
  EXPECT_EQ(42u, GetLastError());
  platform::TlsFree(key);
}

}  // namespace
