// Named pipes over the completion port: what a peer process and the channel
// rely on (instances, backlog hand-over, uid check, overlapped results).
#include "Platform/named_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/file_name.h"
#include "Platform/runtime_dir.h"
#include "Platform/users.h"
#include "Platform/win_error.h"
#include "support/child.h"

namespace platform {
namespace {

constexpr uintptr_t kServerKey = 1;
constexpr uintptr_t kClientKey = 2;
constexpr uintptr_t kChildDoneKey = 3;
constexpr int64_t kGenerousMs = 20000;
constexpr char kPrefix[] = "\\\\.\\pipe\\";

std::string PipeName(const std::string& tail) { return kPrefix + tail; }

// The socket path of a pipe under the current runtime directory.
std::string SocketPath(const std::string& tail) {
  RuntimeDir pipes =
      RuntimeDir::Open(RuntimeArea::kPipes, RuntimeDir::Mode::kOpenExisting, nullptr);
  return pipes.is_valid() ? pipes.PathOf(PipeFileName(tail)) : std::string();
}

// Bytes 0..255 repeating from `seed`, so that a lost or repeated chunk shows.
std::vector<char> Pattern(size_t size, int seed) {
  std::vector<char> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  return bytes;
}

// What the channel embeds per operation.
struct Op {
  Overlapped overlapped = {};
};

// One-shot signal from a child to the parent over a FIFO, so that neither
// side polls.
class ChildSignal {
 public:
  explicit ChildSignal(std::string path) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) == 0)
      fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~ChildSignal() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  bool valid() const { return fd_ >= 0; }

