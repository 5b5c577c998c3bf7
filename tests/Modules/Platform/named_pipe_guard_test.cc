// Who is at the other end of a pipe, and whom a server end takes: the peer
// that each end sees, and a guard that refuses clients of another user (made
// up here: no second user can be made in a test run) or processes that it
// turned away, before a byte is read or written.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Modules/Platform/named_pipe_test_support.h"
#include "Platform/named_pipe.h"
#include "Platform/process.h"
#include "Platform/win_error.h"
#include "support/child.h"

namespace platform {
namespace {

using pipe_test::kChildDoneKey;
using pipe_test::kClientKey;
using pipe_test::kServerKey;
using pipe_test::MadeUpUserGuard;
using pipe_test::NamedPipeTest;
using pipe_test::NextPacket;
using pipe_test::Op;

constexpr int kAdmitted = 0;
constexpr int kRefused = 20;

// Opens the pipe and reads: kAdmitted when the server sent "ok", kRefused
// when the connection was closed before anything came.
ZUVO_TEST_CHILD(PipeClientAwaitsWord) {
  CompletionPort port;
  std::unique_ptr<NamedPipe> pipe = NamedPipe::OpenClient(args.at(0));
  if (!pipe) return 10;
  if (!port.Associate(pipe.get(), kClientKey)) return 11;
  char buffer[16];
  Op read;
  if (!pipe->Read(buffer, sizeof(buffer), &read.overlapped) &&
      GetLastIoError() != kErrorIoPending)
    return kRefused;
  CompletionPacket packet;
  if (!port.Wait(pipe_test::kGenerousMs, &packet)) return 12;
  if (packet.error != 0 || packet.bytes == 0) return kRefused;
  return std::string(buffer, packet.bytes) == "ok" ? kAdmitted : 13;
}

TEST_F(NamedPipeTest, EachEndSeesTheProcessAndUserAtTheOther) {
  std::unique_ptr<NamedPipe> server;
  std::unique_ptr<NamedPipe> client;
  ConnectedPair(&server, &client);
  for (NamedPipe* end : {server.get(), client.get()}) {
    SCOPED_TRACE(end->is_server() ? "server end" : "client end");
    const PipePeer peer = end->Peer();
    EXPECT_EQ(peer.pid, CurrentProcessId());
    EXPECT_TRUE(peer.user.own);
    EXPECT_NE(peer.user.id, "unknown");
    EXPECT_FALSE(peer.user.id.empty());
  }
}

TEST_F(NamedPipeTest, ServerEndWithoutClientKnowsNoPeer) {
  std::unique_ptr<NamedPipe> server = Server(name_);
  ASSERT_TRUE(server);
  const PipePeer peer = server->Peer();
  EXPECT_EQ(peer.pid, 0u);
  EXPECT_FALSE(peer.user.own);
}

TEST_F(NamedPipeTest, GuardDecidesWhichClientProcessesAreTaken) {
  struct Case {
    const char* what;
    bool own_user;
    bool turn_away;
    int child_status;
  };
  const Case cases[] = {
      {"a client of our own user", true, false, kAdmitted},
      {"a client of another user", false, false, kRefused},
      {"a client process turned away", true, true, kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    name_ = pipe_test::PipeName(tail_ + "." + std::to_string(&c - cases));
    auto guard = std::make_shared<MadeUpUserGuard>(!c.own_user);
    std::unique_ptr<NamedPipe> server = NamedPipe::CreateServer(name_, guard);
    ASSERT_TRUE(server);
    ASSERT_TRUE(port_.Associate(server.get(), kServerKey));
    Op connect;
    EXPECT_FALSE(server->Connect(&connect.overlapped));
    ASSERT_EQ(GetLastIoError(), kErrorIoPending);

    ChildProcess child = zuvo_test::StartChild("PipeClientAwaitsWord", {name_});
    ASSERT_TRUE(child.running());
    // Read before the waiter owns the child.
    const uint32_t child_pid = static_cast<uint32_t>(child.pid());
    if (c.turn_away) guard->TurnAway(child_pid);
    int status = -1;
    std::thread waiter([&] {
      status = zuvo_test::WaitChild(child);
      port_.Post(kChildDoneKey, nullptr, 0);
    });
    bool taken = false;
    Op write;
    CompletionPacket packet;
    while (NextPacket(port_, &packet) && packet.key != kChildDoneKey) {
      if (packet.overlapped != &connect.overlapped) continue;
      // What the channel does after the connect's packet: connect again,
      // which takes the client or, refusing it, waits on.
      if (server->Connect(&connect.overlapped)) break;
      if (GetLastIoError() == kErrorPipeConnected) {
        taken = true;
        EXPECT_EQ(server->Peer().pid, child_pid);
        server->Write("ok", 2, &write.overlapped);
      } else {
        EXPECT_EQ(GetLastIoError(), kErrorIoPending);
      }
    }
    waiter.join();
    EXPECT_EQ(status, c.child_status);
    EXPECT_EQ(taken, c.child_status == kAdmitted);
    server.reset();
    while (port_.Wait(0, &packet)) {
    }
  }
}

TEST(PipeGuardTest, NeverTurnsAwayItsOwnProcessOrPidZero) {
  PipeGuard guard;
  guard.TurnAway(CurrentProcessId());
  guard.TurnAway(0);
  EXPECT_FALSE(guard.TurnedAway(CurrentProcessId()));
  EXPECT_FALSE(guard.TurnedAway(0));
  guard.TurnAway(CurrentProcessId() + 1);
  EXPECT_TRUE(guard.TurnedAway(CurrentProcessId() + 1));
}

// A client that found the instance busy waits until one listens (Windows);
// on Linux it waits in the backlog instead and is told so at once.
TEST_F(NamedPipeTest, WaitForInstanceEndsWhenAnInstanceListens) {
  EXPECT_FALSE(NamedPipe::WaitForInstance(name_, 2000)) << "no instance";
  EXPECT_FALSE(NamedPipe::WaitForInstance(name_, 0));
  std::unique_ptr<NamedPipe> server;
  std::unique_ptr<NamedPipe> client;
  ConnectedPair(&server, &client);
#if defined(_WIN32)
  EXPECT_EQ(NamedPipe::OpenClient(name_), nullptr);
  EXPECT_EQ(GetLastIoError(), kErrorPipeBusy);
  EXPECT_FALSE(NamedPipe::WaitForInstance(name_, 300)) << "busy until the time-out";
  server.reset();
  std::unique_ptr<NamedPipe> next = Server(name_);
  ASSERT_TRUE(next);
  EXPECT_TRUE(NamedPipe::WaitForInstance(name_, 20000))
      << "a listening instance takes a client";
#else
  EXPECT_FALSE(NamedPipe::WaitForInstance(name_, 2000));
#endif
}

}  // namespace
}  // namespace platform
