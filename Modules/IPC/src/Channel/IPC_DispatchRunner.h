// The EVENT work of a service whose callbacks the application runs itself
// (IPC_SERVICE_DISPATCH): a task runner whose tasks wait in a queue until
// the application calls Run on a thread of its own, with a readiness object
// (platform::ReadySignal) that its event loop waits on. The host and the
// service post here what they would post to EVENT (deliveries, delegate
// changes, callback registrations), so that the service's callbacks run one
// at a time and in order, and never on EVENT.
//
// A run is bounded: it takes only the tasks queued when it started, and a
// task that delivers asks Spend before each delivery, so that Run's `max`
// holds; a task that was stopped posts itself again for the rest.
//
// When the service goes, HandOver sends everything queued, and whatever is
// posted later, to EVENT: the service is closed by then, so those tasks only
// release what they hold. A run under way when that happens hands its queue
// over as it ends.
//
// Threads: posts from any thread; Run from any thread, one at a time (a run
// that finds another under way, or one started from inside a task, runs
// nothing). Lock order: lock_, then EVENT's task runner.
#ifndef ZUVO_IPC_CHANNEL_IPC_DISPATCHRUNNER_H_
#define ZUVO_IPC_CHANNEL_IPC_DISPATCHRUNNER_H_

#include <cstddef>
#include <cstdint>
#include <deque>

#include "Platform/ready_signal.h"
#include "base/callback.h"
#include "base/memory/ref_counted.h"
#include "base/synchronization/lock.h"
#include "base/task_runner.h"
#include "base/thread_annotations.h"

class IPC_DispatchRunner : public base::SingleThreadTaskRunner {
 public:
  // `event`: where the tasks go after HandOver.
  explicit IPC_DispatchRunner(scoped_refptr<base::SingleThreadTaskRunner> event);
  IPC_DispatchRunner(const IPC_DispatchRunner&) = delete;
  IPC_DispatchRunner& operator=(const IPC_DispatchRunner&) = delete;

  // False when the system had no readiness object to give.
  bool valid() const { return ready_.valid(); }
  // What the application waits on: ready while a task is queued.
  intptr_t handle() const { return ready_.native(); }

  // base::SingleThreadTaskRunner. A delayed task waits on EVENT and is
  // queued here when due.
  bool PostDelayedTask(const TaskLocation& from_here, const base::Closure& task,
                       TimeSpan delay) override;
  bool PostDelayedTask(const TaskLocation& from_here, const base::Closure& task,
                       int64_t delay_ms) override;
  // True in a task run here, and on EVENT after HandOver.
  bool IsOnTargetThread() override EXCLUDES(lock_);
  // True in a task that Run runs on the calling thread.
  bool RunsHere() EXCLUDES(lock_);
  bool PostNonNestableDelayedTask(const TaskLocation& from_here,
                                  const base::Closure& task, TimeSpan delay) override;
  bool PostNonNestableDelayedTask(const TaskLocation& from_here,
                                  const base::Closure& task, int64_t delay_ms) override;

  // The application's thread: runs the tasks queued at the call, until
  // `max` deliveries were made (0: no limit); returns how many were. 0 at
  // once while another run is under way (here or on another thread) and
  // after HandOver.
  int Run(unsigned int max) EXCLUDES(lock_);
  // The service is going: EVENT runs every task from now on. Any thread.
  void HandOver() EXCLUDES(lock_);

  // In a task: asks for one more delivery and counts it. False when the
  // run's budget is spent: deliver nothing more, post again for the rest.
  bool Spend();

 private:
  ~IPC_DispatchRunner() override;

  bool Post(const base::Closure& task) EXCLUDES(lock_);
  // Hands the queue to EVENT; what EVENT refuses (it stopped) goes to
  // `refused`, to be released once the lock is.
  void ForwardQueued(std::deque<base::Closure>* refused) REQUIRES(lock_);

  static constexpr size_t kUnlimited = SIZE_MAX;

  const scoped_refptr<base::SingleThreadTaskRunner> event_;
  platform::ReadySignal ready_;

  base::Lock lock_;
  std::deque<base::Closure> tasks_ GUARDED_BY(lock_);
  bool ready_set_ GUARDED_BY(lock_) = false;
  bool running_ GUARDED_BY(lock_) = false;
  uint32_t running_thread_ GUARDED_BY(lock_) = 0;
  bool handed_over_ GUARDED_BY(lock_) = false;

  // The run's budget and count: only the thread that runs tasks (here, or
  // EVENT after the hand-over) touches them, and the role passes under lock_.
  size_t budget_ = kUnlimited;
  size_t made_ = 0;
};

#endif  // ZUVO_IPC_CHANNEL_IPC_DISPATCHRUNNER_H_
