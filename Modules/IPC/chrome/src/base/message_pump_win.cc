// Builds on Linux and Windows alike; named after its class, base::MessagePumpWin.
// The shared part of the native pumps.
#include "base/message_pump_win.h"

#include <cmath>

namespace base {

MessagePumpWin::MessagePumpWin()
    : have_work_(0), state_(nullptr), problems_{}, wakeups_posted_(0) {}

MessagePumpWin::~MessagePumpWin() {}

void MessagePumpWin::Run(Delegate* delegate) {
  RunState state;
  state.delegate = delegate;
  state.should_quit = false;
  state.run_depth = state_ ? state_->run_depth + 1 : 1;

  // Runs can nest: the enclosing Run's state is kept here and put back once PumpLoop returns, so
  // state_ never outlives the stack frame it points into.
  RunState* previous_state = state_;
  state_ = &state;
  PumpLoop();
  state_ = previous_state;
}

void MessagePumpWin::Quit() {
  // Ends only the innermost Run, and only when PumpLoop next checks the flag; outside Run it does
  // nothing.
  if (state_) state_->should_quit = true;
}

// static
int32_t MessagePumpWin::DelayUntil(MonotonicTime delayed_work_time,
                                   MonotonicTime now) {
  if (delayed_work_time.is_null()) return kNoDelay;
  // With 2.3 ms left this gives 3; 0.4 ms overdue gives -0.0, which passes the test below and
  // casts to 0.
  double timeout = std::ceil((delayed_work_time - now).InMillisecondsF());
  if (timeout < 0) return 0;
  // Far-future times are clamped below the "no limit" value of the waits.
  if (timeout > 0x7FFFFFFF) return 0x7FFFFFFF;
  return static_cast<int32_t>(timeout);
}

int32_t MessagePumpWin::GetCurrentDelay() const {
  // No clock reading for a sleep without delayed work.
  if (delayed_work_time_.is_null()) return kNoDelay;
  return DelayUntil(delayed_work_time_, MonotonicTime::Now());
}

int32_t MessagePumpWin::ExchangeHaveWork(int32_t value) {
  return have_work_.exchange(value, std::memory_order_acq_rel);
}

void MessagePumpWin::RecordProblem(MessageLoopProblem problem) {
  problems_[problem].fetch_add(1, std::memory_order_relaxed);
}

void MessagePumpWin::RecordWakeUpPosted() {
  wakeups_posted_.fetch_add(1, std::memory_order_relaxed);
}

int32_t MessagePumpWin::ProblemCountForTesting(
    MessageLoopProblem problem) const {
  return problems_[problem].load(std::memory_order_relaxed);
}

int32_t MessagePumpWin::WakeUpsPostedForTesting() const {
  return wakeups_posted_.load(std::memory_order_relaxed);
}

}  // namespace base
