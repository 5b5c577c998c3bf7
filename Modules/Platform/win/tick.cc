/*
 * Reads the Windows clocks: a 64-bit and a 32-bit millisecond count since system start, and the
 * current local calendar time.
 */
#include "Platform/tick.h"

#include <windows.h>

#include <mmsystem.h>

#include <cstring>

namespace platform {

uint64_t TickCount64() {
  // Looked up at each call: Windows before Vista has no 64-bit tick.
  using TickCount64Function = ULONGLONG(WINAPI*)();
  if (HMODULE kernel32 = GetModuleHandleW(L"KERNEL32.dll")) {
    auto tick64 = reinterpret_cast<TickCount64Function>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "GetTickCount64")));
    if (tick64 != nullptr) {
      if (ULONGLONG now = tick64()) return now;
    }
  }
  // Reached when the export is missing or returned 0; this 32-bit count starts again from 0 after
  // about 49.7 days.
  return GetTickCount();
}

uint32_t MillisecondTick32() { return timeGetTime(); }

bool LocalTimeNow(std::tm* out) {
  std::memset(out, 0, sizeof(*out));
  const std::time_t now = std::time(nullptr);
  if (localtime_s(out, &now) != 0) {
    std::memset(out, 0, sizeof(*out));
    return false;
  }
  return true;
}

}  // namespace platform
