// Thread message queues on Linux: one queue per thread, held by a thread-local
// holder and destroyed with its windows when the thread ends.
//
// Posted messages sit in a deque guarded by the queue's lock; a condition
// variable wakes the owning thread when one arrives. Everything else (the quit
// flag, timers, windows, hooks) is touched only by the owning thread. Timers
// are not queued: they sit in a map ordered by due time, from which the owner
// synthesises WM_TIMER when nothing posted is ahead, and whose first entry
// bounds the owner's sleep. With no timer the owner sleeps without a limit, so
// an idle queue never wakes up.
#include "Platform/message_window.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/internal/mutex.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPostedBits = kQsPostMessage | kQsAllPostMessage;
constexpr uint32_t kMaxTimerPeriodMs = 0x7FFFFFFF;

struct Timer {
  WindowHandle window;
  uintptr_t id;
  Clock::duration period;
};

struct HookEntry {
  MessageFilterHookId id;
  MessageFilterHook hook;
  bool removed = false;
};

bool InRange(uint32_t id, uint32_t min_message, uint32_t max_message) {
  if (min_message == 0 && max_message == 0) return true;
  return min_message <= id && id <= max_message;
}

}  // namespace

class ThreadQueue;

struct MessageWindow {
  ThreadQueue* queue;  // the owning thread's; fixed for the window's life
  WindowProc proc;
  void* user_data;
  std::string class_name;
};

class ThreadQueue {
 public:
  ThreadQueue() = default;
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;
  ~ThreadQueue() = default;  // windows_ frees the windows left at thread end

  // Any thread.
  bool Post(const WindowMessage& message) {
    internal::MutexHold hold(lock_);
    if (posted_.size() >= kMaxPostedMessages) return false;
    posted_.push_back(message);
    arrived_bits_ |= kPostedBits;
    // Notified under the lock: once it is released the owner may destroy
    // the window, and with it our right to touch the queue.
    wake_.notify_one();
    return true;
  }

  // Everything below: owning thread only.

  void PostQuit(int exit_code) {
    internal::MutexHold hold(lock_);
    quit_pending_ = true;
    quit_code_ = static_cast<WParam>(static_cast<intptr_t>(exit_code));
    arrived_bits_ |= kPostedBits;
  }

  bool Peek(WindowMessage* message, WindowHandle window, uint32_t min_message,
            uint32_t max_message, bool remove) {
    internal::MutexHold hold(lock_);
    const Clock::time_point now = Clock::now();
    MarkChecked(now, ~0u);
    return TakeLocked(now, message, window, min_message, max_message, remove);
  }

  // Blocks until a message matching the filter is there, and takes it.
  void Get(WindowMessage* message, WindowHandle window, uint32_t min_message,
           uint32_t max_message) {
    internal::MutexHold hold(lock_);
    const bool timers_match = InRange(kWmTimer, min_message, max_message);
    for (;;) {
      const Clock::time_point now = Clock::now();
      MarkChecked(now, ~0u);
      if (TakeLocked(now, message, window, min_message, max_message, true))
        return;
      // Posts notify; a timer only has to be waited for when it would match.
      Clock::time_point next = Clock::time_point::max();
      if (timers_match) {
        for (auto it = timers_.upper_bound(now); it != timers_.end(); ++it) {
          if (window == nullptr || it->second.window == window) {
            next = it->first;
            break;
          }
        }
      }
      if (next == Clock::time_point::max())
        lock_.Wait(wake_);
      else
        lock_.WaitUntil(wake_, next);
    }
  }

  uint32_t Status(uint32_t flags) {
    internal::MutexHold hold(lock_);
    const Clock::time_point now = Clock::now();
    const uint32_t present = PresentLocked(now);
    const uint32_t arrived = ArrivedLocked(now) & present;
    MarkChecked(now, flags);
    return ((present & flags) << 16) | (arrived & flags);
  }

