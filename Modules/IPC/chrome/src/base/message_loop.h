// MessageLoop: the task queue of one thread. Any thread may post closures to
// it; the owning thread runs them one at a time, interleaved with the native
// events that the loop's pump waits for (nothing, window messages or I/O
// completions, by type).
//
// Queues: posts land in the incoming queue, the only state other threads
// touch (guarded by incoming_lock_). The owning thread swaps the whole
// incoming queue into its work queue in constant time when the work queue is
// empty, and drains it without a lock. Delayed tasks wait in a heap ordered by
// run time, then by the order in which they entered it. Non-nestable tasks
// that come up inside a nested Run wait in the deferred queue until the
// outermost Run is idle.
//
// Ownership: a loop is constructed, run and destroyed on its owning thread,
// outside Run. It owns its pump and its queued tasks; destroying the loop
// releases the tasks without running them (see ~MessageLoop). The loop holds
// one reference to its proxy (MessageLoopProxyImpl), a task runner that other
// threads may keep: posts through it fail cleanly once the loop is gone.
//
// Threads: the Post* operations and DeleteSoon from any thread (but a loop
// that may be destroyed concurrently must be reached through its proxy);
// everything else on the owning thread only.
#ifndef ZUVO_BASE_MESSAGE_LOOP_H_
#define ZUVO_BASE_MESSAGE_LOOP_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/callback.h"
#include "base/location.h"
#include "base/memory/ref_counted.h"
#include "base/message_loop_proxy_impl.h"
#include "base/message_pump.h"
#include "base/message_pump_io.h"
#include "base/observer_list.h"
#include "base/synchronization/lock.h"
#include "base/time.h"

class MessageLoop;

namespace base {
class MessageLoopProxy;
class MessageLoopProxyImpl;

// Deletes an object handed to MessageLoop::DeleteSoon. A class that keeps its
// destructor private may befriend DeleteHelper<ItsType>.
template <class T>
class DeleteHelper {
 private:
  friend class ::MessageLoop;
  static void DoDelete(const void* object) {
    delete static_cast<const T*>(object);
  }
};

}  // namespace base

class MessageLoop : public base::MessagePump::Delegate {
 public:
  // The kind of pump, and so of native events, that the loop serves.
  enum Type : int {
    Default = 0,  // no native events
    UI = 1,       // the thread's window messages
    IO = 2,       // completions of overlapped I/O on the loop's port
  };

  // Told, on the owning thread, that the loop is being destroyed, after its
  // queued tasks were released.
  class DestructionObserver {
   public:
    virtual void OnLoopDestroying() = 0;

   protected:
    virtual ~DestructionObserver() {}
  };

  // Makes this the calling thread's current loop, with the pump of `type`.
  explicit MessageLoop(Type type = Default);
  // For tests: runs on `pump`, which must be of the kind `type` implies.
  MessageLoop(Type type, scoped_refptr<base::MessagePump> pump);

  // Releases every queued task without running it (also tasks posted by the
  // destructors of released tasks, for up to 100 passes), tells the
  // destruction observers, detaches the proxy and stops being current. What
  // is still queued after the passes is released last; posts made from then
  // on are refused (the task is released by its poster's copy), so that a
  // chain of tasks that keep posting as they are released ends.
  // REQUIRES: called on the owning thread, outside Run.
  ~MessageLoop() override;

  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // The calling thread's loop, or null.
  static MessageLoop* current();

  Type type() const { return type_; }

  // A new reference to the loop's proxy.
  scoped_refptr<base::MessageLoopProxy> message_loop_proxy();

  void set_thread_name(const std::string& name) { thread_name_ = name; }
  const std::string& thread_name() const { return thread_name_; }

