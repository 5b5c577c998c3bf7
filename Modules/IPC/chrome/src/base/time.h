// The task runtime's clock and time arithmetic. MonotonicTime is a point on a
// monotonic microsecond scale (0 = null); TimeSpan is a signed duration in
// microseconds. Both are plain values. MonotonicTime::Now() may be called
// from any thread; its readings never decrease, across threads included.
//
// The clock counts a 32-bit millisecond tick extended to 64 bits by a
// rollover offset (RolloverTickClock), so the origin is arbitrary: compare
// and subtract readings, never interpret them as wall time.
#ifndef BASE_TIME_H_
#define BASE_TIME_H_

#include <cstdint>
#include <limits>

#include "base/synchronization/lock.h"

class TimeSpan {
 public:
  constexpr TimeSpan() : us_(0) {}

  static constexpr TimeSpan FromMicroseconds(int64_t us) { return TimeSpan(us); }
  static constexpr TimeSpan FromMilliseconds(int64_t ms) { return TimeSpan(ms * 1000); }
  static constexpr TimeSpan FromSeconds(int64_t s) { return TimeSpan(s * 1000000); }
  static constexpr TimeSpan Max() {
    return TimeSpan(std::numeric_limits<int64_t>::max());
  }

  constexpr int64_t InMicroseconds() const { return us_; }
  // Truncated toward zero.
  constexpr int64_t InMilliseconds() const { return us_ / 1000; }
  constexpr double InMillisecondsF() const { return static_cast<double>(us_) / 1000.0; }
  // (us + 999) / 1000: a delay turned into a timeout never ends early.
  constexpr int64_t InMillisecondsRoundedUp() const { return (us_ + 999) / 1000; }
  constexpr double InSecondsF() const { return static_cast<double>(us_) / 1000000.0; }
  constexpr int64_t ToInternalValue() const { return us_; }

  constexpr TimeSpan operator+(TimeSpan o) const { return TimeSpan(us_ + o.us_); }
  constexpr TimeSpan operator-(TimeSpan o) const { return TimeSpan(us_ - o.us_); }
  constexpr TimeSpan operator-() const { return TimeSpan(-us_); }
  constexpr TimeSpan operator*(int64_t n) const { return TimeSpan(us_ * n); }
  constexpr TimeSpan operator/(int64_t n) const { return TimeSpan(us_ / n); }
  TimeSpan& operator+=(TimeSpan o) {
    us_ += o.us_;
    return *this;
  }
  TimeSpan& operator-=(TimeSpan o) {
    us_ -= o.us_;
    return *this;
  }

  constexpr bool operator==(TimeSpan o) const { return us_ == o.us_; }
  constexpr bool operator!=(TimeSpan o) const { return us_ != o.us_; }
  constexpr bool operator<(TimeSpan o) const { return us_ < o.us_; }
  constexpr bool operator<=(TimeSpan o) const { return us_ <= o.us_; }
  constexpr bool operator>(TimeSpan o) const { return us_ > o.us_; }
  constexpr bool operator>=(TimeSpan o) const { return us_ >= o.us_; }

 private:
  constexpr explicit TimeSpan(int64_t us) : us_(us) {}
  int64_t us_;
};

class MonotonicTime {
 public:
  // The null time.
  constexpr MonotonicTime() : us_(0) {}

  // The current reading of the process-wide clock. Any thread.
  static MonotonicTime Now();

  static constexpr MonotonicTime FromInternalValue(int64_t us) {
    return MonotonicTime(us);
  }
  constexpr int64_t ToInternalValue() const { return us_; }
  constexpr bool is_null() const { return us_ == 0; }

  constexpr TimeSpan operator-(MonotonicTime o) const {
    return TimeSpan::FromMicroseconds(us_ - o.us_);
  }
  constexpr MonotonicTime operator+(TimeSpan d) const {
    return MonotonicTime(us_ + d.InMicroseconds());
  }
  constexpr MonotonicTime operator-(TimeSpan d) const {
    return MonotonicTime(us_ - d.InMicroseconds());
  }
  MonotonicTime& operator+=(TimeSpan d) {
    us_ += d.InMicroseconds();
    return *this;
  }
  MonotonicTime& operator-=(TimeSpan d) {
    us_ -= d.InMicroseconds();
    return *this;
  }

  constexpr bool operator==(MonotonicTime o) const { return us_ == o.us_; }
  constexpr bool operator!=(MonotonicTime o) const { return us_ != o.us_; }
  constexpr bool operator<(MonotonicTime o) const { return us_ < o.us_; }
  constexpr bool operator<=(MonotonicTime o) const { return us_ <= o.us_; }
  constexpr bool operator>(MonotonicTime o) const { return us_ > o.us_; }
  constexpr bool operator>=(MonotonicTime o) const { return us_ >= o.us_; }

 private:
  constexpr explicit MonotonicTime(int64_t us) : us_(us) {}
  int64_t us_;
};

namespace base {

// Extends a 32-bit millisecond tick counter that wraps after 2^32 ms to a
// 64-bit time: each reading that is lower than the previous one counts as a
// wrap. A wrap is seen only if the clock is read at least once per 2^32 ms.
// MonotonicTime::Now() uses one process-wide instance fed with the low 32
// bits of the platform tick; tests drive their own with a fake source.
// Thread-safe: the source is read under lock_ so that concurrent readers
// stay consistent.
class RolloverTickClock {
 public:
  using TickSource = uint32_t (*)(void* context);

  // REQUIRES: source != nullptr. The source is called with `context`.
  RolloverTickClock(TickSource source, void* context);
  RolloverTickClock(const RolloverTickClock&) = delete;
  RolloverTickClock& operator=(const RolloverTickClock&) = delete;

  // Milliseconds on the extended scale: tick + rollover offset.
  int64_t NowMilliseconds();
  // The same reading as a MonotonicTime (milliseconds x 1000).
  MonotonicTime Now();

 private:
  Lock lock_;
  TickSource source_;
  void* context_;
  uint32_t last_tick_ GUARDED_BY(lock_) = 0;
  int64_t rollover_ms_ GUARDED_BY(lock_) = 0;
};

}  // namespace base

#endif  // BASE_TIME_H_
