// IPC_DispatchRunner's readiness while another thread posts: a queued task
// always leaves the handle ready, so that a loop that waits for it never
// misses one, and once nothing is queued a run leaves it clear, also after
// the late signal of a post whose task an earlier run took.
#include "Channel/IPC_DispatchRunner.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/bind.h"
#include "base/message_loop.h"
#include "base/threading/thread.h"
#include "ipc_service_test_util.h"
#include "support/ready_wait.h"
#include "support/test_thread.h"

namespace {

void CountOne(std::atomic<int>* ran) { ran->fetch_add(1, std::memory_order_relaxed); }

TEST(DispatchRunnerTest, AQueuedTaskKeepsTheHandleReadyAndAnEmptyRunClearsIt) {
  base::Thread event("dispatch-runner-event");
  ASSERT_TRUE(event.StartWithOptions(base::Thread::StartOptions()));
  scoped_refptr<IPC_DispatchRunner> runner(
      new IPC_DispatchRunner(event.message_loop()->message_loop_proxy()));
  ASSERT_TRUE(runner->valid());
  const intptr_t handle = runner->handle();
  EXPECT_FALSE(zuvo_test::WaitReady(handle, 0)) << "nothing queued";

  // Bursts of one to three tasks turn the queue busy and idle again many
  // times while the loop below runs, waits and runs once more without
  // waiting (as a loop that also dispatches on other grounds does).
  constexpr int kTasks = 100000;
  std::atomic<int> ran{0};
  {
    zuvo_test::TestThread poster([&] {
      for (int posted = 0; posted < kTasks;) {
        const int burst = 1 + posted % 3;
        for (int i = 0; i < burst && posted < kTasks; ++i, ++posted)
          runner->PostTask(TASK_LOCATION("DispatchRunnerTest", __LINE__),
                           base::Bind(&CountOne, &ran));
      }
    });
    while (ran.load() < kTasks) {
      ASSERT_TRUE(zuvo_test::WaitReady(handle, ipc_service_test::kWaitMs))
          << "a queued task left the handle clear after " << ran.load() << " ran";
      runner->Run(0);
      runner->Run(0);
    }
  }
  EXPECT_EQ(kTasks, ran.load());
  runner->Run(0);
  EXPECT_FALSE(zuvo_test::WaitReady(handle, 0)) << "a run that leaves nothing queued clears it";

  runner->HandOver();
  event.Stop();
}

}  // namespace
