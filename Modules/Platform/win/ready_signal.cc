/*
 * Wraps a manual-reset Win32 event, created unsignaled, so a Set lasts until Clear; kInvalid
 * records a failed creation, and valid() is checked before each later use.
 */
#include "Platform/ready_signal.h"

#include <windows.h>

namespace platform {

ReadySignal::ReadySignal() {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  native_ = event ? reinterpret_cast<intptr_t>(event) : kInvalid;
}

ReadySignal::~ReadySignal() {
  if (valid()) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

void ReadySignal::Set() {
  if (valid()) SetEvent(reinterpret_cast<HANDLE>(native_));
}

void ReadySignal::Clear() {
  if (valid()) ResetEvent(reinterpret_cast<HANDLE>(native_));
}

}  // namespace platform
