// The IPC threads: ids and names, posting by id, post-and-wait, the runner's
// hold counts, and the module start/stop, including a stop asked for on one
// of the IPC threads themselves.
#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

#include "Common/IPC_Module.h"
#include "Common/IPC_Thread.h"
#include "base/bind.h"
#include "base/memory/ref_counted.h"
#include "base/message_loop.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/platform_thread.h"
#include "ipcchan_test_util.h"

namespace {

using ipcchan_test::Counter;
using ipcchan_test::DoNothing;
using ipcchan_test::IpcThreadsTest;
using ipcchan_test::RunFunction;
using ipcchan_test::RunOn;

// Exercises the IPC threads at three levels: posting by thread id, the runner that counts holds
// per thread, and the module-wide start and stop. The threads are shared by the whole process, so
// the plain tests that start or stop them first wait for any pending stop and leave nothing
// running at the end. Tasks report back through locals captured by reference, which is why a test
// waits for its tasks before it reads the results or returns. Whether a thread lives is judged by
// whether it accepts a post.
const IPC_Thread::ID kModuleThreads[] = {IPC_Thread::MAIN, IPC_Thread::EVENT, IPC_Thread::IO};

// Bound into tasks to see whether they ran and when they were released.
class Tracker : public base::RefCountedThreadSafe<Tracker> {
 public:
  // The counters are plain pointers and must outlive every closure that holds this object.
  Tracker(Counter* ran, Counter* destroyed) : ran_(ran), destroyed_(destroyed) {}
  void Run() { ran_->Add(); }

