// One pool thread serves every registration: it waits on a single
// EventWaiter registered with each watched event (and fired by
// RegisterWait/UnregisterWait), so it sleeps until something changes. It
// starts on the first registration and ends after kIdleExitMs without any.
#include "Platform/wait_pool.h"

#include <pthread.h>

#include <algorithm>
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
  WaitPool() {
    pthread_mutex_init(&mutex_, nullptr);
    pthread_cond_init(&callback_done_, nullptr);
  }

  WaitRegistration* Register(Event* event, WaitCallback callback, void* context) {
    WaitRegistration* registration =
        new (std::nothrow) WaitRegistration(event, callback, context);
    if (registration == nullptr) return nullptr;
    pthread_mutex_lock(&mutex_);
    if (!thread_running_) {
      if (!CreateThread(0, &WaitPool::ThreadMain, this, nullptr)) {
        pthread_mutex_unlock(&mutex_);
        delete registration;
        return nullptr;
      }
      thread_running_ = true;
    }
    waiting_.push_back(registration);
    internal::AddWaiter(event->state(), &waiter_);
    pthread_mutex_unlock(&mutex_);
    waiter_.Fire();
    return registration;
  }

  void Unregister(WaitRegistration* registration) {
    pthread_mutex_lock(&mutex_);
    switch (registration->state) {
      case WaitRegistration::State::kWaiting:
        Forget(registration);
        break;
      case WaitRegistration::State::kRunning:
        if (CurrentThreadId() == pool_thread_id_) {
          // From inside its own callback: waiting would deadlock.
          registration->free_after_callback = true;
          pthread_mutex_unlock(&mutex_);
          return;
        }
        while (registration->state == WaitRegistration::State::kRunning)
          pthread_cond_wait(&callback_done_, &mutex_);
        break;
      case WaitRegistration::State::kDone:
        break;
    }
    pthread_mutex_unlock(&mutex_);
    delete registration;
  }

 private:
  static void ThreadMain(void* self) { static_cast<WaitPool*>(self)->Run(); }

  // REQUIRES: mutex_ held, registration waiting.
  void Forget(WaitRegistration* registration) {
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), registration));
    internal::RemoveWaiter(registration->event->state(), &waiter_);
  }

  void Run() {
    SetCurrentThreadName("WaitPool");
    pthread_mutex_lock(&mutex_);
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
        pthread_mutex_unlock(&mutex_);
        fired->callback(fired->context, false);
        pthread_mutex_lock(&mutex_);
        fired->state = WaitRegistration::State::kDone;
        if (fired->free_after_callback) delete fired;
        pthread_cond_broadcast(&callback_done_);
        continue;
      }
      bool idle = waiting_.empty();
      pthread_mutex_unlock(&mutex_);
      bool woken = waiter_.WaitUntil(idle ? internal::DeadlineAfter(kIdleExitMs)
                                          : internal::EventWaiter::kNoDeadline);
      pthread_mutex_lock(&mutex_);
      if (!woken && waiting_.empty()) break;
    }
    // Decided under the lock, so a concurrent Register starts a new thread.
    thread_running_ = false;
    pool_thread_id_ = 0;
    pthread_mutex_unlock(&mutex_);
  }

  pthread_mutex_t mutex_;
  pthread_cond_t callback_done_;            // with mutex_: a callback finished
  internal::EventWaiter waiter_;            // registered once per waiting entry
  std::vector<WaitRegistration*> waiting_;  // guarded by mutex_
  bool thread_running_ = false;             // guarded by mutex_
  uint32_t pool_thread_id_ = 0;             // guarded by mutex_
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
