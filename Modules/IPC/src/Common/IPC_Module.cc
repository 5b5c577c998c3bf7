// The module's start and stop: the state machine that starts MAIN, EVENT and
// IO for the first user and stops them after the last one, including a stop
// asked for on an IPC thread, which a helper thread carries out. See
// IPC_Module.h.
//
// The module lock comes first in the lock order of IPC_Thread.cc: it is
// held while the runner starts threads, never while one is joined.
#include "Common/IPC_Module.h"

#include <atomic>

#include "Common/IPC_Thread.h"
#include "base/bind.h"
#include "base/exit_callback_registry.h"
#include "base/lazy_singleton.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/thread_annotations.h"
#include "base/threading/platform_thread.h"

namespace {

// Who is stopping the module's threads. kQueued: a stop asked for on an IPC
// thread waits for the helper thread; kStopping: some thread is carrying a
// stop out with the module lock released (it joins threads, which may call
// back into the module), and every other start or stop waits for it or, on an
// IPC thread, gives up at once.
enum StopState { kIdle, kQueued, kStopping };

struct ModuleState {
  ModuleState()
      : started(false), stop_state(kIdle), holds(0), idle(true, true), users(0), registry(nullptr) {}

  base::Lock lock;
  bool started GUARDED_BY(lock);
  StopState stop_state GUARDED_BY(lock);
  // Holds taken by IPC_AcquireThreads and not yet released.
  int holds GUARDED_BY(lock);
  // Signalled while stop_state is kIdle (manual reset).
  base::WaitableEvent idle;
  // The module user count: changed only by the thread that owns the start
  // or stop, atomically as the count is also a process-wide fact.
  std::atomic<int32_t> users;
  // The exit-callback registry, from the first user's arrival to the last
  // user's departure. Same owner rule as users.
  base::ExitCallbackRegistry* registry;
};

base::LazySingleton<ModuleState> g_module;

// Steps of a stop that join threads. Runs without the module lock, by the
// one thread that moved stop_state to kStopping.
void StopThreadsNow(ModuleState* module) {
  IPC_RunnerImpl* runner = IPC_RunnerImpl::Get();
  runner->StopThread(IPC_Thread::EVENT);
  runner->StopThread(IPC_Thread::MAIN);
  runner->StopThread(IPC_Thread::IO);
  if (module->users.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    IPC_RunnerImpl::Get()->StopAll();
    // Runs the exit callbacks newest first: the service registry and the
    // runner are destroyed here and made afresh on next use.
    delete module->registry;
    module->registry = nullptr;
  }
}

void FinishStop(ModuleState* module) {
  base::AutoLock hold(module->lock);
  module->started = false;
  module->stop_state = kIdle;
  module->idle.Signal();
}

// The helper that carries out a stop asked for on an IPC thread. Detached:
// nobody joins it; it touches nothing of its own after FinishStop.
class StopHelper : public base::PlatformThread::Delegate {
 public:
  void ThreadMain() override {
    base::PlatformThread::SetName("IPCStopHelper");
    ModuleState* module = g_module.Get();
    bool run = false;
    {
      base::AutoLock hold(module->lock);
      if (module->stop_state == kQueued) {
        module->stop_state = kStopping;
        run = true;
      }
    }
    if (run) {
      StopThreadsNow(module);
      FinishStop(module);
    }
    delete this;
  }
};

// Hands a queued stop to a new helper thread. Runs on the IPC thread that
// asked for the stop, after the asking task has returned to the loop.
void LaunchStopHelper() {
  ModuleState* module = g_module.Get();
  base::AutoLock hold(module->lock);
  if (module->stop_state != kQueued) return;  // cancelled by a start
  StopHelper* helper = new StopHelper;
  if (!base::PlatformThread::Create(0, helper, nullptr)) {
    // No thread to stop them from: the threads keep running.
    delete helper;
    module->stop_state = kIdle;
    module->idle.Signal();
  }
}

}  // namespace

namespace {

// The start of IPC_StartThreads; `counted` also takes a hold (only once the
// threads run).
bool StartThreadsImpl(bool counted) {
  ModuleState* module = g_module.Get();
  IPC_Thread::ID current;
  const bool on_ipc_thread = IPC_Thread::FindCurrentId(&current);
  for (;;) {
    {
      base::AutoLock hold(module->lock);
      if (module->stop_state == kQueued) {
        // Not begun: keep the threads that run.
        module->stop_state = kIdle;
        module->idle.Signal();
      }
      if (module->stop_state == kIdle) {
        if (!module->started) {
          module->users.fetch_add(1, std::memory_order_acq_rel);
          if (!module->registry) module->registry = new base::ExitCallbackRegistry;
          IPC_RunnerImpl* runner = IPC_RunnerImpl::Get();
          const IPC_Thread::ID order[] = {IPC_Thread::MAIN, IPC_Thread::EVENT, IPC_Thread::IO};
          for (IPC_Thread::ID id : order) {
            if (runner->StartThread(id) == -1) return false;
          }
          module->started = true;
        }
        if (counted) ++module->holds;
        return true;
      }
      if (on_ipc_thread) return false;
    }
    module->idle.Wait();
  }
}

// The stop of IPC_StopThreads; `counted` drops a hold first and stops only
// when it was the last one (and no new hold came while a stop was waited
// for).
bool StopThreadsImpl(bool counted) {
  ModuleState* module = g_module.Get();
  if (counted) {
    base::AutoLock hold(module->lock);
    if (module->holds == 0 || --module->holds > 0) return true;
  }
  IPC_Thread::ID current;
  if (IPC_Thread::FindCurrentId(&current)) {
    base::AutoLock hold(module->lock);
    if (counted && module->holds > 0) return true;
    if (!module->started || module->stop_state != kIdle) return true;
    module->stop_state = kQueued;
    module->idle.Reset();
    if (!IPC_Thread::PostTask(current, TASK_LOCATION("IPC_StopThreads", __LINE__),
                              base::Bind(&LaunchStopHelper))) {
      // Our own loop refused the task: hand over at once (the lock is
      // recursive).
      LaunchStopHelper();
    }
    return true;
  }
  for (;;) {
    {
      base::AutoLock hold(module->lock);
      if (counted && module->holds > 0) return true;
      if (!module->started) return true;
      if (module->stop_state != kStopping) {
        // Idle, or queued for the helper: do it here and now; a helper that
        // starts later finds nothing queued.
        module->stop_state = kStopping;
        module->idle.Reset();
        break;
      }
    }
    module->idle.Wait();
  }
  StopThreadsNow(module);
  FinishStop(module);
  return true;
}

}  // namespace

bool IPC_StartThreads() { return StartThreadsImpl(false); }

bool IPC_StopThreads() { return StopThreadsImpl(false); }

bool IPC_AcquireThreads() { return StartThreadsImpl(true); }

void IPC_ReleaseThreads() { StopThreadsImpl(true); }

void IPC_WaitForPendingStop() {
  IPC_Thread::ID current;
  // The helper would wait for this very thread: a hang, made a fatal check.
  CHECK(!IPC_Thread::FindCurrentId(&current)) << "IPC_WaitForPendingStop on an IPC thread";
  ModuleState* module = g_module.Get();
  module->idle.Wait();
}