  uint32_t Wait(uint32_t timeout_ms, uint32_t wake_mask, uint32_t flags) {
    internal::MutexHold hold(lock_);
    const bool seen_counts = (flags & kWaitInputAvailable) != 0;
    Clock::time_point deadline = Clock::time_point::max();
    if (timeout_ms != kInfinite)
      deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const Clock::time_point now = Clock::now();
      const uint32_t bits = seen_counts ? PresentLocked(now) : ArrivedLocked(now);
      if (bits & wake_mask) return kWaitObject0;
      if (now >= deadline) return kWaitTimeout;
      // Timers due already were counted above; the next one to fall due
      // ends the sleep as input.
      Clock::time_point wake_at = deadline;
      if (wake_mask & kQsTimer) {
        auto next = timers_.upper_bound(now);
        if (next != timers_.end()) wake_at = std::min(wake_at, next->first);
      }
      if (wake_at == Clock::time_point::max())
        lock_.Wait(wake_);
      else
        lock_.WaitUntil(wake_, wake_at);
    }
  }

  WindowHandle AddWindow(const WindowClass& window_class, void* user_data) {
    auto window = std::make_unique<MessageWindow>();
    window->queue = this;
    window->proc = window_class.proc;
    window->user_data = user_data;
    if (window_class.name) window->class_name = window_class.name;
    windows_.push_back(std::move(window));
    return windows_.back().get();
  }

  // Compares handles without dereferencing them, so stale or foreign handles
  // are answered safely.
  bool Owns(WindowHandle window) const {
    if (window == nullptr) return false;
    for (const auto& owned : windows_)
      if (owned.get() == window) return true;
    return false;
  }

  bool DestroyWindow(WindowHandle window) {
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [window](const std::unique_ptr<MessageWindow>& w) {
                             return w.get() == window;
                           });
    if (it == windows_.end()) return false;
    {
      internal::MutexHold hold(lock_);
      posted_.erase(std::remove_if(posted_.begin(), posted_.end(),
                                   [window](const WindowMessage& m) {
                                     return m.window == window;
                                   }),
                    posted_.end());
      for (auto t = timers_.begin(); t != timers_.end();) {
        if (t->second.window == window)
          t = timers_.erase(t);
        else
          ++t;
      }
    }
    windows_.erase(it);
    return true;
  }

  void SetTimer(WindowHandle window, uintptr_t id, uint32_t period_ms) {
    internal::MutexHold hold(lock_);
    EraseTimerLocked(window, id);
    period_ms = std::clamp(period_ms, kMinTimerPeriodMs, kMaxTimerPeriodMs);
    const Clock::duration period = std::chrono::milliseconds(period_ms);
    timers_.emplace(Clock::now() + period, Timer{window, id, period});
  }

  bool KillTimer(WindowHandle window, uintptr_t id) {
    internal::MutexHold hold(lock_);
    return EraseTimerLocked(window, id);
  }

  MessageFilterHookId AddHook(MessageFilterHook hook) {
    auto entry = std::make_shared<HookEntry>();
    entry->id = next_hook_id_++;
    entry->hook = std::move(hook);
    hooks_.insert(hooks_.begin(), entry);
    return entry->id;
  }

  bool RemoveHook(MessageFilterHookId id) {
    for (auto it = hooks_.begin(); it != hooks_.end(); ++it) {
      if ((*it)->id == id) {
        (*it)->removed = true;
        hooks_.erase(it);
        return true;
      }
    }
    return false;
  }

  bool CallHooks(const WindowMessage& message, int code) {
    // A copy, so that a hook may add or remove hooks while it runs; one
    // removed meanwhile is skipped.
    const std::vector<std::shared_ptr<HookEntry>> chain = hooks_;
    for (const auto& entry : chain) {
      if (entry->removed) continue;
      if (entry->hook(code, message)) return true;
    }
    return false;
  }

 private:
  bool TakeLocked(Clock::time_point now, WindowMessage* message,
                  WindowHandle window, uint32_t min_message,
                  uint32_t max_message, bool remove) REQUIRES(lock_) {
    for (auto it = posted_.begin(); it != posted_.end(); ++it) {
      if (window != nullptr && it->window != window) continue;
      if (!InRange(it->message, min_message, max_message)) continue;
      *message = *it;
      if (remove) posted_.erase(it);
      return true;
    }
    if (quit_pending_) {
      *message = WindowMessage{nullptr, kWmQuit, quit_code_, 0};
      if (remove) quit_pending_ = false;
      return true;
    }
    if (!InRange(kWmTimer, min_message, max_message)) return false;
    for (auto it = timers_.begin(); it != timers_.end() && it->first <= now;
         ++it) {
      if (window != nullptr && it->second.window != window) continue;
      const Timer timer = it->second;
      *message = WindowMessage{timer.window, kWmTimer, timer.id, 0};
      if (remove) {
        // One message however many periods passed; the next period counts
        // from now.
        timers_.erase(it);
        timers_.emplace(now + timer.period, timer);
      }
      return true;
    }
    return false;
  }

  uint32_t PresentLocked(Clock::time_point now) const REQUIRES(lock_) {
    uint32_t bits = 0;
    if (!posted_.empty() || quit_pending_) bits |= kPostedBits;
    if (!timers_.empty() && timers_.begin()->first <= now) bits |= kQsTimer;
    return bits;
  }

  // Kinds that arrived since the last check: posts recorded as they come,
  // timers that fell due after the last look at timers.
  uint32_t ArrivedLocked(Clock::time_point now) const REQUIRES(lock_) {
    uint32_t bits = arrived_bits_;
    auto it = timers_.upper_bound(timers_checked_);
    if (it != timers_.end() && it->first <= now) bits |= kQsTimer;
    return bits;
  }

  void MarkChecked(Clock::time_point now, uint32_t flags) REQUIRES(lock_) {
    arrived_bits_ &= ~flags;
    if (flags & kQsTimer) timers_checked_ = now;
  }

  bool EraseTimerLocked(WindowHandle window, uintptr_t id) REQUIRES(lock_) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.window == window && it->second.id == id) {
        timers_.erase(it);
        return true;
      }
    }
    return false;
  }

  // Guards the owner's quit flag and timers too, so that one lock covers
  // each decision.
  internal::Mutex lock_;
  std::condition_variable wake_;
  std::deque<WindowMessage> posted_ GUARDED_BY(lock_);
  uint32_t arrived_bits_ GUARDED_BY(lock_) = 0;
  bool quit_pending_ GUARDED_BY(lock_) = false;
  WParam quit_code_ GUARDED_BY(lock_) = 0;
  // Ordered by due time; equal times keep the order they were set in.
  std::multimap<Clock::time_point, Timer> timers_ GUARDED_BY(lock_);
  Clock::time_point timers_checked_ GUARDED_BY(lock_) = Clock::time_point::min();

  // Owning thread only.
  std::vector<std::unique_ptr<MessageWindow>> windows_;
  std::vector<std::shared_ptr<HookEntry>> hooks_;  // newest first
  MessageFilterHookId next_hook_id_ = 1;
};

