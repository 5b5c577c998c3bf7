// The receiving half of a channel (see ipc_channel_reader.h).
#include "ipc/ipc_channel_reader.h"

#include <cstring>

#include "base/logging.h"

namespace IPC {
namespace internal {

namespace {

// Where the oversize ERROR line reports from, which log readers know it by:
// the line that this system's documented design fixes for it, not a line of
// this file.
constexpr char kSourceFile[] = "Modules/IPC/chrome/src/ipc/ipc_channel_reader.cc";
constexpr int kTooBigLine = 56;

// Overflow storage beyond this is given back once a long message is done,
// rather than held for the life of the channel.
constexpr size_t kOverflowKeepCapacity = 4 * ChannelReader::kReadBufferSize;

}  // namespace

ChannelReader::ChannelReader(ChannelListener* listener)
    : listener_(listener), input_buf_(new char[kReadBufferSize]()) {}

ChannelReader::~ChannelReader() {}

bool ChannelReader::IsHelloMessage(const Message& message) {
  return message.routing_id() == MSG_ROUTING_NONE && message.type() == HELLO_MESSAGE_TYPE;
}

bool ChannelReader::ProcessIncomingMessages() {
  for (;;) {
    int bytes_read = 0;
    ReadState state = ReadData(input_buf_.get(), kReadBufferSize, &bytes_read);
    if (state == READ_FAILED) return false;
    if (state == READ_PENDING) return true;
    // A read that completes with no bytes is the end of the stream, as it is
    // for an overlapped one; going on would spin.
    if (bytes_read <= 0 || bytes_read > kReadBufferSize) return false;
    if (!DispatchInputData(input_buf_.get(), bytes_read)) return false;
  }
}

bool ChannelReader::AsyncReadComplete(int bytes_read) {
  if (bytes_read < 0 || bytes_read > kReadBufferSize) return false;
  return DispatchInputData(input_buf_.get(), bytes_read);
}

bool ChannelReader::DispatchInputData(const char* input_data, int input_data_len) {
  if (input_data_len < 0) return false;
  const size_t input_len = static_cast<size_t>(input_data_len);

  const char* p;
  const char* end;
  bool from_overflow = !input_overflow_buf_.empty();
  if (!from_overflow) {
    p = input_data;
    end = input_data + input_len;
  } else {
    if (input_len > kMaximumMessageSize ||
        input_overflow_buf_.size() > kMaximumMessageSize - input_len) {
      std::string().swap(input_overflow_buf_);
      logging::LogMessage(kSourceFile, kTooBigLine, logging::LOG_ERROR).stream()
          << "IPC message is too big";
      return false;
    }
    input_overflow_buf_.append(input_data, input_len);
    p = input_overflow_buf_.data();
    end = p + input_overflow_buf_.size();
  }

  bool dispatched = false;
  while (p < end) {
    const char* message_tail = Message::FindNext(p, end);
    if (!message_tail) break;  // Incomplete: the rest waits for more bytes.
    Message message(p, static_cast<int>(message_tail - p));
    if (!WillDispatchInputMessage(&message)) {
      std::string().swap(input_overflow_buf_);
      if (dispatched && listener_) listener_->OnMessagesDispatched();
      return false;
    }
    if (IsHelloMessage(message)) {
      HandleHelloMessage(message);
    } else if (listener_) {
      listener_->OnMessageReceived(message);
      dispatched = true;
    }
    p = message_tail;
  }
  if (dispatched && listener_) listener_->OnMessagesDispatched();

  if (from_overflow) {
    input_overflow_buf_.erase(0, static_cast<size_t>(p - input_overflow_buf_.data()));
    if (input_overflow_buf_.empty() && input_overflow_buf_.capacity() > kOverflowKeepCapacity)
      std::string().swap(input_overflow_buf_);
  } else {
    input_overflow_buf_.assign(p, static_cast<size_t>(end - p));
  }

  if (input_overflow_buf_.empty() && !DidEmptyInputBuffers()) return false;
  return true;
}

}  // namespace internal
}  // namespace IPC
