// Builds on Linux and Windows alike; the name stays because log lines name this file.
// The implementation of IPC::Channel on the platform's named pipe with
// overlapped I/O, completed through the IO loop's completion port.
//
// At most one read (or, on a server waiting for its client, one connect)
// and one write are outstanding, each with its own I/O context and pending
// flag. Outgoing messages wait in an IPC::internal::OutputQueue, which cuts
// them into as few writes as it can (several messages per write, up to its
// bound); a message leaves it once its last byte is written. Received bytes
// go through IPC::internal::ChannelReader, which hands whole messages to the
// listener.
//
// Ownership: owned by IPC::Channel. Owns the pipe, the queued messages and
// both I/O contexts; a context whose operation is still outstanding when the
// channel cannot wait for it is left to the IO pump, which deletes it on
// completion.
//
// Threads: construction on any thread; everything else on the thread of the
// IO loop that Connect registered the pipe with. No locks.
#ifndef ZUVO_IPC_IPC_CHANNEL_WIN_H_
#define ZUVO_IPC_IPC_CHANNEL_WIN_H_

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/named_pipe.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_ptr.h"
#include "base/message_loop_proxy.h"
#include "base/message_pump_io.h"
#include "ipc/ipc_channel.h"
#include "ipc/ipc_channel_reader.h"
#include "ipc/ipc_direct_writer.h"
#include "ipc/ipc_output_queue.h"

class MessageLoop;

namespace IPC {

class Channel::ChannelImpl : public internal::ChannelReader,
                             public base::MessagePumpForIO::IOHandler {
 public:
  // Creates or opens the pipe and queues the hello (see IPC::Channel).
  ChannelImpl(const ChannelHandle& channel_handle, Mode mode, Listener* listener);
  ~ChannelImpl() override;
  ChannelImpl(const ChannelImpl&) = delete;
  ChannelImpl& operator=(const ChannelImpl&) = delete;

  bool Connect();
  void Close();
  bool Send(Message* message);
  int32_t peer_pid() const { return peer_pid_; }
  ByteBudget* receive_budget() const { return receive_budget_.get(); }
  ByteCharge* ChargeReceived(const Message& message);
  bool has_pipe() const { return pipe_ != nullptr; }
  internal::DirectWriter* direct_writer() const { return direct_writer_.get(); }
  uint32_t pipe_error() const { return pipe_error_; }
  void TurnAwayPeer();

  // The pipe name for a channel id, and the client secret the id carries
  // (0 when it has none).
  static std::string PipeName(const std::string& channel_id, int32_t* secret);

  // base::MessagePumpForIO::IOHandler. Also the start-up signal that Connect
  // posts (input context, 0 bytes, error 0).
  void OnIOCompleted(base::MessagePumpForIO::IOContext* context,
                     uint32_t bytes_transferred, uint32_t error) override;

 protected:
  // internal::ChannelReader.
  ReadState ReadData(char* buffer, int buffer_len, int* bytes_read) override;
  bool WillDispatchInputMessage(Message* message) override;
  bool DidEmptyInputBuffers() override;
  void HandleHelloMessage(const Message& message) override;

 private:
  // An I/O context and whether its operation is outstanding.
  struct State {
    explicit State(ChannelImpl* channel);
    ~State();
    // Heap allocated, so that it can be left to the pump (see file comment).
    base::MessagePumpForIO::IOContext* context;
    bool is_pending;
  };

  bool CreatePipe(const ChannelHandle& channel_handle, Mode mode);
  // Client: whether the process serving the pipe runs as our user; logs the
  // refusal of one that does not.
  bool ServerIsOurUser();
  // Server: waits for a client. False when the pipe cannot connect.
  bool ProcessConnection();
  // Ends the write that `context` reports (none: called to start one) and
  // starts the next. False on a write failure.
  bool ProcessOutgoingMessages(base::MessagePumpForIO::IOContext* context,
                               uint32_t bytes_written);
  // Hands outstanding contexts over to the pump when this thread cannot wait
  // for their completions.
  void AbandonPendingContexts();
  // Reads again once the receive budget has room (posted by the budget).
  void ResumeReading();
  // Charges what the last read's messages took to the receive budget.
  void SettleReadCharge();
  // Server: the client has been taken; it has kChannelHelloTimeoutMs for its
  // hello.
  void StartHelloDeadline();
  void OnHelloDeadline();
  // Closes the channel and tells the listener, once.
  void Fail();
  // Fail for a peer that broke the hello: a server turns its process away
  // first.
  void FailPeer();

  State input_state_;
  State output_state_;
  std::unique_ptr<platform::NamedPipe> pipe_;
  // The loop the pipe is registered with, and its proxy for posts from other
  // threads; null before Connect.
  MessageLoop* io_loop_;
  scoped_refptr<base::MessageLoopProxy> io_runner_;
  const scoped_refptr<ByteBudget> receive_budget_;
  // The charge that the messages of the read being dispatched share, and
  // its bytes so far; charged to the budget when the dispatch ends.
  scoped_refptr<ByteCharge> read_charge_;
  size_t read_charged_;
  int32_t peer_pid_;
  // Owned messages not yet wholly written; while output is pending, the
  // write in flight carries its front bytes.
  internal::OutputQueue output_queue_;
  // Lets senders write into the pipe while the queue is empty and quiet
  // (null where the platform cannot: Win32); direct_busy_ is what it was
  // last told (IO's copy, to tell it changes only).
  const scoped_refptr<internal::DirectWriter> direct_writer_;
  bool direct_busy_ = true;
  bool waiting_connect_;
  // True while a server waits for a hello with the right secret.
  bool validate_client_;
  int32_t client_secret_;
  // The pipe's name, for log lines.
  std::string pipe_name_;
  // See ChannelHandle::guard.
  std::shared_ptr<platform::PipeGuard> guard_;
  // The platform error of a pipe that could not be made, else 0.
  uint32_t pipe_error_ = 0;
  // Set once the peer's hello has been accepted.
  bool hello_received_;
  // Set once the hello deadline runs: it is never restarted.
  bool hello_deadline_started_ = false;
  // The hello deadline's task; invalidated once the hello is in (or the pipe
  // closed), so that the loop drops the task instead of waking for it.
  base::WeakPtrFactory<ChannelImpl> hello_deadline_factory_;
  // Last member: invalidated first, so the start-up task never sees a
  // half-destroyed channel.
  base::WeakPtrFactory<ChannelImpl> weak_factory_;
};

}  // namespace IPC

#endif  // ZUVO_IPC_IPC_CHANNEL_WIN_H_
