// The control channel between the SDK tests and their test launchers:
// length-prefixed frames (4 bytes little-endian length, then the bytes) over
// one end of a platform named pipe, driven by its owner's completion port.
//
// Threads: a FramedPipe belongs to the one thread that waits on its port.
#ifndef ZUVO_TESTS_SDK_SUPPORT_FRAMED_PIPE_H_
#define ZUVO_TESTS_SDK_SUPPORT_FRAMED_PIPE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/completion_port.h"
#include "Platform/named_pipe.h"

namespace zuvo_test {

// Environment of a test launcher: the hub's pipe name (full "\\.\pipe\..."
// form) and the file to which it appends its command line.
constexpr char kLauncherHubEnv[] = "ZUVO_TEST_LAUNCHER_HUB";
constexpr char kLauncherRecordEnv[] = "ZUVO_TEST_LAUNCHER_RECORD";

// Frames larger than this are refused (a confused peer, not a launcher).
constexpr uint32_t kMaxFrameSize = 1 << 20;

std::string EncodeFrame(const std::string& payload);

// Fields of a frame are separated by NUL bytes.
std::string JoinFields(const std::vector<std::string>& fields);
std::vector<std::string> SplitFields(const std::string& payload);

class FramedPipe {
 public:
  // Takes `pipe` and associates it with `port` under `key`, which tells its
  // packets apart. A client end counts as connected at once.
  FramedPipe(std::unique_ptr<platform::NamedPipe> pipe, platform::CompletionPort* port,
             uintptr_t key);
  FramedPipe(const FramedPipe&) = delete;
  FramedPipe& operator=(const FramedPipe&) = delete;

  // Server end: waits for the client. False when the pipe broke.
  bool Listen();

  // Queues one frame; it goes out once connected.
  void Send(const std::string& payload);

  // Handles a packet whose key is key().
  void OnPacket(const platform::CompletionPacket& packet);

  // Takes the next complete frame that arrived.
  bool TakeFrame(std::string* payload);

  // Closes the pipe end. Its operations complete with "aborted" packets,
  // which the owner drops by key; the object must outlive them.
  void Close();

  uintptr_t key() const { return key_; }
  bool connected() const { return connected_; }
  bool broken() const { return broken_; }
  bool write_idle() const { return !writing_ && outbox_.empty(); }

 private:
  void StartReading();
  void FlushWrites();

  std::unique_ptr<platform::NamedPipe> pipe_;
  const uintptr_t key_;
  platform::Overlapped connect_op_ = {};
  platform::Overlapped read_op_ = {};
  platform::Overlapped write_op_ = {};
  bool connected_ = false;
  bool reading_ = false;
  bool writing_ = false;
  bool broken_ = false;
  char read_buffer_[platform::kPipeBufferSize];
  std::string inbox_;
  std::string outbox_;
  std::string in_flight_;  // the bytes of the outstanding write
};

}  // namespace zuvo_test

#endif  // ZUVO_TESTS_SDK_SUPPORT_FRAMED_PIPE_H_
