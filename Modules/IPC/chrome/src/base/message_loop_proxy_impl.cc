// The loop's own task runner.
#include "base/message_loop_proxy_impl.h"

#include "base/message_loop.h"

namespace base {

namespace {

// Task locations carry the posting lines that this system's documented design
// fixes for these posts, not lines of this file; they stay as they are.
constexpr int kOnDestructLine = 75;

}  // namespace

// Takes a plain pointer, not a reference: the loop already holds a reference to its proxy. The
// loop must be current by the time this runs, or the proxy starts detached.
MessageLoopProxyImpl::MessageLoopProxyImpl()
    : target_loop_(MessageLoop::current()) {}

MessageLoopProxyImpl::~MessageLoopProxyImpl() {}

bool MessageLoopProxyImpl::PostDelayedTask(const TaskLocation& from_here,
                                           const Closure& task,
                                           TimeSpan delay) {
  return PostToTarget(from_here, task, delay, true);
}

bool MessageLoopProxyImpl::PostDelayedTask(const TaskLocation& from_here,
                                           const Closure& task,
                                           int64_t delay_ms) {
  return PostDelayedTask(from_here, task, TimeSpan::FromMilliseconds(delay_ms));
}

bool MessageLoopProxyImpl::IsOnTargetThread() {
  AutoLock lock(lock_);
  // Without the null test, a detached proxy would answer true on a thread that has no loop, since
  // current() is null there too.
  return target_loop_ != nullptr && target_loop_ == MessageLoop::current();
}

void MessageLoopProxyImpl::OnDestruct() {
  bool delete_later = false;
  {
    AutoLock lock(lock_);
    if (target_loop_ && target_loop_ != MessageLoop::current()) {
      target_loop_->DeleteSoon(
          TASK_LOCATION("base::MessageLoopProxyImpl::OnDestruct", kOnDestructLine), this);
      delete_later = true;
    }
  }
  if (!delete_later) delete this;
}

bool MessageLoopProxyImpl::PostNonNestableDelayedTask(
    const TaskLocation& from_here, const Closure& task, TimeSpan delay) {
  return PostToTarget(from_here, task, delay, false);
}

bool MessageLoopProxyImpl::PostNonNestableDelayedTask(
    const TaskLocation& from_here, const Closure& task, int64_t delay_ms) {
  return PostNonNestableDelayedTask(from_here, task,
                                    TimeSpan::FromMilliseconds(delay_ms));
}

void MessageLoopProxyImpl::OnLoopDestroying() {
  // Waits for a post in progress, so once this returns no poster is still using the loop through
  // target_loop_.
  AutoLock lock(lock_);
  target_loop_ = nullptr;
}

bool MessageLoopProxyImpl::PostToTarget(const TaskLocation& from_here,
                                        const Closure& task, TimeSpan delay,
                                        bool nestable) {
  // Goes after the lock is released: the woken thread need not wait for it.
  MessageLoop::PendingWakeUp wake_up;
  // Declared after wake_up, so destroyed before it: the reverse order would send the wake-up with
  // lock_ held.
  AutoLock lock(lock_);
  if (!target_loop_) return false;
  // Queueing under the lock keeps the loop from being destroyed meanwhile.
  wake_up = target_loop_->QueueTask(from_here, task, delay, nestable);
  // True means queued, not run: a loop destroyed first releases the task unrun.
  return true;
}

}  // namespace base
