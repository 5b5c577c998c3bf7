// The message loop.
#include "base/message_loop.h"

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "base/logging.h"
#include "base/message_loop_proxy_impl.h"
#include "base/message_pump_default.h"
#include "base/message_pump_io.h"
#include "base/message_pump_ui.h"
#include "base/threading/thread_local.h"

namespace {

// The calling thread's loop.
base::LazyThreadLocalSlot g_current_loop;

// Destruction passes before the loop gives up on tasks that keep posting
// new tasks as they are released.
constexpr int kMaxDestructionPasses = 100;

scoped_refptr<base::MessagePump> CreatePump(MessageLoop::Type type) {
  switch (type) {
    case MessageLoop::UI:
      return new base::MessagePumpForUI();
    case MessageLoop::IO:
      return new base::MessagePumpForIO();
    default:
      return new base::MessagePumpDefault();
  }
}

struct RunsAfterOrder {
  template <class T>
  bool operator()(const T& a, const T& b) const {
    return a.RunsAfter(b);
  }
};

}  // namespace

bool MessageLoop::QueuedTask::RunsAfter(const QueuedTask& other) const {
  if (run_time < other.run_time) return false;
  if (run_time > other.run_time) return true;
  // Equal run times: the one that entered the delayed queue first runs
  // first. The wrapping difference keeps that true across the counter's wrap.
  uint32_t difference = static_cast<uint32_t>(sequence_num) -
                        static_cast<uint32_t>(other.sequence_num);
  return static_cast<int32_t>(difference) > 0;
}

MessageLoop::QueuedTask MessageLoop::TaskQueue::Pop() {
  QueuedTask task = std::move(tasks_[head_]);
  if (++head_ == tasks_.size()) {
    // Drained: keep the storage for the next batch.
    tasks_.clear();
    head_ = 0;
  }
  return task;
}

void MessageLoop::DelayedTaskQueue::Push(QueuedTask&& task) {
  tasks_.push_back(std::move(task));
  std::push_heap(tasks_.begin(), tasks_.end(), RunsAfterOrder());
}

MessageLoop::QueuedTask MessageLoop::DelayedTaskQueue::Pop() {
  std::pop_heap(tasks_.begin(), tasks_.end(), RunsAfterOrder());
  QueuedTask task = std::move(tasks_.back());
  tasks_.pop_back();
  return task;
}

MessageLoop::MessageLoop(Type type)
    : type_(type),
      nestable_tasks_allowed_(true),
      run_state_(nullptr),
      next_sequence_num_(0) {
  Init();
  pump_ = CreatePump(type);
}

MessageLoop::MessageLoop(Type type, scoped_refptr<base::MessagePump> pump)
    : type_(type),
      nestable_tasks_allowed_(true),
      run_state_(nullptr),
      next_sequence_num_(0) {
  Init();
  pump_ = std::move(pump);
}

void MessageLoop::Init() {
  CHECK(current() == nullptr) << "a thread has at most one MessageLoop";
  g_current_loop.Get()->Set(this);
  // The proxy binds itself to the current loop, so this comes second.
  proxy_ = new base::MessageLoopProxyImpl();
}

MessageLoop::~MessageLoop() {
  CHECK(run_state_ == nullptr) << "a MessageLoop is destroyed outside Run";

  // Releasing a task may post new tasks (from destructors of its bound
  // objects); those are released in the next pass.
  for (int pass = 0; pass < kMaxDestructionPasses; ++pass) {
    DeleteQueuedTasks();
    RefillWorkQueue();
    if (!DeleteQueuedTasks()) break;
  }

  destruction_observers_.Notify(
      [](DestructionObserver* observer) { observer->OnLoopDestroying(); });

  proxy_->OnLoopDestroying();
  proxy_ = nullptr;

  g_current_loop.Get()->Set(nullptr);

  // Close the loop to posts before releasing what is left, so that tasks
  // posted by those releases are refused (and released by their posters)
  // instead of landing in queues that are being destroyed.
  TaskQueue leftovers;
  {
    base::AutoLock lock(incoming_lock_);
    closed_ = true;
    incoming_queue_.Swap(&leftovers);
  }
  while (!leftovers.empty()) leftovers.Pop();
  pump_ = nullptr;
}

// static
MessageLoop* MessageLoop::current() {
  return static_cast<MessageLoop*>(g_current_loop.Get()->Get());
}

scoped_refptr<base::MessageLoopProxy> MessageLoop::message_loop_proxy() {
  return proxy_;
}

