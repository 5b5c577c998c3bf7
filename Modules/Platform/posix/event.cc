#include "Platform/event.h"

#include <errno.h>
#include <time.h>

#include <algorithm>

#include "Platform/posix/event_internal.h"

namespace platform {
namespace internal {

int64_t MonotonicNowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t DeadlineAfter(uint32_t timeout_ms) {
  if (timeout_ms == kInfiniteTimeout) return EventWaiter::kNoDeadline;
  return MonotonicNowNs() + static_cast<int64_t>(timeout_ms) * 1000000;
}

EventWaiter::EventWaiter() : fired_(false) {
  pthread_mutex_init(&mutex_, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&cond_, &attr);
  pthread_condattr_destroy(&attr);
}

EventWaiter::~EventWaiter() {
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

void EventWaiter::Reset() {
  pthread_mutex_lock(&mutex_);
  fired_ = false;
  pthread_mutex_unlock(&mutex_);
}

void EventWaiter::Fire() {
  pthread_mutex_lock(&mutex_);
  fired_ = true;
  pthread_cond_signal(&cond_);
  pthread_mutex_unlock(&mutex_);
}

bool EventWaiter::WaitUntil(int64_t deadline_ns) {
  pthread_mutex_lock(&mutex_);
  struct timespec deadline;
  if (deadline_ns != kNoDeadline) {
    deadline.tv_sec = static_cast<time_t>(deadline_ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(deadline_ns % 1000000000);
  }
  while (!fired_) {
    if (deadline_ns == kNoDeadline) {
      pthread_cond_wait(&cond_, &mutex_);
    } else if (pthread_cond_timedwait(&cond_, &mutex_, &deadline) == ETIMEDOUT) {
      break;
    }
  }
  bool fired = fired_;
  pthread_mutex_unlock(&mutex_);
  return fired;
}

bool TryConsume(EventState* state) {
  pthread_mutex_lock(&state->mutex);
  bool signaled = state->signaled;
  if (signaled && !state->manual_reset) state->signaled = false;
  pthread_mutex_unlock(&state->mutex);
  return signaled;
}

void AddWaiter(EventState* state, EventWaiter* waiter) {
  pthread_mutex_lock(&state->mutex);
  state->waiters.push_back(waiter);
  pthread_mutex_unlock(&state->mutex);
}

void RemoveWaiter(EventState* state, EventWaiter* waiter) {
  pthread_mutex_lock(&state->mutex);
  auto it = std::find(state->waiters.begin(), state->waiters.end(), waiter);
  if (it != state->waiters.end()) state->waiters.erase(it);
  pthread_mutex_unlock(&state->mutex);
}

}  // namespace internal

Event::Event(bool manual_reset, bool initially_signaled)
    : state_(new internal::EventState) {
  pthread_mutex_init(&state_->mutex, nullptr);
  state_->manual_reset = manual_reset;
  state_->signaled = initially_signaled;
}

Event::~Event() {
  pthread_mutex_destroy(&state_->mutex);
  delete state_;
}

void Event::Signal() {
  pthread_mutex_lock(&state_->mutex);
  state_->signaled = true;
  // Every waiter is woken, also for an auto-reset event: a WaitMany waiter
  // may take another event's signal instead, and the others look again.
  for (internal::EventWaiter* waiter : state_->waiters) waiter->Fire();
  pthread_mutex_unlock(&state_->mutex);
}

void Event::Reset() {
  pthread_mutex_lock(&state_->mutex);
  state_->signaled = false;
  pthread_mutex_unlock(&state_->mutex);
}

bool Event::Wait(uint32_t timeout_ms) {
  Event* self = this;
  return WaitMany(&self, 1, timeout_ms) == 0;
}

int Event::WaitMany(Event* const* events, size_t count, uint32_t timeout_ms) {
  if (events == nullptr || count == 0 || count > kMaxWaitEvents) return kWaitManyFailed;
  for (size_t i = 0; i < count; ++i) {
    if (events[i] == nullptr) return kWaitManyFailed;
  }
  auto first_signaled = [&]() -> int {
    for (size_t i = 0; i < count; ++i) {
      if (internal::TryConsume(events[i]->state_)) return static_cast<int>(i);
    }
    return kWaitManyTimedOut;
  };
  int result = first_signaled();
  if (result != kWaitManyTimedOut || timeout_ms == 0) return result;

  int64_t deadline = internal::DeadlineAfter(timeout_ms);
  internal::EventWaiter waiter;
  for (size_t i = 0; i < count; ++i) internal::AddWaiter(events[i]->state_, &waiter);
  for (;;) {
    // Reset before looking: a Signal after the look fires the waiter.
    waiter.Reset();
    result = first_signaled();
    if (result != kWaitManyTimedOut) break;
    if (!waiter.WaitUntil(deadline)) {
      result = first_signaled();
      break;
    }
  }
  for (size_t i = 0; i < count; ++i) internal::RemoveWaiter(events[i]->state_, &waiter);
  return result;
}

}  // namespace platform
