// base::Thread: start-up, the overridable steps, stopping, restarting.
#include "base/threading/thread.h"

#include <string>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/message_loop.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/platform_thread.h"
#include "runtime_test_support.h"

namespace {

using runtime_test::Counter;
using runtime_test::Tracked;

TaskLocation Here() { return TASK_LOCATION("ThreadTest", __LINE__); }

base::Thread::StartOptions Options(MessageLoop::Type type) {
  base::Thread::StartOptions options;
  options.message_loop_type = type;
  return options;
}

// What a task sees of the thread it runs on.
struct Observed {
  // Manual-reset, so the signal stays set once Look has given it; a second round needs a new
  // Observed.
  base::WaitableEvent done{true, false};
  MessageLoop* loop = nullptr;
  MessageLoop::Type type = MessageLoop::Default;
  std::string loop_thread_name;
  uint32_t thread_id = 0;

  // Runs as a task on the thread under test. Signal comes last because the waiting test reads
  // these plain fields without a lock, and the event is what orders the writes before those reads.
  // The object sits on the test's stack, so the test has to wait on done before leaving the scope.
  static void Look(Observed* o) {
    o->loop = MessageLoop::current();
    o->type = o->loop->type();
    o->loop_thread_name = o->loop->thread_name();
    o->thread_id = base::PlatformThread::CurrentId();
    o->done.Signal();
  }
};

// Records the overridable steps and where they run.
class StepThread : public base::Thread {
 public:
  StepThread() : base::Thread("StepThread") {}
  // Stops here rather than leaving it to the base destructor: the thread calls the overrides below
  // and writes steps_, and both are gone once this destructor has finished.
  ~StepThread() override { Stop(); }

  std::string steps_;
  MessageLoop* loop_in_init_ = nullptr;
  MessageLoop* loop_in_cleanup_ = nullptr;
  uint32_t id_in_init_ = 0;

 protected:
  void Init() override {
    steps_ += "init;";
    loop_in_init_ = MessageLoop::current();
    id_in_init_ = base::PlatformThread::CurrentId();
  }
  // The base Run returns only when the loop has quit, so "ran;" marks the end of the loop and must
  // come before "cleanup;".
  void Run(MessageLoop* loop) override {
    steps_ += "run;";
    base::Thread::Run(loop);
    steps_ += "ran;";
  }
  void CleanUp() override {
    steps_ += "cleanup;";
    loop_in_cleanup_ = MessageLoop::current();
  }
};

TEST(ThreadTest, StartRunsInitBeforeReturningAndStopCleansUp) {
  StepThread thread;
  ASSERT_TRUE(thread.StartWithOptions(Options(MessageLoop::Default)));
  // Init has run, on the new thread with its loop, before the start returned.
  EXPECT_EQ(thread.steps_.substr(0, 5), "init;");
  ASSERT_NE(thread.message_loop(), nullptr);
  EXPECT_EQ(thread.loop_in_init_, thread.message_loop());
  EXPECT_EQ(thread.id_in_init_, thread.thread_id());
  EXPECT_NE(thread.thread_id(), base::PlatformThread::CurrentId());

  // A posted task has to see the same loop, name and id that the Thread object reports to its
  // owner.
  Observed observed;
  thread.message_loop()->PostTask(Here(), base::Bind(&Observed::Look, &observed));
  observed.done.Wait();
  EXPECT_EQ(observed.loop, thread.message_loop());
  EXPECT_EQ(observed.loop_thread_name, "StepThread");
  EXPECT_EQ(observed.thread_id, thread.thread_id());

  // Kept because message_loop() is null after Stop. The saved pointer is only compared, never
  // dereferenced.
  MessageLoop* loop = thread.message_loop();
  thread.Stop();
  EXPECT_EQ(thread.steps_, "init;run;ran;cleanup;");
  // CleanUp still sees the loop, which is gone afterwards.
  EXPECT_EQ(thread.loop_in_cleanup_, loop);
  EXPECT_EQ(thread.message_loop(), nullptr);
  EXPECT_EQ(thread.thread_id(), 0u);
  EXPECT_EQ(thread.thread_name(), "StepThread");
}

// Covers a thread that never started, and one that is told to quit twice and then stopped twice.
// The first Stop still has to finish the shutdown that StopSoon only requested; the second finds
// nothing left to stop.
TEST(ThreadTest, StopWithoutStartAndRepeatedStopsAreHarmless) {
  base::Thread never("never");
  never.Stop();
  never.StopSoon();
  EXPECT_EQ(never.message_loop(), nullptr);

  base::Thread thread("twice");
  ASSERT_TRUE(thread.StartWithOptions(Options(MessageLoop::Default)));
  thread.StopSoon();
  thread.StopSoon();
  thread.Stop();
  thread.Stop();
  EXPECT_EQ(thread.message_loop(), nullptr);
}

// Blocks the thread's loop until released, so that tasks pile up behind it.
struct Gate {
  base::WaitableEvent entered{true, false};
  base::WaitableEvent open{true, false};
  // Signals before blocking, so that the test knows the loop is inside this task and can run
  // nothing else until open is signalled.
  static void Hold(Gate* g) {
    g->entered.Signal();
    g->open.Wait();
  }
};

// Tell, on destruction, that the loop is going away.
class LoopGoneObserver : public MessageLoop::DestructionObserver {
 public:
  void OnLoopDestroying() override { told_.Add(1); }
  // Posted as a task so that current() is the loop of the thread under test, not that of the
  // test's own thread.
  static void Add(LoopGoneObserver* o) {
    MessageLoop::current()->AddDestructionObserver(o);
  }
  int told() const { return told_.value(); }

