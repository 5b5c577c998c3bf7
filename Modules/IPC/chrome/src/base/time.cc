#include "base/time.h"

#include "Platform/tick.h"
#include "base/lazy_singleton.h"
#include "base/logging.h"

namespace base {

RolloverTickClock::RolloverTickClock(TickSource source, void* context)
    : source_(source), context_(context) {
  CHECK(source);
}

int64_t RolloverTickClock::NowMilliseconds() {
  AutoLock hold(lock_);
  uint32_t now = source_(context_);
  if (now < last_tick_) rollover_ms_ += int64_t{1} << 32;
  last_tick_ = now;
  return static_cast<int64_t>(now) + rollover_ms_;
}

MonotonicTime RolloverTickClock::Now() {
  return MonotonicTime::FromInternalValue(NowMilliseconds() * 1000);
}

namespace {

// The system's 32-bit millisecond counter, extended by the rollover logic.
uint32_t PlatformTickLow32(void*) { return platform::MillisecondTick32(); }

struct ProcessClock {
  ProcessClock() : clock(&PlatformTickLow32, nullptr) {}
  RolloverTickClock clock;
};

// Lives for the process; created race-free on the first reading.
LazySingleton<ProcessClock> g_process_clock;

}  // namespace
}  // namespace base

MonotonicTime MonotonicTime::Now() { return base::g_process_clock.Get()->clock.Now(); }
