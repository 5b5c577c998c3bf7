// What the Win32 pipes do of their own at the channel: a Win32 pipe has no
// backlog, so a client that finds the one instance in use fails at once with
// the warning line (ERROR_PIPE_BUSY), and the served client goes on.
#include "ipc/ipc_channel.h"

#include <gtest/gtest.h>

#include <string>

#include "Modules/IPC/chrome/src/ipc/ipc_test_support.h"
#include "base/message_loop.h"

namespace {

using ipc_test::PipeOf;
using ipc_test::RecordingListener;

class ChannelWinTest : public ipc_test::ChannelFixture {};

TEST_F(ChannelWinTest, AClientOfABusyInstanceFailsWithTheWarningLine) {
  const std::string id = ipc_test::TestChannelId();
  IPC::Channel first(id, IPC::Channel::MODE_SERVER, &listener_);
  ASSERT_TRUE(first.Connect());
  RecordingListener first_client_listener;
  IPC::Channel first_client(id, IPC::Channel::MODE_CLIENT, &first_client_listener);
  ASSERT_TRUE(first_client.Connect());
  ASSERT_TRUE(runner_.RunUntil([&] { return !listener_.connected().empty(); }));

  RecordingListener busy_listener;
  IPC::Channel busy(id, IPC::Channel::MODE_CLIENT, &busy_listener);
  EXPECT_FALSE(busy.Connect());
  const std::string warning =
      "WARNING:ipc_channel_win.cc(253)] Unable to create pipe \"" + PipeOf(id) +
      "\" in client mode. Error :231\n";
  EXPECT_NE(ipc_test::ReadLogFile().find(warning), std::string::npos) << warning;
  runner_.RunUntilIdle();
  EXPECT_EQ(first_client_listener.errors(), 0) << "the served client goes on";
  EXPECT_EQ(busy_listener.errors(), 0) << "a channel without a pipe reports nothing";
}

}  // namespace
