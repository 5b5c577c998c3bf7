// IPC::Channel carries IPC::Message objects over one named pipe between two
// processes. The server end creates the pipe, the client end opens it; each
// side's first message is the hello, which tells the peer the sender's
// process id (and, from a client whose channel id carries a secret, that
// secret, which the server checks before it accepts anything else).
//
// Channel ids: "name" or "name" + '\\' + decimal client secret. The pipe is
// "\\.\pipe\chrome." followed by the id, or, when the id has a secret, by the
// part before the backslash without its last character.
//
// Ownership: the creator owns the Channel; the channel owns every message
// handed to Send. The listener is not owned and must outlive the channel.
//
// Threads: the constructor may run on any thread; Connect, Send, Close,
// peer_pid and destruction run on the channel's thread, whose MessageLoop is
// of type IO. The listener is called on that thread. The id generators may
// be called from any thread.
#ifndef ZUVO_IPC_IPC_CHANNEL_H_
#define ZUVO_IPC_IPC_CHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/named_pipe.h"
#include "ipc/ipc_byte_budget.h"
#include "ipc/ipc_channel_reader.h"
#include "ipc/ipc_message.h"

namespace IPC {

namespace internal {
class DirectWriter;
}  // namespace internal

// How long a server channel waits, once it has taken its client, for the
// client's hello (with the right secret, where the id carries one). A client
// that has not said it by then is disconnected with a WARNING and reported
// as a channel error, so that one peer that connects and stays silent (or
// sends half a frame, or garbage) cannot hold the instance for good. The
// deadline runs once per connection: a second hello is a protocol error
// that drops the peer, on either end.
constexpr int kChannelHelloTimeoutMs = 2000;

// The address of a channel: its channel id, and whom its pipe deals with.
struct ChannelHandle {
  ChannelHandle() {}
  ChannelHandle(const std::string& n) : name(n) {}  // NOLINT: implicit by design
  ChannelHandle(const char* n) : name(n) {}         // NOLINT: implicit by design

  std::string name;
  // Server: the clients its pipe takes and the processes it turned away,
  // shared with the owner's other pipes; client: who may serve it. Null:
  // peers of the process's own user, nobody turned away.
  std::shared_ptr<platform::PipeGuard> guard;
};

class Channel : public Message::Sender {
 public:
  // Receives what the channel reads; see ipc_channel_reader.h.
  typedef ChannelListener Listener;

  // Bit flags; a channel has exactly one of them.
  enum Mode {
    MODE_NONE = 0,
    MODE_SERVER = 1,
    MODE_CLIENT = 2,
  };

  // Creates (server) or opens (client) the pipe at once and queues the hello.
  // A pipe that cannot be created or opened is logged as a WARNING and leaves
  // a channel whose Connect fails. A client whose pipe is served by a process
  // of another user logs one ERROR naming the pipe and that user, writes
  // nothing and closes the pipe (pipe_error kErrorMutualAuthFailed).
  // REQUIRES: `listener` outlives the channel.
  Channel(const ChannelHandle& channel_handle, Mode mode, Listener* listener);
  // Closes the channel (see Close).
  ~Channel() override;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Starts I/O on the calling thread's IO loop: a server waits for its
  // client, a client writes its hello. False when there is no pipe. A server
  // whose client cannot be taken (the pipe refuses the connect) closes and
  // reports a channel error.
  bool Connect();

  // Cancels the pipe's I/O, waits for this channel's own completions, closes
  // the pipe and destroys every message not yet written. No listener call
  // follows. Closing again does nothing.
  void Close();

  // Queues `message` (taking ownership) behind those not yet written. False
  // only when an immediate write attempt failed.
  bool Send(Message* message) override;

  // The peer's process id once its hello has arrived, else 0 (-1 for a
  // hello without pid).
  int32_t peer_pid() const;
  // Whether the channel has its pipe: false when it could not be created or
  // opened, and once closed.
  bool has_pipe() const;
  // Why the pipe could not be created or opened: the platform's code
  // (Platform/win_error.h), e.g. kErrorPipeBusy for a client that found the
  // server's one instance taken, kErrorMutualAuthFailed for a server of
  // another user; 0 when it was made.
  uint32_t pipe_error() const;

  // Server end with a client: its process (as the system knows it, not as
  // its hello says) is refused by every pipe of the handle's guard for
  // platform::PipeGuard::kTurnAwayMs, so that a peer dropped for holding
  // the pipe cannot take it again at once. The channel turns away itself a
  // client that breaks the hello (none in time, a wrong secret, garbage
  // before it, a second one); its owner calls this for what it enforces
  // above (a join deadline). Nothing without a guard or a client.
  void TurnAwayPeer();

  // How many bytes that this channel read may be on their way to their
  // consumer at once. Past it the channel reads nothing more until the
  // consumers have given enough back (below half), so that a slow consumer
  // slows the sender down instead of growing this process.
  static constexpr size_t kReceiveLimit = 4 * 1024 * 1024;

  // The count behind kReceiveLimit. Never null; any thread may hold it.
  ByteBudget* receive_budget() const;
  // Lets other threads write into the pipe while the channel is quiet
  // (ipc_direct_writer.h); null where the platform cannot write that way
  // (NamedPipe::SupportsWriteNow). Any thread may hold it.
  internal::DirectWriter* direct_writer() const;

  // Listener and filter calls only, for the message being dispatched: whoever
  // keeps it (or its body) beyond the call takes a reference to the returned
  // charge and holds it until done with it; what is consumed during the
  // call is not counted. All messages of one read share one charge, which
  // the channel holds (so the pointer stays valid) until the read is
  // dispatched and the budget sees the read's bytes.
  ByteCharge* ChargeReceived(const Message& message);

  // For a client that found the server's pipe of `channel_id` busy: waits,
  // for at most `timeout_ms`, until an instance of it listens (see
  // platform::NamedPipe::WaitForInstance). False on time-out, without a
  // pipe, and at once where clients cannot wait that way (Linux): the
  // caller then pauses before it tries again. Any thread; blocks.
  static bool WaitForServer(const std::string& channel_id, int timeout_ms);

  // "<pid>.<counter>.<random>": the counter is process-wide, starts at 0
  // and is printed unsigned; the random part is in [0, 2147483647].
  static std::string GenerateUniqueRandomChannelID();

  // `prefix` + "." (when not empty) + a unique id + '\\' + a client secret in
  // [1, 2147483647].
  static std::string GenerateVerifiedChannelID(const std::string& prefix);

  class ChannelImpl;

 private:
  ChannelImpl* channel_impl_;  // Owned.
};

}  // namespace IPC

#endif  // ZUVO_IPC_IPC_CHANNEL_H_
