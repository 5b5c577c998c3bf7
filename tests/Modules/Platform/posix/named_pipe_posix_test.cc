// Named pipes on Unix sockets, what is Linux's own: socket files in the
// runtime directory and their modes, the backlog handed to the next
// instance, the descriptors an instance holds, the peer uid check, and the
// names and paths a socket address cannot take.
#include "Platform/named_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Modules/Platform/named_pipe_test_support.h"
#include "Platform/posix/file_name.h"
#include "Platform/posix/runtime_dir.h"
#include "Platform/posix/users.h"
#include "Platform/win_error.h"
#include "support/child.h"

namespace platform {
namespace {

using pipe_test::kChildDoneKey;
using pipe_test::kServerKey;
using pipe_test::kGenerousMs;
using pipe_test::NamedPipeTest;
using pipe_test::NextPacket;
using pipe_test::Op;
using pipe_test::PipeName;

// The socket path of a pipe under the current runtime directory.
std::string SocketPath(const std::string& tail) {
  RuntimeDir pipes =
      RuntimeDir::Open(RuntimeArea::kPipes, RuntimeDir::Mode::kOpenExisting, nullptr);
  return pipes.is_valid() ? pipes.PathOf(PipeFileName(tail)) : std::string();
}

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

// A thread's voluntary context switches and whether it sleeps now, from
// /proc; -1 once it is gone.
long ThreadSwitches(pid_t tid, bool* sleeping) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  long switches = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("State:", 0) == 0) *sleeping = line.find("(sleeping)") != std::string::npos;
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) switches = std::stol(line.substr(24));
  }
  return switches;
}

// Waits until `tid` sleeps (a port wait), up to kGenerousMs; its switches then.
long SwitchesOnceAsleep(pid_t tid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
  for (;;) {
    bool sleeping = false;
    const long switches = ThreadSwitches(tid, &sleeping);
    if (sleeping || switches < 0 || std::chrono::steady_clock::now() > deadline) return switches;
    std::this_thread::yield();
  }
}

TEST_F(NamedPipeTest, PeerReadsDoNotWakeTheWritersPort) {
  std::unique_ptr<NamedPipe> server = Server(name_);
  ASSERT_TRUE(server);
  CompletionPort client_port;
  std::unique_ptr<NamedPipe> client = NamedPipe::OpenClient(name_);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client_port.Associate(client.get(), pipe_test::kClientKey));
  Op connect;
  EXPECT_FALSE(server->Connect(&connect.overlapped));
  ASSERT_EQ(GetLastIoError(), kErrorPipeConnected);

  // Separate writes, each a segment that a read of its size takes alone, so
  // that every read makes room on the client's side.
  constexpr int kWrites = 40;
  const std::vector<char> chunk = pipe_test::Pattern(64, 1);
  for (int i = 0; i < kWrites; ++i) ASSERT_TRUE(pipe_test::WriteAll(client_port, *client, chunk));
  char reply = 0;
  Op pending_read;
  EXPECT_FALSE(client->Read(&reply, 1, &pending_read.overlapped));
  ASSERT_EQ(GetLastIoError(), kErrorIoPending);

  std::atomic<pid_t> waiter_tid{0};
  CompletionPacket woken = {};
  std::thread waiter([&] {
    waiter_tid = static_cast<pid_t>(syscall(SYS_gettid));
    EXPECT_TRUE(NextPacket(client_port, &woken));
  });
  while (waiter_tid == 0) std::this_thread::yield();
  const long before = SwitchesOnceAsleep(waiter_tid);
  char got[64];
  for (int i = 0; i < kWrites; ++i) {
    Op read;
    CompletionPacket packet = {};
    const bool started = server->Read(got, sizeof(got), &read.overlapped) ||
                         GetLastIoError() == kErrorIoPending;
    EXPECT_TRUE(started && NextPacket(port_, &packet) && packet.bytes == sizeof(got))
        << "read " << i;
    SwitchesOnceAsleep(waiter_tid);
  }
  const long after = SwitchesOnceAsleep(waiter_tid);
  EXPECT_TRUE(pipe_test::WriteAll(port_, *server, {'!'}));
  waiter.join();
  EXPECT_EQ(woken.overlapped, &pending_read.overlapped);
  EXPECT_EQ(reply, '!');
  ASSERT_GE(before, 0);
  // A port that listened for room to write would wake once per read.
  EXPECT_LE(after - before, 5) << "the writer's port woke for its peer's reads";
}

