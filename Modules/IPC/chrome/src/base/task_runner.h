// Task-runner interfaces: what code needs to post closures to a thread without
// holding that thread's MessageLoop. A runner is reference counted and may be
// used from any thread; implementations (the loop's proxy, the IPC module's
// per-thread proxy) say what happens to a post whose target is gone.
//
// The virtual operations are declared in a fixed order that implementations
// keep: PostDelayedTask(TimeSpan), PostDelayedTask(int64 ms), IsOnTargetThread,
// the destructor, OnDestruct, then on sequenced runners
// PostNonNestableDelayedTask(TimeSpan) and PostNonNestableDelayedTask(int64 ms).
//
// Destruction goes through base::TaskRunnerTraits: the release of the last
// reference calls OnDestruct, which an implementation overrides to delete the
// object on its own thread.
#ifndef ZUVO_BASE_TASK_RUNNER_H_
#define ZUVO_BASE_TASK_RUNNER_H_

#include <cstdint>

#include "base/callback.h"
#include "base/location.h"
#include "base/memory/ref_counted.h"
#include "base/time.h"

namespace base {

class TaskRunner;

// Routes the release of the last reference to the runner's OnDestruct.
struct TaskRunnerTraits {
  static void Destruct(const TaskRunner* task_runner);
};

class TaskRunner : public RefCountedThreadSafe<TaskRunner, TaskRunnerTraits> {
 public:
  // Posts `task` to run as soon as possible: PostDelayedTask with 0 ms.
  // Returns whether the task was accepted; a refused task is not run and is
  // released with the caller's copy.
  bool PostTask(const TaskLocation& from_here, const Closure& task);

  // Posts `task` to run no earlier than `delay` from now. Any thread.
  virtual bool PostDelayedTask(const TaskLocation& from_here,
                               const Closure& task, TimeSpan delay) = 0;
  // The same with the delay in milliseconds; 0 or less is an immediate task.
  virtual bool PostDelayedTask(const TaskLocation& from_here,
                               const Closure& task, int64_t delay_ms) = 0;
  // True when the caller runs on the thread that runs this runner's tasks.
  virtual bool IsOnTargetThread() = 0;

 protected:
  friend struct TaskRunnerTraits;

  TaskRunner();
  virtual ~TaskRunner();

  // Called by the thread that released the last reference. The default
  // deletes the object at once, through the virtual destructor.
  virtual void OnDestruct();
};

// A runner whose tasks run one at a time in posting order (delays aside).
class SequencedTaskRunner : public TaskRunner {
 public:
  // PostNonNestableDelayedTask with 0 ms.
  bool PostNonNestableTask(const TaskLocation& from_here, const Closure& task);

  // As PostDelayedTask, but the task never runs inside a nested loop; it
  // waits until the outermost loop is back in control.
  virtual bool PostNonNestableDelayedTask(const TaskLocation& from_here,
                                          const Closure& task,
                                          TimeSpan delay) = 0;
  virtual bool PostNonNestableDelayedTask(const TaskLocation& from_here,
                                          const Closure& task,
                                          int64_t delay_ms) = 0;

 protected:
  ~SequencedTaskRunner() override;
};

// A sequenced runner whose tasks all run on one thread. Adds no operations.
class SingleThreadTaskRunner : public SequencedTaskRunner {
 protected:
  ~SingleThreadTaskRunner() override;
};

}  // namespace base

#endif  // ZUVO_BASE_TASK_RUNNER_H_
