// Internals of a completion port on Windows: the I/O completion port itself,
// shared by the port and the handles associated with it.
//
// Three kinds of packet travel through the one OS queue, so their order is
// the order in which they were queued:
//   - completions of OS handles (pipes), associated with the port under the
//     handle's own key; the Overlapped record is the OVERLAPPED the OS filled;
//   - packets posted by the port's user, queued as they are;
//   - completions of handles that finish their operations by hand (test
//     doubles, cancels of such operations), which may carry an error code the
//     OS queue cannot: they travel as a heap record under the core's own
//     address as key, which no user key can be while the core lives.
//
// Lock: `mutex()` guards the outstanding-operation lists of every associated
// IoHandle and the shut-down flag. It is a leaf.
#ifndef ZUVO_PLATFORM_WIN_PORT_CORE_H_
#define ZUVO_PLATFORM_WIN_PORT_CORE_H_

#include <windows.h>

#include <cstdint>

#include "Platform/completion_port.h"
#include "Platform/internal/mutex.h"

namespace platform {
namespace internal {

class PortCore {
 public:
  // Creates the OS port (concurrency 1); check valid().
  PortCore();
  // Drops what is still queued and closes the OS port.
  ~PortCore();
  PortCore(const PortCore&) = delete;
  PortCore& operator=(const PortCore&) = delete;

  bool valid() const { return port_ != nullptr; }
  Mutex& mutex() RETURN_CAPABILITY(mutex_) { return mutex_; }

  // Queues {key, overlapped, bytes, error 0} as it is. Any thread.
  bool PostRaw(uintptr_t key, Overlapped* overlapped, uint32_t bytes);
  // Queues a packet that may carry an error.
  void PushLocked(const CompletionPacket& packet) REQUIRES(mutex_);

  bool Wait(int64_t timeout_ms, CompletionPacket* packet);

  // Lets the OS complete the operations of `os_handle` through this port
  // under the key `handle` was associated with. REQUIRES: `handle` is
  // associated with this port. False with the OS error in GetLastError().
  bool AssociateOsHandle(const IoHandle& handle, HANDLE os_handle);

  // The owner destroyed the port: queued packets are dropped, and packets
  // of handles completed by hand are no longer queued.
  void Shutdown();

 private:
  struct HeldPacket;

  uintptr_t held_key() const { return reinterpret_cast<uintptr_t>(this); }
  void Drain();

  HANDLE port_ = nullptr;
  Mutex mutex_;
  bool shut_down_ GUARDED_BY(mutex_) = false;
};

}  // namespace internal
}  // namespace platform

#endif  // ZUVO_PLATFORM_WIN_PORT_CORE_H_
