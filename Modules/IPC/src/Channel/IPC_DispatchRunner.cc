// Tasks that the application runs on its own thread (see IPC_DispatchRunner.h).
#include "Channel/IPC_DispatchRunner.h"

#include <utility>

#include "base/bind.h"
#include "base/threading/platform_thread.h"

namespace {

void PostWhenDue(scoped_refptr<IPC_DispatchRunner> runner, const TaskLocation& from_here,
                 const base::Closure& task) {
  runner->PostTask(from_here, task);
}

}  // namespace

IPC_DispatchRunner::IPC_DispatchRunner(scoped_refptr<base::SingleThreadTaskRunner> event)
    : event_(std::move(event)) {}

IPC_DispatchRunner::~IPC_DispatchRunner() = default;

bool IPC_DispatchRunner::PostDelayedTask(const TaskLocation& from_here,
                                         const base::Closure& task, TimeSpan delay) {
  if (delay > TimeSpan()) {
    return event_->PostDelayedTask(
        from_here, base::Bind(&PostWhenDue, make_scoped_refptr(this), from_here, task),
        delay);
  }
  return Post(task);
}

bool IPC_DispatchRunner::PostDelayedTask(const TaskLocation& from_here,
                                         const base::Closure& task, int64_t delay_ms) {
  return PostDelayedTask(from_here, task, TimeSpan::FromMilliseconds(delay_ms));
}

// Runs never nest (a run from inside a task runs nothing): every task is
// non-nestable.
bool IPC_DispatchRunner::PostNonNestableDelayedTask(const TaskLocation& from_here,
                                                    const base::Closure& task,
                                                    TimeSpan delay) {
  return PostDelayedTask(from_here, task, delay);
}

bool IPC_DispatchRunner::PostNonNestableDelayedTask(const TaskLocation& from_here,
                                                    const base::Closure& task,
                                                    int64_t delay_ms) {
  return PostDelayedTask(from_here, task, delay_ms);
}

bool IPC_DispatchRunner::IsOnTargetThread() {
  {
    base::AutoLock hold(lock_);
    if (running_ && running_thread_ == base::PlatformThread::CurrentId()) return true;
    if (!handed_over_) return false;
  }
  return event_->IsOnTargetThread();
}

bool IPC_DispatchRunner::RunsHere() {
  base::AutoLock hold(lock_);
  return running_ && running_thread_ == base::PlatformThread::CurrentId();
}

bool IPC_DispatchRunner::Post(const base::Closure& task) {
  {
    base::AutoLock hold(lock_);
    if (handed_over_ && !running_)
      return event_->PostTask(TASK_LOCATION("IPC_DispatchRunner::Post", __LINE__), task);
    tasks_.push_back(task);
    // One system call per idle-to-busy change, not per task.
    if (handed_over_ || std::exchange(ready_set_, true)) return true;
  }
  // Outside the lock, so that the thread it wakes does not find the lock
  // held and sleep once more. Late, it may find the queue run already:
  // Run clears what it leaves set then, at the cost of one empty wake-up.
  ready_.Set();
  return true;
}

void IPC_DispatchRunner::ForwardQueued(std::deque<base::Closure>* refused) {
  while (!tasks_.empty()) {
    if (!event_->PostTask(TASK_LOCATION("IPC_DispatchRunner::ForwardQueued", __LINE__),
                          tasks_.front())) {
      refused->push_back(std::move(tasks_.front()));
    }
    tasks_.pop_front();
  }
}

int IPC_DispatchRunner::Run(unsigned int max) {
  // Asked before the lock: on Linux it is a system call.
  const uint32_t thread = base::PlatformThread::CurrentId();
  size_t due;
  {
    base::AutoLock hold(lock_);
    if (running_) return 0;
    if (handed_over_) {
      // A post's late Set must not leave the handle ready for ever.
      ready_.Clear();
      return 0;
    }
    running_ = true;
    running_thread_ = thread;
    due = tasks_.size();
  }
  budget_ = max == 0 ? kUnlimited : max;
  made_ = 0;
  for (; due > 0 && budget_ > 0; --due) {
    base::Closure task;
    {
      base::AutoLock hold(lock_);
      if (tasks_.empty() || handed_over_) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task.Run();
  }
  const size_t made = made_;
  budget_ = kUnlimited;
  std::deque<base::Closure> refused;
  {
    base::AutoLock hold(lock_);
    running_ = false;
    if (handed_over_) {
      ForwardQueued(&refused);
    } else if (tasks_.empty()) {
      // Also when a post's late Set came after this run took its task.
      ready_set_ = false;
      ready_.Clear();
    }
  }
  return made > 0x7fffffff ? 0x7fffffff : static_cast<int>(made);
}

void IPC_DispatchRunner::HandOver() {
  std::deque<base::Closure> refused;
  base::AutoLock hold(lock_);
  if (handed_over_) return;
  handed_over_ = true;
  if (ready_set_) {
    ready_set_ = false;
    ready_.Clear();
  }
  // A run under way forwards the queue as it ends.
  if (!running_) ForwardQueued(&refused);
}

bool IPC_DispatchRunner::Spend() {
  if (budget_ == 0) return false;
  ++made_;
  if (budget_ != kUnlimited) --budget_;
  return true;
}
