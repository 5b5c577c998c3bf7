// The wait pool is the kernel's: RegisterWaitForSingleObject runs the
// callback on one of its wait threads, UnregisterWaitEx cancels.
#include "Platform/wait_pool.h"

#include <atomic>
#include <new>

#include "Platform/win/event_internal.h"

namespace platform {

class WaitRegistration {
 public:
  WaitRegistration(WaitCallback callback, void* context)
      : callback_(callback), context_(context) {}

  bool Register(Event* event) {
    // In the wait thread and once: the callback only posts or signals.
    return RegisterWaitForSingleObject(
               &wait_, event->state()->handle, &Fire, this, INFINITE,
               WT_EXECUTEINWAITTHREAD | WT_EXECUTEONLYONCE) != FALSE;
  }

  // Returns only once no callback runs (or, from inside the callback, leaves
  // the freeing to the callback's end: a blocking unregister there would
  // wait for itself).
  void Unregister() {
    if (running_on_.load() == GetCurrentThreadId()) {
      free_when_done_.store(true);
      return;
    }
    UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
    delete this;
  }

 private:
  static VOID CALLBACK Fire(PVOID raw, BOOLEAN /*timed_out*/) {
    auto* self = static_cast<WaitRegistration*>(raw);
    self->running_on_.store(GetCurrentThreadId());
    self->callback_(self->context_, false);
    self->running_on_.store(0);
    if (self->free_when_done_.load()) {
      // Not blocking: the system releases the wait once this returns.
      UnregisterWaitEx(self->wait_, nullptr);
      delete self;
    }
  }

  const WaitCallback callback_;
  void* const context_;
  HANDLE wait_ = nullptr;
  std::atomic<DWORD> running_on_{0};  // the thread running the callback, or 0
  std::atomic<bool> free_when_done_{false};
};

WaitRegistration* RegisterWait(Event* event, WaitCallback callback, void* context) {
  auto* registration = new (std::nothrow) WaitRegistration(callback, context);
  if (registration == nullptr) return nullptr;
  if (!registration->Register(event)) {
    delete registration;
    return nullptr;
  }
  return registration;
}

bool UnregisterWait(WaitRegistration* registration) {
  registration->Unregister();
  return true;
}

}  // namespace platform
