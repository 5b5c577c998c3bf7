#include "Platform/tick.h"

#include <time.h>

#include <cstring>

namespace platform {

uint32_t MillisecondTick32() { return static_cast<uint32_t>(TickCount64()); }

uint64_t TickCount64() {
  struct timespec ts;
  // CLOCK_BOOTTIME cannot fail with a valid pointer on the kernels we run on.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u +
         static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

bool LocalTimeNow(std::tm* out) {
  std::memset(out, 0, sizeof(*out));
  time_t now = time(nullptr);
  if (localtime_r(&now, out) == nullptr) {
    std::memset(out, 0, sizeof(*out));
    return false;
  }
  return true;
}

}  // namespace platform