// A short read usually means that the socket was empty, but a stream read
// stops short of queued bytes at out-of-band data and after passed
// descriptors (which the pipe's own peers never send), and the peer's end may
// wait behind the bytes; what follows must still arrive without a further
// write from the peer.
TEST_F(NamedPipeTest, WhatFollowsAShortReadArrivesWithoutAFurtherWrite) {
  struct Case {
    const char* name;
    // Sends what follows "ab"; false when the system does not support it.
    bool (*send_rest)(int fd);
    const char* expected;  // the bytes the pipe reads in all
    bool ends;             // then the peer's end
  };
  const Case cases[] = {
      {"out-of-band byte",
       [](int fd) { return send(fd, "x", 1, MSG_OOB) == 1 && send(fd, "de", 2, 0) == 2; },
       "abde", false},
      {"passed descriptor",
       [](int fd) {
         char byte = 'c';
         iovec part = {&byte, 1};
         alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
         msghdr message = {};
         message.msg_iov = &part;
         message.msg_iovlen = 1;
         message.msg_control = control;
         message.msg_controllen = sizeof(control);
         cmsghdr* header = CMSG_FIRSTHDR(&message);
         header->cmsg_level = SOL_SOCKET;
         header->cmsg_type = SCM_RIGHTS;
         header->cmsg_len = CMSG_LEN(sizeof(int));
         const int passed = STDIN_FILENO;
         std::memcpy(CMSG_DATA(header), &passed, sizeof(passed));
         return sendmsg(fd, &message, 0) == 1 && send(fd, "de", 2, 0) == 2;
       },
       "abcde", false},
      {"end of the peer's writes", [](int fd) { return shutdown(fd, SHUT_WR) == 0; }, "ab", true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tail = tail_ + "." + std::to_string(++round);
    std::unique_ptr<NamedPipe> server = Server(PipeName(tail));
    ASSERT_TRUE(server);
    const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(peer, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string path = SocketPath(tail);
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    Op connect_op;
    EXPECT_FALSE(server->Connect(&connect_op.overlapped));
    ASSERT_EQ(GetLastIoError(), kErrorPipeConnected);

    // The read waits first, so that it is made for a readiness report that
    // finds everything queued.
    char buffer[64];
    Op first;
    EXPECT_FALSE(server->Read(buffer, sizeof(buffer), &first.overlapped));
    ASSERT_EQ(GetLastIoError(), kErrorIoPending);
    ASSERT_EQ(send(peer, "ab", 2, 0), 2);
    if (!c.send_rest(peer)) {
      close(peer);
      continue;  // not supported here
    }

    std::string got;
    CompletionPacket packet;
    ASSERT_TRUE(NextPacket(port_, &packet));
    ASSERT_EQ(packet.overlapped, &first.overlapped);
    got.append(buffer, packet.bytes);
    while (got.size() < std::strlen(c.expected)) {
      Op next;
      ASSERT_TRUE(server->Read(buffer, sizeof(buffer), &next.overlapped) ||
                  GetLastIoError() == kErrorIoPending);
      ASSERT_TRUE(NextPacket(port_, &packet)) << "read so far: " << got;
      ASSERT_EQ(packet.error, 0u);
      got.append(buffer, packet.bytes);
    }
    EXPECT_EQ(got, c.expected);
    if (c.ends) {
      Op last;
      EXPECT_FALSE(server->Read(buffer, sizeof(buffer), &last.overlapped));
      if (GetLastIoError() == kErrorIoPending) {
        ASSERT_TRUE(NextPacket(port_, &packet)) << "the end did not come";
        EXPECT_EQ(packet.overlapped, &last.overlapped);
        EXPECT_EQ(packet.error, kErrorBrokenPipe);
      } else {
        EXPECT_EQ(GetLastIoError(), kErrorBrokenPipe);
      }
    }
    close(peer);
  }
}

TEST_F(NamedPipeTest, WriteNowWritesFromTheCallingThreadWithoutAPacket) {
  ASSERT_TRUE(NamedPipe::SupportsWriteNow());
  std::unique_ptr<NamedPipe> server;
  std::unique_ptr<NamedPipe> client;
  ConnectedPair(&server, &client);
  const std::vector<char> bytes = pipe_test::Pattern(100, 3);
  std::vector<char> got;
  std::thread writer([&] { EXPECT_TRUE(client->WriteNow(bytes.data(), 100)); });
  writer.join();
  EXPECT_TRUE(Quiet()) << "no packet for a write without an operation";
  ASSERT_TRUE(pipe_test::ReadExactly(port_, *server, bytes.size(), &got));
  EXPECT_TRUE(got == bytes);

  // Not while a write of the port's is outstanding, nor on a pipe without a
  // port.
  std::vector<char> big(8 << 20, 'x');
  Op pending;
  EXPECT_FALSE(client->Write(big.data(), static_cast<uint32_t>(big.size()), &pending.overlapped));
  ASSERT_EQ(GetLastIoError(), kErrorIoPending);
  EXPECT_FALSE(client->WriteNow("y", 1));
  client->CancelIo();
  CompletionPacket packet;
  ASSERT_TRUE(NextPacket(port_, &packet));
  EXPECT_EQ(packet.error, kErrorOperationAborted);
  std::unique_ptr<NamedPipe> other_server = Server(name_ + "2");
  ASSERT_TRUE(other_server);
  std::unique_ptr<NamedPipe> loose = NamedPipe::OpenClient(name_ + "2");
  ASSERT_TRUE(loose);
  EXPECT_FALSE(loose->WriteNow("y", 1)) << "a pipe without a port";
}

TEST_F(NamedPipeTest, WhatWriteNowCannotWriteAtOnceGoesBeforeAnyLaterByte) {
  std::unique_ptr<NamedPipe> server;
  std::unique_ptr<NamedPipe> client;
  ConnectedPair(&server, &client);
  // More than the socket holds while nobody reads: the rest is kept.
  const std::vector<char> first = pipe_test::Pattern(4 << 20, 5);
  ASSERT_TRUE(client->WriteNow(first.data(), static_cast<uint32_t>(first.size())));
  EXPECT_FALSE(client->WriteNow("z", 1)) << "bytes of the last call are still kept";
  // A later write waits behind them, its packet once all of it is out.
  const std::vector<char> second = pipe_test::Pattern(1000, 9);
  Op write;
  const bool at_once =
      client->Write(second.data(), static_cast<uint32_t>(second.size()), &write.overlapped);
  ASSERT_TRUE(at_once || GetLastIoError() == kErrorIoPending);
  // The port flushes the kept bytes while it waits for the reads.
  std::vector<char> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_TRUE(pipe_test::ReadBehindWrite(port_, *server, expected, &write.overlapped,
                                         static_cast<uint32_t>(second.size())));
  EXPECT_TRUE(client->WriteNow("z", 1)) << "nothing kept any more";
}

}  // namespace
}  // namespace platform