 private:
  friend class base::RefCountedThreadSafe<Tracker>;
  // Private, so the object can be deleted just through its reference count, when the last closure
  // holding it goes.
  ~Tracker() { destroyed_->Add(); }
  Counter* ran_;
  Counter* destroyed_;
};

// The closure owns the one reference to a new Tracker, so `destroyed` rises once the last copy of
// the closure is gone, whether or not it ran. That tells a dropped task from a leaked one.
base::Closure TrackedTask(Counter* ran, Counter* destroyed) {
  return base::Bind(&Tracker::Run, scoped_refptr<Tracker>(new Tracker(ran, destroyed)));
}

// __LINE__ is expanded here, so posts made through this helper all carry this line and not the
// line of their test.
TaskLocation Here() { return TASK_LOCATION("IpcThreadTest", __LINE__); }

// Returns without waiting for the task, so whatever `fn` captures by reference must stay alive
// until the task has finished.
bool PostFn(IPC_Thread::ID id, std::function<void()> fn) {
  return IPC_Thread::PostTask(id, Here(), base::Bind(&RunFunction, fn));
}

// Runs an empty task on each thread in turn, so true means that each has got through its queue as
// far as that task.
bool ModuleThreadsRun() {
  for (IPC_Thread::ID id : kModuleThreads) {
    if (!RunOn(id, [] {})) return false;
  }
  return true;
}

// One accepted post is enough for false, so this asks for more than "not all threads run".
bool NoModuleThreadAcceptsPosts() {
  for (IPC_Thread::ID id : kModuleThreads) {
    if (IPC_Thread::PostTask(id, Here(), base::Bind(&DoNothing))) return false;
  }
  return true;
}

TEST(IpcThreadTest, IdsAndDisplayNames) {
  const struct {
    IPC_Thread::ID id;
    int value;
    const char* name;
  } kCases[] = {
      {IPC_Thread::MAIN, 0, "MainThread"},     {IPC_Thread::UI, 1, "UIThread"},
      {IPC_Thread::IO, 2, "IOThread"},         {IPC_Thread::EVENT, 3, "EventThread"},
      {IPC_Thread::PLUGIN, 4, "PluginThread"}, {IPC_Thread::FILE, 5, "FileThread"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<int>(c.id), c.value);
    EXPECT_STREQ(IPC_Thread::GetName(c.id), c.name);
  }
  // One past the last id, which lets the loops below use it as their bound.
  EXPECT_EQ(static_cast<int>(IPC_Thread::ID_COUNT), 6);
}

TEST(IpcThreadTest, PostsWithoutARunningThreadFailAndDropTheTask) {
  IPC_WaitForPendingStop();
  // Brings the module to a stopped state whatever ran earlier, so that the posts below have no
  // thread to go to.
  ASSERT_TRUE(IPC_StopThreads());
  for (int i = 0; i < IPC_Thread::ID_COUNT; ++i) {
    const IPC_Thread::ID id = static_cast<IPC_Thread::ID>(i);
    SCOPED_TRACE(IPC_Thread::GetName(id));
    Counter ran, destroyed;
    EXPECT_FALSE(IPC_Thread::PostTask(id, Here(), TrackedTask(&ran, &destroyed)));
    EXPECT_FALSE(IPC_Thread::PostDelayedTask(id, Here(), TrackedTask(&ran, &destroyed),
                                             int64_t{5}));
    EXPECT_FALSE(IPC_Thread::PostNonNestableDelayedTask(id, Here(), TrackedTask(&ran, &destroyed),
                                                        TimeSpan::FromMilliseconds(5)));
    EXPECT_FALSE(IPC_Thread::PostTaskAndWait(id, Here(), TrackedTask(&ran, &destroyed), -1));
    EXPECT_FALSE(IPC_Thread::GetTaskRunner(id)->PostTask(Here(), TrackedTask(&ran, &destroyed)));
    EXPECT_EQ(ran.value(), 0);
    // Each of the five posts above had a tracker of its own, so 5 shows that every refused form
    // released its task and kept no copy.
    EXPECT_EQ(destroyed.value(), 5);
    EXPECT_FALSE(IPC_Thread::IsOnThread(id));
  }
  // PLUGIN is a marker: a failed lookup must leave the output as it was.
  IPC_Thread::ID id = IPC_Thread::PLUGIN;
  EXPECT_FALSE(IPC_Thread::FindCurrentId(&id));
  EXPECT_EQ(id, IPC_Thread::PLUGIN);
}

// A start returns 0 when it creates the thread and 1 when it adds a hold. Two starts need two
// stops: the first leaves the thread running, the second ends it, and a third finds nothing and
// returns -1.
TEST(IpcRunnerTest, HoldsCountStartsAndStops) {
  IPC_WaitForPendingStop();
  IPC_RunnerImpl* runner = IPC_RunnerImpl::Get();
  EXPECT_EQ(runner->StartThread(IPC_Thread::MAIN), 0);
  EXPECT_EQ(runner->StartThread(IPC_Thread::MAIN), 1);
  uint32_t first_id = 0, second_id = 0;
  // The system's thread id is compared before and after the stop, as a thread that was stopped and
  // replaced would accept posts just the same.
  ASSERT_TRUE(RunOn(IPC_Thread::MAIN, [&] { first_id = base::PlatformThread::CurrentId(); }));
  EXPECT_EQ(runner->StopThread(IPC_Thread::MAIN), 0);
  ASSERT_TRUE(RunOn(IPC_Thread::MAIN, [&] { second_id = base::PlatformThread::CurrentId(); }));
  EXPECT_EQ(first_id, second_id) << "one stop of two holds must leave the thread running";
  EXPECT_EQ(runner->StopThread(IPC_Thread::MAIN), 0);
  EXPECT_FALSE(IPC_Thread::PostTask(IPC_Thread::MAIN, Here(), base::Bind(&DoNothing)));
  EXPECT_EQ(runner->StopThread(IPC_Thread::MAIN), -1);
}

TEST(IpcRunnerTest, FileCannotStartAndPluginRunsAUiLoop) {
  IPC_WaitForPendingStop();
  IPC_RunnerImpl* runner = IPC_RunnerImpl::Get();
  EXPECT_EQ(runner->StartThread(IPC_Thread::FILE), -1);
  // 6 equals ID_COUNT, the first value that is no thread id.
  EXPECT_EQ(runner->StartThread(static_cast<IPC_Thread::ID>(6)), -1);
  EXPECT_FALSE(IPC_Thread::PostTask(IPC_Thread::FILE, Here(), base::Bind(&DoNothing)));
  EXPECT_EQ(runner->StopThread(IPC_Thread::FILE), -1);

  ASSERT_EQ(runner->StartThread(IPC_Thread::PLUGIN), 0);
  // These start with values that the checks below would reject, so a task that did nothing could
  // not pass.
  MessageLoop::Type type = MessageLoop::Default;
  bool on_plugin = false;
  IPC_Thread::ID found = IPC_Thread::MAIN;
  ASSERT_TRUE(RunOn(IPC_Thread::PLUGIN, [&] {
    // current() belongs to the calling thread, so the loop type has to be read inside the task.
    type = MessageLoop::current()->type();
    on_plugin = IPC_Thread::IsOnThread(IPC_Thread::PLUGIN);
    IPC_Thread::FindCurrentId(&found);
  }));
  EXPECT_EQ(type, MessageLoop::UI);
  EXPECT_TRUE(on_plugin);
  EXPECT_EQ(found, IPC_Thread::PLUGIN);
  EXPECT_EQ(runner->StopThread(IPC_Thread::PLUGIN), 0);
  EXPECT_FALSE(IPC_Thread::PostTask(IPC_Thread::PLUGIN, Here(), base::Bind(&DoNothing)));
}

TEST(IpcRunnerTest, StopAllDestroysThreadsWhateverTheirHoldsAndTheRunnerStaysUsable) {
  IPC_WaitForPendingStop();
  IPC_RunnerImpl* runner = IPC_RunnerImpl::Get();
  // Three holds on MAIN and one on IO, so that StopAll has to end a thread that a single
  // StopThread would leave running.
  ASSERT_EQ(runner->StartThread(IPC_Thread::MAIN), 0);
  ASSERT_EQ(runner->StartThread(IPC_Thread::MAIN), 1);
  ASSERT_EQ(runner->StartThread(IPC_Thread::MAIN), 1);
  ASSERT_EQ(runner->StartThread(IPC_Thread::IO), 0);
  runner->StopAll();
  EXPECT_FALSE(IPC_Thread::PostTask(IPC_Thread::MAIN, Here(), base::Bind(&DoNothing)));
  EXPECT_FALSE(IPC_Thread::PostTask(IPC_Thread::IO, Here(), base::Bind(&DoNothing)));
  // The holds are gone together with the thread; a count left over would let this stop succeed.
  EXPECT_EQ(runner->StopThread(IPC_Thread::MAIN), -1);

  // A thread stopped later is still taken off the table.
  ASSERT_EQ(runner->StartThread(IPC_Thread::MAIN), 0);
  EXPECT_EQ(runner->StopThread(IPC_Thread::MAIN), 0);
  EXPECT_EQ(runner->StopThread(IPC_Thread::MAIN), -1);
  runner->StopAll();  // empty: nothing to do
}

TEST_F(IpcThreadsTest, IsOnThreadAndFindCurrentIdMatchOnlyTheirOwnThread) {
  // The test thread is none of the IPC threads, so the lookup must fail and leave the marker
  // alone.
  IPC_Thread::ID untouched = IPC_Thread::PLUGIN;
  EXPECT_FALSE(IPC_Thread::FindCurrentId(&untouched));
  EXPECT_EQ(untouched, IPC_Thread::PLUGIN);
  for (IPC_Thread::ID id : kModuleThreads) {
    SCOPED_TRACE(IPC_Thread::GetName(id));
    EXPECT_FALSE(IPC_Thread::IsOnThread(id));
    bool on[IPC_Thread::ID_COUNT] = {};
    // FILE is not among the threads looped over, so a value that was never written cannot match
    // `id`.
    IPC_Thread::ID found = IPC_Thread::FILE;
    bool have_id = false;
    ASSERT_TRUE(RunOn(id, [&] {
      for (int i = 0; i < IPC_Thread::ID_COUNT; ++i)
        on[i] = IPC_Thread::IsOnThread(static_cast<IPC_Thread::ID>(i));
      have_id = IPC_Thread::FindCurrentId(&found);
    }));
    // Exactly one entry may be true, the one of the thread that ran the task.
    for (int i = 0; i < IPC_Thread::ID_COUNT; ++i) EXPECT_EQ(on[i], i == id) << i;
    EXPECT_TRUE(have_id);
    EXPECT_EQ(found, id);
  }
}

TEST_F(IpcThreadsTest, EveryThreadPostsToEveryThreadInEveryForm) {
  // From the test thread and from each IPC thread, post each form to each IPC
  // thread; each task checks that it runs on its target.
  Counter ran, wrong_thread;
  base::WaitableEvent all_ran(true, false);
  const int kForms = 5;
  // Four posters, the test thread and the three IPC threads, times three targets times five forms:
  // 60 tasks.
  const int kExpected = 4 * 3 * kForms;
  std::function<void(IPC_Thread::ID)> check = [&](IPC_Thread::ID target) {
    if (!IPC_Thread::IsOnThread(target)) wrong_thread.Add();
    ran.Add();
    // Two tasks may both read the full count; a second signal changes nothing on a manual-reset
    // event.
    if (ran.value() == kExpected) all_ran.Signal();
  };
  std::function<void()> post_all = [&] {
    for (IPC_Thread::ID target : kModuleThreads) {
      // `target` is captured by value because the loop moves on before the task runs; `check` can
      // be a reference, as it lives until the test ends.
      base::Closure task = base::Bind(&RunFunction, std::function<void()>([&check, target] {
                                        check(target);
                                      }));
      EXPECT_TRUE(IPC_Thread::PostTask(target, Here(), task));
      EXPECT_TRUE(IPC_Thread::PostDelayedTask(target, Here(), task, int64_t{1}));
      EXPECT_TRUE(IPC_Thread::PostDelayedTask(target, Here(), task, TimeSpan::FromMicroseconds(1)));
      EXPECT_TRUE(IPC_Thread::PostNonNestableDelayedTask(target, Here(), task, int64_t{0}));
      EXPECT_TRUE(IPC_Thread::GetTaskRunner(target)->PostNonNestableTask(Here(), task));
    }
  };
  post_all();
  // Each thread also posts to itself here, as it is among the targets.
  for (IPC_Thread::ID from : kModuleThreads) ASSERT_TRUE(RunOn(from, post_all));
  ASSERT_TRUE(all_ran.TimedWait(TimeSpan::FromMilliseconds(30000)));
  // The task that counted last may not be the one that returns last: let
  // every thread finish what it runs before the counters go.
  EXPECT_TRUE(ModuleThreadsRun());
  EXPECT_EQ(wrong_thread.value(), 0);
}

TEST_F(IpcThreadsTest, PostTaskAndWaitSurvivesATaskThatOutlivesTheWait) {
  base::WaitableEvent gate(true, false);
  Counter finished;
  // The task is still blocked when the wait gives up...
  EXPECT_FALSE(IPC_Thread::PostTaskAndWait(
      IPC_Thread::MAIN, Here(), base::Bind(&RunFunction, std::function<void()>([&] {
                                             // The task uses locals of this test, so the test must
                                             // not return before it has finished, even though the
                                             // wait for it gives up after 50.
                                             gate.Wait();
                                             finished.Add();
                                           })),
      50));
  EXPECT_EQ(finished.value(), 0);
  // ...and signals the shared event after the waiter has gone.
  gate.Signal();
  // Queued on MAIN behind the blocked task, so its return means that the first task is done and
  // `finished` can be read.
  EXPECT_TRUE(RunOn(IPC_Thread::MAIN, [] {}));
  EXPECT_EQ(finished.value(), 1);

  // Without a limit it waits until the task has run.
  Counter ran;
  EXPECT_TRUE(IPC_Thread::PostTaskAndWait(
      IPC_Thread::EVENT, Here(),
      base::Bind(&RunFunction, std::function<void()>([&] { ran.Add(); })), -1));
  EXPECT_EQ(ran.value(), 1);
}

TEST_F(IpcThreadsTest, TaskRunnerPostsWhileItsThreadRunsAndFailsAfterTheStop) {
  // The reference keeps the proxy alive past the stop further down, where its posts must fail and
  // not reach a thread that is gone.
  scoped_refptr<IPC_ThreadMessageLoopProxy> runner = IPC_Thread::GetTaskRunner(IPC_Thread::IO);
  EXPECT_EQ(runner->id(), IPC_Thread::IO);
  EXPECT_FALSE(runner->IsOnTargetThread());
  base::WaitableEvent ran(true, false);
  bool on_target = false;
  ASSERT_TRUE(runner->PostTask(Here(), base::Bind(&RunFunction, std::function<void()>([&] {
                                                    // Written before the signal, so the test thread
                                                    // reads it safely once the wait below has returned.
                                                    on_target = runner->IsOnTargetThread();
                                                    ran.Signal();
                                                  }))));
  ASSERT_TRUE(ran.TimedWait(TimeSpan::FromMilliseconds(30000)));
  EXPECT_TRUE(on_target);

  ASSERT_TRUE(IPC_StopThreads());
  Counter task_ran, destroyed;
  EXPECT_FALSE(runner->PostTask(Here(), TrackedTask(&task_ran, &destroyed)));
  EXPECT_FALSE(runner->PostDelayedTask(Here(), TrackedTask(&task_ran, &destroyed), int64_t{1}));
  EXPECT_EQ(task_ran.value(), 0);
  // Both refused posts must have released their tasks: two trackers made, two destroyed, none run.
  EXPECT_EQ(destroyed.value(), 2);
}

TEST(IpcModuleTest, StartTwiceStopThriceAndStartAgain) {
  IPC_WaitForPendingStop();
  EXPECT_TRUE(IPC_StopThreads()) << "a stop without a start does nothing";
  EXPECT_TRUE(NoModuleThreadAcceptsPosts());

  ASSERT_TRUE(IPC_StartThreads());
  uint32_t main_before = 0, main_after = 0;
  // Remembers which thread serves MAIN, since a restarted one would answer posts as well.
  ASSERT_TRUE(RunOn(IPC_Thread::MAIN, [&] { main_before = base::PlatformThread::CurrentId(); }));
  ASSERT_TRUE(IPC_StartThreads());
  ASSERT_TRUE(RunOn(IPC_Thread::MAIN, [&] { main_after = base::PlatformThread::CurrentId(); }));
  EXPECT_EQ(main_before, main_after) << "a second start must not start new threads";
  EXPECT_TRUE(ModuleThreadsRun());

  // One stop ends the module although it was started twice: module starts are not counted, unlike
  // the holds of the runner.
  EXPECT_TRUE(IPC_StopThreads());
  EXPECT_TRUE(NoModuleThreadAcceptsPosts());
  // Stops with nothing left to stop still report success.
  EXPECT_TRUE(IPC_StopThreads());
  EXPECT_TRUE(IPC_StopThreads());

  ASSERT_TRUE(IPC_StartThreads());
  EXPECT_TRUE(ModuleThreadsRun());
  EXPECT_TRUE(IPC_StopThreads());
  EXPECT_TRUE(NoModuleThreadAcceptsPosts());
}

TEST(IpcModuleTest, StopAskedForOnAnIpcThreadHappensAfterTheTaskReturns) {
  // Each module thread takes a turn as the caller, as each would otherwise be asked to wait for
  // its own end.
  for (IPC_Thread::ID caller : kModuleThreads) {
    SCOPED_TRACE(IPC_Thread::GetName(caller));
    IPC_WaitForPendingStop();
    ASSERT_TRUE(IPC_StartThreads());
    bool stop_result = false;
    bool still_running = false;
    ASSERT_TRUE(RunOn(caller, [&] {
      // Called on an IPC thread, the stop returns true at once and is carried out later; the posts
      // that follow show that the threads still work meanwhile.
      stop_result = IPC_StopThreads();
      // The caller's own thread and the others keep working until the task
      // has returned.
      still_running = IPC_Thread::IsOnThread(caller) &&
                      IPC_Thread::PostTask(IPC_Thread::MAIN, Here(), base::Bind(&DoNothing)) &&
                      IPC_Thread::PostTask(IPC_Thread::IO, Here(), base::Bind(&DoNothing));
    }));
    EXPECT_TRUE(stop_result);
    EXPECT_TRUE(still_running);
    // The stop is carried out elsewhere after the task returns, so without this wait the check
    // below could come too early.
    IPC_WaitForPendingStop();
    EXPECT_TRUE(NoModuleThreadAcceptsPosts());

    // The module starts again from the host thread.
    ASSERT_TRUE(IPC_StartThreads());
    EXPECT_TRUE(ModuleThreadsRun());
    EXPECT_TRUE(IPC_StopThreads());
    EXPECT_TRUE(NoModuleThreadAcceptsPosts());
  }
}

TEST(IpcModuleTest, StartOnTheSameThreadCancelsAQueuedStop) {
  IPC_WaitForPendingStop();
  ASSERT_TRUE(IPC_StartThreads());
  bool restarted = false;
  ASSERT_TRUE(RunOn(IPC_Thread::EVENT, [&] {
    // Asked for on EVENT, so the stop is queued; the start in the same task must take it back
    // before it begins.
    IPC_StopThreads();
    restarted = IPC_StartThreads();
  }));
  EXPECT_TRUE(restarted);
  // Gives a stop that was not cancelled the time to take effect, so that the next check would
  // notice it.
  IPC_WaitForPendingStop();
  EXPECT_TRUE(ModuleThreadsRun());
  EXPECT_TRUE(IPC_StopThreads());
  EXPECT_TRUE(NoModuleThreadAcceptsPosts());
}

TEST(IpcModuleTest, HostThreadStartAndStopRightAfterAStopQueuedOnEvent) {
  // Whether the helper has begun or not when the host thread calls, the
  // outcome is the host thread's: a start leaves running threads, a stop
  // leaves none, and neither deadlocks.
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    // Even rounds start the module again and odd ones stop it, eight of each; repeating them gives
    // the two threads a chance to meet at different moments.
    const bool then_start = round % 2 == 0;
    IPC_WaitForPendingStop();
    ASSERT_TRUE(IPC_StartThreads());
    base::WaitableEvent stop_asked(true, false);
    // Posted without waiting for its end, so the host thread goes on as soon as the stop has been
    // asked for, perhaps while EVENT is still inside the task.
    ASSERT_TRUE(PostFn(IPC_Thread::EVENT, [&] {
      IPC_StopThreads();
      stop_asked.Signal();
    }));
    ASSERT_TRUE(stop_asked.TimedWait(TimeSpan::FromMilliseconds(30000)));
    if (then_start) {
      ASSERT_TRUE(IPC_StartThreads());
      EXPECT_TRUE(ModuleThreadsRun());
      EXPECT_TRUE(IPC_StopThreads());
    } else {
      EXPECT_TRUE(IPC_StopThreads());
    }
    // Checked with no wait for a pending stop in between: the host thread's own stop must have
    // ended the threads by the time it returns. This also ends the task before the event it
    // signals goes out of scope.
    EXPECT_TRUE(NoModuleThreadAcceptsPosts());
  }
  IPC_WaitForPendingStop();
}

