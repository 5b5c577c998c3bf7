#include "base/synchronization/lock.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/synchronization/waitable_event.h"
#include "base/threading/platform_thread.h"
#include "support/test_thread.h"

namespace {

using zuvo_test::TestThread;

// These tests take the lock recursively on purpose, which the compiler's lock
// analysis does not model.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

// The lock stays held until the holder has released it as often as it took it.
TEST(LockTest, RecursiveHoldsAreReleasedOneByOne) {
  base::Lock lock;
  base::WaitableEvent acquired(true, false);
  lock.Acquire();
  lock.Acquire();
  { base::AutoLock third(lock); }
  // Blocks in AutoLock while the main thread still has two holds, since the third ended with its
  // scope.
  TestThread other([&] {
    base::AutoLock hold(lock);
    acquired.Signal();
  });
  lock.Release();
  EXPECT_FALSE(acquired.TimedWait(TimeSpan::FromMilliseconds(50)))
      << "another thread got the lock while it was still held once";
  lock.Release();
  EXPECT_TRUE(acquired.TimedWait(TimeSpan::FromMilliseconds(-1)));
}

TEST(LockTest, ExcludesOtherThreads) {
  base::Lock lock;
  int64_t counter = 0;  // guarded by lock
  constexpr int kIterations = 200000;
  auto work = [&] {
    for (int i = 0; i < kIterations; ++i) {
      base::AutoLock hold(lock);
      base::AutoLock again(lock);
      ++counter;
    }
  };
  {
    TestThread a(work);
    TestThread b(work);
    work();
  }
  EXPECT_EQ(3 * kIterations, counter);
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace
