// One pool thread serves every registration: it waits on a single
// EventWaiter registered with each watched event (and fired by
// RegisterWait/UnregisterWait), so it sleeps until something changes. It
// starts on the first registration and ends after kIdleExitMs without any.
#include "Platform/wait_pool.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <new>
#include <vector>

#include "Platform/posix/event_internal.h"
#include "Platform/thread.h"

namespace platform {

class WaitRegistration {
 public:
  enum class State { kWaiting, kRunning, kDone };

  WaitRegistration(Event* event, WaitCallback callback, void* context)
      : event(event), callback(callback), context(context) {}

  Event* const event;
  const WaitCallback callback;
  void* const context;
  // The members below are guarded by the pool's mutex.
  State state = State::kWaiting;
  // Unregistered from inside its own callback: freed when the callback ends.
  bool free_after_callback = false;
};

namespace {

constexpr uint32_t kIdleExitMs = 1000;

class WaitPool {
 public:
  WaitPool() = default;

  WaitRegistration* Register(Event* event, WaitCallback callback, void* context) {
    WaitRegistration* registration =
        new (std::nothrow) WaitRegistration(event, callback, context);
    if (registration == nullptr) return nullptr;
    mutex_.Acquire();
    if (!thread_running_) {
      if (!CreateThread(0, &WaitPool::ThreadMain, this, nullptr)) {
        mutex_.Release();
        delete registration;
        return nullptr;
      }
      thread_running_ = true;
    }
    waiting_.push_back(registration);
    internal::AddWaiter(event->state(), &waiter_);
    mutex_.Release();
    waiter_.Fire();
    return registration;
  }

  void Unregister(WaitRegistration* registration) {
    mutex_.Acquire();
    switch (registration->state) {
      case WaitRegistration::State::kWaiting:
        Forget(registration);
        break;
      case WaitRegistration::State::kRunning:
        if (CurrentThreadId() == pool_thread_id_) {
          // From inside its own callback: waiting would deadlock.
          registration->free_after_callback = true;
          mutex_.Release();
          return;
        }
        while (registration->state == WaitRegistration::State::kRunning)
          mutex_.Wait(callback_done_);
        break;
      case WaitRegistration::State::kDone:
        break;
    }
    mutex_.Release();
    delete registration;
  }

 private:
  static void ThreadMain(void* self) { static_cast<WaitPool*>(self)->Run(); }

  // REQUIRES: registration waiting.
  void Forget(WaitRegistration* registration) REQUIRES(mutex_) {
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), registration));
    internal::RemoveWaiter(registration->event->state(), &waiter_);
  }

  void Run() {
    SetCurrentThreadName("WaitPool");
    mutex_.Acquire();
    pool_thread_id_ = CurrentThreadId();
    for (;;) {
      waiter_.Reset();
      WaitRegistration* fired = nullptr;
      for (WaitRegistration* registration : waiting_) {
        if (internal::TryConsume(registration->event->state())) {
          fired = registration;
          break;
        }
      }
      if (fired != nullptr) {
        Forget(fired);
        fired->state = WaitRegistration::State::kRunning;
        mutex_.Release();
        fired->callback(fired->context, false);
        mutex_.Acquire();
        fired->state = WaitRegistration::State::kDone;
        if (fired->free_after_callback) delete fired;
        callback_done_.notify_all();
        continue;
      }
      bool idle = waiting_.empty();
      mutex_.Release();
      bool woken = waiter_.WaitUntil(idle ? internal::DeadlineAfter(kIdleExitMs)
                                          : internal::EventWaiter::kNoDeadline);
      mutex_.Acquire();
      if (!woken && waiting_.empty()) break;
    }
    // Decided under the lock, so a concurrent Register starts a new thread.
    thread_running_ = false;
    pool_thread_id_ = 0;
    mutex_.Release();
  }

  // Taken before the events' own (AddWaiter, RemoveWaiter).
  internal::Mutex mutex_ ACQUIRED_BEFORE(internal::EventState::mutex);
  std::condition_variable callback_done_;  // with mutex_: a callback finished
  internal::EventWaiter waiter_;           // registered once per waiting entry
  std::vector<WaitRegistration*> waiting_ GUARDED_BY(mutex_);
  bool thread_running_ GUARDED_BY(mutex_) = false;
  uint32_t pool_thread_id_ GUARDED_BY(mutex_) = 0;
};

pthread_once_t g_pool_once = PTHREAD_ONCE_INIT;
WaitPool* g_pool = nullptr;

// The pool lives as long as the process: its thread may still be running
// when static destructors would run.
void CreatePool() { g_pool = new WaitPool; }

WaitPool* Pool() {
  pthread_once(&g_pool_once, &CreatePool);
  return g_pool;
}

}  // namespace

WaitRegistration* RegisterWait(Event* event, WaitCallback callback, void* context) {
  return Pool()->Register(event, callback, context);
}

bool UnregisterWait(WaitRegistration* registration) {
  Pool()->Unregister(registration);
  return true;
}

}  // namespace platform