TEST(IpcModuleTest, HostThreadStartWhileTheStopIsStillQueuedKeepsTheThreads) {
  IPC_WaitForPendingStop();
  ASSERT_TRUE(IPC_StartThreads());
  uint32_t main_before = 0, main_after = 0;
  // Taken before the stop is asked for, to tell at the end whether the same thread survived.
  ASSERT_TRUE(RunOn(IPC_Thread::MAIN, [&] { main_before = base::PlatformThread::CurrentId(); }));
  base::WaitableEvent stop_asked(true, false), gate(true, false);
  // EVENT stays inside the task that asked for the stop, so the hand-over to
  // the helper cannot have begun when the host thread starts the module.
  ASSERT_TRUE(PostFn(IPC_Thread::EVENT, [&] {
    IPC_StopThreads();
    stop_asked.Signal();
    gate.Wait();
  }));
  ASSERT_TRUE(stop_asked.TimedWait(TimeSpan::FromMilliseconds(30000)));
  EXPECT_TRUE(IPC_StartThreads());
  // Opened after the start has returned; opened earlier, EVENT could leave its task and the stop
  // could begin first.
  gate.Signal();
  // Lets the cancelled stop run its course before the thread ids are compared, so a late stop
  // would show up as a failed task or a new id.
  IPC_WaitForPendingStop();
  ASSERT_TRUE(RunOn(IPC_Thread::MAIN, [&] { main_after = base::PlatformThread::CurrentId(); }));
  EXPECT_EQ(main_before, main_after);
  EXPECT_TRUE(ModuleThreadsRun());
  EXPECT_TRUE(IPC_StopThreads());
  EXPECT_TRUE(NoModuleThreadAcceptsPosts());
}

}  // namespace
