// Helpers of the transport tests: a private runtime directory per test,
// message bytes built by hand, a raw pipe end that speaks bytes (the peer
// the channel meets), a listener that records what it is told, and a way to
// run a loop until a condition holds without sleeping.
#ifndef ZUVO_TESTS_IPC_IPC_TEST_SUPPORT_H_
#define ZUVO_TESTS_IPC_IPC_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/completion_port.h"
#include "Platform/log_file.h"
#include "Platform/named_pipe.h"
#include "Platform/process.h"
#include "Platform/win_error.h"
#include "base/bind.h"
#include "base/message_loop.h"
#include "base/synchronization/lock.h"
#include "base/time.h"
#include "ipc/ipc_channel.h"
#include "ipc/ipc_message.h"
#include "support/child.h"
#include "support/scoped_runtime_dir.h"

namespace ipc_test {

// Bounds for waits that only end early on failure.
constexpr int64_t kGenerousMs = 20000;
constexpr int kChildTimeoutMs = 60000;

// The pipe of a channel id without secret.
inline std::string PipeOf(const std::string& channel_id) {
  return "\\\\.\\pipe\\chrome." + channel_id;
}

// The WARNING line of a channel whose pipe cannot be made, from the severity
// on: Windows names the pipe and the Win32 code (`win32_code`); Linux names
// the socket and the OS's error (`os_error`, an errno value) with its text.
inline std::string CreatePipeWarning(const std::string& channel_id, const char* mode,
                                     uint32_t win32_code, int os_error) {
#ifdef _WIN32
  const std::string error = std::to_string(win32_code);
  static_cast<void>(os_error);
#else
  const std::string error = std::to_string(os_error) + " (" + std::strerror(os_error) + ")";
  static_cast<void>(win32_code);
#endif
  return "WARNING:ipc_channel_win.cc(253)] Unable to create pipe \"" +
         platform::NamedPipe::LocationForLog(PipeOf(channel_id)) + "\" in " + mode +
         " mode. Error :" + error + "\n";
}

// A channel id unique to the running test (and process).
inline std::string TestChannelId(const std::string& suffix = std::string()) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string id = std::string("t.") + info->test_suite_name() + "." + info->name() +
                   "." + std::to_string(platform::CurrentProcessId());
  if (!suffix.empty()) id += "." + suffix;
  for (char& c : id) {
    if (c == '/') c = '_';
  }
  return id;
}

using zuvo_test::ScopedRuntimeDir;

inline std::string LE32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

inline uint32_t ReadLE32(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return v;
}

// One message's wire bytes.
inline std::string Wire(int32_t routing, uint32_t type, const std::string& payload,
                        uint32_t flags = IPC::Message::PRIORITY_NORMAL) {
  return LE32(static_cast<uint32_t>(payload.size())) +
         LE32(static_cast<uint32_t>(routing)) + LE32(type) + LE32(flags) + payload;
}

inline std::string Hello(const std::string& payload) {
  return Wire(IPC::MSG_ROUTING_NONE, IPC::HELLO_MESSAGE_TYPE, payload);
}

inline std::string HelloFromThisProcess() {
  return Hello(LE32(platform::CurrentProcessId()));
}

// The bytes of a message with `payload`, as the channel writes them.
inline std::string Bytes(const IPC::Message& message) {
  return std::string(message.data(), message.size());
}

// Bytes 0..255 repeating from `seed`, so that a lost or moved chunk shows.
inline std::string Pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  return bytes;
}

