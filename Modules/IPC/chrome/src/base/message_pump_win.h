// Builds on Linux and Windows alike; named after its class, base::MessagePumpWin.
// MessagePumpWin: what the two native pumps (window messages, I/O completions)
// share: the nesting of Run, the delayed work time, and the have-work flag
// that keeps at most one wake-up in flight per pump however many tasks are
// posted.
//
// Failed wake-ups are counted by kind (the "Chrome.MessageLoopProblem"
// samples); nothing reads them but tests.
//
// Threads: ScheduleWork (in the subclasses) and the problem counters from any
// thread; everything else on the pump's thread.
#ifndef ZUVO_BASE_MESSAGE_PUMP_WIN_H_
#define ZUVO_BASE_MESSAGE_PUMP_WIN_H_

#include <atomic>
#include <cstdint>

#include "base/message_pump.h"
#include "base/time.h"

namespace base {

class MessagePumpWin : public MessagePump {
 public:
  // Kinds of failed wake-up.
  enum MessageLoopProblem {
    kMessagePostError = 0,     // the UI pump's private message was refused
    kCompletionPostError = 1,  // the IO pump's wake-up packet was refused
    kSetTimerError = 2,        // the UI pump's timer could not be set
    kMessageLoopProblemMax = 3,
  };

  // Sentinel of DelayUntil: no delayed work, sleep without a limit.
  static constexpr int32_t kNoDelay = -1;

  void Run(Delegate* delegate) override;
  void Quit() override;

  // Milliseconds from `now` until `delayed_work_time`, rounded up so that a
  // sleep never ends before the work is due; 0 when it is already due,
  // kNoDelay when `delayed_work_time` is null.
  static int32_t DelayUntil(MonotonicTime delayed_work_time, MonotonicTime now);

  // Any thread: how many failures of `problem` were recorded.
  int32_t ProblemCountForTesting(MessageLoopProblem problem) const;
  // Any thread: how many wake-ups (private messages, completion packets) were
  // actually posted.
  int32_t WakeUpsPostedForTesting() const;
  // Pump's thread: how many sleeps have ended, and the timeout in ms of the
  // last one (kNoDelay: unlimited).
  int64_t wakeups_for_testing() const { return wakeups_; }
  int32_t last_sleep_timeout_for_testing() const { return last_sleep_timeout_; }

 protected:
  // One per active Run, on its stack.
  struct RunState {
    Delegate* delegate;
    bool should_quit;
    int32_t run_depth;
  };

  MessagePumpWin();
  ~MessagePumpWin() override;

  // The subclass's inner loop; returns when state_->should_quit is set.
  virtual void PumpLoop() = 0;

  // DelayUntil(delayed_work_time_, now).
  int32_t GetCurrentDelay() const;

  // Atomic exchange of the have-work flag; returns its previous value.
  int32_t ExchangeHaveWork(int32_t value);

  // Any thread.
  void RecordProblem(MessageLoopProblem problem);
  void RecordWakeUpPosted();
  // Pump's thread: a sleep with `timeout_ms` has ended.
  void RecordWakeUp(int32_t timeout_ms) {
    ++wakeups_;
    last_sleep_timeout_ = timeout_ms;
  }

  // Null when there is no delayed work. Pump's thread only.
  MonotonicTime delayed_work_time_;
  // 1 while a wake-up is in flight. Changed only by ExchangeHaveWork: set by
  // ScheduleWork (any thread), cleared on the pump's thread when the wake-up
  // is consumed or when posting it failed.
  std::atomic<int32_t> have_work_;
  // Innermost active Run, null when not running. Pump's thread only.
  RunState* state_;

 private:
  // Counters; any thread.
  std::atomic<int32_t> problems_[kMessageLoopProblemMax];
  std::atomic<int32_t> wakeups_posted_;
  // Pump's thread only.
  int64_t wakeups_ = 0;
  int32_t last_sleep_timeout_ = kNoDelay;
};

}  // namespace base

#endif  // ZUVO_BASE_MESSAGE_PUMP_WIN_H_
