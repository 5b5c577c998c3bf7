// The pump of loops without native events (the IPC main and event threads):
// it sleeps on one auto-reset event, with a timeout taken from the next
// delayed task. ScheduleWork signals the event only while the pump sleeps
// (or is about to): a pump at work just notes that there is more, so that a
// busy thread costs its posters an atomic exchange instead of the event's
// lock and signal.
//
// Threads: ScheduleWork from any thread; the rest on the pump's thread.
#ifndef ZUVO_BASE_MESSAGE_PUMP_DEFAULT_H_
#define ZUVO_BASE_MESSAGE_PUMP_DEFAULT_H_

#include <atomic>
#include <cstdint>

#include "base/message_pump.h"
#include "base/synchronization/waitable_event.h"
#include "base/time.h"

namespace base {

class MessagePumpDefault : public MessagePump {
 public:
  MessagePumpDefault();

  void Run(Delegate* delegate) override;
  void Quit() override;
  void ScheduleWork() override;
  void ScheduleDelayedWork(const MonotonicTime& delayed_work_time) override;

  // Number of times a sleep of this pump has ended, so that tests can see an
  // idle pump stay asleep. Pump's thread only.
  int64_t wakeups_for_testing() const { return wakeups_; }

 protected:
  ~MessagePumpDefault() override;

 private:
  enum State : int32_t {
    kRunning = 0,
    kSleeping = 1,
    // ScheduleWork came while running: the next sleep is skipped.
    kWorkScheduled = 2,
  };

  // Running -> sleeping unless work was scheduled meanwhile (then false, and
  // the pump is running again). Pump's thread.
  bool StartSleep();

  // Cleared by Quit, set again when Run returns. Pump's thread only.
  bool keep_running_;
  // A State; written by ScheduleWork on any thread.
  std::atomic<int32_t> state_{kRunning};
  // Auto-reset: a signal that comes while the pump is just waking makes the
  // next sleep end at once, so no wake-up is lost.
  WaitableEvent event_;
  // Null when there is no delayed work. Pump's thread only.
  MonotonicTime delayed_work_time_;
  int64_t wakeups_ = 0;
};

}  // namespace base

#endif  // ZUVO_BASE_MESSAGE_PUMP_DEFAULT_H_
