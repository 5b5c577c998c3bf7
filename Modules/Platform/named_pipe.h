// Named pipes with overlapped I/O, shaped after the Win32 calls the channel
// maps onto one to one (CreateNamedPipeW with first-instance-only, CreateFileW,
// ConnectNamedPipe, ReadFile, WriteFile, CancelIo, CloseHandle, GetLastError).
// A pipe name is the full Win32 name, "\\.\pipe\" followed by the name proper
// (e.g. "\\.\pipe\chrome.zuvogame_sdk-7").
//
// Every operation is overlapped: it is started with an Overlapped record and,
// unless it fails at once, reports exactly once through the completion port
// the pipe is associated with (completion_port.h), with the key given at
// association. An operation that finishes at once returns true and still
// reports through the port. Failures at once return false with the code in
// GetLastIoError(): 997 (pending) means the packet will follow; any other code
// means no packet follows.
//
// Peers: on Linux each instance is a Unix stream socket in the runtime
// directory's pipes/ folder; other processes (launchers, other IPC clients)
// connect to it and speak the message bytes, so the behaviour below is part of
// the contract between processes:
//   - one live instance per name across all processes, guarded by an instance
//     lock that lives outside pipes/ and mutexes/ and is held while any
//     instance of the name lives (and while its listening socket lingers);
//   - one client per instance; further clients wait in the socket's backlog
//     and are served by the next instance this process creates under the same
//     name within 500 ms after the current one is closed; otherwise their
//     connections are closed (a name that is served again, SetServedAgain,
//     keeps listening for those 500 ms after each client even when nobody
//     waits yet);
//   - a server without a descriptor left to take a waiting client turns
//     that client away (closes its connection) and goes on waiting;
//   - the server takes only clients that its PipeGuard admits: by default
//     peers running under its own effective uid (SO_PEERCRED); others are
//     disconnected at once and the instance goes on waiting;
//   - a client can tell who serves the instance (Peer) before it writes.
// On Windows the pipe is the Win32 pipe of that name: created with the flags,
// sizes and time-out below and PIPE_REJECT_REMOTE_CLIENTS, with a DACL that
// admits only the creating user; there is no backlog (a client finding the
// one instance in use gets kErrorPipeBusy, and may WaitForInstance) and no
// runtime directory. The server checks each client's process with its guard
// when it takes it (GetNamedPipeClientProcessId), as on Linux.
//
// Ownership: the creator owns the NamedPipe; destroying it is CloseHandle.
// Thread rules: any thread may create, associate (before the first
// operation), call and destroy a pipe; calls on one pipe are serialised by a
// lock of its own. On Linux the socket work of pending operations happens
// inside the port's Wait, on the thread that waits. Completions are only seen by that
// thread, so the channel keeps its calls there too.
#ifndef ZUVO_PLATFORM_NAMED_PIPE_H_
#define ZUVO_PLATFORM_NAMED_PIPE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/completion_port.h"

namespace platform {

// The pipe buffer size the channel asks for (advisory) and reads with.
constexpr uint32_t kPipeBufferSize = 4096;

// How long the listening socket of a closed server instance keeps the clients
// waiting in its backlog for the next instance of the same name.
constexpr int kPipeReinstanceWindowMs = 500;

// Who runs a process at the other end of a pipe.
struct PipePeerUser {
  // It is the calling process's own (effective) user.
  bool own = false;
  // The user as the system names it, for log lines: on Linux the decimal
  // uid, on Win32 the SID ("S-1-5-21-..."); "unknown" when it could not be
  // told, and such a peer is never taken for the own user.
  std::string id = "unknown";
};

// The process at the other end of a pipe, as the system tells it.
struct PipePeer {
  uint32_t pid = 0;  // 0 when it could not be told
  PipePeerUser user;
};

// Whom the pipes of one owner deal with: the peers it takes for its own
// user, and the client processes that it turned away lately. A server host
// hands one guard to every instance of its name, so that a process dropped
// from one instance is refused by the next. The default judges by the
// system's answer; tests where no second user can be made (Wine,
// unprivileged runs) derive one that makes the user up.
// Thread rules: any thread; the platform calls it with a pipe's lock held,
// so UserOf must not call back into a pipe.
class PipeGuard {
 public:
  // How long TurnAway refuses a process: longer than a client's whole join
  // (10 s), so that a peer dropped for holding an instance cannot take the
  // next one the moment it is dropped, for as long as a client waits for it.
  static constexpr int kTurnAwayMs = 15000;

