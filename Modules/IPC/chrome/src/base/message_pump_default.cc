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
        if (delayed_work_time_.is_null()) {
          event_.Wait();
          ++wakeups_;
        } else {
          TimeSpan delay = delayed_work_time_ - MonotonicTime::Now();
          if (delay > TimeSpan()) {
            event_.TimedWait(delay);
            ++wakeups_;
          } else {
            // Overdue: let the next DoDelayedWork run it rather than sleep.
            delayed_work_time_ = MonotonicTime();
          }
        }
      }
    }

    did_work = delegate->DoWork();
    if (!keep_running_) break;
  }
  keep_running_ = true;
}

void MessagePumpDefault::Quit() { keep_running_ = false; }

void MessagePumpDefault::ScheduleWork() { event_.Signal(); }

void MessagePumpDefault::ScheduleDelayedWork(
    const MonotonicTime& delayed_work_time) {
  delayed_work_time_ = delayed_work_time;
}

}  // namespace base
