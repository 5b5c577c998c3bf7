// IPC threads: the thread table, posting by id, the thread objects, the
// loop proxy and the runner. The module's start and stop, which drive the
// runner, are in IPC_Module.cc.
//
// Locks, in the order they may nest: the module lock (IPC_Module.cc; never
// held while a thread is joined), the runner lock, the thread-table lock,
// then a loop's incoming lock; the table lock is also taken before the
// runner lock, by the thread-destroyed hook. No runner lock is held while a
// thread is created, started or destroyed, StopAll included, so that the two
// are always taken in that one order.
#include "Common/IPC_Thread.h"

#include <atomic>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/lazy_singleton.h"
#include "base/logging.h"
#include "base/message_loop.h"
#include "base/synchronization/waitable_event.h"
#include "base/thread_annotations.h"

namespace {

const char* const kThreadNames[IPC_Thread::ID_COUNT] = {
    "MainThread", "UIThread", "IOThread", "EventThread", "PluginThread", "FileThread",
};

// Loop type of each id that can be started (FILE cannot).
const MessageLoop::Type kLoopTypes[IPC_Thread::FILE] = {
    MessageLoop::Default, MessageLoop::UI, MessageLoop::IO, MessageLoop::Default,
    MessageLoop::UI,
};

bool IsValidId(IPC_Thread::ID id) { return id >= 0 && id < IPC_Thread::ID_COUNT; }

// The process-wide table from id to registered thread; never destroyed.
struct ThreadTable {
  ThreadTable() {
    for (int i = 0; i < IPC_Thread::ID_COUNT; ++i) {
      threads[i] = nullptr;
      loops[i] = nullptr;
    }
  }

  base::Lock lock;
  IPC_ThreadImpl* threads[IPC_Thread::ID_COUNT] GUARDED_BY(lock);
  // The running loop of each registered thread, set by the thread itself
  // once its loop exists and cleared before that loop is destroyed. Written
  // under lock (atomic, since FindCurrentId only compares it without the
  // lock); a post reads it under lock, so a loop seen here is alive.
  std::atomic<MessageLoop*> loops[IPC_Thread::ID_COUNT];
  // The thread-destroyed hook, run with lock held.
  base::Callback<void(IPC_Thread::ID)> destroyed_hook GUARDED_BY(lock);
};

base::LazySingleton<ThreadTable> g_thread_table;

MessageLoop* LoadLoop(ThreadTable* table, int id) {
  return table->loops[id].load(std::memory_order_acquire);
}

void StoreLoop(ThreadTable* table, int id, MessageLoop* loop) {
  table->loops[id].store(loop, std::memory_order_release);
}

void SetThreadDestroyedHook(const base::Callback<void(IPC_Thread::ID)>& hook) {
  base::Callback<void(IPC_Thread::ID)> previous;
  ThreadTable* table = g_thread_table.Get();
  base::AutoLock hold(table->lock);
  previous = table->destroyed_hook;
  table->destroyed_hook = hook;
}

void IgnoreThreadDestroyed(IPC_Thread::ID) {}

bool PostInternal(IPC_Thread::ID id, const TaskLocation& from_here, const base::Closure& task,
                  TimeSpan delay, bool nestable) {
  if (!IsValidId(id)) return false;
  IPC_Thread::ID current;
  if (IPC_Thread::FindCurrentId(&current) && current == id) {
    // The caller runs a task of the target's own loop, which therefore
    // outlives this post: no lock needed. Posts to other threads take the
    // table lock, because the stop order (EVENT, MAIN, IO) lets a lower id
    // outlive a higher one, and an unlocked read could reach a dying loop.
    MessageLoop::current()->QueueTask(from_here, task, delay, nestable);
    return true;
  }
  // Sent once the table lock is released, so that no other post waits for
  // the wake-up's system call.
  MessageLoop::PendingWakeUp wake_up;
  ThreadTable* table = g_thread_table.Get();
  base::AutoLock hold(table->lock);
  MessageLoop* loop = LoadLoop(table, id);
  if (!loop) return false;
  wake_up = loop->QueueTask(from_here, task, delay, nestable);
  return true;
}

TimeSpan MillisecondsToSpan(int64_t delay_ms) { return TimeSpan::FromMicroseconds(delay_ms * 1000); }

// Shared by PostTaskAndWait and its task. The task holds the only references
// to the token; whichever way the task ends (run, or destroyed unrun with
// its loop), the token's release signals the event, which the state keeps
// alive for as long as either side still holds it.
struct WaitState : public base::RefCountedThreadSafe<WaitState> {
  WaitState() : event(true, false), ran(false) {}

