// Event watches on top of the object watcher.
#include "base/synchronization/waitable_event_watcher.h"

namespace base {

WaitableEventWatcher::WaitableEventWatcher()
    : helper_(this), event_(nullptr), delegate_(nullptr) {}

WaitableEventWatcher::~WaitableEventWatcher() { watcher_.StopWatching(); }

bool WaitableEventWatcher::StartWatching(WaitableEvent* event,
                                         Delegate* delegate) {
  // A refused start leaves the current watch, and its delegate, alone.
  if (watcher_.GetWatchedObject()) return false;
  delegate_ = delegate;
  event_ = event;
  if (watcher_.StartWatching(event->platform_event(), &helper_)) return true;
  delegate_ = nullptr;
  event_ = nullptr;
  return false;
}

void WaitableEventWatcher::StopWatching() {
  delegate_ = nullptr;
  event_ = nullptr;
  watcher_.StopWatching();
}

void WaitableEventWatcher::ObjectWatcherHelper::OnObjectSignaled(
    win::ObjectWatcher::ObjectHandle /*object*/) {
  watcher_->OnObjectSignaled();
}

void WaitableEventWatcher::OnObjectSignaled() {
  // Cleared first, so that the delegate may start a new watch or destroy
  // this watcher from within the call.
  WaitableEvent* event = event_;
  Delegate* delegate = delegate_;
  event_ = nullptr;
  delegate_ = nullptr;
  delegate->OnWaitableEventSignaled(event);
}

}  // namespace base
