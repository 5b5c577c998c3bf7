// The default pump.
#include "base/message_pump_default.h"

namespace base {

MessagePumpDefault::MessagePumpDefault()
    : keep_running_(true), event_(false, false) {}

MessagePumpDefault::~MessagePumpDefault() {}

void MessagePumpDefault::Run(Delegate* delegate) {
  bool did_work = delegate->DoWork();
  while (keep_running_) {
    did_work |= delegate->DoDelayedWork(&delayed_work_time_);
    if (!keep_running_) break;

    if (!did_work) {
      bool did_idle_work = delegate->DoIdleWork();
      if (!keep_running_) break;
      if (!did_idle_work) {
        TimeSpan delay;
        if (!delayed_work_time_.is_null()) delay = delayed_work_time_ - MonotonicTime::Now();
        if (!delayed_work_time_.is_null() && delay <= TimeSpan()) {
          // Overdue: let the next DoDelayedWork run it rather than sleep.
          delayed_work_time_ = MonotonicTime();
        } else if (!StartSleep()) {
          // Work was scheduled since the pump last slept: a sleep that ends
          // at once.
          ++wakeups_;
        } else {
          if (delayed_work_time_.is_null())
            event_.Wait();
          else
            event_.TimedWait(delay);
          ++wakeups_;
          // An exchange, not a store: it sees every post made before a
          // ScheduleWork that found the pump asleep.
          state_.exchange(kRunning, std::memory_order_acq_rel);
        }
      }
    }

    did_work = delegate->DoWork();
    if (!keep_running_) break;
  }
  keep_running_ = true;
}

void MessagePumpDefault::Quit() { keep_running_ = false; }

bool MessagePumpDefault::StartSleep() {
  int32_t expected = kRunning;
  if (state_.compare_exchange_strong(expected, kSleeping, std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
    return true;
  }
  // Work scheduled: as after a wake-up, and the exchange sees what was posted.
  state_.exchange(kRunning, std::memory_order_acq_rel);
  return false;
}

void MessagePumpDefault::ScheduleWork() {
  // Only a sleeping pump needs the event; one at work looks again before it
  // sleeps.
  if (state_.exchange(kWorkScheduled, std::memory_order_acq_rel) == kSleeping)
    event_.Signal();
}

void MessagePumpDefault::ScheduleDelayedWork(
    const MonotonicTime& delayed_work_time) {
  delayed_work_time_ = delayed_work_time;
}

}  // namespace base
