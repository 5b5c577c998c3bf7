// Named pipes over the completion port, the cases every platform shares:
// what a peer process and the channel rely on (one live instance per name,
// overlapped results, cancelling and closing, a peer that goes away).
// posix/ and win/ hold what is one platform's own.
#include "Platform/named_pipe.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Modules/Platform/named_pipe_test_support.h"
#include "Platform/win_error.h"
#include "support/child.h"

namespace platform {
namespace {

using pipe_test::kChildDoneKey;
using pipe_test::kClientKey;
using pipe_test::kGenerousMs;
using pipe_test::kServerKey;
using pipe_test::NamedPipeTest;
using pipe_test::NextPacket;
using pipe_test::Op;
using pipe_test::Pattern;
using pipe_test::PipeName;
using pipe_test::ReadExactly;
using pipe_test::Started;
using pipe_test::WriteAll;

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
  std::vector<Overlapped*> cancelled;
  for (int i = 0; i < 2; ++i) {
    CompletionPacket packet;
    ASSERT_TRUE(NextPacket(port_, &packet));
    EXPECT_EQ(packet.key, kServerKey);
    cancelled.push_back(packet.overlapped);
    EXPECT_EQ(packet.error, kErrorOperationAborted);
    EXPECT_EQ(packet.bytes, 0u);
  }
#if defined(_WIN32)
  // The OS cancels a pipe's operations in an order of its own.
  if (cancelled.front() == &write.overlapped) std::swap(cancelled.front(), cancelled.back());
#endif
  EXPECT_EQ(cancelled, (std::vector<Overlapped*>{&read.overlapped, &write.overlapped}))
      << "in the order started";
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
#if !defined(_WIN32)
  EXPECT_TRUE(Started(client->Read(buffer, sizeof(buffer), &read.overlapped)));
  // The client's socket took the start of the cancelled big write; drain
  // the completion of that read before the close-with-pending-read case.
  // (A Win32 pipe may hold nothing of it, so the client reads nothing there.)
  CompletionPacket drained;
  ASSERT_TRUE(NextPacket(port_, &drained));
  EXPECT_EQ(drained.overlapped, &read.overlapped);
#endif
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
