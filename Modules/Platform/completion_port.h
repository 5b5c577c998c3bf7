// Completion port: the one queue on which the IO thread learns that overlapped
// operations finished. Handles (pipes, test doubles) are associated with a port
// under a key; every operation started on such a handle reports exactly once
// through the port as a packet {key, overlapped, bytes, error}, also when it
// finished at once. Any thread may post a packet of its own (the IO pump posts
// its wake-up this way).
//
// Ownership: the owner of a port (the IO pump) owns the CompletionPort; handles
// keep the port's internals alive while they are associated, so a handle that
// outlives the port stays safe to use (its packets are then dropped). Each
// Overlapped record belongs to whoever started the operation and must stay
// valid until its packet has been taken out of the port.
//
// Threads: Post and Associate from any thread; Wait from one thread at a time
// (the port's thread). Handles that watch OS objects do their work inside Wait,
// on the port's thread. A waiting thread with nothing to do sleeps without
// waking up until a packet or its timeout arrives.
#ifndef ZUVO_PLATFORM_COMPLETION_PORT_H_
#define ZUVO_PLATFORM_COMPLETION_PORT_H_

#include <cstdint>
#include <memory>

namespace platform {

namespace internal {
class PortCore;  // Defined by the platform implementation.
}  // namespace internal

// Timeout of CompletionPort::Wait that never expires.
constexpr int64_t kWaitForever = -1;

// Per-operation record of overlapped I/O. Owners embed it FIRST in their
// per-operation context, so the `overlapped` pointer of a packet is the
// context's address. Zero-initialise it (`Overlapped o = {};` or value
// initialisation) before its first operation; its fields belong to the
// platform while the operation is outstanding and must not be touched.
// One record carries at most one outstanding operation at a time.
// Five words: as large as the Win32 OVERLAPPED of a 32-bit target, so that
// the Windows port hands the record itself to the OS.
struct Overlapped {
  Overlapped* internal_prev;
  Overlapped* internal_next;
  void* internal_handle;
  uintptr_t internal_reserved;
  uintptr_t internal_spare;
};

// One packet taken out of a port.
struct CompletionPacket {
  uintptr_t key = 0;                 // the handle's key, or the poster's key
  Overlapped* overlapped = nullptr;  // the operation's record, or the poster's
  uint32_t bytes = 0;                // bytes moved; 0 when `error` is not 0
  uint32_t error = 0;                // 0, or the Win32 error code of a failure
};

class CompletionPort;

// The Win32 error code left by the calling thread's last I/O call: every
// pipe call and Wait set it (0 on success), Post and Associate when they
// fail. Like the Win32 last error it is per thread: read it right after the
// call.
uint32_t GetLastIoError();
void SetLastIoError(uint32_t error);

// An I/O object whose overlapped operations complete through a port. Concrete
// handles (named_pipe.h, test doubles) derive from it and use the protected
// interface to record and complete their operations.
//
// Thread rules: CancelIo and the protected operations are safe from any
// thread; concrete handles state their own rules.
class IoHandle {
 public:
  IoHandle(const IoHandle&) = delete;
  IoHandle& operator=(const IoHandle&) = delete;

  // Completes any operation still outstanding with error 995 and 0 bytes.
  // Concrete handles cancel their OS work in their own destructor first.
  virtual ~IoHandle();

  // Cancels every outstanding operation of this handle: each one completes
  // through the port with error 995 (operation aborted) and 0 bytes, in the
  // order they were started (operations of a Win32 handle: in the order the
  // OS cancels them). True, also when nothing was outstanding.
  bool CancelIo();

  // True once the handle is associated with a port.
  bool associated() const;

 protected:
  IoHandle();

  // Records `overlapped` as outstanding on this handle. False, with Win32
  // error 87 (invalid parameter) in *error, when the handle is not associated
  // with a port or `overlapped` already carries an outstanding operation.
  // REQUIRES: `overlapped` outlives the operation's packet.
  bool BeginOperation(Overlapped* overlapped, uint32_t* error);

  // Ends the outstanding operation `overlapped` without a packet: for an
  // operation that failed at once and reports only through its caller's
  // result. False when `overlapped` is not outstanding here.
  bool DiscardOperation(Overlapped* overlapped);

  // Ends the outstanding operation `overlapped` and queues its packet
  // {key, overlapped, bytes, error} (bytes forced to 0 when error is not 0).
  // False, with nothing queued, when `overlapped` is not outstanding here
  // (already completed or cancelled): each operation reports exactly once.
  bool CompleteOperation(Overlapped* overlapped, uint32_t bytes, uint32_t error);

  // True while `overlapped` is outstanding on this handle.
  bool IsOutstanding(const Overlapped* overlapped) const;

  // Called by CancelIo before the outstanding operations are completed with
  // 995, so that the handle stops the OS work behind them. Runs on the thread
  // that called CancelIo, with no platform lock held.
  virtual void OnCancelIo() {}

  // The port's internals while associated, else null; for implementations
  // that watch OS objects through the port.
  const std::shared_ptr<internal::PortCore>& port_core() const { return core_; }

 private:
  friend class CompletionPort;
  friend class internal::PortCore;

  // Set once by CompletionPort::Associate; never changes afterwards.
  std::shared_ptr<internal::PortCore> core_;
  uintptr_t key_ = 0;
  // Outstanding operations, oldest first (intrusive through Overlapped).
  // Guarded by the port core's lock.
  Overlapped* first_ = nullptr;
  Overlapped* last_ = nullptr;
};

// The port. Create it, check valid(), associate handles, Wait for packets.
class CompletionPort {
 public:
  // Creates the port; on failure valid() is false and every call fails.
  CompletionPort();
  // Drops the packets still queued. Handles still associated stay usable.
  ~CompletionPort();
  CompletionPort(const CompletionPort&) = delete;
  CompletionPort& operator=(const CompletionPort&) = delete;

  bool valid() const;

  // Any thread: queues the packet {key, overlapped, bytes, error 0}. The port
  // never dereferences `overlapped`; it may be any value the poster
  // recognises (the IO pump posts its own address). False when the port is
  // invalid.
  bool Post(uintptr_t key, Overlapped* overlapped, uint32_t bytes);

  // Any thread: associates `handle` with this port; its operations will
  // complete with `key`. False when the port is invalid, `handle` is null, or
  // the handle is already associated (with this or another port).
  // REQUIRES: no other thread is using `handle` meanwhile (associate it
  // before its first operation).
  bool Associate(IoHandle* handle, uintptr_t key);

  // The port's thread: waits up to `timeout_ms` (kWaitForever or any negative
  // value: no limit; 0: just look) for the next packet, in the order packets
  // were queued, and fills *packet. False when nothing arrived in time or the
  // port is invalid (an invalid port returns at once). Sets the thread's last
  // I/O error: the packet's error (0 for a successful one), 258 (wait
  // timeout) when nothing arrived, 6 (invalid handle) for an invalid port.
  // REQUIRES: only one thread waits at a time.
  bool Wait(int64_t timeout_ms, CompletionPacket* packet);

  // The port's internals, for platform implementations and their tests.
  internal::PortCore* core() const { return core_.get(); }

 private:
  std::shared_ptr<internal::PortCore> core_;
};

}  // namespace platform

#endif  // ZUVO_PLATFORM_COMPLETION_PORT_H_
