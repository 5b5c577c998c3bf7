// Completion port on a Win32 I/O completion port. Pipe handles complete into
// it natively (an operation that finishes at once still queues its packet);
// posted packets go in as they are; operations finished by hand travel as a
// held packet under the core's own key (port_core.h).
#include "Platform/completion_port.h"

#include <windows.h>

#include <algorithm>
#include <chrono>

#include "Platform/win/port_core.h"
#include "Platform/win_error.h"
// After the port core, whose lock and queue it uses.
#include "Platform/internal/completion_port_common.h"

namespace platform {

static_assert(sizeof(Overlapped) >= sizeof(OVERLAPPED),
              "the OS writes an OVERLAPPED into the record");

namespace {

// The longest single wait; longer ones are made of several.
constexpr int64_t kLongestWaitMs = 0x7FFFFFFF;

}  // namespace

namespace internal {

struct PortCore::HeldPacket {
  CompletionPacket packet;
};

PortCore::PortCore() {
  port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
}

PortCore::~PortCore() {
  if (!port_) return;
  Drain();
  CloseHandle(port_);
}

bool PortCore::PostRaw(uintptr_t key, Overlapped* overlapped, uint32_t bytes) {
  if (!port_) return false;
  return PostQueuedCompletionStatus(port_, bytes, key,
                                    reinterpret_cast<OVERLAPPED*>(overlapped)) != 0;
}

void PortCore::PushLocked(const CompletionPacket& packet) {
  if (shut_down_ || !port_) return;  // Nobody can take it out any more.
  auto* held = new HeldPacket{packet};
  if (!PostQueuedCompletionStatus(port_, 0, held_key(),
                                  reinterpret_cast<OVERLAPPED*>(held)))
    delete held;  // Out of resources: the packet is lost, as on Windows.
}

bool PortCore::Wait(int64_t timeout_ms, CompletionPacket* packet) {
  if (!port_) return false;
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout_ms < 0;
  const Clock::time_point deadline =
      forever ? Clock::time_point()
              : Clock::now() + std::chrono::milliseconds(std::min(timeout_ms, int64_t{1} << 40));
  for (;;) {
    DWORD wait_ms = INFINITE;
    if (!forever) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait_ms = static_cast<DWORD>(std::clamp<int64_t>(left, 0, kLongestWaitMs));
    }
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    BOOL ok = GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, wait_ms);
    DWORD error = ok ? 0 : GetLastError();
    if (!ok && !overlapped) {
      // Nothing dequeued: a timeout (perhaps one slice of a longer wait).
      if (error == WAIT_TIMEOUT && !forever && wait_ms == kLongestWaitMs) continue;
      if (error == WAIT_TIMEOUT && forever) continue;
      return false;
    }
    if (key == held_key()) {
      auto* held = reinterpret_cast<HeldPacket*>(overlapped);
      *packet = held->packet;
      delete held;
      return true;
    }
    packet->key = key;
    packet->overlapped = reinterpret_cast<Overlapped*>(overlapped);
    packet->bytes = error ? 0 : bytes;
    packet->error = error;
    return true;
  }
}

bool PortCore::AssociateOsHandle(const IoHandle& handle, HANDLE os_handle) {
  return CreateIoCompletionPort(os_handle, port_, handle.key_, 1) != nullptr;
}

void PortCore::Shutdown() {
  MutexHold hold(mutex_);
  shut_down_ = true;
  Drain();
}

void PortCore::Drain() {
  DWORD bytes;
  ULONG_PTR key;
  OVERLAPPED* overlapped;
  for (;;) {
    overlapped = nullptr;
    BOOL ok = GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, 0);
    if (!ok && !overlapped) return;
    if (key == held_key()) delete reinterpret_cast<HeldPacket*>(overlapped);
  }
}

}  // namespace internal

// CompletionPort --------------------------------------------------------------

bool CompletionPort::Post(uintptr_t key, Overlapped* overlapped, uint32_t bytes) {
  if (!core_->PostRaw(key, overlapped, bytes)) {
    SetLastIoError(core_->valid() ? GetLastError() : kErrorInvalidHandle);
    return false;
  }
  return true;
}

}  // namespace platform
