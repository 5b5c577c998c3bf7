/*
 * Runs a delegate on a new thread, first joinable and then detached, and checks that it ran under
 * a thread id of its own; a second test times Sleep. The delegate stores its id before signalling,
 * and the test reads it after a join or a wait.
 */
#include "base/threading/platform_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/synchronization/waitable_event.h"

namespace {

class Recorder : public base::PlatformThread::Delegate {
 public:
  void ThreadMain() override {
    id = base::PlatformThread::CurrentId();
    done.Signal();
  }
  uint32_t id = 0;
  base::WaitableEvent done{true, false};
};

TEST(PlatformThreadTest, JoinableAndDetachedThreadsRunTheDelegate) {
  for (bool joinable : {true, false}) {
    SCOPED_TRACE(joinable ? "joinable" : "detached");
    Recorder recorder;
    base::PlatformThreadHandle handle;
    ASSERT_TRUE(base::PlatformThread::Create(0, &recorder, joinable ? &handle : nullptr));
    if (joinable) {
      base::PlatformThread::Join(handle);
    } else {
      recorder.done.Wait();
    }
    EXPECT_NE(0u, recorder.id);
    EXPECT_NE(base::PlatformThread::CurrentId(), recorder.id);
  }
}

TEST(PlatformThreadTest, SleepRoundsUpToWholeMilliseconds) {
  auto start = std::chrono::steady_clock::now();
  // 1500 microseconds is 1.5 ms, so a sleep truncated to 1 ms could end before the 2 ms bound
  // below.
  base::PlatformThread::Sleep(TimeSpan::FromMicroseconds(1500));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2));
  base::PlatformThread::Sleep(TimeSpan::FromMilliseconds(-5));  // returns at once
  base::PlatformThread::YieldCurrentThread();
}

}  // namespace