  // Posting, from any thread. A delay of 0 or less makes an immediate task.
  // The TimeSpan forms round the delay up to whole milliseconds. The loop
  // keeps its own copy of `task`; the bound objects are released on the
  // loop's thread when the task has run or is discarded (unless the poster
  // still holds a copy).
  void PostTask(const TaskLocation& from_here, const base::Closure& task);
  void PostDelayedTask(const TaskLocation& from_here, const base::Closure& task,
                       int64_t delay_ms);
  void PostDelayedTask(const TaskLocation& from_here, const base::Closure& task,
                       TimeSpan delay);
  // Tasks that never run inside a nested Run: one that comes up there waits
  // until the outermost Run is idle.
  void PostNonNestableTask(const TaskLocation& from_here,
                           const base::Closure& task);
  void PostNonNestableDelayedTask(const TaskLocation& from_here,
                                  const base::Closure& task, int64_t delay_ms);
  void PostNonNestableDelayedTask(const TaskLocation& from_here,
                                  const base::Closure& task, TimeSpan delay);

  // A wake-up call owed to the loop's pump by QueueTask, made when Send is
  // called or the object goes (whichever comes first). It holds the pump,
  // which outlives the loop if need be.
  class PendingWakeUp {
   public:
    PendingWakeUp() = default;
    PendingWakeUp(PendingWakeUp&& other) = default;
    PendingWakeUp& operator=(PendingWakeUp&& other) {
      Send();
      pump_ = std::move(other.pump_);
      return *this;
    }
    ~PendingWakeUp() { Send(); }
    void Send() {
      if (pump_) std::exchange(pump_, nullptr)->ScheduleWork();
    }

   private:
    friend class MessageLoop;
    explicit PendingWakeUp(scoped_refptr<base::MessagePump> pump)
        : pump_(std::move(pump)) {}
    scoped_refptr<base::MessagePump> pump_;
  };

  // Queues as PostDelayedTask or PostNonNestableDelayedTask do, but leaves
  // the wake-up call to the caller: for posters that keep the loop alive
  // under a lock of their own, which they release before the wake-up is
  // sent, so that the woken thread never finds that lock held and other
  // posters do not wait for a system call. Any thread.
  PendingWakeUp QueueTask(const TaskLocation& from_here, const base::Closure& task,
                          TimeSpan delay, bool nestable);

  // Deletes `object` on the loop's thread, in a non-nestable task. If the loop
  // is destroyed before the task runs, the object is left alone.
  template <class T>
  void DeleteSoon(const TaskLocation& from_here, const T* object) {
    PostNonNestableTask(from_here, MakeDeleteTask(&base::DeleteHelper<T>::DoDelete,
                                                  object));
  }

  // Runs tasks until Quit or QuitNow. May be called from inside a task (a
  // nested loop; such a task usually calls SetNestableTasksAllowed(true)
  // first, since tasks do not run nested otherwise).
  void Run();

  // Makes the innermost Run return once the loop is idle: every task that is
  // runnable now runs first. Does nothing when the loop is not running.
  void Quit();

  // Makes the innermost Run return after the current step; queued tasks stay
  // queued. Does nothing when the loop is not running.
  void QuitNow();

  // Whether a nested Run runs tasks. Cleared while a task runs and set again
  // after it; a task that runs a nested loop sets it itself.
  void SetNestableTasksAllowed(bool allowed);
  bool NestableTasksAllowed() const;

  // Owning thread only. Adding an observer that is present does nothing.
  void AddDestructionObserver(DestructionObserver* observer);
  void RemoveDestructionObserver(DestructionObserver* observer);

  // IO loops only (a fatal check otherwise), on the owning thread: see
  // base::MessagePumpForIO.
  void RegisterIOHandler(platform::IoHandle* file,
                         base::MessagePumpForIO::IOHandler* handler);
  bool WaitForIOCompletion(uint32_t timeout_ms,
                           base::MessagePumpForIO::IOHandler* filter);

  // MessagePump::Delegate, called by the pump on the owning thread.
  bool DoWork() override;
  bool DoDelayedWork(MonotonicTime* next_delayed_work_time) override;
  bool DoIdleWork() override;

  // Tests: the number the next task entering the delayed queue gets, so that
  // the counter's wrap can be exercised. Owning thread.
  void SetNextSequenceNumberForTesting(int32_t value) {
    next_sequence_num_ = value;
  }
  // Tests: the pump, for its counters. Owning thread.
  base::MessagePump* pump_for_testing() const { return pump_.get(); }