namespace {

// The calling thread's queue, made on first use and freed at thread end.
struct QueueHolder {
  ~QueueHolder() { delete queue; }
  ThreadQueue* queue = nullptr;
};
thread_local QueueHolder tls_queue;

ThreadQueue* CurrentQueue() {
  if (tls_queue.queue == nullptr) tls_queue.queue = new ThreadQueue;
  return tls_queue.queue;
}

// The calling thread's queue when it owns `window`, else null.
ThreadQueue* OwningQueue(WindowHandle window) {
  ThreadQueue* queue = CurrentQueue();
  return queue->Owns(window) ? queue : nullptr;
}

}  // namespace

bool RegisterWindowClass(const WindowClass& window_class) {
  return window_class.name != nullptr && window_class.proc != nullptr;
}

bool UnregisterWindowClass(const WindowClass& window_class) {
  return window_class.name != nullptr && window_class.proc != nullptr;
}

WindowHandle CreateMessageWindow(const WindowClass& window_class,
                                 void* user_data) {
  if (window_class.proc == nullptr) return nullptr;
  return CurrentQueue()->AddWindow(window_class, user_data);
}

bool DestroyMessageWindow(WindowHandle window) {
  return CurrentQueue()->DestroyWindow(window);
}

void* GetWindowUserData(WindowHandle window) {
  return OwningQueue(window) ? window->user_data : nullptr;
}

bool PostWindowMessage(WindowHandle window, uint32_t message, WParam wparam,
                       LParam lparam) {
  if (window == nullptr) return false;
  return window->queue->Post(WindowMessage{window, message, wparam, lparam});
}

void PostQuitMessageToThread(int exit_code) {
  CurrentQueue()->PostQuit(exit_code);
}

bool PeekWindowMessage(WindowMessage* message, WindowHandle window,
                       uint32_t min_message, uint32_t max_message,
                       uint32_t flags) {
  ThreadQueue* queue = CurrentQueue();
  if (window != nullptr && !queue->Owns(window)) return false;
  return queue->Peek(message, window, min_message, max_message,
                     (flags & kPeekRemove) != 0);
}

int GetWindowMessage(WindowMessage* message, WindowHandle window,
                     uint32_t min_message, uint32_t max_message) {
  ThreadQueue* queue = CurrentQueue();
  if (window != nullptr && !queue->Owns(window)) return -1;
  queue->Get(message, window, min_message, max_message);
  return message->message == kWmQuit && message->window == nullptr ? 0 : 1;
}

uint32_t GetQueueStatusBits(uint32_t flags) {
  return CurrentQueue()->Status(flags);
}

uint32_t WaitForQueueInput(uint32_t timeout_ms, uint32_t wake_mask,
                           uint32_t flags) {
  return CurrentQueue()->Wait(timeout_ms, wake_mask, flags);
}

bool WaitForNewMessage() {
  return CurrentQueue()->Wait(kInfinite, kQsAllInput, 0) == kWaitObject0;
}

uintptr_t SetWindowTimer(WindowHandle window, uintptr_t id,
                         uint32_t period_ms) {
  ThreadQueue* queue = OwningQueue(window);
  if (queue == nullptr || id == 0) return 0;
  queue->SetTimer(window, id, period_ms);
  return id;
}

bool KillWindowTimer(WindowHandle window, uintptr_t id) {
  ThreadQueue* queue = OwningQueue(window);
  return queue != nullptr && queue->KillTimer(window, id);
}

bool TranslateWindowMessage(const WindowMessage&) { return false; }

LResult DispatchWindowMessage(const WindowMessage& message) {
  if (OwningQueue(message.window) == nullptr) return 0;
  // Copied first: the procedure may destroy its own window.
  const WindowProc proc = message.window->proc;
  return proc(message.window, message.message, message.wparam, message.lparam);
}

LResult DefaultWindowProc(WindowHandle, uint32_t, WParam, LParam) { return 0; }

MessageFilterHookId InstallMessageFilterHook(MessageFilterHook hook) {
  if (!hook) return 0;
  return CurrentQueue()->AddHook(std::move(hook));
}

bool RemoveMessageFilterHook(MessageFilterHookId id) {
  return CurrentQueue()->RemoveHook(id);
}

bool CallMessageFilter(const WindowMessage& message, int code) {
  return CurrentQueue()->CallHooks(message, code);
}

}  // namespace platform
