/*
 * Checks that threads started through the platform layer get their own id, a large enough stack
 * and a correctly shortened name. Each test hands RecordThread a Probe from its own stack, which
 * the new thread fills in. The test must join the thread or wait for done before it reads the
 * results or lets the Probe go.
 */
#include "Platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <fstream>
#include <string>

#include "Platform/event.h"

namespace {

struct Probe {
  platform::Event done{true, false};
  uint32_t thread_id = 0;
  size_t stack_size = 0;
  std::string name_to_set;
  std::string name_seen;
};

std::string ReadThreadName(uint32_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

void RecordThread(void* raw) {
  Probe* probe = static_cast<Probe*>(raw);
  probe->thread_id = platform::CurrentThreadId();
  pthread_attr_t attr;
  // If this fails, stack_size stays 0 and the stack size checks fail.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &probe->stack_size);
    pthread_attr_destroy(&attr);
  }
  if (!probe->name_to_set.empty()) {
    platform::SetCurrentThreadName(probe->name_to_set.c_str());
    // Read from inside the thread, because its /proc entry disappears when it ends.
    probe->name_seen = ReadThreadName(probe->thread_id);
  }
  // Must come last: once signalled, the detached test may read the probe and destroy it.
  probe->done.Signal();
}

TEST(OsThreadTest, JoinableThreadRunsWithItsOwnIdAndStack) {
  Probe probe;
  platform::ThreadHandle handle;
  ASSERT_TRUE(platform::CreateThread(1 << 20, &RecordThread, &probe, &handle));
  EXPECT_FALSE(handle.is_null());
  platform::JoinThread(handle);
  EXPECT_NE(0u, probe.thread_id);
  EXPECT_NE(platform::CurrentThreadId(), probe.thread_id);
  // A lower bound only, since the stack may be rounded up from the requested 1 MiB.
  EXPECT_GE(probe.stack_size, size_t{1} << 20);
}

TEST(OsThreadTest, DetachedThreadRuns) {
  Probe probe;
  // A null handle asks for a detached thread, which cannot be joined, so the event is the only
  // sign that it ran.
  ASSERT_TRUE(platform::CreateThread(0, &RecordThread, &probe, nullptr));
  EXPECT_TRUE(probe.done.Wait(platform::kInfiniteTimeout));
  EXPECT_NE(platform::CurrentThreadId(), probe.thread_id);
}

TEST(OsThreadTest, SmallStackIsRoundedUpToAUsableSize) {
  Probe probe;
  platform::ThreadHandle handle;
  ASSERT_TRUE(platform::CreateThread(1, &RecordThread, &probe, &handle));
  platform::JoinThread(handle);
  EXPECT_GE(probe.stack_size, size_t{4096});
}

TEST(OsThreadTest, NamesAreCutTo15BytesOnACharacterBoundary) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"IOThread", "IOThread"},
      {"ExactlyFifteen!", "ExactlyFifteen!"},
      {"SixteenCharsLong", "SixteenCharsLon"},
      // "\xC3\xA9" is one character straddling byte 15: it is dropped whole.
      {"FourteenChars_\xC3\xA9xyz", "FourteenChars_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    probe.name_to_set = c.name;
    platform::ThreadHandle handle;
    ASSERT_TRUE(platform::CreateThread(0, &RecordThread, &probe, &handle));
    platform::JoinThread(handle);
    EXPECT_EQ(c.expected, probe.name_seen);
  }
}

}  // namespace
