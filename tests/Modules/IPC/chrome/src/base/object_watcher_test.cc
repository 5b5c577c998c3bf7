// Asynchronous waits: base::win::ObjectWatcher and base::WaitableEventWatcher.
#include "base/win/object_watcher.h"

#include <memory>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/message_loop.h"
#include "base/synchronization/waitable_event.h"
#include "base/synchronization/waitable_event_watcher.h"
#include "base/threading/thread.h"
#include "runtime_test_support.h"

namespace {

using base::WaitableEvent;
using base::WaitableEventWatcher;
using base::win::ObjectWatcher;
using runtime_test::RecordingPump;

// __LINE__ expands inside this function, so every task posted with Here() carries this line, not
// the line of its caller.
TaskLocation Here() { return TASK_LOCATION("ObjectWatcherTest", __LINE__); }

// Call it after the block that holds the loop has closed: current() is null only once that loop is
// gone from this thread.
void ExpectCleanShutdown() { EXPECT_EQ(MessageLoop::current(), nullptr); }

// Counts reports and can quit the loop, restart the watch or destroy the
// watcher from inside the report.
class EventDelegate : public WaitableEventWatcher::Delegate {
 public:
  // The restart branch returns before Quit, so the loop keeps running for the next report. With
  // restart_times_ at 2, reports one and two restart the watch and report three falls through to
  // quit.
  void OnWaitableEventSignaled(WaitableEvent* event) override {
    ++reports_;
    last_event_ = event;
    if (restart_times_ > 0) {
      --restart_times_;
      restarted_ok_ = watcher_->StartWatching(event, this);
      return;
    }
    // This deletes the watcher whose report is still on the stack, so the code that made the call
    // must not touch the watcher after the delegate returns.
    if (destroy_watcher_) owned_watcher_.reset();
    if (quit_) MessageLoop::current()->Quit();
  }

