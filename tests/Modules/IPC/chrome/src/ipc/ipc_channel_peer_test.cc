// Whom a channel deals with: a client writes nothing, not even its hello, to
// a server of another user (made up by a guard: no second user can be made
// in a test run); each end takes one hello per connection, and a server
// turns away, through its guard, the process of a client that broke the
// hello, as the system knows that process.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Modules/Platform/named_pipe_test_support.h"
#include "Platform/process.h"
#include "Platform/win_error.h"
#include "base/message_loop.h"
#include "ipc/ipc_channel.h"
#include "ipc_test_support.h"
#include "support/child.h"

namespace {

using ipc_test::Hello;
using ipc_test::LE32;
using ipc_test::PipeOf;
using ipc_test::RawPipe;
using ipc_test::RecordingListener;
using ipc_test::Wire;
using platform::pipe_test::MadeUpUserGuard;

int CountInLog(const std::string& text) {
  const std::string log = ipc_test::ReadLogFile();
  int count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
    ++count;
  return count;
}

// What a raw client sends after the server's hello, by name.
std::string ClientBytes(const std::string& mode) {
  const std::string hello = ipc_test::HelloFromThisProcess();
  if (mode == "hello-twice") return hello + hello + Wire(5, 78, "after");
  // A header whose secret-checking server takes nothing but a hello.
  if (mode == "message-first") return Wire(5, 77, "sneaky");
  return std::string();  // "silent", "close"
}

// A raw client that reads the server's hello, sends ClientBytes(mode) and
// waits for the server to close ("close": leaves at once).
// args: pipe name, mode.
ZUVO_TEST_CHILD(HelloBreakingClient) {
  std::unique_ptr<RawPipe> pipe = RawPipe::Client(args.at(0));
  if (!pipe) return 10;
  std::string hello;
  if (!pipe->ReadMessage(&hello)) return 11;
  if (args.at(1) == "close") return 0;
  const std::string bytes = ClientBytes(args.at(1));
  if (!bytes.empty() && !pipe->Write(bytes)) return 13;
  return pipe->WaitForClose() ? 0 : 14;
}

class ChannelPeerTest : public ipc_test::ChannelFixture {};

TEST_F(ChannelPeerTest, ClientSpeaksOnlyToAServerOfItsOwnUser) {
  const struct {
    const char* what;
    bool foreign;
  } cases[] = {{"a server of our user", false}, {"a server of another user", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = ipc_test::TestChannelId(std::to_string(n++));
    std::unique_ptr<RawPipe> server = RawPipe::Server(PipeOf(id));
    ASSERT_TRUE(server);
    IPC::ChannelHandle handle(id);
    handle.guard = std::make_shared<MadeUpUserGuard>(c.foreign);
    RecordingListener listener;
    IPC::Channel client(handle, IPC::Channel::MODE_CLIENT, &listener);
    const std::string refusal = "Server of pipe \"" + PipeOf(id) + "\" runs as user " +
                                MadeUpUserGuard::kForeignId + " (process " +
                                std::to_string(platform::CurrentProcessId()) +
                                "), not as this process's user: refused";
    if (!c.foreign) {
      ASSERT_TRUE(server->WaitForClient());
      EXPECT_TRUE(client.Connect());
      std::string hello;
      ASSERT_TRUE(server->ReadMessage(&hello));
      EXPECT_EQ(hello, ipc_test::HelloFromThisProcess());
      EXPECT_EQ(client.pipe_error(), 0u);
      EXPECT_EQ(CountInLog(refusal), 0);
      continue;
    }
    EXPECT_FALSE(client.has_pipe());
    EXPECT_FALSE(client.Connect());
    EXPECT_EQ(client.pipe_error(), platform::kErrorMutualAuthFailed);
    // The client is gone already (Windows: the connect says so, ERROR_NO_DATA)
    // or leaves without a byte.
    if (server->WaitForClient()) {
      EXPECT_TRUE(server->WaitForClose()) << "the client wrote";
    }
    EXPECT_EQ(CountInLog(refusal), 1);
    EXPECT_EQ(CountInLog("Unable to create pipe \"" + PipeOf(id) + "\""), 0);
  }
}

TEST_F(ChannelPeerTest, ASecondHelloDropsTheClientAndTurnsItAway) {
  const std::string id = ipc_test::TestChannelId();
  IPC::ChannelHandle handle(id);
  auto guard = std::make_shared<platform::PipeGuard>();
  handle.guard = guard;
  IPC::Channel channel(handle, IPC::Channel::MODE_SERVER, &listener_);
  ASSERT_TRUE(channel.Connect());
  platform::ChildProcess child =
      zuvo_test::StartChild("HelloBreakingClient", {PipeOf(id), "hello-twice"});
  ASSERT_TRUE(runner_.RunUntil([&] { return listener_.errors() > 0; }));
  runner_.RunUntilIdle();
  EXPECT_EQ(listener_.connected(), std::vector<int32_t>{child.pid()});
  EXPECT_TRUE(listener_.messages().empty()) << "nothing after the second hello counts";
  EXPECT_EQ(listener_.errors(), 1);
  EXPECT_TRUE(guard->TurnedAway(static_cast<uint32_t>(child.pid())));
  EXPECT_EQ(
      CountInLog("Peer of pipe \"" + PipeOf(id) + "\" sent a second hello: disconnected"),
      1);
  EXPECT_EQ(WaitChild(child), 0);
}

TEST_F(ChannelPeerTest, AServerThatRepeatsItsHelloIsDropped) {
  const std::string id = ipc_test::TestChannelId();
  std::unique_ptr<RawPipe> server = RawPipe::Server(PipeOf(id));
  ASSERT_TRUE(server);
  IPC::Channel client(id, IPC::Channel::MODE_CLIENT, &listener_);
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(server->WaitForClient());
  ASSERT_TRUE(server->Write(ipc_test::HelloFromThisProcess() +
                            ipc_test::HelloFromThisProcess() + Wire(5, 78, "after")));
  ASSERT_TRUE(runner_.RunUntil([&] { return listener_.errors() > 0; }));
  runner_.RunUntilIdle();
  EXPECT_EQ(listener_.connected().size(), 1u);
  EXPECT_TRUE(listener_.messages().empty());
  EXPECT_EQ(listener_.errors(), 1);
}

// A client that says nothing is dropped once, after the one hello deadline,
// and its process is refused by the guard's pipes from then on, as is one
// that sends something else where a hello with the secret belongs; one
// that closes before its hello is not turned away.
TEST_F(ChannelPeerTest, ClientsThatBreakTheHelloAreTurnedAway) {
  const struct {
    const char* mode;
    bool with_secret;
    bool turned_away;
  } cases[] = {
      {"silent", false, true},
      {"message-first", true, true},
      {"close", false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string base_id = ipc_test::TestChannelId(std::to_string(n++));
    const std::string id = c.with_secret ? base_id + "x\\1234" : base_id;
    IPC::ChannelHandle handle(id);
    auto guard = std::make_shared<platform::PipeGuard>();
    handle.guard = guard;
    RecordingListener listener;
    IPC::Channel channel(handle, IPC::Channel::MODE_SERVER, &listener);
    ASSERT_TRUE(channel.Connect());
    platform::ChildProcess child =
        zuvo_test::StartChild("HelloBreakingClient", {PipeOf(base_id), c.mode});
    ASSERT_TRUE(runner_.RunUntil([&] { return listener.errors() > 0; }));
    EXPECT_TRUE(listener.connected().empty());
    EXPECT_EQ(guard->TurnedAway(static_cast<uint32_t>(child.pid())), c.turned_away);
    EXPECT_EQ(WaitChild(child), 0);
  }
}

}  // namespace
