// Peers that fight for the host channel: one that reconnects the moment it
// is dropped (silent, after a hello, or repeating its hello) keeps no client
// out, since the server turns its process away once it dropped it; and a
// client refuses a server of another user (made up: no second user can be
// made in a test run) before it sends a byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Channel/IPC_ChannelHostImpl.h"
#include "Common/IPC_Module.h"
#include "Common/IPC_Thread.h"
#include "Modules/IPC/chrome/src/ipc/ipc_test_support.h"
#include "Modules/Platform/named_pipe_test_support.h"
#include "Platform/completion_port.h"
#include "Platform/process.h"
#include "Platform/win_error.h"
#include "base/bind.h"
#include "ipc/ipc_channel.h"
#include "ipc_service_test_util.h"
#include "support/child.h"
#include "zuvogame/ipc.h"

namespace ipc_service_test {
namespace {

using ipc_test::ChildSignal;
using ipc_test::RawPipe;
using platform::pipe_test::MadeUpUserGuard;

// What a reconnecting peer sends each time it has the host channel.
std::string PeerBytes(const std::string& mode) {
  const std::string hello = ipc_test::HelloFromThisProcess();
  if (mode == "hello-only") return hello;
  if (mode == "hello-twice") return hello + hello;
  return std::string();  // "silent"
}

// args: NAME MODE SIGNAL. Takes the host channel of NAME, sends what MODE
// says and holds it until dropped, then takes it again at once (trying every
// millisecond while it cannot), until killed. Signals the parent once it
// first holds the channel.
ZUVO_TEST_CHILD(IpcReconnectingPeer) {
  if (args.size() != 3) return 100;
  const std::string pipe_name = "\\\\.\\pipe\\chrome." + args[0];
  const std::string bytes = PeerBytes(args[1]);
  platform::CompletionPort pause;
  bool signalled = false;
  for (;;) {
    std::unique_ptr<RawPipe> pipe = RawPipe::Client(pipe_name);
    if (!pipe) {
      platform::CompletionPacket none;
      pause.Wait(1, &none);
      continue;
    }
    if (!bytes.empty()) pipe->Write(bytes);
    if (!signalled && !ChildSignal::Send(args[2])) return 13;
    signalled = true;
    // Until the server drops it (or refuses it at once).
    while (!pipe->WaitForClose(4 * kWaitMs)) {
    }
  }
}

int CountInLog(const std::string& text) {
  const std::string log = ipc_test::ReadLogFile();
  int count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
    ++count;
  return count;
}

class JoinGuardTest : public ServiceTest {};

TEST_F(JoinGuardTest, APeerThatReconnectsAtOnceKeepsNoClientOut) {
  const struct {
    const char* mode;
    const char* warning;  // how the server dropped it, once
  } cases[] = {
      {"silent", "\" sent no valid hello within"},
      {"hello-only", " held the host channel for"},
      {"hello-twice", "\" sent a second hello: disconnected"},
  };
  // The join's own deadline. IpcTimedJoin (hostile_peer_test.cc) joins once
  // and says whether it was within the bound.
  const int bound_ms = 10000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string name = UniqueName(std::string("reconnecting-") + c.mode);
    ScopedService server(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
    ASSERT_NE(nullptr, server);
    ChildSignal signal(ipc_test::TestChannelId(c.mode));
    ASSERT_TRUE(signal.valid());
    platform::ChildProcess peer =
        zuvo_test::StartChild("IpcReconnectingPeer", {name, c.mode, signal.name()});
    ASSERT_TRUE(signal.Wait());
    platform::ChildProcess client =
        zuvo_test::StartChild("IpcTimedJoin", {name, std::to_string(bound_ms)});
    EXPECT_EQ(0, zuvo_test::WaitChild(client, kWaitMs));
    // The peer, turned away, no longer gets the host channel at all.
    platform::ChildProcess next =
        zuvo_test::StartChild("IpcTimedJoin", {name, std::to_string(bound_ms)});
    EXPECT_EQ(0, zuvo_test::WaitChild(next, kWaitMs));
    const std::string pid = std::to_string(peer.pid());
    peer.Kill();
    zuvo_test::WaitChild(peer);
    const std::string warning = std::string(c.mode) == "hello-only"
                                    ? "Client " + pid + c.warning
                                    : "\\\\.\\pipe\\chrome." + name + c.warning;
    EXPECT_EQ(1, CountInLog(warning)) << warning;
  }
}

void RunClosure(const std::function<void()>& fn) { fn(); }

// A client that takes the server for another user's gives up at once: one
// ERROR naming the pipe and that user, no further try, nothing sent (the
// server sees no hello, so no client joins), and the reason kept for the
// caller. Taken for our own user's, it joins as ever.
TEST_F(JoinGuardTest, AClientRefusesAServerOfAnotherUserAtOnce) {
  ASSERT_TRUE(IPC_StartThreads());
  for (bool foreign : {true, false}) {
    SCOPED_TRACE(foreign ? "a server of another user" : "a server of our user");
    const std::string name = UniqueName(foreign ? "foreign-server" : "own-server");
    ScopedService server(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
    ASSERT_NE(nullptr, server);
    MessageLog log;
    IPC_AddMessageCallback(server, &RecordMessage, &log);
    bool started = false;
    int join_error = IPC_ERROR_NONE;
    scoped_refptr<IPC_ClientChannelHost> client;
    ASSERT_TRUE(IPC_Thread::PostTaskAndWait(
        IPC_Thread::MAIN, TASK_LOCATION("test", __LINE__),
        base::Bind(&RunClosure, std::function<void()>([&] {
          client = new IPC_ClientChannelHost(ModuleHostRunners());
          client->set_pipe_guard(std::make_shared<MadeUpUserGuard>(foreign));
          started = client->Start(name);
          join_error = client->join_error();
        })),
        kWaitMs));
    const std::string refusal = "Server of pipe \"\\\\.\\pipe\\chrome." + name +
                                "\" runs as user " + MadeUpUserGuard::kForeignId;
    if (foreign) {
      EXPECT_FALSE(started);
      EXPECT_EQ(join_error, IPC_ERROR_TURNED_AWAY);
      EXPECT_EQ(1, CountInLog(refusal)) << "tried once";
    } else {
      EXPECT_TRUE(started);
      EXPECT_EQ(join_error, IPC_ERROR_NONE);
      EXPECT_EQ(0, CountInLog(refusal));
      // The server hears it.
      EXPECT_TRUE(client->SendMessage(
          HOST_ROUTING_ID, make_scoped_refptr(new IPC_MsgBuffer("hi", 2)).get(), -1));
      EXPECT_TRUE(log.WaitForCount(1));
    }
    ASSERT_TRUE(
        IPC_Thread::PostTaskAndWait(IPC_Thread::MAIN, TASK_LOCATION("test", __LINE__),
                                    base::Bind(&RunClosure, std::function<void()>([&] {
                                      client->Stop();
                                      client = nullptr;
                                    })),
                                    kWaitMs));
    EXPECT_EQ(log.messages().size(), foreign ? 0u : 1u);
  }
}

}  // namespace
}  // namespace ipc_service_test
