#include "Platform/event.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "Platform/posix/event_internal.h"

namespace platform {
namespace internal {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "futex words are plain 32-bit words");

uint32_t* FutexAddress(std::atomic<uint32_t>* word) {
  return reinterpret_cast<uint32_t*>(word);
}

// Sleeps while *word is `expected`, until woken, or until deadline_ns
// (CLOCK_MONOTONIC; kNoDeadline: none). False only when the deadline passed;
// a wake-up for nothing returns true, so callers look again.
bool FutexWaitUntil(std::atomic<uint32_t>* word, uint32_t expected, int64_t deadline_ns) {
  const int saved_errno = errno;
  struct timespec deadline;
  struct timespec* limit = nullptr;
  if (deadline_ns != EventWaiter::kNoDeadline) {
    deadline.tv_sec = static_cast<time_t>(deadline_ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(deadline_ns % 1000000000);
    limit = &deadline;
  }
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time.
  const long result = syscall(SYS_futex, FutexAddress(word), FUTEX_WAIT_BITSET_PRIVATE, expected,
                              limit, nullptr, FUTEX_BITSET_MATCH_ANY);
  const bool timed_out = result != 0 && errno == ETIMEDOUT;
  errno = saved_errno;
  return !timed_out;
}

void FutexWake(std::atomic<uint32_t>* word, int count) {
  const int saved_errno = errno;
  syscall(SYS_futex, FutexAddress(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
  errno = saved_errno;
}

void ReleaseState(EventState* state) {
  if (state->references.fetch_sub(1) != 1) return;
  delete state;
}

}  // namespace

int64_t MonotonicNowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t DeadlineAfter(uint32_t timeout_ms) {
  if (timeout_ms == kInfiniteTimeout) return EventWaiter::kNoDeadline;
  return MonotonicNowNs() + static_cast<int64_t>(timeout_ms) * 1000000;
}

// The state moves Idle -> Sleeping (the waiter) and Idle or Sleeping ->
// Fired (Fire); only a Fire that finds it Sleeping makes the wake-up call.
void EventWaiter::Reset() { state_.store(kIdle); }

void EventWaiter::Fire() {
  if (state_.exchange(kFired) == kSleeping) FutexWake(&state_, 1);
}

bool EventWaiter::WaitUntil(int64_t deadline_ns) {
  uint32_t expected = kIdle;
  if (!state_.compare_exchange_strong(expected, kSleeping)) return true;  // fired
  for (;;) {
    const bool in_time = FutexWaitUntil(&state_, kSleeping, deadline_ns);
    if (state_.load() == kFired) return true;
    if (!in_time) {
      expected = kSleeping;
      // A Fire that came just now still counts.
      return !state_.compare_exchange_strong(expected, kIdle);
    }
  }
}

bool TryConsume(EventState* state) {
  uint32_t word = state->word.load();
  if (!(word & EventState::kSignaled)) return false;
  if (state->manual_reset) return true;
  while (!state->word.compare_exchange_weak(word, word & ~EventState::kSignaled)) {
    if (!(word & EventState::kSignaled)) return false;
  }
  return true;
}

void AddWaiter(EventState* state, EventWaiter* waiter) {
  MutexHold hold(state->mutex);
  state->waiters.push_back(waiter);
  state->word.fetch_or(EventState::kListed);
}

void RemoveWaiter(EventState* state, EventWaiter* waiter) {
  MutexHold hold(state->mutex);
  auto it = std::find(state->waiters.begin(), state->waiters.end(), waiter);
  if (it != state->waiters.end()) state->waiters.erase(it);
  if (state->waiters.empty()) state->word.fetch_and(~EventState::kListed);
}

}  // namespace internal

using internal::EventState;

Event::Event(bool manual_reset, bool initially_signaled) : state_(new EventState) {
  state_->manual_reset = manual_reset;
  state_->word.store(initially_signaled ? EventState::kSignaled : 0);
}

Event::~Event() { internal::ReleaseState(state_); }

void Event::Signal() {
  EventState* state = state_;
  // A waiter that sees the bit may destroy the event at once; the state
  // stays until this call is done with it.
  state->references.fetch_add(1);
  const uint32_t before = state->word.fetch_or(EventState::kSignaled);
  if (before >= EventState::kSleeper)
    internal::FutexWake(&state->word, state->manual_reset ? INT_MAX : 1);
  // A waiter listed after the bit was set sees it when it looks; one listed
  // before is fired here. Every waiter is fired, also for an auto-reset
  // event: a WaitMany waiter may take another event's signal instead, and the
  // others look again.
  if (before & EventState::kListed) {
    internal::MutexHold hold(state->mutex);
    for (internal::EventWaiter* waiter : state->waiters) waiter->Fire();
  }
  internal::ReleaseState(state);
}

void Event::Reset() { state_->word.fetch_and(~EventState::kSignaled); }

bool Event::Wait(uint32_t timeout_ms) {
  EventState* state = state_;
  if (internal::TryConsume(state)) return true;
  if (timeout_ms == 0) return false;
  const int64_t deadline = internal::DeadlineAfter(timeout_ms);
  // Counted as a sleeper before the next look, so that a Signal after that
  // look makes the wake-up call.
  state->word.fetch_add(EventState::kSleeper);
  bool signaled = false;
  for (;;) {
    if (internal::TryConsume(state)) {
      signaled = true;
      break;
    }
    const uint32_t word = state->word.load();
    if (word & EventState::kSignaled) continue;
    // The word changes with every Signal (and sleeper), so the sleep ends
    // at once when anything happened since the load.
    if (!internal::FutexWaitUntil(&state->word, word, deadline)) {
      signaled = internal::TryConsume(state);
      break;
    }
  }
  state->word.fetch_sub(EventState::kSleeper);
  return signaled;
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