  PipeGuard();
  virtual ~PipeGuard();
  PipeGuard(const PipeGuard&) = delete;
  PipeGuard& operator=(const PipeGuard&) = delete;

  // The user that `peer` is taken to run as: the system's answer.
  virtual PipePeerUser UserOf(const PipePeer& peer) const;

  // Whether a server end takes the client `peer`: it runs as our own user
  // and was not turned away.
  bool Admits(const PipePeer& peer) const;

  // Refuses process `pid` for kTurnAwayMs from now: every server end with
  // this guard disconnects it at once and goes on waiting. For a client
  // dropped for not playing its part (no valid hello in time, a second
  // hello, holding the host channel), known by its process id. Nothing for
  // pid 0 or the calling process itself, which never locks itself out.
  void TurnAway(uint32_t pid);
  bool TurnedAway(uint32_t pid) const;

 private:
  mutable std::mutex mutex_;
  // Refused processes, each until a tick; expired entries go at each use,
  // so it holds only those turned away in the last kTurnAwayMs.
  mutable std::map<uint32_t, uint64_t> turned_away_;  // guarded by mutex_
};

namespace internal {
class PipeState;  // Defined by the platform implementation.
}  // namespace internal

class NamedPipe : public IoHandle {
 public:
  // CloseHandle: completes any outstanding operation with 995 (cancelled) and
  // 0 bytes, disconnects the peer, and releases the server instance (its
  // listening socket lingers for kPipeReinstanceWindowMs, see above).
  ~NamedPipe() override;

  // CreateNamedPipeW (duplex, overlapped, first instance only, byte mode, one
  // instance, 5000 ms default time-out; the 4096-byte buffer sizes are
  // advisory, as on Windows, and the socket keeps its own). Returns null with
  // the code in GetLastIoError():
  //   kErrorInvalidName         not "\\.\pipe\" + a usable name
  //   kErrorAccessDenied        a live instance of the name exists (in this or
  //                             any other process), or the runtime directory is
  //                             not private to the effective user
  //   kErrorFilenameExcedRange  the socket path does not fit a socket address
  //   other                     the OS error, through TranslateErrno
  // A socket file left behind by a dead process is replaced. The instance
  // takes only clients that `guard` admits (null: clients of its own user).
  static std::unique_ptr<NamedPipe> CreateServer(
      const std::string& pipe_name, std::shared_ptr<const PipeGuard> guard = nullptr);

  // CreateFileW on an existing pipe (read/write, open existing, overlapped).
  // Returns null with the code in GetLastIoError():
  //   kErrorFileNotFound        no instance of the name exists
  //   kErrorPipeBusy            the instance's backlog is full
  //   kErrorInvalidName, kErrorFilenameExcedRange, kErrorAccessDenied as above
  // A client that is not yet served by an instance is still returned: its
  // writes are buffered and its reads complete when the instance serves it,
  // or fail (109, broken pipe) when no instance takes it.
  static std::unique_ptr<NamedPipe> OpenClient(const std::string& pipe_name);

  // ConnectNamedPipe (server end only). Always false; GetLastIoError() says:
  //   kErrorIoPending      waiting; a packet {0 bytes, error 0} follows when a
  //                        client that the guard admits is connected (others
  //                        are disconnected and the wait goes on; on Win32 a
  //                        Connect after that packet takes the client or,
  //                        refusing it, waits again)
  //   kErrorPipeConnected  a client is connected already (also one that was
  //                        waiting before the call); no packet follows
  //   kErrorNoData         the connected client has gone; no packet follows
  //   kErrorPipeListening  a connect is outstanding already
  //   kErrorInvalidFunction  called on a client end
  //   kErrorInvalidParameter the pipe is not associated with a port, or
  //                        `overlapped` already carries an operation
  //   other                the OS error of taking the client, through
  //                        TranslateErrno
  // REQUIRES: `overlapped` stays valid until its packet is taken out.
  bool Connect(Overlapped* overlapped);

