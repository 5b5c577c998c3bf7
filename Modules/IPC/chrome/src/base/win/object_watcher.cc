// Builds on Linux and Windows alike; its place under win/ is fixed by the source layout.
// Asynchronous waits on the wait pool.
#include "base/win/object_watcher.h"

#include "base/bind.h"

namespace base {
namespace win {

namespace {

// Task locations carry the posting lines that this system's documented design
// fixes for these posts, not lines of this file; they stay as they are.
constexpr int kDoneWaitingLine = 91;

}  // namespace

ObjectWatcher::ObjectWatcher()
    : weak_factory_(this),
      object_(nullptr),
      wait_object_(nullptr),
      origin_loop_(nullptr) {}

ObjectWatcher::~ObjectWatcher() { StopWatching(); }

bool ObjectWatcher::StartWatching(ObjectHandle object, Delegate* delegate) {
  if (wait_object_) return false;  // Already watching.

  // All of this is in place before the registration: DoneWaiting may run
  // before RegisterWait returns.
  callback_ = Bind(&ObjectWatcher::Signal, weak_factory_.GetWeakPtr(), delegate);
  object_ = object;
  origin_loop_ = MessageLoop::current();

  wait_object_ = platform::RegisterWait(object, &ObjectWatcher::DoneWaiting, this);
  if (!wait_object_) {
    object_ = nullptr;
    callback_.Reset();
    return false;
  }

  origin_loop_->AddDestructionObserver(this);
  return true;
}

bool ObjectWatcher::StopWatching() {
  if (!wait_object_) return false;

  // Returns only after a DoneWaiting in progress has finished.
  if (!platform::UnregisterWait(wait_object_)) return false;

  // A closure already posted but not yet run does nothing now.
  weak_factory_.InvalidateWeakPtrs();

  object_ = nullptr;
  wait_object_ = nullptr;
  callback_.Reset();

  // The origin loop is the current one: watches are stopped on its thread.
  origin_loop_->RemoveDestructionObserver(this);
  return true;
}

// static
void ObjectWatcher::DoneWaiting(void* param, bool /*timed_out*/) {
  ObjectWatcher* that = static_cast<ObjectWatcher*>(param);
  that->origin_loop_->PostTask(
      TASK_LOCATION("base::win::ObjectWatcher::DoneWaiting", kDoneWaitingLine),
      that->callback_);
  // The loop holds its own copy; the watcher's is no longer needed.
  that->callback_.Reset();
}

void ObjectWatcher::Signal(Delegate* delegate) {
  ObjectHandle object = object_;
  StopWatching();
  // The delegate may destroy this watcher; nothing of it is touched after.
  delegate->OnObjectSignaled(object);
}

void ObjectWatcher::OnLoopDestroying() {
  // The wait pool must never post to a destroyed loop.
  StopWatching();
}

}  // namespace win
}  // namespace base
