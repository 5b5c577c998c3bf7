// What the named-pipe tests of every platform share: a fixture with a port,
// a server and a client end on it, and overlapped helpers that wait on the
// port. On Linux each test gets a runtime directory of its own.
#ifndef ZUVO_TESTS_PLATFORM_NAMED_PIPE_TEST_SUPPORT_H_
#define ZUVO_TESTS_PLATFORM_NAMED_PIPE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <stdlib.h>
#endif

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/completion_port.h"
#include "Platform/named_pipe.h"
#include "Platform/win_error.h"

namespace platform {
namespace pipe_test {

constexpr uintptr_t kServerKey = 1;
constexpr uintptr_t kClientKey = 2;
constexpr uintptr_t kChildDoneKey = 3;
constexpr int64_t kGenerousMs = 20000;
constexpr char kPrefix[] = "\\\\.\\pipe\\";

inline std::string PipeName(const std::string& tail) { return kPrefix + tail; }

// Bytes 0..255 repeating from `seed`, so that a lost or repeated chunk shows.
inline std::vector<char> Pattern(size_t size, int seed) {
  std::vector<char> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  return bytes;
}

// What the channel embeds per operation.
struct Op {
  Overlapped overlapped = {};
};

// True when an overlapped call will report through the port: it finished
// at once or is pending.
inline bool Started(bool result) { return result || GetLastIoError() == kErrorIoPending; }

// Waits for the next packet of `port`; a missing one fails the caller.
inline ::testing::AssertionResult NextPacket(CompletionPort& port, CompletionPacket* packet,
                                      int64_t timeout_ms = kGenerousMs) {
  if (port.Wait(timeout_ms, packet)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no packet within " << timeout_ms << " ms";
}

// Writes all of `data`, through the port when it does not go at once.
inline bool WriteAll(CompletionPort& port, NamedPipe& pipe, const std::vector<char>& data) {
  Op op;
  if (!pipe.Write(data.data(), static_cast<uint32_t>(data.size()), &op.overlapped) &&
      GetLastIoError() != kErrorIoPending)
    return false;
  CompletionPacket packet;
  return port.Wait(kGenerousMs, &packet) && packet.overlapped == &op.overlapped &&
         packet.error == 0 && packet.bytes == data.size();
}

// Reads exactly `size` bytes, one overlapped read at a time.
inline bool ReadExactly(CompletionPort& port, NamedPipe& pipe, size_t size,
                 std::vector<char>* out) {
  out->clear();
  char buffer[kPipeBufferSize];
  while (out->size() < size) {
    Op op;
    if (!pipe.Read(buffer, sizeof(buffer), &op.overlapped) &&
        GetLastIoError() != kErrorIoPending)
      return false;
    CompletionPacket packet;
    if (!port.Wait(kGenerousMs, &packet) || packet.overlapped != &op.overlapped ||
        packet.error != 0 || packet.bytes == 0)
      return false;
    out->insert(out->end(), buffer, buffer + packet.bytes);
  }
  return out->size() == size;
}

// Reads until `expected` has arrived while the write of `write` (of
// `write_bytes`) completes, its packet coming before, between or after the
// reads' packets; then the bytes must be `expected` and the write done.
inline ::testing::AssertionResult ReadBehindWrite(CompletionPort& port, NamedPipe& pipe,
                                                  const std::vector<char>& expected,
                                                  const Overlapped* write,
                                                  uint32_t write_bytes) {
  std::vector<char> got;
  bool write_done = false;
  std::vector<char> buffer(65536);
  while (got.size() < expected.size()) {
    Op read;
    if (!pipe.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &read.overlapped) &&
        GetLastIoError() != kErrorIoPending)
      return ::testing::AssertionFailure() << "read failed: " << GetLastIoError();
    for (;;) {
      CompletionPacket packet;
      if (!port.Wait(kGenerousMs, &packet))
        return ::testing::AssertionFailure() << "no packet after " << got.size() << " bytes";
      if (packet.overlapped == write) {
        if (packet.bytes != write_bytes)
          return ::testing::AssertionFailure() << "the write reported " << packet.bytes;
        write_done = true;
        continue;
      }
      if (packet.overlapped != &read.overlapped)
        return ::testing::AssertionFailure() << "a packet of neither operation";
      got.insert(got.end(), buffer.data(), buffer.data() + packet.bytes);
      break;
    }
  }
  if (got != expected) return ::testing::AssertionFailure() << "other bytes than written";
  if (!write_done) {
    CompletionPacket packet;
    if (!port.Wait(kGenerousMs, &packet) || packet.overlapped != write ||
        packet.bytes != write_bytes)
      return ::testing::AssertionFailure() << "no packet of the write";
  }
  return ::testing::AssertionSuccess();
}

// A guard that takes every peer for a user of its choosing, where no second
// user can be made: `foreign` makes each peer another user's, with a SID as
// Windows writes one; otherwise peers keep their own.
class MadeUpUserGuard : public PipeGuard {
 public:
  static constexpr char kForeignId[] = "S-1-5-21-1-2-3-1001";