  // ReadFile: reads up to `size` bytes (at least 1 once data is there) into
  // `buffer`. True when bytes were read at once (the packet still follows),
  // false with kErrorIoPending (the packet follows) or another code (none
  // follows). A peer that has closed gives kErrorBrokenPipe: at once, or as the
  // packet's error with 0 bytes. A server end without a client gives
  // kErrorPipeListening; a second read while one is outstanding, or a pipe
  // not associated with a port, kErrorInvalidParameter.
  // REQUIRES: `buffer` and `overlapped` stay valid until the packet is taken
  // out.
  bool Read(void* buffer, uint32_t size, Overlapped* overlapped);

  // WriteFile: writes all `size` bytes of `data`; the packet reports `size`
  // bytes once every byte has been handed to the peer. True when all were
  // written at once (the packet still follows), false with kErrorIoPending or
  // another code (kErrorNoData when the peer has gone; never a signal).
  // A write of 0 bytes completes at once. Errors without a client, with a
  // write outstanding or without a port as for Read.
  // REQUIRES: `data` and `overlapped` stay valid until the packet is taken
  // out.
  bool Write(const void* data, uint32_t size, Overlapped* overlapped);

  // Writes all of `data` from the calling thread, without an operation and
  // without a packet, when no write is outstanding: what the pipe does not
  // take at once is kept and written before any byte written after it. True
  // once the bytes are the pipe's; false, nothing written, when a write is
  // outstanding or bytes of an earlier call are still kept, the pipe is not
  // connected or not associated with a port, the pipe takes nothing now, or
  // it failed (the next Write reports why). Any thread.
  // Linux: the port's waiting thread writes the kept rest as room comes.
  // Win32: a WriteFile whose completion the OS does not queue (an event with
  // its low bit set), from a copy of the bytes; one that has to wait for
  // room still counts as written, and the OS writes it as the peer reads. A
  // Write outstanding does not refuse it there (the OS keeps a pipe's writes
  // in the order they were made), and neither does a full pipe.
  bool WriteNow(const void* data, uint32_t size);
  // Whether WriteNow can write at all on this platform.
  static bool SupportsWriteNow();

  // How log lines name the pipe `pipe_name` ("\\.\pipe\NAME"): on Windows
  // the name itself; on Linux the path of the socket that stands for it in
  // the runtime directory (the name itself when it has no file name).
  static std::string LocationForLog(const std::string& pipe_name);

  bool is_server() const;

  // The process at the other end: on a client end the one serving the
  // instance (Linux: the listening socket's creator, SO_PEERCRED; Win32:
  // GetNamedPipeServerProcessId and that process's token user, else the
  // pipe object's owner), on a server end its client (pid 0 before one is
  // taken). Asks the peer nothing, so a client can check it before it
  // writes a byte. Any thread.
  PipePeer Peer() const;

  // Waits, for at most `timeout_ms`, until an instance of `pipe_name` could
  // take a client (Win32: WaitNamedPipeW), for a client that found it busy;
  // another client may still be faster. False on time-out, when no instance
  // exists, for a timeout of 0 or less, and where clients cannot wait this
  // way (Linux, at once: clients wait in the socket's backlog, and find a
  // pipe busy only past a full one), so that the caller pauses instead.
  // Any thread; blocks the caller.
  static bool WaitForInstance(const std::string& pipe_name, int timeout_ms);

  // Server end: whether the owner opens a next instance of this name after
  // each client (a name that a server keeps for all its clients; false until
  // set). While true, an instance that closes after it had a client keeps
  // the name listening for kPipeReinstanceWindowMs even with nobody waiting
  // yet, exactly as when clients wait (see the file comment), so that a
  // client arriving before the next instance waits for it in the backlog
  // instead of finding no pipe. Any thread, any time before the instance
  // closes; no effect on a client end.
  // Win32: nothing to do (CreateNamedPipeW has no such state; a client that
  // meets the gap there gets ERROR_FILE_NOT_FOUND and tries again).
  void SetServedAgain(bool served_again);

 protected:
  void OnCancelIo() override;

 private:
  friend class internal::PipeState;

  explicit NamedPipe(std::shared_ptr<internal::PipeState> state);

  // The common end of Read and Write after the first attempt: an immediate
  // result still completes through the port, a pending one waits for the
  // socket in `*slot`. REQUIRES: the pipe state's mutex held.
  bool FinishStart(int attempt, uint32_t bytes, uint32_t error, Overlapped* overlapped,
                   Overlapped** slot);

  std::shared_ptr<internal::PipeState> state_;
};

}  // namespace platform

#endif  // ZUVO_PLATFORM_NAMED_PIPE_H_