 private:
  Counter told_;
};

// The counters and the observer are declared outside the inner scope because they are read after
// the thread and its loop have gone.
TEST(ThreadTest, StopRunsRunnableTasksAndDiscardsLaterOnes) {
  Counter ran, live;
  LoopGoneObserver observer;
  {
    base::Thread thread("stopper");
    ASSERT_TRUE(thread.StartWithOptions(Options(MessageLoop::Default)));
    MessageLoop* loop = thread.message_loop();
    loop->PostTask(Here(), base::Bind(&LoopGoneObserver::Add, &observer));
    Gate gate;
    loop->PostTask(Here(), base::Bind(&Gate::Hold, &gate));
    // From here the loop is held, so the five tasks, the delayed one and the quit request are all
    // queued before any of them can run.
    gate.entered.Wait();
    for (int i = 0; i < 5; ++i)
      loop->PostTask(Here(), base::Bind(&runtime_test::TouchTracked, &ran,
                                        Tracked(&live)));
    // Due in 60000 ms, far beyond the length of the test, so it can only be discarded.
    loop->PostDelayedTask(
        Here(), base::Bind(&runtime_test::TouchTracked, &ran, Tracked(&live)),
        static_cast<int64_t>(60000));
    // The quit task queues behind the five; the delayed one is not due.
    thread.StopSoon();
    // Has to precede Stop, which waits for the thread: with the gate shut, the thread would stay
    // in Hold and Stop would not return.
    gate.open.Signal();
    thread.Stop();
  }
  // Five and not six: the delayed task never ran. Its Tracked argument must still be destroyed,
  // which the live count of 0 shows.
  EXPECT_EQ(ran.value(), 5);
  EXPECT_EQ(live.value(), 0) << "the discarded task was not released";
  EXPECT_EQ(observer.told(), 1);
}

// Default stands at both ends of the list, so the last pass also goes back to a type that was used
// before.
TEST(ThreadTest, RestartRunsANewLoopOfTheNewType) {
  const MessageLoop::Type kTypes[] = {MessageLoop::Default, MessageLoop::IO,
                                      MessageLoop::UI, MessageLoop::Default};
  base::Thread thread("restarted");
  for (MessageLoop::Type type : kTypes) {
    SCOPED_TRACE(static_cast<int>(type));
    ASSERT_TRUE(thread.StartWithOptions(Options(type)));
    // New for each pass: a reused event would still be signalled, and Wait would return before the
    // new loop had run the task.
    Observed observed;
    thread.message_loop()->PostTask(Here(), base::Bind(&Observed::Look, &observed));
    observed.done.Wait();
    EXPECT_EQ(observed.type, type);
    EXPECT_EQ(thread.message_loop()->type(), type);
    thread.Stop();
    EXPECT_EQ(thread.message_loop(), nullptr);
  }
}

// Asks for 1 << 20, or 1048576, and checks that the thread starts and runs a task; the size it
// really got is not measured.
TEST(ThreadTest, StackSizeIsAccepted) {
  base::Thread thread("big stack");
  base::Thread::StartOptions options;
  options.stack_size = 1 << 20;
  ASSERT_TRUE(thread.StartWithOptions(options));
  Observed observed;
  thread.message_loop()->PostTask(Here(), base::Bind(&Observed::Look, &observed));
  observed.done.Wait();
  EXPECT_EQ(observed.loop, thread.message_loop());
}

}  // namespace
