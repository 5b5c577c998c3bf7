// Clock services: the system's millisecond tick and the local calendar time.
// Stateless; every function may be called from any thread.
#ifndef ZUVO_PLATFORM_TICK_H_
#define ZUVO_PLATFORM_TICK_H_

#include <cstdint>
#include <ctime>

namespace platform {

// Milliseconds since the system started (CLOCK_BOOTTIME on Linux, counting
// time spent suspended; GetTickCount64 on Windows, looked up in kernel32 at
// each call, with GetTickCount as the fallback). 64 bits wide: it never wraps
// where the system has a 64-bit tick. Never decreases.
uint64_t TickCount64();

// The system's 32-bit millisecond counter, which wraps to 0 after 2^32 ms
// (timeGetTime on Windows; the low half of TickCount64 on Linux). The task
// runtime's clock extends it to 64 bits itself.
uint32_t MillisecondTick32();

// Fills `out` with the current local time (the C library's local-time
// conversion of the current calendar time). False, leaving `out` zeroed,
// when the conversion fails.
bool LocalTimeNow(std::tm* out);

}  // namespace platform

#endif  // ZUVO_PLATFORM_TICK_H_