  explicit MadeUpUserGuard(bool foreign) : foreign_(foreign) {}

  PipePeerUser UserOf(const PipePeer& peer) const override {
    PipePeerUser user = peer.user;
    if (foreign_) {
      user.own = false;
      user.id = kForeignId;
    }
    return user;
  }

 private:
  const bool foreign_;
};

class NamedPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(port_.valid());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    tail_ = std::string("test.") + info->name();
    name_ = PipeName(tail_);
#if !defined(_WIN32)
    char dir[] = "/tmp/zuvo-pipe-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    temp_ = dir;
    const char* old = getenv("XDG_RUNTIME_DIR");
    had_old_ = old != nullptr;
    if (old) old_runtime_dir_ = old;
    setenv("XDG_RUNTIME_DIR", temp_.c_str(), 1);
    // A write that raised SIGPIPE would end the test program.
    signal(SIGPIPE, SIG_DFL);
#endif
  }

  void TearDown() override {
#if !defined(_WIN32)
    if (had_old_)
      setenv("XDG_RUNTIME_DIR", old_runtime_dir_.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(temp_, ignored);
#endif
  }

  std::unique_ptr<NamedPipe> Server(const std::string& name) {
    std::unique_ptr<NamedPipe> pipe = NamedPipe::CreateServer(name);
    if (pipe) {
      EXPECT_TRUE(port_.Associate(pipe.get(), kServerKey));
    }
    return pipe;
  }

  std::unique_ptr<NamedPipe> Client(const std::string& name) {
    std::unique_ptr<NamedPipe> pipe = NamedPipe::OpenClient(name);
    if (pipe) {
      EXPECT_TRUE(port_.Associate(pipe.get(), kClientKey));
    }
    return pipe;
  }

  // Nothing is queued or about to be.
  bool Quiet() {
    CompletionPacket packet;
    return !port_.Wait(0, &packet);
  }

  // A server and a client that it has accepted.
  void ConnectedPair(std::unique_ptr<NamedPipe>* server,
                     std::unique_ptr<NamedPipe>* client) {
    *server = Server(name_);
    ASSERT_TRUE(*server);
    *client = Client(name_);
    ASSERT_TRUE(*client);
    Op op;
    EXPECT_FALSE((*server)->Connect(&op.overlapped));
    ASSERT_EQ(GetLastIoError(), kErrorPipeConnected);
  }

  std::string temp_;
  std::string tail_;
  std::string name_;
  CompletionPort port_;

 private:
  bool had_old_ = false;
  std::string old_runtime_dir_;
};

}  // namespace pipe_test
}  // namespace platform

#endif  // ZUVO_TESTS_PLATFORM_NAMED_PIPE_TEST_SUPPORT_H_