  base::WaitableEvent event;
  bool ran;  // written before event is signalled, read after the wait

 private:
  friend class base::RefCountedThreadSafe<WaitState>;
  ~WaitState() = default;
};

struct WaitToken : public base::RefCountedThreadSafe<WaitToken> {
  explicit WaitToken(WaitState* s) : state(s) {}

  scoped_refptr<WaitState> state;

 private:
  friend class base::RefCountedThreadSafe<WaitToken>;
  ~WaitToken() { state->event.Signal(); }
};

void RunAndSignal(const base::Closure& task, WaitToken* token) {
  task.Run();
  token->state->ran = true;
  token->state->event.Signal();
}

}  // namespace

// ---------------------------------------------------------------------------
// IPC_Thread

const char* IPC_Thread::GetName(ID id) { return IsValidId(id) ? kThreadNames[id] : ""; }

bool IPC_Thread::PostTask(ID id, const TaskLocation& from_here, const base::Closure& task) {
  return PostInternal(id, from_here, task, TimeSpan(), true);
}

bool IPC_Thread::PostDelayedTask(ID id, const TaskLocation& from_here,
                                 const base::Closure& task, int64_t delay_ms) {
  return PostInternal(id, from_here, task, MillisecondsToSpan(delay_ms), true);
}

bool IPC_Thread::PostDelayedTask(ID id, const TaskLocation& from_here,
                                 const base::Closure& task, TimeSpan delay) {
  return PostInternal(id, from_here, task, delay, true);
}

bool IPC_Thread::PostNonNestableDelayedTask(ID id, const TaskLocation& from_here,
                                            const base::Closure& task, int64_t delay_ms) {
  return PostInternal(id, from_here, task, MillisecondsToSpan(delay_ms), false);
}

bool IPC_Thread::PostNonNestableDelayedTask(ID id, const TaskLocation& from_here,
                                            const base::Closure& task, TimeSpan delay) {
  return PostInternal(id, from_here, task, delay, false);
}

namespace {

// Posts the task with `post` and waits as PostTaskAndWait says.
template <typename Post>
bool PostAndWait(const Post& post, const base::Closure& task, int64_t timeout_ms) {
  scoped_refptr<WaitState> state(new WaitState);
  if (!post(base::Bind(&RunAndSignal, task,
                       scoped_refptr<WaitToken>(new WaitToken(state.get())))))
    return false;
  if (timeout_ms < 0) {
    state->event.Wait();
  } else if (!state->event.TimedWait(MillisecondsToSpan(timeout_ms))) {
    return false;
  }
  return state->ran;
}

}  // namespace

bool IPC_Thread::PostTaskAndWait(ID id, const TaskLocation& from_here,
                                 const base::Closure& task, int64_t timeout_ms) {
  return PostAndWait(
      [&](const base::Closure& run) { return PostTask(id, from_here, run); }, task,
      timeout_ms);
}

bool IPC_Thread::PostTaskAndWait(base::TaskRunner* runner, const TaskLocation& from_here,
                                 const base::Closure& task, int64_t timeout_ms) {
  if (!runner) return false;
  return PostAndWait(
      [&](const base::Closure& run) { return runner->PostTask(from_here, run); }, task,
      timeout_ms);
}

