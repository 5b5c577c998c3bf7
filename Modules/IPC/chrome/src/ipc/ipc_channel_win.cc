// Builds on Linux and Windows alike; the name stays because log lines name this file.
// The named-pipe channel (see ipc_channel_win.h).
#include "ipc/ipc_channel_win.h"

#include <utility>

#include "Platform/completion_port.h"
#include "Platform/process.h"
#include "Platform/win_error.h"
#include "base/bind.h"
#include "base/logging.h"
#include "base/message_loop.h"
#include "base/string_number.h"

namespace IPC {

namespace {

// Log lines and task locations name this file and these lines, which log
// readers know them by: the lines that this system's documented design fixes
// for them, not lines of this file. The hello deadline is our own: its two
// lines continue that numbering. They stay as they are.
constexpr char kSourceFile[] = "Modules/IPC/chrome/src/ipc/ipc_channel_win.cc";
constexpr int kReadErrorLine = 129;
constexpr int kCreatePipeLine = 253;
constexpr int kConnectLine = 298;
constexpr int kWriteCompletionLine = 357;
constexpr int kWriteErrorLine = 391;
constexpr int kHelloDeadlineTaskLine = 405;
constexpr int kHelloDeadlineLine = 411;
constexpr int kServerUserLine = 262;
constexpr int kSecondHelloLine = 448;

constexpr char kPipePrefix[] = "\\\\.\\pipe\\chrome.";

// The pipe name is made of UTF-16 units widened byte by byte; shown in a log
// line, each byte is therefore a Latin-1 character.
std::string WidenedToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

Channel::ChannelImpl::State::State(ChannelImpl* channel)
    : context(new base::MessagePumpForIO::IOContext()), is_pending(false) {
  context->handler = channel;
}

Channel::ChannelImpl::State::~State() { delete context; }

Channel::ChannelImpl::ChannelImpl(const ChannelHandle& channel_handle, Mode mode,
                                  Listener* listener)
    : ChannelReader(listener),
      input_state_(this),
      output_state_(this),
      io_loop_(nullptr),
      receive_budget_(new ByteBudget(kReceiveLimit)),
      read_charged_(0),
      peer_pid_(0),
      direct_writer_(platform::NamedPipe::SupportsWriteNow() ? new internal::DirectWriter
                                                             : nullptr),
      waiting_connect_((mode & MODE_SERVER) != 0),
      validate_client_(false),
      client_secret_(0),
      hello_received_(false),
      hello_deadline_factory_(this),
      weak_factory_(this) {
  if (!CreatePipe(channel_handle, mode)) return;

  std::unique_ptr<Message> hello(
      new Message(MSG_ROUTING_NONE, HELLO_MESSAGE_TYPE, Message::PRIORITY_NORMAL));
  bool written = hello->WriteInt(static_cast<int>(platform::CurrentProcessId()));
  // Only a client whose id carries a secret proves it; a validating server
  // has a secret too but does not send it.
  if (written && !validate_client_ && client_secret_ != 0)
    written = hello->WriteInt(client_secret_);
  if (!written) {
    pipe_.reset();
    return;
  }
  output_queue_.PushFront(std::move(hello));
}

Channel::ChannelImpl::~ChannelImpl() { Close(); }

std::string Channel::ChannelImpl::PipeName(const std::string& channel_id,
                                           int32_t* secret) {
  std::string name = kPipePrefix;
  size_t index = channel_id.find('\\');
  if (index == std::string::npos) {
    *secret = 0;
    return name + channel_id;
  }
  // The value is taken whatever the parse reports.
  int32_t value = 0;
  base::ParseDecimalInt(channel_id.substr(index + 1), &value);
  *secret = value;
  // The character just before the backslash is dropped as well.
  return name + channel_id.substr(0, index == 0 ? 0 : index - 1);
}

bool Channel::ChannelImpl::CreatePipe(const ChannelHandle& channel_handle, Mode mode) {
  std::string pipe_name = PipeName(channel_handle.name, &client_secret_);
  pipe_name_ = pipe_name;
  guard_ = channel_handle.guard;
  if (mode & MODE_SERVER) {
    validate_client_ = client_secret_ != 0;
    pipe_ = platform::NamedPipe::CreateServer(pipe_name, guard_);
    // A server channel's owner opens the name again when its client goes (a
    // host channel after each client; a worker after a peer that failed the
    // secret): clients that come in between wait for that instance.
    if (pipe_) pipe_->SetServedAgain(true);
  } else {
    pipe_ = platform::NamedPipe::OpenClient(pipe_name);
    // Nothing is written to a server that is not ours, not even the hello:
    // on Windows pipe names are shared by every user of the machine.
    if (pipe_ && !ServerIsOurUser()) {
      pipe_.reset();
      pipe_error_ = platform::kErrorMutualAuthFailed;
      return false;
    }
  }
  if (pipe_) return true;

  uint32_t error = platform::GetLastIoError();
  pipe_error_ = error;
  // Names what exists on this platform: the pipe and its Win32 code, or on
  // Linux the socket and the OS's error with its text.
  logging::LogMessage(kSourceFile, kCreatePipeLine, logging::LOG_WARNING).stream()
      << "Unable to create pipe \""
      << WidenedToUtf8(platform::NamedPipe::LocationForLog(pipe_name)) << "\" in "
      << ((mode & MODE_SERVER) ? "server" : "client")
      << " mode. Error :" << platform::DescribeErrorForLog(error);
  return false;
}

bool Channel::ChannelImpl::ServerIsOurUser() {
  const platform::PipePeer peer = pipe_->Peer();
  const platform::PipePeerUser user = guard_ ? guard_->UserOf(peer) : peer.user;
  if (user.own) return true;
  logging::LogMessage(kSourceFile, kServerUserLine, logging::LOG_ERROR).stream()
      << "Server of pipe \"" << WidenedToUtf8(pipe_name_) << "\" runs as user " << user.id
      << " (process " << peer.pid << "), not as this process's user: refused";
  return false;
}

void Channel::ChannelImpl::TurnAwayPeer() {
  if (!guard_ || !pipe_ || !pipe_->is_server()) return;
  guard_->TurnAway(pipe_->Peer().pid);
}

bool Channel::ChannelImpl::Connect() {
  // A second Connect would start a second connect or read on the pipe.
  if (!pipe_ || io_loop_) return false;

  io_loop_ = MessageLoop::current();
  io_runner_ = io_loop_->message_loop_proxy();
  io_loop_->RegisterIOHandler(pipe_.get(), this);
  if (direct_writer_) direct_writer_->Attach(pipe_.get());

  if (waiting_connect_) ProcessConnection();

  if (!input_state_.is_pending) {
    // Start reading from the loop, as a completion would.
    io_loop_->PostTask(TASK_LOCATION("IPC::Channel::ChannelImpl::Connect", kConnectLine),
                       base::Bind(&ChannelImpl::OnIOCompleted, weak_factory_.GetWeakPtr(),
                                  input_state_.context, 0u, 0u));
  }

  if (!waiting_connect_) ProcessOutgoingMessages(nullptr, 0);
  return true;
}

void Channel::ChannelImpl::Close() {
  const bool pending = input_state_.is_pending || output_state_.is_pending;
  if (pending && pipe_) pipe_->CancelIo();
  if (direct_writer_) direct_writer_->Detach();
  direct_busy_ = true;
  pipe_.reset();

  if (pending) {
    if (io_loop_ && MessageLoop::current() == io_loop_) {
      // Each completion clears its flag; with the pipe gone it reports nothing.
      while (input_state_.is_pending || output_state_.is_pending) {
        if (!io_loop_->WaitForIOCompletion(base::MessagePumpForIO::kInfinite, this)) {
          AbandonPendingContexts();  // The port failed; nothing more will come.
          break;
        }
      }
    } else {
      AbandonPendingContexts();
    }
  }

  output_queue_.Clear();
}

void Channel::ChannelImpl::AbandonPendingContexts() {
  for (State* state : {&input_state_, &output_state_}) {
    if (!state->is_pending) continue;
    state->context->handler = nullptr;
    state->context = nullptr;
    state->is_pending = false;
  }
}

bool Channel::ChannelImpl::Send(Message* message) {
  std::unique_ptr<Message> owned(message);
  if (!pipe_) {
    // Never to be written: drop it rather than hold it until destruction,
    // with the result a queued message would have had.
    return waiting_connect_;
  }
  output_queue_.PushBack(std::move(owned));
  if (!direct_busy_) {
    direct_busy_ = true;
    direct_writer_->SetBusy(true);
  }
  if (!waiting_connect_ && !output_state_.is_pending)
    return ProcessOutgoingMessages(nullptr, 0);
  return true;
}

bool Channel::ChannelImpl::ProcessConnection() {
  input_state_.is_pending = false;
  if (!pipe_) return false;

  if (pipe_->Connect(&input_state_.context->overlapped)) return false;
  switch (platform::GetLastIoError()) {
    case platform::kErrorIoPending:
      input_state_.is_pending = true;
      return true;
    case platform::kErrorPipeConnected:
      waiting_connect_ = false;
      StartHelloDeadline();
      return true;
    default:
      return false;
  }
}

namespace {

void PostTo(const scoped_refptr<base::MessageLoopProxy>& runner, const base::Closure& task) {
  runner->PostTask(TASK_LOCATION("IPC::Channel::ChannelImpl::ReadData", __LINE__), task);
}

}  // namespace

Channel::ChannelImpl::ReadState Channel::ChannelImpl::ReadData(char* buffer,
                                                               int buffer_len,
                                                               int* /*bytes_read*/) {
  if (!pipe_) return READ_FAILED;
  // Too much of what was read is still on its way: no read is started, and
  // the budget posts the next one once it has room again.
  if (receive_budget_->full() && io_runner_ &&
      receive_budget_->WaitForRoom(
          base::Bind(&PostTo, io_runner_,
                     base::Bind(&ChannelImpl::ResumeReading, weak_factory_.GetWeakPtr())))) {
    return READ_PENDING;
  }
  if (!pipe_->Read(buffer, static_cast<uint32_t>(buffer_len),
                   &input_state_.context->overlapped)) {
    uint32_t error = platform::GetLastIoError();
    if (error != platform::kErrorIoPending) {
      logging::LogMessage(kSourceFile, kReadErrorLine, logging::LOG_ERROR).stream()
          << "pipe error: " << error;
      return READ_FAILED;
    }
  }
  // Also a read that finished at once: its completion still follows.
  input_state_.is_pending = true;
  return READ_PENDING;
}

ByteCharge* Channel::ChannelImpl::ChargeReceived(const Message& message) {
  if (!read_charge_) read_charge_ = ByteCharge::Adopt(receive_budget_.get(), 0);
  read_charged_ += message.size();
  return read_charge_.get();
}

void Channel::ChannelImpl::SettleReadCharge() {
  if (!read_charge_) return;
  // Charged before the channel's own reference goes, so that the refund,
  // which comes with the last reference, never comes first.
  receive_budget_->Charge(read_charged_);
  read_charge_->Grow(read_charged_);
  read_charge_ = nullptr;
  read_charged_ = 0;
}

void Channel::ChannelImpl::ResumeReading() {
  if (!pipe_ || waiting_connect_ || input_state_.is_pending) return;
  if (!ProcessIncomingMessages()) Fail();
}

bool Channel::ChannelImpl::WillDispatchInputMessage(Message* message) {
  // Once closed (a bad hello, or completions drained by Close) nothing more
  // reaches the listener.
  if (!pipe_) return false;
  if (validate_client_) return IsHelloMessage(*message);
  return true;
}

bool Channel::ChannelImpl::DidEmptyInputBuffers() { return true; }

void Channel::ChannelImpl::HandleHelloMessage(const Message& message) {
  if (hello_received_) {
    // Each hello would start the owner's join anew: a peer could keep the
    // pipe for as long as it kept saying it.
    logging::LogMessage(kSourceFile, kSecondHelloLine, logging::LOG_WARNING).stream()
        << "Peer of pipe \"" << WidenedToUtf8(pipe_name_)
        << "\" sent a second hello: disconnected";
    FailPeer();
    return;
  }
  PickleIterator iter(message);
  int pid = 0;
  if (!iter.ReadInt(&pid)) pid = -1;

  if (validate_client_) {
    int secret = 0;
    if (!iter.ReadInt(&secret)) secret = -1;
    if (secret != client_secret_) {
      FailPeer();
      return;
    }
  }

  // The one client that knows the secret is in: nobody comes after it.
  if (validate_client_ && pipe_) pipe_->SetServedAgain(false);
  peer_pid_ = pid;
  validate_client_ = false;
  hello_received_ = true;
  hello_deadline_factory_.InvalidateWeakPtrs();
  if (listener()) listener()->OnChannelConnected(pid);
}

void Channel::ChannelImpl::StartHelloDeadline() {
  if (!io_loop_ || hello_deadline_started_) return;
  hello_deadline_started_ = true;
  io_loop_->PostDelayedTask(
      TASK_LOCATION("IPC::Channel::ChannelImpl::StartHelloDeadline",
                    kHelloDeadlineTaskLine),
      base::Bind(&ChannelImpl::OnHelloDeadline, hello_deadline_factory_.GetWeakPtr()),
      static_cast<int64_t>(kChannelHelloTimeoutMs));
}

void Channel::ChannelImpl::OnHelloDeadline() {
  if (hello_received_ || !pipe_) return;
  logging::LogMessage(kSourceFile, kHelloDeadlineLine, logging::LOG_WARNING).stream()
      << "Client of pipe \"" << WidenedToUtf8(pipe_name_) << "\" sent no valid hello within "
      << kChannelHelloTimeoutMs << " ms: disconnected";
  FailPeer();
}

void Channel::ChannelImpl::Fail() {
  if (!pipe_) return;
  Close();
  if (listener()) listener()->OnChannelError();
}

void Channel::ChannelImpl::FailPeer() {
  TurnAwayPeer();
  Fail();
}

bool Channel::ChannelImpl::ProcessOutgoingMessages(
    base::MessagePumpForIO::IOContext* context, uint32_t bytes_written) {
  if (output_state_.is_pending) {
    output_state_.is_pending = false;
    if (!context || bytes_written == 0) {
      logging::LogMessage(kSourceFile, kWriteCompletionLine, logging::LOG_ERROR).stream()
          << "pipe error: " << platform::GetLastIoError();
      return false;
    }
    output_queue_.Consume(bytes_written);
  }

  if (output_queue_.empty()) {
    // Everything queued so far (the hello first) is written: senders may
    // write themselves once the channel has been quiet for a while.
    if (direct_busy_ && direct_writer_ && pipe_ && !waiting_connect_) {
      direct_busy_ = false;
      direct_writer_->SetBusy(false);
    }
    return true;
  }
  if (!pipe_) return false;

  // As much of the queue as one write takes; the next starts when this one
  // has completed.
  const char* data = nullptr;
  size_t size = 0;
  output_queue_.NextWrite(&data, &size);
  if (!pipe_->Write(data, static_cast<uint32_t>(size), &output_state_.context->overlapped)) {
    uint32_t error = platform::GetLastIoError();
    if (error != platform::kErrorIoPending) {
      logging::LogMessage(kSourceFile, kWriteErrorLine, logging::LOG_ERROR).stream()
          << "pipe error: " << error;
      return false;
    }
  }
  output_state_.is_pending = true;
  return true;
}

void Channel::ChannelImpl::OnIOCompleted(base::MessagePumpForIO::IOContext* context,
                                         uint32_t bytes_transferred, uint32_t /*error*/) {
  bool ok = true;
  if (context == input_state_.context) {
    if (waiting_connect_) {
      // A client that cannot be taken leaves nothing to wait for: the owner
      // hears of it and may open the pipe again.
      if (!ProcessConnection()) {
        Fail();
        return;
      }
      // Messages queued before the client came (the hello first) go out now.
      if (!output_queue_.empty() && !output_state_.is_pending)
        ProcessOutgoingMessages(nullptr, 0);
      if (input_state_.is_pending) return;
    }

    if (input_state_.is_pending) {
      input_state_.is_pending = false;
      if (bytes_transferred == 0 || !pipe_) {
        ok = false;
      } else {
        ok = AsyncReadComplete(static_cast<int>(bytes_transferred));
        // Bytes that no hello could be made of, from a client that has not
        // said a valid one: a peer that is not playing its part.
        if (!ok && !hello_received_) TurnAwayPeer();
      }
      SettleReadCharge();
    }
    // Otherwise the start-up signal: go on to read.

    if (ok) ok = ProcessIncomingMessages();
  } else if (context == output_state_.context) {
    ok = ProcessOutgoingMessages(context, bytes_transferred);
  } else {
    return;
  }

  if (!ok && pipe_) {
    Close();
    if (listener()) listener()->OnChannelError();
  }
}

// IPC::Channel forwards to its implementation.

Channel::Channel(const ChannelHandle& channel_handle, Mode mode, Listener* listener)
    : channel_impl_(new ChannelImpl(channel_handle, mode, listener)) {}

Channel::~Channel() { delete channel_impl_; }

bool Channel::Connect() { return channel_impl_->Connect(); }

void Channel::Close() { channel_impl_->Close(); }

bool Channel::Send(Message* message) { return channel_impl_->Send(message); }

int32_t Channel::peer_pid() const { return channel_impl_->peer_pid(); }

ByteBudget* Channel::receive_budget() const { return channel_impl_->receive_budget(); }

ByteCharge* Channel::ChargeReceived(const Message& message) {
  return channel_impl_->ChargeReceived(message);
}
bool Channel::has_pipe() const { return channel_impl_->has_pipe(); }

internal::DirectWriter* Channel::direct_writer() const { return channel_impl_->direct_writer(); }

uint32_t Channel::pipe_error() const { return channel_impl_->pipe_error(); }

void Channel::TurnAwayPeer() { channel_impl_->TurnAwayPeer(); }

bool Channel::WaitForServer(const std::string& channel_id, int timeout_ms) {
  int32_t ignored_secret = 0;
  return platform::NamedPipe::WaitForInstance(
      ChannelImpl::PipeName(channel_id, &ignored_secret), timeout_ms);
}

}  // namespace IPC