void MessageLoop::PostTask(const TaskLocation& from_here,
                           const base::Closure& task) {
  PostInternal(from_here, task, 0, true);
}

void MessageLoop::PostDelayedTask(const TaskLocation& from_here,
                                  const base::Closure& task, int64_t delay_ms) {
  PostInternal(from_here, task, delay_ms, true);
}

void MessageLoop::PostDelayedTask(const TaskLocation& from_here,
                                  const base::Closure& task, TimeSpan delay) {
  PostInternal(from_here, task, delay.InMillisecondsRoundedUp(), true);
}

void MessageLoop::PostNonNestableTask(const TaskLocation& from_here,
                                      const base::Closure& task) {
  PostInternal(from_here, task, 0, false);
}

void MessageLoop::PostNonNestableDelayedTask(const TaskLocation& from_here,
                                             const base::Closure& task,
                                             int64_t delay_ms) {
  PostInternal(from_here, task, delay_ms, false);
}

void MessageLoop::PostNonNestableDelayedTask(const TaskLocation& from_here,
                                             const base::Closure& task,
                                             TimeSpan delay) {
  PostInternal(from_here, task, delay.InMillisecondsRoundedUp(), false);
}

// static
base::Closure MessageLoop::MakeDeleteTask(void (*deleter)(const void*),
                                          const void* object) {
  return base::Bind(deleter, object);
}

MessageLoop::PendingWakeUp MessageLoop::QueueTask(const TaskLocation& from_here,
                                                  const base::Closure& task,
                                                  TimeSpan delay, bool nestable) {
  return PendingWakeUp(
      QueueInternal(from_here, task, delay.InMillisecondsRoundedUp(), nestable));
}

void MessageLoop::PostInternal(const TaskLocation& from_here,
                               const base::Closure& task, int64_t delay_ms,
                               bool nestable) {
  scoped_refptr<base::MessagePump> pump =
      QueueInternal(from_here, task, delay_ms, nestable);
  // The loop may be gone by now (a task may have ended it); only the pump
  // reference is touched.
  if (pump) pump->ScheduleWork();
}

scoped_refptr<base::MessagePump> MessageLoop::QueueInternal(
    const TaskLocation& from_here, const base::Closure& task, int64_t delay_ms,
    bool nestable) {
  QueuedTask queued;
  queued.closure = task;
  queued.origin = from_here;
  if (delay_ms > 0)
    queued.run_time =
        MonotonicTime::Now() + TimeSpan::FromMilliseconds(delay_ms);
  queued.nestable = nestable;
  return EnqueueIncoming(std::move(queued));
}

scoped_refptr<base::MessagePump> MessageLoop::EnqueueIncoming(QueuedTask&& task) {
  QueuedTask refused;
  {
    base::AutoLock lock(incoming_lock_);
    if (closed_) {
      // Released below, outside the lock.
      refused = std::move(task);
    } else {
      bool was_empty = incoming_queue_.empty();
      incoming_queue_.Push(std::move(task));
      // A non-empty queue already has a wake-up on its way.
      if (was_empty) return pump_;
    }
  }
  return nullptr;
}

void MessageLoop::RefillWorkQueue() {
  if (!work_queue_.empty()) return;
  base::AutoLock lock(incoming_lock_);
  if (incoming_queue_.empty()) return;
  incoming_queue_.Swap(&work_queue_);
}

void MessageLoop::EnqueueDelayed(QueuedTask&& task) {
  task.sequence_num = next_sequence_num_;
  next_sequence_num_ = static_cast<int32_t>(
      static_cast<uint32_t>(next_sequence_num_) + 1u);
  delayed_queue_.Push(std::move(task));
}

void MessageLoop::Run() {
  RunState state;
  state.depth = run_state_ ? run_state_->depth + 1 : 1;
  state.quit_requested = false;
  state.loop = this;
  state.outer = run_state_;
  run_state_ = &state;
  pump_->Run(this);
  run_state_ = state.outer;
}

void MessageLoop::Quit() {
  if (run_state_) run_state_->quit_requested = true;
}

void MessageLoop::QuitNow() {
  if (run_state_) pump_->Quit();
}

void MessageLoop::SetNestableTasksAllowed(bool allowed) {
  if (nestable_tasks_allowed_ == allowed) return;
  nestable_tasks_allowed_ = allowed;
  // Work may have been left queued while tasks were not allowed.
  if (allowed) pump_->ScheduleWork();
}

