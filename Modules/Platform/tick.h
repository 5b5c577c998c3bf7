// Clock services: the system's millisecond tick and the local calendar time.
// Stateless; every function may be called from any thread.
#ifndef ZUVO_PLATFORM_TICK_H_
#define ZUVO_PLATFORM_TICK_H_

#include <cstdint>
#include <ctime>

namespace platform {

// Milliseconds since the system started, counting time spent suspended
// (CLOCK_BOOTTIME on Linux). 64 bits wide: it never wraps. Never decreases.
uint64_t TickCount64();

// Fills `out` with the current local time (the C library's local-time
// conversion of the current calendar time). False, leaving `out` zeroed,
// when the conversion fails.
bool LocalTimeNow(std::tm* out);

}  // namespace platform

#endif  // ZUVO_PLATFORM_TICK_H_