 private:
  static constexpr size_t kCacheLineSize = 64;

  // One posted task.
  struct QueuedTask {
    base::Closure closure;
    TaskLocation origin;
    MonotonicTime run_time;       // null for an immediate task
    int32_t sequence_num = 0;     // set when it enters the delayed queue
    bool nestable = true;

    // Heap order: true when `this` runs after `other`.
    bool RunsAfter(const QueuedTask& other) const;
  };

  // FIFO that can hand its whole content to another in constant time and
  // keeps its storage across drains.
  class TaskQueue {
   public:
    bool empty() const { return head_ == tasks_.size(); }
    void Push(QueuedTask&& task) { tasks_.push_back(std::move(task)); }
    // REQUIRES: !empty().
    QueuedTask Pop();
    void Swap(TaskQueue* other) {
      tasks_.swap(other->tasks_);
      std::swap(head_, other->head_);
    }

   private:
    std::vector<QueuedTask> tasks_;
    size_t head_ = 0;
  };

  // Max-heap under RunsAfter: the top is the task to run first.
  class DelayedTaskQueue {
   public:
    bool empty() const { return tasks_.empty(); }
    const QueuedTask& top() const { return tasks_.front(); }
    void Push(QueuedTask&& task);
    // REQUIRES: !empty().
    QueuedTask Pop();

   private:
    std::vector<QueuedTask> tasks_;
  };

  // One per active Run, on its stack.
  struct RunState {
    int32_t depth;
    bool quit_requested;
    MessageLoop* loop;
    RunState* outer;
  };

  // Builds the deletion closure out of line, so that this header needs no
  // bind machinery: the pointer is bound as a plain const void*.
  static base::Closure MakeDeleteTask(void (*deleter)(const void*),
                                      const void* object);

  void Init();
  void PostInternal(const TaskLocation& from_here, const base::Closure& task,
                    int64_t delay_ms, bool nestable);
  // Queues; returns the pump when it needs a wake-up call.
  scoped_refptr<base::MessagePump> QueueInternal(const TaskLocation& from_here,
                                                 const base::Closure& task,
                                                 int64_t delay_ms, bool nestable);
  scoped_refptr<base::MessagePump> EnqueueIncoming(QueuedTask&& task);
  void RefillWorkQueue();
  void EnqueueDelayed(QueuedTask&& task);
  bool DeferOrRunTask(QueuedTask&& task);
  void RunTask(const QueuedTask& task);
  bool RunDeferredTask();
  bool DeleteQueuedTasks();
  base::MessagePumpForIO* io_pump() const;

  // Fields below are the owning thread's unless stated.
  const Type type_;
  TaskQueue work_queue_;
  DelayedTaskQueue delayed_queue_;
  // Cached clock reading of DoDelayedWork; null at start.
  MonotonicTime recent_time_;
  TaskQueue deferred_queue_;
  scoped_refptr<base::MessagePump> pump_;
  base::ObserverList<DestructionObserver> destruction_observers_;
  bool nestable_tasks_allowed_;
  std::string thread_name_;
  // Touched by every posting thread. Kept on cache lines of their own, so
  // that posting does not contend with the owning thread's work on the
  // fields around them. A proxy posts holding its own lock.
  alignas(kCacheLineSize) TaskQueue incoming_queue_ GUARDED_BY(incoming_lock_);
  base::Lock incoming_lock_ ACQUIRED_AFTER(base::MessageLoopProxyImpl::lock_);
  // Set once the destructor has released the queued tasks: later posts are
  // refused.
  bool closed_ GUARDED_BY(incoming_lock_) = false;
  // Innermost active Run, null while not running.
  alignas(kCacheLineSize) RunState* run_state_;
  // Post-incremented for each task entering the delayed queue; wraps.
  int32_t next_sequence_num_;
  scoped_refptr<base::MessageLoopProxyImpl> proxy_;
};

#endif  // ZUVO_BASE_MESSAGE_LOOP_H_