  int reports_ = 0;
  WaitableEvent* last_event_ = nullptr;
  bool quit_ = true;
  int restart_times_ = 0;
  bool restarted_ok_ = false;
  // Not owned, and used without a null check, so set it before giving restart_times_ a positive
  // value.
  WaitableEventWatcher* watcher_ = nullptr;
  bool destroy_watcher_ = false;
  // Filled only by the test that sets destroy_watcher_; the other tests keep their watcher on the
  // stack.
  std::unique_ptr<WaitableEventWatcher> owned_watcher_;
};

// Quits the loop on each report, so a Run() that waits on this delegate returns after the first
// one.
class ObjectDelegate : public ObjectWatcher::Delegate {
 public:
  void OnObjectSignaled(ObjectWatcher::ObjectHandle object) override {
    ++reports_;
    last_object_ = object;
    MessageLoop::current()->Quit();
  }
  int reports_ = 0;
  ObjectWatcher::ObjectHandle last_object_ = nullptr;
};

TEST(ObjectWatcherTest, AlreadySignalledEventIsReportedLaterAsATask) {
  const struct {
    const char* name;
    bool manual_reset;
  } kCases[] = {{"auto-reset", false}, {"manual-reset", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      // The order of declaration matters: locals die in reverse, so the watcher goes first, while
      // the delegate, the event and the loop it uses still exist.
      MessageLoop loop;
      WaitableEvent event(c.manual_reset, true);
      EventDelegate delegate;
      WaitableEventWatcher watcher;
      ASSERT_TRUE(watcher.StartWatching(&event, &delegate));
      // Never from inside StartWatching: only as a task on this loop.
      EXPECT_EQ(delegate.reports_, 0);
      EXPECT_EQ(watcher.GetWatchedEvent(), &event);
      // Returns because the delegate's quit_ is true by default; if the report never came, this
      // call would hang rather than fail.
      loop.Run();
      EXPECT_EQ(delegate.reports_, 1);
      EXPECT_EQ(delegate.last_event_, &event);
      EXPECT_EQ(watcher.GetWatchedEvent(), nullptr);
      // The wait consumed an auto-reset signal; a manual one stays set.
      EXPECT_EQ(event.IsSignaled(), c.manual_reset);
    }
    ExpectCleanShutdown();
  }
}

void SignalLater(WaitableEvent* event) { event->Signal(); }

TEST(ObjectWatcherTest, SignalFromAnotherThreadWakesTheLoop) {
  // Loops of different types sleep in different ways, so the wake-up from outside is checked on
  // each of the three.
  const MessageLoop::Type kTypes[] = {MessageLoop::Default, MessageLoop::UI,
                                      MessageLoop::IO};
  for (MessageLoop::Type type : kTypes) {
    SCOPED_TRACE(static_cast<int>(type));
    {
      MessageLoop loop(type);
      // Starts unsignalled, so the only thing that can end the wait is the signaller's task.
      WaitableEvent event(false, false);
      ObjectDelegate delegate;
      ObjectWatcher watcher;
      ASSERT_TRUE(watcher.StartWatching(event.platform_event(), &delegate));
      EXPECT_EQ(watcher.GetWatchedObject(), event.platform_event());

      // Started only after the watch is in place, so the signal arrives for a wait that is already
      // registered.
      base::Thread signaller("signaller");
      ASSERT_TRUE(signaller.StartWithOptions(base::Thread::StartOptions()));
      signaller.message_loop()->PostTask(Here(), base::Bind(&SignalLater, &event));
      loop.Run();
      // Joins the thread before the event leaves scope, since the posted task holds a bare pointer
      // to it.
      signaller.Stop();
      EXPECT_EQ(delegate.reports_, 1);
      EXPECT_EQ(delegate.last_object_, event.platform_event());
      EXPECT_FALSE(watcher.StopWatching());  // The report ended the watch.
    }
    ExpectCleanShutdown();
  }
}

// The pool has fired and posted, but the task has not run yet: stopping now
// makes that task do nothing.
TEST(ObjectWatcherTest, StopAfterThePoolFiredMakesThePostedTaskHarmless) {
  // The test keeps its own reference because it queries the pump directly while the loop is using
  // it.
  scoped_refptr<RecordingPump> pump = new RecordingPump();
  {
    MessageLoop loop(MessageLoop::Default, pump);
    WaitableEvent event(false, true);
    EventDelegate delegate;
    WaitableEventWatcher watcher;
    ASSERT_TRUE(watcher.StartWatching(&event, &delegate));
    // The pool's post is the only one that can wake this loop.
    ASSERT_TRUE(pump->scheduled()->TimedWait(TimeSpan::FromSeconds(30)));
    // The loop has not run since the watch began, so the posted task is still queued here and this
    // call comes between the post and its execution.
    watcher.StopWatching();
    EXPECT_EQ(watcher.GetWatchedEvent(), nullptr);
    // Run() would not return here: the delegate must stay silent, and it is the one that would
    // call Quit.
    runtime_test::RunUntilIdle(&loop);
    EXPECT_EQ(delegate.reports_, 0);
  }
  ExpectCleanShutdown();
}

TEST(ObjectWatcherTest, DestroyingTheLoopEndsTheWatch) {
  // The event, delegate and watcher live outside the loop's block so that they outlast the first
  // loop and can serve the second.
  WaitableEvent event(true, false);
  ObjectDelegate delegate;
  ObjectWatcher watcher;
  {
    MessageLoop loop;
    ASSERT_TRUE(watcher.StartWatching(event.platform_event(), &delegate));
  }
  ExpectCleanShutdown();
  // Idle now: nothing left to cancel, and a signal reaches nobody.
  EXPECT_EQ(watcher.GetWatchedObject(), nullptr);
  EXPECT_FALSE(watcher.StopWatching());
  // The event is manual-reset, so this signal stays set and is what the second watch below
  // reports.
  event.Signal();
  EXPECT_EQ(delegate.reports_, 0);
  // A new loop can watch again with the same watcher.
  {
    MessageLoop loop;
    ASSERT_TRUE(watcher.StartWatching(event.platform_event(), &delegate));
    loop.Run();
    EXPECT_EQ(delegate.reports_, 1);
  }
  ExpectCleanShutdown();
}

TEST(ObjectWatcherTest, StartWhileWatchingIsRefusedAndChangesNothing) {
  {
    MessageLoop loop;
    // The second event is already signalled: had the refused start replaced the watch,
    // second_delegate would soon be reported.
    WaitableEvent first(false, false), second(false, true);
    EventDelegate first_delegate, second_delegate;
    WaitableEventWatcher watcher;
    EXPECT_FALSE(watcher.GetWatchedEvent());
    ASSERT_TRUE(watcher.StartWatching(&first, &first_delegate));
    EXPECT_FALSE(watcher.StartWatching(&second, &second_delegate));
    EXPECT_EQ(watcher.GetWatchedEvent(), &first);

    ObjectDelegate object_delegate;
    ObjectWatcher object_watcher;
    EXPECT_FALSE(object_watcher.StopWatching());  // Idle.
    // A separate watcher may wait on the same event; the refusal concerns one watcher holding two
    // watches.
    ASSERT_TRUE(object_watcher.StartWatching(first.platform_event(), &object_delegate));
    EXPECT_FALSE(object_watcher.StartWatching(second.platform_event(), &object_delegate));
    EXPECT_EQ(object_watcher.GetWatchedObject(), first.platform_event());
    // True because a watch was active. It must end before the signal below: the event is
    // auto-reset, so one signal releases one wait, and this watcher could take it from
    // first_delegate.
    EXPECT_TRUE(object_watcher.StopWatching());

    first.Signal();
    loop.Run();
    EXPECT_EQ(first_delegate.reports_, 1);
    EXPECT_EQ(first_delegate.last_event_, &first);
    EXPECT_EQ(second_delegate.reports_, 0);
    EXPECT_EQ(object_delegate.reports_, 0);
  }
  ExpectCleanShutdown();
}

// Each report starts a fresh watch; the manual-reset event stays signalled,
// so every new watch reports again.
TEST(ObjectWatcherTest, DelegateMayRestartTheWatchFromTheReport) {
  {
    MessageLoop loop;
    WaitableEvent event(true, true);
    EventDelegate delegate;
    WaitableEventWatcher watcher;
    // The delegate needs both fields before the loop runs, as its first report already restarts
    // through watcher_.
    delegate.watcher_ = &watcher;
    delegate.restart_times_ = 2;
    ASSERT_TRUE(watcher.StartWatching(&event, &delegate));
    loop.Run();  // Returns after the third report, which does not restart.
    // One report from the initial watch plus one from each of the two restarts.
    EXPECT_EQ(delegate.reports_, 3);
    EXPECT_TRUE(delegate.restarted_ok_);
    EXPECT_EQ(watcher.GetWatchedEvent(), nullptr);
  }
  ExpectCleanShutdown();
}

TEST(ObjectWatcherTest, DelegateMayDestroyTheWatcher) {
  {
    MessageLoop loop;
    WaitableEvent event(false, true);
    EventDelegate delegate;
    delegate.owned_watcher_.reset(new WaitableEventWatcher());
    // The delegate resets the watcher first and quits afterwards, so Run() returning also shows
    // that control came back intact from the deletion.
    delegate.destroy_watcher_ = true;
    ASSERT_TRUE(delegate.owned_watcher_->StartWatching(&event, &delegate));
    loop.Run();
    EXPECT_EQ(delegate.reports_, 1);
    EXPECT_EQ(delegate.owned_watcher_.get(), nullptr);
  }
  ExpectCleanShutdown();
}

TEST(ObjectWatcherTest, DestroyedWatcherIsNeverReported) {
  {
    MessageLoop loop;
    WaitableEvent event(true, false);
    EventDelegate delegate;
    {
      WaitableEventWatcher watcher;
      // The watch is still active when the block closes, so the destructor has to cancel it.
      ASSERT_TRUE(watcher.StartWatching(&event, &delegate));
    }
    event.Signal();
    // Give the (cancelled) wait every chance to post.
    WaitableEvent other(true, true);
    // A second watch on an event that is already set gives the loop something to report and a
    // reason to quit, since the first delegate must never do so.
    ObjectDelegate other_delegate;
    ObjectWatcher other_watcher;
    ASSERT_TRUE(other_watcher.StartWatching(other.platform_event(), &other_delegate));
    loop.Run();
    EXPECT_EQ(other_delegate.reports_, 1);
    EXPECT_EQ(delegate.reports_, 0);
  }
  ExpectCleanShutdown();
}

}  // namespace