bool IPC_Thread::IsOnThread(ID id) {
  if (!IsValidId(id)) return false;
  MessageLoop* current = MessageLoop::current();
  if (!current) return false;
  ThreadTable* table = g_thread_table.Get();
  base::AutoLock hold(table->lock);
  return table->threads[id] != nullptr && LoadLoop(table, id) == current;
}

bool IPC_Thread::FindCurrentId(ID* id) {
  if (!g_thread_table.IsCreated()) return false;
  MessageLoop* current = MessageLoop::current();
  if (!current) return false;
  ThreadTable* table = g_thread_table.Get();
  // Only compares: a slot that holds the caller's own loop cannot change
  // while the caller runs on it.
  for (int i = 0; i < ID_COUNT; ++i) {
    if (LoadLoop(table, i) == current) {
      *id = static_cast<ID>(i);
      return true;
    }
  }
  return false;
}

scoped_refptr<IPC_ThreadMessageLoopProxy> IPC_Thread::GetTaskRunner(ID id) {
  return scoped_refptr<IPC_ThreadMessageLoopProxy>(new IPC_ThreadMessageLoopProxy(id));
}

scoped_refptr<base::MessageLoopProxy> IPC_Thread::GetMessageLoopProxyForThread(ID id) {
  return scoped_refptr<base::MessageLoopProxy>(new IPC_ThreadMessageLoopProxy(id));
}

// ---------------------------------------------------------------------------
// IPC_ThreadImpl

IPC_ThreadImpl::IPC_ThreadImpl(ID id, const char* name)
    : base::Thread(name ? name : IPC_Thread::GetName(id)), id_(id) {
  CHECK(IsValidId(id)) << "no IPC thread id " << static_cast<int>(id);
  ThreadTable* table = g_thread_table.Get();
  base::AutoLock hold(table->lock);
  table->threads[id_] = this;
}

IPC_ThreadImpl::~IPC_ThreadImpl() {
  CHECK(!IPC_Thread::IsOnThread(id_)) << "IPC thread " << GetName(id_) << " cannot stop itself";
  Stop();
  ThreadTable* table = g_thread_table.Get();
  base::AutoLock hold(table->lock);
  if (table->threads[id_] == this) {
    table->threads[id_] = nullptr;
    StoreLoop(table, id_, nullptr);
  }
  if (!table->destroyed_hook.is_null()) table->destroyed_hook.Run(id_);
}

void IPC_ThreadImpl::Init() {
  ThreadTable* table = g_thread_table.Get();
  base::AutoLock hold(table->lock);
  if (table->threads[id_] == this) StoreLoop(table, id_, MessageLoop::current());
}

void IPC_ThreadImpl::CleanUp() {
  ThreadTable* table = g_thread_table.Get();
  base::AutoLock hold(table->lock);
  if (table->threads[id_] == this) StoreLoop(table, id_, nullptr);
}

// ---------------------------------------------------------------------------
// IPC_ThreadMessageLoopProxy

IPC_ThreadMessageLoopProxy::IPC_ThreadMessageLoopProxy(IPC_Thread::ID id) : id_(id) {}

IPC_ThreadMessageLoopProxy::~IPC_ThreadMessageLoopProxy() = default;

bool IPC_ThreadMessageLoopProxy::PostDelayedTask(const TaskLocation& from_here,
                                                 const base::Closure& task, TimeSpan delay) {
  return IPC_Thread::PostDelayedTask(id_, from_here, task, delay);
}

bool IPC_ThreadMessageLoopProxy::PostDelayedTask(const TaskLocation& from_here,
                                                 const base::Closure& task, int64_t delay_ms) {
  return IPC_Thread::PostDelayedTask(id_, from_here, task, delay_ms);
}

bool IPC_ThreadMessageLoopProxy::IsOnTargetThread() { return IPC_Thread::IsOnThread(id_); }

