// The receiving half of a channel: cuts the incoming byte stream into
// messages by the header layout of ipc_message.h and hands them out one by
// one, the hello to HandleHelloMessage and every other message to the
// listener. Each read takes up to kReadBufferSize bytes, as many as the pipe
// holds, and every whole message in them is dispatched in that one pass,
// which the listener hears the end of (OnMessagesDispatched).
// Bytes of a message that is not complete yet are held in an overflow
// buffer, capped at kMaximumMessageSize.
//
// ChannelListener is the receiving interface of a channel's user; the
// channel (ipc_channel.h) exposes it as IPC::Channel::Listener.
//
// Ownership: the reader owns its read and overflow buffers; the listener is
// not owned and must outlive the reader (or be replaced first). Messages given
// to the listener and to HandleHelloMessage are read-only views over the
// reader's buffers, valid only during the call.
//
// Thread rules: no locks. Everything runs on the channel's thread; listener
// calls happen on it too. A listener must not destroy the channel from
// inside a call.
#ifndef ZUVO_IPC_IPC_CHANNEL_READER_H_
#define ZUVO_IPC_IPC_CHANNEL_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ipc/ipc_message.h"

namespace IPC {

// Receives what a channel reads. All calls come on the channel's thread.
class ChannelListener {
 public:
  virtual ~ChannelListener() {}
  // A whole message other than the hello. The message is valid only during
  // the call. The channel does not use the result.
  virtual bool OnMessageReceived(const Message& message) = 0;
  // Every whole message of one read has been passed to OnMessageReceived
  // (and the pass ended, also when it failed part way): whoever gathers
  // what a read brings hands it on here, once per read instead of once per
  // message. Not called for a read that held no whole message.
  virtual void OnMessagesDispatched() {}
  // The peer's hello arrived; `peer_pid` is the process id it carried (-1
  // when it carried none).
  virtual void OnChannelConnected(int32_t /*peer_pid*/) {}
  // The channel failed and was closed; reported once.
  virtual void OnChannelError() {}
};

namespace internal {

class ChannelReader {
 public:
  // Size of the read buffer (and of each read step). Larger than the pipe's
  // advisory 4096 bytes: a read takes whatever the pipe holds, so that a
  // stream of small messages costs one read per many messages.
  static constexpr int kReadBufferSize = 64 * 1024;
  // Cap on the bytes held over between reads for one incomplete message.
  static constexpr size_t kMaximumMessageSize = 128 * 1024 * 1024;

  // REQUIRES: `listener` outlives the reader or is replaced before it goes.
  explicit ChannelReader(ChannelListener* listener);
  virtual ~ChannelReader();

  ChannelListener* listener() const { return listener_; }
  void set_listener(ChannelListener* listener) { listener_ = listener; }

  // Runs read steps until one is pending (true) or fails (false); the bytes
  // of each step that completes at once are dispatched before the next.
  bool ProcessIncomingMessages();

  // Dispatches the first `bytes_read` bytes of the read buffer, which an
  // overlapped ReadData has filled. False when dispatching failed (the
  // channel is to be closed) or `bytes_read` is not within the buffer.
  bool AsyncReadComplete(int bytes_read);

  // The hello: routing MSG_ROUTING_NONE and type HELLO_MESSAGE_TYPE.
  static bool IsHelloMessage(const Message& message);

 protected:
  enum ReadState { READ_SUCCEEDED = 0, READ_FAILED = 1, READ_PENDING = 2 };

  // Overrides, in slot order after the destructor. All run on the channel's
  // thread, from inside ProcessIncomingMessages or AsyncReadComplete.

  // Starts a read of up to `buffer_len` bytes into `buffer` (the reader's
  // read buffer). READ_SUCCEEDED sets `*bytes_read` to what is there now;
  // READ_PENDING means the bytes come through AsyncReadComplete later.
  virtual ReadState ReadData(char* buffer, int buffer_len, int* bytes_read) = 0;
  // Every whole message passes here first; false rejects it and fails the
  // dispatch (the channel is then closed).
  virtual bool WillDispatchInputMessage(Message* message) = 0;
  // Called whenever a dispatch left no bytes over; false fails the dispatch.
  virtual bool DidEmptyInputBuffers() = 0;
  // Called instead of the listener for the peer's hello.
  virtual void HandleHelloMessage(const Message& message) = 0;

 private:
  // Cuts `input_data` (appended to the held-over bytes, if any) into
  // messages and dispatches them; keeps what is left of an incomplete one.
  // False when the held-over bytes would pass the cap (ERROR "IPC message is
  // too big"), a message was rejected, or DidEmptyInputBuffers failed.
  bool DispatchInputData(const char* input_data, int input_data_len);

  ChannelListener* listener_;  // Not owned.
  std::unique_ptr<char[]> input_buf_;  // kReadBufferSize bytes
  // Bytes of an incomplete message, starting at its header; empty between
  // messages. Never longer than kMaximumMessageSize.
  std::string input_overflow_buf_;
};

}  // namespace internal
}  // namespace IPC

#endif  // ZUVO_IPC_IPC_CHANNEL_READER_H_
