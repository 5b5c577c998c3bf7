// What the Linux pipes do of their own: a client under another uid is never
// greeted (Windows has its own peer check, in the pipe layer's tests), and a
// client that finds the only instance busy waits in the socket's backlog for
// the next one (on Windows it gets ERROR_PIPE_BUSY at once).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Modules/IPC/chrome/src/ipc/ipc_test_support.h"
#include "Platform/posix/users.h"
#include "Platform/process.h"
#include "base/message_loop.h"
#include "ipc/ipc_channel.h"
#include "support/child.h"

namespace {

using ipc_test::ChildSignal;
using ipc_test::LoopRunner;
using ipc_test::RecordingListener;
using ipc_test::Wire;

// Under another uid: 0 when the server never says hello to it, 77 when the
// process may not change its uid. args: channel id.
ZUVO_TEST_CHILD(ForeignUidClient) {
  if (!platform::SwitchToUid(65534)) return 77;
  MessageLoop loop(MessageLoop::IO);
  LoopRunner runner;
  RecordingListener listener;
  IPC::Channel channel(args.at(0), IPC::Channel::MODE_CLIENT, &listener);
  if (!channel.Connect()) return 0;
  runner.RunUntil([&] { return !listener.connected().empty() || listener.errors() > 0; },
                  2000);
  return listener.connected().empty() ? 0 : 1;
}

// Opens a client while the only instance is busy, tells the parent, and
// expects to be served by the next instance. args: channel id, signal pipe.
ZUVO_TEST_CHILD(WaitingClient) {
  MessageLoop loop(MessageLoop::IO);
  LoopRunner runner;
  RecordingListener listener;
  IPC::Channel channel(args.at(0), IPC::Channel::MODE_CLIENT, &listener);
  if (!ChildSignal::Send(args.at(1))) return 10;
  if (!channel.Connect()) return 11;
  if (!runner.RunUntil(
          [&] { return !listener.connected().empty() || listener.errors() > 0; }))
    return 12;
  if (listener.errors() > 0) return 13;
  channel.Send(new IPC::Message(3, 33, IPC::Message::PRIORITY_NORMAL));
  runner.RunUntil([&] { return listener.errors() > 0; });
  return 0;
}

class ChannelPosixTest : public ipc_test::ChannelFixture {};

TEST_F(ChannelPosixTest, AClientOfAnotherUidNeverGetsAHello) {
  const std::string id = ipc_test::TestChannelId();
  IPC::Channel server(id, IPC::Channel::MODE_SERVER, &listener_);
  ASSERT_TRUE(server.Connect());
  platform::ChildProcess child = zuvo_test::StartChild("ForeignUidClient", {id});
  int status = WaitChild(child);
  if (status == 77) GTEST_SKIP() << "needs to run as root";
  EXPECT_EQ(status, 0);
  runner_.RunUntilIdle();
  EXPECT_TRUE(listener_.connected().empty());

  // The instance is still free for a client of our own.
  RecordingListener client_listener;
  IPC::Channel client(id, IPC::Channel::MODE_CLIENT, &client_listener);
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(runner_.RunUntil([&] { return !listener_.connected().empty(); }));
  EXPECT_EQ(listener_.connected(),
            std::vector<int32_t>{static_cast<int32_t>(platform::CurrentProcessId())});
}

TEST_F(ChannelPosixTest, AClientWaitingForABusyInstanceGetsTheNextOne) {
  const std::string id = ipc_test::TestChannelId();
  std::unique_ptr<IPC::Channel> first(
      new IPC::Channel(id, IPC::Channel::MODE_SERVER, &listener_));
  ASSERT_TRUE(first->Connect());
  RecordingListener first_client_listener;
  std::unique_ptr<IPC::Channel> first_client(
      new IPC::Channel(id, IPC::Channel::MODE_CLIENT, &first_client_listener));
  ASSERT_TRUE(first_client->Connect());
  ASSERT_TRUE(runner_.RunUntil([&] { return !listener_.connected().empty(); }));

  ChildSignal waiting(id);
  ASSERT_TRUE(waiting.valid());
  platform::ChildProcess child =
      zuvo_test::StartChild("WaitingClient", {id, waiting.name()});
  ASSERT_TRUE(waiting.Wait());

  // The server host's way: close the served instance, create the next one.
  first.reset();
  first_client.reset();
  RecordingListener next_listener;
  IPC::Channel next(id, IPC::Channel::MODE_SERVER, &next_listener);
  ASSERT_TRUE(next.Connect());
  ASSERT_TRUE(runner_.RunUntil(
      [&] { return !next_listener.messages().empty() || next_listener.errors() > 0; }));
  EXPECT_EQ(next_listener.connected(), std::vector<int32_t>{child.pid()});
  EXPECT_EQ(next_listener.messages(),
            std::vector<std::string>{Wire(3, 33, std::string())});
  next.Close();
  EXPECT_EQ(WaitChild(child), 0);
}

}  // namespace