bool MessageLoop::NestableTasksAllowed() const {
  return nestable_tasks_allowed_;
}

void MessageLoop::AddDestructionObserver(DestructionObserver* observer) {
  destruction_observers_.AddObserver(observer);
}

void MessageLoop::RemoveDestructionObserver(DestructionObserver* observer) {
  destruction_observers_.RemoveObserver(observer);
}

base::MessagePumpForIO* MessageLoop::io_pump() const {
  CHECK_EQ(static_cast<int>(type_), static_cast<int>(IO));
  return static_cast<base::MessagePumpForIO*>(pump_.get());
}

void MessageLoop::RegisterIOHandler(platform::IoHandle* file,
                                    base::MessagePumpForIO::IOHandler* handler) {
  io_pump()->RegisterIOHandler(file, handler);
}

bool MessageLoop::WaitForIOCompletion(
    uint32_t timeout_ms, base::MessagePumpForIO::IOHandler* filter) {
  return io_pump()->WaitForIOCompletion(timeout_ms, filter);
}

bool MessageLoop::DoWork() {
  if (!nestable_tasks_allowed_) return false;

  for (;;) {
    RefillWorkQueue();
    if (work_queue_.empty()) return false;

    do {
      QueuedTask task = work_queue_.Pop();
      if (!task.run_time.is_null()) {
        int32_t sequence_num = next_sequence_num_;
        MonotonicTime run_time = task.run_time;
        EnqueueDelayed(std::move(task));
        // Only a task that became the next one due moves the wake-up
        // earlier. Identity is the sequence number just given out.
        if (delayed_queue_.top().sequence_num == sequence_num)
          pump_->ScheduleDelayedWork(run_time);
      } else if (DeferOrRunTask(std::move(task))) {
        return true;
      }
    } while (!work_queue_.empty());
  }
}

bool MessageLoop::DoDelayedWork(MonotonicTime* next_delayed_work_time) {
  // A delayed task whose weak target is gone would do nothing: it goes
  // without the loop waking up for it.
  while (!delayed_queue_.empty() && delayed_queue_.top().closure.IsCancelled())
    delayed_queue_.Pop();
  if (!nestable_tasks_allowed_ || delayed_queue_.empty()) {
    recent_time_ = *next_delayed_work_time = MonotonicTime();
    return false;
  }

  // The clock is read only when the cached reading says the top is not due,
  // so a backlog of overdue tasks runs without a reading per task.
  MonotonicTime next_run_time = delayed_queue_.top().run_time;
  if (next_run_time > recent_time_) {
    recent_time_ = MonotonicTime::Now();
    if (next_run_time > recent_time_) {
      *next_delayed_work_time = next_run_time;
      return false;
    }
  }

  QueuedTask task = delayed_queue_.Pop();
  while (!delayed_queue_.empty() && delayed_queue_.top().closure.IsCancelled())
    delayed_queue_.Pop();
  if (!delayed_queue_.empty())
    *next_delayed_work_time = delayed_queue_.top().run_time;
  return DeferOrRunTask(std::move(task));
}

bool MessageLoop::DoIdleWork() {
  if (RunDeferredTask()) return true;
  if (run_state_->quit_requested) pump_->Quit();
  return false;
}

bool MessageLoop::DeferOrRunTask(QueuedTask&& task) {
  if (task.nestable || run_state_->depth == 1) {
    RunTask(task);
    return true;
  }
  // Non-nestable inside a nested Run: wait for the outermost Run.
  deferred_queue_.Push(std::move(task));
  return false;
}

void MessageLoop::RunTask(const QueuedTask& task) {
  nestable_tasks_allowed_ = false;
  task.closure.Run();
  nestable_tasks_allowed_ = true;
}

bool MessageLoop::RunDeferredTask() {
  if (run_state_->depth != 1 || deferred_queue_.empty()) return false;
  QueuedTask task = deferred_queue_.Pop();
  RunTask(task);
  return true;
}

bool MessageLoop::DeleteQueuedTasks() {
  bool did_work = !work_queue_.empty();
  while (!work_queue_.empty()) {
    QueuedTask task = work_queue_.Pop();
    // Delayed tasks are released in the order in which they would have run.
    if (!task.run_time.is_null()) EnqueueDelayed(std::move(task));
  }

  did_work |= !deferred_queue_.empty();
  while (!deferred_queue_.empty()) deferred_queue_.Pop();

  did_work |= !delayed_queue_.empty();
  while (!delayed_queue_.empty()) delayed_queue_.Pop();

  return did_work;
}