  bool Wait(int timeout_ms) {
    pollfd p = {fd_, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    char c;
    return r == 1 && read(fd_, &c, 1) == 1;
  }

  static bool Send(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool sent = write(fd, "!", 1) == 1;
    close(fd);
    return sent;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// True when an overlapped call will report through the port: it finished
// at once or is pending.
bool Started(bool result) { return result || GetLastIoError() == kErrorIoPending; }

// Waits for the next packet of `port`; a missing one fails the caller.
::testing::AssertionResult NextPacket(CompletionPort& port, CompletionPacket* packet,
                                      int64_t timeout_ms = kGenerousMs) {
  if (port.Wait(timeout_ms, packet)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no packet within " << timeout_ms << " ms";
}

// Writes all of `data`, through the port when it does not go at once.
bool WriteAll(CompletionPort& port, NamedPipe& pipe, const std::vector<char>& data) {
  Op op;
  if (!pipe.Write(data.data(), static_cast<uint32_t>(data.size()), &op.overlapped) &&
      GetLastIoError() != kErrorIoPending)
    return false;
  CompletionPacket packet;
  return port.Wait(kGenerousMs, &packet) && packet.overlapped == &op.overlapped &&
         packet.error == 0 && packet.bytes == data.size();
}

// Reads exactly `size` bytes, one overlapped read at a time.
bool ReadExactly(CompletionPort& port, NamedPipe& pipe, size_t size,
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

// Open descriptors of this process, from /proc/self/fd.
int CountOpenDescriptors() {
  int count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

constexpr size_t kBulkSize = 256 * 1024;

// Client half of the exchange: sends a pattern, expects the server's.
ZUVO_TEST_CHILD(PipeExchangeClient) {
  CompletionPort port;
  std::unique_ptr<NamedPipe> pipe = NamedPipe::OpenClient(args.at(0));
  if (!pipe) return 10;
  if (!port.Associate(pipe.get(), kClientKey)) return 11;
  if (!WriteAll(port, *pipe, Pattern(kBulkSize, 1))) return 12;
  std::vector<char> got;
  if (!ReadExactly(port, *pipe, kBulkSize, &got)) return 13;
  return got == Pattern(kBulkSize, 2) ? 0 : 14;
}

// Exit status: 0 refused with access denied, 1 created, 2 refused otherwise.
ZUVO_TEST_CHILD(TryCreateServer) {
  std::unique_ptr<NamedPipe> pipe = NamedPipe::CreateServer(args.at(0));
  if (pipe) return 1;
  return GetLastIoError() == kErrorAccessDenied ? 0 : 2;
}

// Creates a server instance, tells the parent, and waits to be killed.
ZUVO_TEST_CHILD(HoldServer) {
  CompletionPort port;
  std::unique_ptr<NamedPipe> pipe = NamedPipe::CreateServer(args.at(0));
  if (!pipe || !port.Associate(pipe.get(), kServerKey)) return 10;
  Op op;
  pipe->Connect(&op.overlapped);
  if (!ChildSignal::Send(args.at(1))) return 11;
  CompletionPacket packet;
  port.Wait(kWaitForever, &packet);
  return 12;
}

// Connects by hand under uid 65534; 0 when the server hangs up on it.
ZUVO_TEST_CHILD(ForeignUidClient) {
  if (!SwitchToUid(65534)) return 10;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string& path = args.at(0);
  if (fd < 0 || path.size() >= sizeof(address.sun_path)) return 11;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 12;
  timeval limit = {20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  char c;
  ssize_t n = read(fd, &c, 1);
  return n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 13;
}

class NamedPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zuvo-pipe-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    temp_ = dir;
    const char* old = getenv("XDG_RUNTIME_DIR");
    had_old_ = old != nullptr;
    if (old) old_runtime_dir_ = old;
    setenv("XDG_RUNTIME_DIR", temp_.c_str(), 1);
    ASSERT_TRUE(port_.valid());
    // A write that raised SIGPIPE would end the test program.
    signal(SIGPIPE, SIG_DFL);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    tail_ = std::string("test.") + info->name();
    name_ = PipeName(tail_);
  }

  void TearDown() override {
    if (had_old_)
      setenv("XDG_RUNTIME_DIR", old_runtime_dir_.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(temp_, ignored);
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

TEST_F(NamedPipeTest, ServerAndClientExchangeBytesAcrossProcesses) {
  std::unique_ptr<NamedPipe> server = Server(name_);
  ASSERT_TRUE(server);
  EXPECT_TRUE(server->is_server());
  Op connect;
  EXPECT_FALSE(server->Connect(&connect.overlapped));
  ASSERT_EQ(GetLastIoError(), kErrorIoPending);

  platform::ChildProcess child = zuvo_test::StartChild("PipeExchangeClient", {name_});
  CompletionPacket packet;
  ASSERT_TRUE(NextPacket(port_, &packet));
  EXPECT_EQ(packet.key, kServerKey);
  EXPECT_EQ(packet.overlapped, &connect.overlapped);
  EXPECT_EQ(packet.error, 0u);
  EXPECT_EQ(packet.bytes, 0u);
  // What the channel does next: connecting again reports the client.
  EXPECT_FALSE(server->Connect(&connect.overlapped));
  EXPECT_EQ(GetLastIoError(), kErrorPipeConnected);

  std::vector<char> got;
  ASSERT_TRUE(ReadExactly(port_, *server, kBulkSize, &got));
  EXPECT_TRUE(got == Pattern(kBulkSize, 1));
  // Larger than the socket buffers: the packet comes once all is written.
  ASSERT_TRUE(WriteAll(port_, *server, Pattern(kBulkSize, 2)));
  EXPECT_EQ(zuvo_test::WaitChild(child), 0);

  char c;
  Op read;
  if (server->Read(&c, 1, &read.overlapped)) FAIL() << "read after the client left";
  if (GetLastIoError() == kErrorIoPending) {
    ASSERT_TRUE(NextPacket(port_, &packet));
    EXPECT_EQ(packet.error, kErrorBrokenPipe);
    EXPECT_EQ(packet.bytes, 0u);
  } else {
    EXPECT_EQ(GetLastIoError(), kErrorBrokenPipe);
  }
}

TEST_F(NamedPipeTest, ImmediateCompletionsStillReportThroughThePort) {
  std::unique_ptr<NamedPipe> server = Server(name_);
  ASSERT_TRUE(server);
  std::unique_ptr<NamedPipe> client = Client(name_);
  ASSERT_TRUE(client);
  // The client was waiting before the connect: connected, no packet.
  Op connect;
  EXPECT_FALSE(server->Connect(&connect.overlapped));
  EXPECT_EQ(GetLastIoError(), kErrorPipeConnected);
  EXPECT_TRUE(Quiet());

  Op write;
  ASSERT_TRUE(client->Write("hello", 5, &write.overlapped));
  Op read;
  char buffer[kPipeBufferSize] = {};
  ASSERT_TRUE(server->Read(buffer, sizeof(buffer), &read.overlapped));

  CompletionPacket packet;
  ASSERT_TRUE(NextPacket(port_, &packet));
  EXPECT_EQ(packet.key, kClientKey);
  EXPECT_EQ(packet.overlapped, &write.overlapped);
  EXPECT_EQ(packet.bytes, 5u);
  ASSERT_TRUE(NextPacket(port_, &packet));
  EXPECT_EQ(packet.key, kServerKey);
  EXPECT_EQ(packet.overlapped, &read.overlapped);
  EXPECT_EQ(packet.bytes, 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_TRUE(Quiet());

  // The same read when it has to wait for the bytes.
  EXPECT_FALSE(server->Read(buffer, sizeof(buffer), &read.overlapped));
  ASSERT_EQ(GetLastIoError(), kErrorIoPending);
  EXPECT_TRUE(Quiet());
  ASSERT_TRUE(client->Write("later", 5, &write.overlapped));
  bool saw_read = false;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(NextPacket(port_, &packet));
    if (packet.overlapped == &read.overlapped) {
      saw_read = true;
      EXPECT_EQ(packet.bytes, 5u);
      EXPECT_EQ(std::string(buffer, 5), "later");
    }
  }
  EXPECT_TRUE(saw_read);
}

TEST_F(NamedPipeTest, CancelCompletesEveryOutstandingOperationWith995) {
  std::unique_ptr<NamedPipe> server;
  std::unique_ptr<NamedPipe> client;
  ConnectedPair(&server, &client);

  // A read with nothing to read and a write larger than the socket can take
  // while the client reads nothing.
  char buffer[kPipeBufferSize];
  Op read;
  EXPECT_FALSE(server->Read(buffer, sizeof(buffer), &read.overlapped));
  ASSERT_EQ(GetLastIoError(), kErrorIoPending);
  std::vector<char> big = Pattern(16 * 1024 * 1024, 3);
  Op write;
  EXPECT_FALSE(
      server->Write(big.data(), static_cast<uint32_t>(big.size()), &write.overlapped));
  ASSERT_EQ(GetLastIoError(), kErrorIoPending);

  EXPECT_TRUE(server->CancelIo());
  for (Op* op : {&read, &write}) {
    CompletionPacket packet;
    ASSERT_TRUE(NextPacket(port_, &packet));
    EXPECT_EQ(packet.key, kServerKey);
    EXPECT_EQ(packet.overlapped, &op->overlapped);
    EXPECT_EQ(packet.error, kErrorOperationAborted);
    EXPECT_EQ(packet.bytes, 0u);
  }
  EXPECT_TRUE(Quiet());

  // The pipe stays usable after a cancel.
  EXPECT_TRUE(Started(server->Read(buffer, sizeof(buffer), &read.overlapped)));
  Op client_write;
  ASSERT_TRUE(client->Write("x", 1, &client_write.overlapped));
  bool read_done = false;
  for (int i = 0; i < 2; ++i) {
    CompletionPacket packet;
    ASSERT_TRUE(NextPacket(port_, &packet));
    if (packet.overlapped == &read.overlapped) {
      read_done = true;
      EXPECT_EQ(packet.bytes, 1u);
      EXPECT_EQ(buffer[0], 'x');
    }
  }
  EXPECT_TRUE(read_done);

  // A pending connect, and closing instead of cancelling.
  std::unique_ptr<NamedPipe> listening = Server(PipeName(tail_ + ".2"));
  ASSERT_TRUE(listening);
  Op connect;
  EXPECT_FALSE(listening->Connect(&connect.overlapped));
  ASSERT_EQ(GetLastIoError(), kErrorIoPending);
  EXPECT_TRUE(Started(client->Read(buffer, sizeof(buffer), &read.overlapped)));
  // The client holds the start of the cancelled big write; drain the
  // completion of that read before the close-with-pending-read case.
  CompletionPacket drained;
  ASSERT_TRUE(NextPacket(port_, &drained));
  EXPECT_EQ(drained.overlapped, &read.overlapped);
  EXPECT_FALSE(server->Read(buffer, sizeof(buffer), &read.overlapped));
  ASSERT_EQ(GetLastIoError(), kErrorIoPending);

  listening.reset();
  server.reset();
  for (Op* op : {&connect, &read}) {
    CompletionPacket packet;
    ASSERT_TRUE(NextPacket(port_, &packet));
    EXPECT_EQ(packet.overlapped, &op->overlapped);
    EXPECT_EQ(packet.error, kErrorOperationAborted);
    EXPECT_EQ(packet.bytes, 0u);
  }
}

// Operations that finish at once, one after another (a writer whose every
// write goes straight out), keep the port's queue from ever running dry;
// an operation waiting for its socket must still get its turn.
TEST_F(NamedPipeTest, ImmediateCompletionsDoNotStarveWaitingOperations) {
  std::unique_ptr<NamedPipe> server;
  std::unique_ptr<NamedPipe> client;
  ConnectedPair(&server, &client);
  char c;
  Op read;
  EXPECT_FALSE(server->Read(&c, 1, &read.overlapped));
  ASSERT_EQ(GetLastIoError(), kErrorIoPending);
  Op write;
  ASSERT_TRUE(client->Write("q", 1, &write.overlapped));
  int taken = 0;
  CompletionPacket packet;
  for (; taken < 10000; ++taken) {
    ASSERT_TRUE(NextPacket(port_, &packet));
    if (packet.overlapped == &read.overlapped) break;
    ASSERT_TRUE(port_.Post(kChildDoneKey, nullptr, 0));  // the next one at once
  }
  EXPECT_LT(taken, 100) << "the read waited behind the stream";
  EXPECT_EQ(c, 'q');
}

// The channel may be destroyed off the IO thread: closing then races the
// port's thread doing the pipe's socket work, and each operation still
// reports exactly once.
TEST_F(NamedPipeTest, CloseFromAnotherThreadWhileThePortWorks) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    name_ = PipeName(tail_ + "." + std::to_string(round));
    std::unique_ptr<NamedPipe> server;
    std::unique_ptr<NamedPipe> client;
    ConnectedPair(&server, &client);
    char buffer[kPipeBufferSize];
    Op read;
    EXPECT_FALSE(server->Read(buffer, sizeof(buffer), &read.overlapped));
    ASSERT_EQ(GetLastIoError(), kErrorIoPending);
    Op write;
    std::thread closer([&] {
      client->Write("x", 1, &write.overlapped);
      server.reset();
    });
    CompletionPacket packets[2];
    ASSERT_TRUE(NextPacket(port_, &packets[0]));
    ASSERT_TRUE(NextPacket(port_, &packets[1]));
    closer.join();
    EXPECT_NE(packets[0].overlapped, packets[1].overlapped);
    for (const CompletionPacket& packet : packets) {
      if (packet.overlapped != &read.overlapped) continue;
      EXPECT_TRUE(packet.error == kErrorOperationAborted ||
                  (packet.error == 0 && packet.bytes == 1))
          << packet.error;
    }
    EXPECT_TRUE(Quiet());
  }
}

TEST_F(NamedPipeTest, SecondServerUnderALiveNameFails) {
  std::unique_ptr<NamedPipe> server = Server(name_);
  ASSERT_TRUE(server);
  Op connect;
  EXPECT_FALSE(server->Connect(&connect.overlapped));
  ASSERT_EQ(GetLastIoError(), kErrorIoPending);

  EXPECT_EQ(NamedPipe::CreateServer(name_), nullptr);
  EXPECT_EQ(GetLastIoError(), kErrorAccessDenied);
  platform::ChildProcess child = zuvo_test::StartChild("TryCreateServer", {name_});
  EXPECT_EQ(zuvo_test::WaitChild(child), 0);
  // The failed attempts did not probe the instance by connecting to it.
  EXPECT_TRUE(Quiet());

  std::unique_ptr<NamedPipe> client = Client(name_);
  ASSERT_TRUE(client);
  CompletionPacket packet;
  ASSERT_TRUE(NextPacket(port_, &packet));
  EXPECT_EQ(packet.overlapped, &connect.overlapped);
  EXPECT_EQ(packet.error, 0u);
}

TEST_F(NamedPipeTest, LeftoverSocketOfAKilledServerIsReplaced) {
  ChildSignal ready(temp_ + "/ready");
  ASSERT_TRUE(ready.valid());
  platform::ChildProcess child =
      zuvo_test::StartChild("HoldServer", {name_, ready.path()});
  ASSERT_TRUE(ready.Wait(kGenerousMs));
  EXPECT_EQ(NamedPipe::CreateServer(name_), nullptr) << "the child's instance lives";
  EXPECT_EQ(GetLastIoError(), kErrorAccessDenied);

  child.Kill();
  int status = 0;
  ASSERT_TRUE(child.Wait(kGenerousMs, &status));
  struct stat st;
  ASSERT_EQ(lstat(SocketPath(tail_).c_str(), &st), 0)
      << "the dead server's socket is left";
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(NamedPipe::OpenClient(name_), nullptr) << "no instance: fails at once";
  EXPECT_EQ(GetLastIoError(), kErrorFileNotFound);

  std::unique_ptr<NamedPipe> server;
  std::unique_ptr<NamedPipe> client;
  ConnectedPair(&server, &client);
  Op write;
  ASSERT_TRUE(client->Write("y", 1, &write.overlapped));
  char c = 0;
  Op read;
  ASSERT_TRUE(server->Read(&c, 1, &read.overlapped));
  EXPECT_EQ(c, 'y');
}

TEST_F(NamedPipeTest, WaitingClientIsServedByTheNextInstance) {
  std::unique_ptr<NamedPipe> first;
  std::unique_ptr<NamedPipe> served;
  ConnectedPair(&first, &served);

  // One client per instance: the second waits in the backlog meanwhile.
  std::unique_ptr<NamedPipe> waiting = Client(name_);
  ASSERT_TRUE(waiting);
  Op early_write;
  ASSERT_TRUE(waiting->Write("second", 6, &early_write.overlapped));
  char reply[16] = {};
  Op waiting_read;
  EXPECT_FALSE(waiting->Read(reply, sizeof(reply), &waiting_read.overlapped));
  ASSERT_EQ(GetLastIoError(), kErrorIoPending);
  CompletionPacket packet;
  ASSERT_TRUE(NextPacket(port_, &packet));
  EXPECT_EQ(packet.overlapped, &early_write.overlapped);
  EXPECT_TRUE(Quiet());

  first.reset();
  char c;
  Op served_read;
  EXPECT_FALSE(served->Read(&c, 1, &served_read.overlapped));
  EXPECT_EQ(GetLastIoError(), kErrorBrokenPipe) << "its instance closed";

  std::unique_ptr<NamedPipe> next = Server(name_);
  ASSERT_TRUE(next);
  Op connect;
  EXPECT_FALSE(next->Connect(&connect.overlapped));
  EXPECT_EQ(GetLastIoError(), kErrorPipeConnected);
  char got[16] = {};
  Op read;
  ASSERT_TRUE(next->Read(got, sizeof(got), &read.overlapped));
  ASSERT_TRUE(NextPacket(port_, &packet));
  EXPECT_EQ(packet.bytes, 6u);
  EXPECT_EQ(std::string(got, 6), "second");

  Op write;
  ASSERT_TRUE(next->Write("served", 6, &write.overlapped));
  bool reply_seen = false;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(NextPacket(port_, &packet));
    if (packet.overlapped == &waiting_read.overlapped) {
      reply_seen = true;
      EXPECT_EQ(packet.bytes, 6u);
      EXPECT_EQ(std::string(reply, 6), "served");
    }
  }
  EXPECT_TRUE(reply_seen);
}

TEST_F(NamedPipeTest, WaitingClientIsClosedWhenNoInstanceFollowsInTime) {
  std::unique_ptr<NamedPipe> first;
  std::unique_ptr<NamedPipe> served;
  ConnectedPair(&first, &served);
  std::unique_ptr<NamedPipe> waiting = Client(name_);
  ASSERT_TRUE(waiting);
  char c;
  Op read;
  EXPECT_FALSE(waiting->Read(&c, 1, &read.overlapped));
  ASSERT_EQ(GetLastIoError(), kErrorIoPending);

  auto closed_at = std::chrono::steady_clock::now();
  first.reset();
  CompletionPacket packet;
  ASSERT_TRUE(NextPacket(port_, &packet));
  EXPECT_GE(std::chrono::steady_clock::now() - closed_at,
            std::chrono::milliseconds(kPipeReinstanceWindowMs));
  EXPECT_EQ(packet.overlapped, &read.overlapped);
  EXPECT_EQ(packet.error, kErrorBrokenPipe);
  EXPECT_EQ(packet.bytes, 0u);

  // Gone for good: no socket, no instance, and the name is free again for
  // any process.
  struct stat st;
  EXPECT_NE(lstat(SocketPath(tail_).c_str(), &st), 0);
  EXPECT_EQ(NamedPipe::OpenClient(name_), nullptr);
  EXPECT_EQ(GetLastIoError(), kErrorFileNotFound);
  platform::ChildProcess child = zuvo_test::StartChild("TryCreateServer", {name_});
  EXPECT_EQ(zuvo_test::WaitChild(child), 1);
}

// With nobody waiting in the backlog there is no one to hand over to: the
// instance's socket, lock and descriptors go at once, so a server that serves
// many clients in turn holds descriptors only for its live instances.
TEST_F(NamedPipeTest, InstanceWithNobodyWaitingIsGoneAtOnce) {
  const int open_before = CountOpenDescriptors();
  {
    std::unique_ptr<NamedPipe> server;
    std::unique_ptr<NamedPipe> client;
    ConnectedPair(&server, &client);
  }
  struct stat st;
  EXPECT_NE(lstat(SocketPath(tail_).c_str(), &st), 0);
  EXPECT_EQ(CountOpenDescriptors(), open_before);
  platform::ChildProcess child = zuvo_test::StartChild("TryCreateServer", {name_});
  EXPECT_EQ(zuvo_test::WaitChild(child), 1);
}

// A name served again: after its client, the instance's socket stays for
// the next instance, so a client that comes in between waits for it instead
// of finding no pipe; without a next instance it goes after the window.
TEST_F(NamedPipeTest, ServedAgainNameKeepsListeningBetweenInstances) {
  std::unique_ptr<NamedPipe> first;
  std::unique_ptr<NamedPipe> served;
  ConnectedPair(&first, &served);
  first->SetServedAgain(true);
  first.reset();
  served.reset();

  std::unique_ptr<NamedPipe> between = Client(name_);
  ASSERT_TRUE(between) << "no socket between two instances: " << GetLastIoError();
  std::unique_ptr<NamedPipe> next = Server(name_);
  ASSERT_TRUE(next);
  Op connect;
  EXPECT_FALSE(next->Connect(&connect.overlapped));
  EXPECT_EQ(GetLastIoError(), kErrorPipeConnected) << "the client that came in between";

  // Not served again: with nobody waiting it goes at once, as before.
  next.reset();
  between.reset();
  struct stat st;
  EXPECT_NE(lstat(SocketPath(tail_).c_str(), &st), 0);
  EXPECT_EQ(NamedPipe::OpenClient(name_), nullptr);
}

// Instances alive at once share the runtime folders' descriptors: each one
// costs its listening socket and instance lock, each client its connection.
TEST_F(NamedPipeTest, InstancesShareTheFolderDescriptors) {
  std::unique_ptr<NamedPipe> anchor = Server(name_ + "-anchor");
  ASSERT_TRUE(anchor);
  const int open_before = CountOpenDescriptors();
  std::vector<std::unique_ptr<NamedPipe>> servers;
  std::vector<std::unique_ptr<NamedPipe>> clients;
  constexpr int kPairs = 8;
  for (int i = 0; i < kPairs; ++i) {
    servers.push_back(Server(name_ + "-" + std::to_string(i)));
    ASSERT_TRUE(servers.back());
    clients.push_back(Client(name_ + "-" + std::to_string(i)));
    ASSERT_TRUE(clients.back());
    Op op;
    EXPECT_FALSE(servers.back()->Connect(&op.overlapped));
    ASSERT_EQ(GetLastIoError(), kErrorPipeConnected);
  }
  // Per pair: listening socket, lock, accepted connection, and the client's
  // own end (in this same process).
  EXPECT_EQ(CountOpenDescriptors() - open_before, kPairs * 4);
}

TEST_F(NamedPipeTest, ClientOfAnotherUidIsDisconnectedAndTheInstanceGoesOnWaiting) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another uid";
  std::unique_ptr<NamedPipe> server = Server(name_);
  ASSERT_TRUE(server);
  Op connect;
  EXPECT_FALSE(server->Connect(&connect.overlapped));
  ASSERT_EQ(GetLastIoError(), kErrorIoPending);

  // Let uid 65534 reach the socket, so that only the peer check stops it.
  std::string socket_path = SocketPath(tail_);
  ASSERT_FALSE(socket_path.empty());
  const std::string root = temp_ + "/zuvogame";
  const std::string dirs[] = {temp_, root, root + "/pipes"};
  for (const std::string& dir : dirs) ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
  ASSERT_EQ(chmod(socket_path.c_str(), 0666), 0);

  platform::ChildProcess child = zuvo_test::StartChild("ForeignUidClient", {socket_path});
  // The server's work happens inside Wait, so another thread watches the child.
  std::thread watcher([&] {
    int status = zuvo_test::WaitChild(child);
    port_.Post(kChildDoneKey, nullptr, static_cast<uint32_t>(status));
  });
  CompletionPacket packet;
  bool got = NextPacket(port_, &packet);
  watcher.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(packet.key, kChildDoneKey) << "the foreign client completed the connect";
  EXPECT_EQ(packet.bytes, 0u) << "the child's status";

  for (const std::string& dir : dirs) ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  ASSERT_EQ(chmod(socket_path.c_str(), 0600), 0);
  std::unique_ptr<NamedPipe> client = Client(name_);
  ASSERT_TRUE(client);
  ASSERT_TRUE(NextPacket(port_, &packet));
  EXPECT_EQ(packet.overlapped, &connect.overlapped);
  EXPECT_EQ(packet.error, 0u);
}

TEST_F(NamedPipeTest, SocketIsPrivateWhateverTheUmask) {
  mode_t old_mask = umask(0);
  std::unique_ptr<NamedPipe> server = Server(name_);
  umask(old_mask);
  ASSERT_TRUE(server);
  struct stat st;
  ASSERT_EQ(lstat(SocketPath(tail_).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  // The instance lock lives outside pipes/ and mutexes/.
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(temp_ + "/zuvogame/pipes"))
    entries.push_back(entry.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{PipeFileName(tail_)});
  EXPECT_FALSE(
      std::filesystem::exists(temp_ + "/zuvogame/mutexes/" + PipeFileName(tail_)));
}

TEST_F(NamedPipeTest, NamesAndPathsThatCannotWorkAreRefused) {
  // The socket path is <runtime>/pipes/<file name>; make the runtime
  // directory's path 67 bytes long so that a 40-byte file name fills
  // sun_path exactly (107 bytes and the NUL).
  const std::string kPipesInRoot = "/zuvogame/pipes/";
  std::string runtime = temp_ + "/";
  runtime += std::string(67 - kPipesInRoot.size() - runtime.size(), 'r');
  ASSERT_EQ(runtime.size() + kPipesInRoot.size(), 67u);
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  const struct {
    const char* what;
    std::string name;
    uint32_t create_error;  // 0: creation works
    uint32_t open_error;    // when creation failed or no instance
  } kCases[] = {
      {"path of 107 bytes fits", PipeName(std::string(40, 'a')), 0, kErrorFileNotFound},
      {"path of 108 bytes", PipeName(std::string(41, 'b')), kErrorFilenameExcedRange,
       kErrorFilenameExcedRange},
      {"prefix in another case", "\\\\.\\PIPE\\" + std::string(10, 'd'), 0,
       kErrorFileNotFound},
      {"no pipe prefix", std::string(10, 'e'), kErrorInvalidName, kErrorInvalidName},
      {"empty name", PipeName(""), kErrorInvalidName, kErrorInvalidName},
      {"dot dot", PipeName(".."), kErrorInvalidName, kErrorInvalidName},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NamedPipe::OpenClient(c.name), nullptr);
    EXPECT_EQ(GetLastIoError(), c.open_error);
    std::unique_ptr<NamedPipe> server = NamedPipe::CreateServer(c.name);
    EXPECT_EQ(server != nullptr, c.create_error == 0);
    if (!server) {
      EXPECT_EQ(GetLastIoError(), c.create_error);
      continue;
    }
    std::unique_ptr<NamedPipe> client = NamedPipe::OpenClient(c.name);
    EXPECT_NE(client, nullptr);
  }
  // Nothing truncated was left behind.
  for (const auto& entry :
       std::filesystem::directory_iterator(runtime + "/zuvogame/pipes"))
    EXPECT_LE(entry.path().filename().string().size(), 40u) << entry.path();
}

TEST_F(NamedPipeTest, PeerThatClosedGivesBrokenPipeAndWritesFailWithoutSigpipe) {
  enum class When { kBeforeTheCalls, kDuringAPendingRead, kDuringAPendingWrite };
  const struct {
    const char* what;
    When when;
  } kCases[] = {
      {"peer closed before the calls", When::kBeforeTheCalls},
      {"peer closed during a pending read", When::kDuringAPendingRead},
      {"peer closed during a pending write", When::kDuringAPendingWrite},
  };
  int round = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    name_ = PipeName(tail_ + "." + std::to_string(round++));
    std::unique_ptr<NamedPipe> server;
    std::unique_ptr<NamedPipe> client;
    ConnectedPair(&server, &client);
    char buffer[kPipeBufferSize];
    std::vector<char> big = Pattern(16 * 1024 * 1024, 4);
    Op op;
    CompletionPacket packet;
    switch (c.when) {
      case When::kBeforeTheCalls:
        client.reset();
        EXPECT_FALSE(server->Read(buffer, sizeof(buffer), &op.overlapped));
        EXPECT_EQ(GetLastIoError(), kErrorBrokenPipe);
        EXPECT_FALSE(server->Write("z", 1, &op.overlapped));
        EXPECT_EQ(GetLastIoError(), kErrorNoData);
        EXPECT_FALSE(server->Connect(&op.overlapped));
        EXPECT_EQ(GetLastIoError(), kErrorNoData) << "the client has gone";
        break;
      case When::kDuringAPendingRead:
        EXPECT_FALSE(server->Read(buffer, sizeof(buffer), &op.overlapped));
        ASSERT_EQ(GetLastIoError(), kErrorIoPending);
        client.reset();
        ASSERT_TRUE(NextPacket(port_, &packet));
        EXPECT_EQ(packet.overlapped, &op.overlapped);
        EXPECT_EQ(packet.error, kErrorBrokenPipe);
        EXPECT_EQ(packet.bytes, 0u);
        break;
      case When::kDuringAPendingWrite:
        EXPECT_FALSE(
            server->Write(big.data(), static_cast<uint32_t>(big.size()), &op.overlapped));
        ASSERT_EQ(GetLastIoError(), kErrorIoPending);
        client.reset();
        ASSERT_TRUE(NextPacket(port_, &packet));
        EXPECT_EQ(packet.overlapped, &op.overlapped);
        EXPECT_NE(packet.error, 0u);
        EXPECT_EQ(packet.bytes, 0u);
        break;
    }
    EXPECT_TRUE(Quiet());
  }
}

}  // namespace
}  // namespace platform