bool IPC_ThreadMessageLoopProxy::PostNonNestableDelayedTask(const TaskLocation& from_here,
                                                            const base::Closure& task,
                                                            TimeSpan delay) {
  return IPC_Thread::PostNonNestableDelayedTask(id_, from_here, task, delay);
}

bool IPC_ThreadMessageLoopProxy::PostNonNestableDelayedTask(const TaskLocation& from_here,
                                                            const base::Closure& task,
                                                            int64_t delay_ms) {
  return IPC_Thread::PostNonNestableDelayedTask(id_, from_here, task, delay_ms);
}

// ---------------------------------------------------------------------------
// IPC_RunnerImpl

namespace {

base::LazySingleton<IPC_RunnerImpl, base::DestroyAtExitSingletonTraits<IPC_RunnerImpl>> g_runner;

}  // namespace

IPC_RunnerImpl::IPC_RunnerImpl() : iteration_depth_(0) {
  SetThreadDestroyedHook(base::Bind(&IPC_RunnerImpl::OnThreadDestroyed, base::Unretained(this)));
}

IPC_RunnerImpl::~IPC_RunnerImpl() {
  SetThreadDestroyedHook(base::Bind(&IgnoreThreadDestroyed));
}

IPC_RunnerImpl* IPC_RunnerImpl::Get() { return g_runner.Get(); }

int IPC_RunnerImpl::StartThread(IPC_Thread::ID id) {
  {
    base::AutoLock hold(lock_);
    auto it = threads_.find(id);
    if (it != threads_.end()) {
      it->second->AddRef();
      return 1;
    }
  }
  if (id < 0 || id >= IPC_Thread::FILE) return -1;
  IPC_ThreadImpl* thread = new IPC_ThreadImpl(id, nullptr);
  base::Thread::StartOptions options;
  options.message_loop_type = kLoopTypes[id];
  options.stack_size = 0;
  // A thread that cannot be created stays registered without a loop, so
  // posts to it fail.
  thread->StartWithOptions(options);
  thread->AddRef();
  base::AutoLock hold(lock_);
  threads_[id] = thread;
  return 0;
}

int IPC_RunnerImpl::StopThread(IPC_Thread::ID id) {
  IPC_ThreadImpl* thread = nullptr;
  {
    base::AutoLock hold(lock_);
    auto it = threads_.find(id);
    if (it == threads_.end()) return -1;
    thread = it->second;
  }
  // The last hold stops and destroys the thread; its hook erases the entry.
  thread->Release();
  return 0;
}

void IPC_RunnerImpl::StopAll() {
  SetThreadDestroyedHook(base::Bind(&IgnoreThreadDestroyed));
  std::vector<std::pair<IPC_Thread::ID, IPC_ThreadImpl*>> threads;
  {
    base::AutoLock hold(lock_);
    ++iteration_depth_;
    threads.assign(threads_.begin(), threads_.end());
  }
  // Destroyed outside lock_: a dying thread takes the table lock, and the
  // table lock is taken before lock_ elsewhere (the hook).
  for (auto& entry : threads) {
    IPC_ThreadImpl* thread = entry.second;
    while (!thread->HasOneRef()) thread->Release();
    thread->Release();
    base::AutoLock hold(lock_);
    EraseLocked(entry.first);
  }
  {
    base::AutoLock hold(lock_);
    if (--iteration_depth_ == 0) {
      for (IPC_Thread::ID id : removed_) threads_.erase(id);
      removed_.clear();
    }
  }
  // Back in place, so that a runner that is used again still learns of
  // destroyed threads.
  SetThreadDestroyedHook(base::Bind(&IPC_RunnerImpl::OnThreadDestroyed, base::Unretained(this)));
}

void IPC_RunnerImpl::OnThreadDestroyed(IPC_Thread::ID id) {
  base::AutoLock hold(lock_);
  EraseLocked(id);
}

void IPC_RunnerImpl::EraseLocked(IPC_Thread::ID id) {
  if (iteration_depth_ > 0)
    removed_.insert(id);
  else
    threads_.erase(id);
}
