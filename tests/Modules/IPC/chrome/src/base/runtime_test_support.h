// Helpers shared by the task-runtime tests: objects whose lifetime can be
// watched, a default pump that records what the loop asks of it, and small
// task bodies.
#ifndef ZUVO_TESTS_BASE_RUNTIME_TEST_SUPPORT_H_
#define ZUVO_TESTS_BASE_RUNTIME_TEST_SUPPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/bind.h"
#include "base/message_loop.h"
#include "base/message_pump_default.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/time.h"

namespace runtime_test {

// A counter that any thread may bump and read.
class Counter {
 public:
  void Add(int n = 1) {
    base::AutoLock lock(lock_);
    value_ += n;
  }
  int value() const {
    base::AutoLock lock(lock_);
    return value_;
  }

 private:
  mutable base::Lock lock_;
  int value_ = 0;
};

// Counts the live instances of a type bound into tasks, so that a test can see
// that every bound object was released.
class Tracked {
 public:
  explicit Tracked(Counter* live) : live_(live) { live_->Add(1); }
  Tracked(const Tracked& other) : live_(other.live_) { live_->Add(1); }
  ~Tracked() { live_->Add(-1); }

 private:
  Counter* live_;
};

// Task bodies.
inline void QuitCurrentLoop() { MessageLoop::current()->Quit(); }
inline void QuitNowCurrentLoop() { MessageLoop::current()->QuitNow(); }
inline void Record(std::vector<std::string>* log, std::string entry) {
  log->push_back(entry);
}
inline void RecordInt(std::vector<int>* log, int entry) { log->push_back(entry); }
inline void Bump(Counter* counter) { counter->Add(1); }
inline void SignalEvent(base::WaitableEvent* event) { event->Signal(); }
inline void TouchTracked(Counter* ran, const Tracked&) { ran->Add(1); }

// Runs `loop` until every task that is runnable now (and any it posts at
// once) has run. Owning thread.
inline void RunUntilIdle(MessageLoop* loop) {
  loop->PostTask(TASK_LOCATION("runtime_test::RunUntilIdle", __LINE__),
                 base::Bind(&QuitCurrentLoop));
  loop->Run();
}

// A default pump that also records the loop's requests. ScheduleWork may come
// from any thread; the rest from the loop's.
class RecordingPump : public base::MessagePumpDefault {
 public:
  void ScheduleWork() override {
    schedule_work_calls_.Add(1);
    scheduled_.Signal();
    base::MessagePumpDefault::ScheduleWork();
  }
  void ScheduleDelayedWork(const MonotonicTime& time) override {
    delayed_requests_.push_back(time);
    base::MessagePumpDefault::ScheduleDelayedWork(time);
  }

  int schedule_work_calls() const { return schedule_work_calls_.value(); }
  // Signalled by every ScheduleWork (auto-reset).
  base::WaitableEvent* scheduled() { return &scheduled_; }
  const std::vector<MonotonicTime>& delayed_requests() const {
    return delayed_requests_;
  }

 private:
  ~RecordingPump() override {}

  Counter schedule_work_calls_;
  base::WaitableEvent scheduled_{false, false};
  std::vector<MonotonicTime> delayed_requests_;
};

}  // namespace runtime_test

#endif  // ZUVO_TESTS_BASE_RUNTIME_TEST_SUPPORT_H_
