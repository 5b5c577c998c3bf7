// base::WaitableEventWatcher: tells a delegate, as a task on the calling
// thread's MessageLoop, that a base::WaitableEvent has been signalled, without
// blocking the loop. A thin adapter over base::win::ObjectWatcher; the same
// rules hold (one report per watch, stopping is final once it returns, the
// watch ends with the loop).
//
// Threads: all on the thread whose loop started the watch.
#ifndef ZUVO_BASE_SYNCHRONIZATION_WAITABLE_EVENT_WATCHER_H_
#define ZUVO_BASE_SYNCHRONIZATION_WAITABLE_EVENT_WATCHER_H_

#include "base/synchronization/waitable_event.h"
#include "base/win/object_watcher.h"

namespace base {

class WaitableEventWatcher {
 public:
  class Delegate {
   public:
    virtual ~Delegate() {}
    // The watch has ended; the delegate may start a new one or destroy the
    // watcher from here. For an auto-reset event the signal was consumed.
    virtual void OnWaitableEventSignaled(WaitableEvent* waitable_event) = 0;
  };

  WaitableEventWatcher();
  virtual ~WaitableEventWatcher();

  WaitableEventWatcher(const WaitableEventWatcher&) = delete;
  WaitableEventWatcher& operator=(const WaitableEventWatcher&) = delete;

  // Watches `event`; false when already watching or the wait cannot be set up.
  // REQUIRES: a current MessageLoop; `event` and `delegate` outlive the watch.
  bool StartWatching(WaitableEvent* event, Delegate* delegate);

  // Cancels the watch; the delegate is not told afterwards.
  void StopWatching();

  // The watched event, or null when idle.
  WaitableEvent* GetWatchedEvent() const { return event_; }

 private:
  // Forwards the object watcher's report to its WaitableEventWatcher.
  class ObjectWatcherHelper : public win::ObjectWatcher::Delegate {
   public:
    explicit ObjectWatcherHelper(WaitableEventWatcher* watcher)
        : watcher_(watcher) {}
    void OnObjectSignaled(win::ObjectWatcher::ObjectHandle object) override;

   private:
    WaitableEventWatcher* watcher_;
  };

  void OnObjectSignaled();

  ObjectWatcherHelper helper_;
  win::ObjectWatcher watcher_;
  WaitableEvent* event_;
  Delegate* delegate_;
};

}  // namespace base

#endif  // ZUVO_BASE_SYNCHRONIZATION_WAITABLE_EVENT_WATCHER_H_