// The text of the shared log file (WARNING lines go only there).
inline std::string ReadLogFile() {
  std::ifstream in(platform::DefaultLogFilePath(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One end of a pipe driven by hand, byte by byte, on a port of its own; one
// operation at a time, each waited for. What a foreign peer does.
class RawPipe {
 public:
  static std::unique_ptr<RawPipe> Client(const std::string& pipe_name) {
    return Make(platform::NamedPipe::OpenClient(pipe_name));
  }
  static std::unique_ptr<RawPipe> Server(const std::string& pipe_name) {
    return Make(platform::NamedPipe::CreateServer(pipe_name));
  }

  // Server: waits for a client.
  bool WaitForClient(int64_t timeout_ms = kGenerousMs) {
    Op op;
    if (pipe_->Connect(&op.overlapped)) return false;
    uint32_t error = platform::GetLastIoError();
    if (error == platform::kErrorPipeConnected) return true;
    if (error != platform::kErrorIoPending) return false;
    platform::CompletionPacket packet;
    return port_.Wait(timeout_ms, &packet) && packet.error == 0;
  }

  bool Write(const std::string& bytes, int64_t timeout_ms = kGenerousMs) {
    Op op;
    if (!pipe_->Write(bytes.data(), static_cast<uint32_t>(bytes.size()),
                      &op.overlapped) &&
        platform::GetLastIoError() != platform::kErrorIoPending)
      return false;
    platform::CompletionPacket packet;
    return port_.Wait(timeout_ms, &packet) && packet.error == 0 &&
           packet.bytes == bytes.size();
  }

  // Exactly `size` bytes; false when the pipe fails or closes first.
  bool Read(size_t size, std::string* out, int64_t timeout_ms = kGenerousMs) {
    while (buffered_.size() < size) {
      if (!ReadSome(timeout_ms)) return false;
    }
    out->assign(buffered_, 0, size);
    buffered_.erase(0, size);
    return true;
  }

  // One whole message: header and payload.
  bool ReadMessage(std::string* out, int64_t timeout_ms = kGenerousMs) {
    std::string header;
    if (!Read(IPC::Message::kHeaderSize, &header, timeout_ms)) return false;
    std::string payload;
    if (!Read(ReadLE32(header, 0), &payload, timeout_ms)) return false;
    *out = header + payload;
    return true;
  }

  // True once the peer has closed (a read fails), with no bytes before.
  bool WaitForClose(int64_t timeout_ms = kGenerousMs) {
    if (!buffered_.empty()) return false;
    Op op;
    char c;
    if (!pipe_->Read(&c, 1, &op.overlapped) &&
        platform::GetLastIoError() != platform::kErrorIoPending)
      return true;
    platform::CompletionPacket packet;
    if (!port_.Wait(timeout_ms, &packet)) {
      pipe_->CancelIo();
      port_.Wait(timeout_ms, &packet);
      return false;
    }
    return packet.error != 0 || packet.bytes == 0;
  }

 private:
  struct Op {
    platform::Overlapped overlapped = {};
  };

  static std::unique_ptr<RawPipe> Make(std::unique_ptr<platform::NamedPipe> pipe) {
    if (!pipe) return nullptr;
    std::unique_ptr<RawPipe> raw(new RawPipe(std::move(pipe)));
    if (!raw->port_.Associate(raw->pipe_.get(), 1)) return nullptr;
    return raw;
  }

  explicit RawPipe(std::unique_ptr<platform::NamedPipe> pipe) : pipe_(std::move(pipe)) {}

  bool ReadSome(int64_t timeout_ms) {
    Op op;
    char chunk[65536];
    if (!pipe_->Read(chunk, sizeof(chunk), &op.overlapped) &&
        platform::GetLastIoError() != platform::kErrorIoPending)
      return false;
    platform::CompletionPacket packet;
    if (!port_.Wait(timeout_ms, &packet)) {
      pipe_->CancelIo();
      port_.Wait(timeout_ms, &packet);
      return false;
    }
    if (packet.error != 0 || packet.bytes == 0) return false;
    buffered_.append(chunk, packet.bytes);
    return true;
  }

  platform::CompletionPort port_;
  std::unique_ptr<platform::NamedPipe> pipe_;
  std::string buffered_;
};

// A one-shot signal from a child to its parent: the parent holds a raw
// server end, the child connects and writes one byte.
class ChildSignal {
 public:
  explicit ChildSignal(const std::string& channel_id)
      : name_(PipeOf(channel_id + ".signal")), pipe_(RawPipe::Server(name_)) {}
  bool valid() const { return pipe_ != nullptr; }
  const std::string& name() const { return name_; }

  bool Wait(int64_t timeout_ms = kGenerousMs) {
    std::string byte;
    return pipe_ && pipe_->WaitForClient(timeout_ms) && pipe_->Read(1, &byte, timeout_ms);
  }

  static bool Send(const std::string& name) {
    std::unique_ptr<RawPipe> pipe = RawPipe::Client(name);
    return pipe && pipe->Write("!");
  }

 private:
  std::string name_;
  std::unique_ptr<RawPipe> pipe_;
};

// Runs the calling thread's loop until `done` holds or `timeout_ms` passes.
// Whoever changes what `done` looks at calls Wake() on the loop's thread
// (or posts it there); wakes outside RunUntil are ignored.
class LoopRunner {
 public:
  LoopRunner() : loop_(MessageLoop::current()) {}

  bool RunUntil(const std::function<bool()>& done, int64_t timeout_ms = kGenerousMs) {
    const MonotonicTime deadline =
        MonotonicTime::Now() + TimeSpan::FromMilliseconds(timeout_ms);
    LoopRunner* outer = active_;
    active_ = this;
    bool result = true;
    while (!done()) {
      TimeSpan left = deadline - MonotonicTime::Now();
      if (left <= TimeSpan()) {
        result = false;
        break;
      }
      const int generation = ++generation_;
      loop_->PostDelayedTask(
          TASK_LOCATION("ipc_test::LoopRunner::RunUntil", __LINE__),
          base::Bind(&LoopRunner::OnTimeout, base::Unretained(this), generation), left);
      loop_->Run();
    }
    active_ = outer;
    return result;
  }

  // Runs what is runnable now, and what that posts at once.
  void RunUntilIdle() {
    LoopRunner* outer = active_;
    active_ = nullptr;
    loop_->PostTask(TASK_LOCATION("ipc_test::LoopRunner::RunUntilIdle", __LINE__),
                    base::Bind(&LoopRunner::QuitWhenIdle, base::Unretained(this)));
    loop_->Run();
    active_ = outer;
  }

  // On the loop's thread: makes a RunUntil in progress re-check its condition.
  static void Wake() {
    if (active_) active_->loop_->QuitNow();
  }

 private:
  void OnTimeout(int generation) {
    if (generation == generation_ && active_ == this) loop_->QuitNow();
  }
  void QuitWhenIdle() { loop_->Quit(); }

  static inline thread_local LoopRunner* active_ = nullptr;
  MessageLoop* loop_;
  int generation_ = 0;
};

// Records what a channel tells its listener and wakes the listener thread's
// loop on each event. Used on one thread at a time (the listener thread),
// except the counters, which any thread may read.
class RecordingListener : public IPC::Channel::Listener {
 public:
  // Messages above this size are recorded by size only.
  static constexpr size_t kKeepLimit = 1 << 20;

  bool OnMessageReceived(const IPC::Message& message) override {
    {
      base::AutoLock lock(lock_);
      sizes_.push_back(message.size());
      messages_.push_back(message.size() <= kKeepLimit ? Bytes(message) : std::string());
      if (message.size() > kKeepLimit) {
        // The ends of a big one, to see it was not shifted.
        big_tail_ = std::string(message.data() + message.size() - 16, 16);
      }
    }
    if (on_message_) on_message_(message);
    LoopRunner::Wake();
    return true;
  }

  void OnChannelConnected(int32_t peer_pid) override {
    {
      base::AutoLock lock(lock_);
      connected_.push_back(peer_pid);
    }
    LoopRunner::Wake();
  }

  void OnChannelError() override {
    {
      base::AutoLock lock(lock_);
      ++errors_;
    }
    LoopRunner::Wake();
  }

  // Called after a message was recorded, on the listener's thread.
  void set_on_message(std::function<void(const IPC::Message&)> f) {
    on_message_ = std::move(f);
  }

  std::vector<std::string> messages() const {
    base::AutoLock lock(lock_);
    return messages_;
  }
  std::vector<size_t> sizes() const {
    base::AutoLock lock(lock_);
    return sizes_;
  }
  std::vector<int32_t> connected() const {
    base::AutoLock lock(lock_);
    return connected_;
  }
  int errors() const {
    base::AutoLock lock(lock_);
    return errors_;
  }
  std::string big_tail() const {
    base::AutoLock lock(lock_);
    return big_tail_;
  }

 private:
  mutable base::Lock lock_;
  std::vector<std::string> messages_;
  std::vector<size_t> sizes_;
  std::vector<int32_t> connected_;
  int errors_ = 0;
  std::string big_tail_;
  std::function<void(const IPC::Message&)> on_message_;
};

// An IPC::Message that counts its destruction, to see who destroyed what.
class CountedMessage : public IPC::Message {
 public:
  CountedMessage(int* destroyed, int32_t routing, uint32_t type)
      : IPC::Message(routing, type, PRIORITY_NORMAL), destroyed_(destroyed) {}
  ~CountedMessage() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

// What the channel tests share: a private runtime directory, an IO loop on
// the test thread with a runner for it, and one listener.
class ChannelFixture : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runtime_dir_.valid()); }

  int WaitChild(platform::ChildProcess& child) {
    return zuvo_test::WaitChild(child, kChildTimeoutMs);
  }

  ScopedRuntimeDir runtime_dir_;
  RecordingListener listener_;
  MessageLoop loop_{MessageLoop::IO};
  LoopRunner runner_;
};

}  // namespace ipc_test

#endif  // ZUVO_TESTS_IPC_IPC_TEST_SUPPORT_H_
