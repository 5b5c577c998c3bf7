// IPC::Channel across processes: channel ids and pipe names, the hello in
// both directions with and without a client secret, what a server accepts
// while it validates, queueing before a client comes, reassembly across
// reads, the overflow cap, closing with a write in flight, and how pipe
// instances are created, refused, replaced and handed on.
#include "ipc/ipc_channel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Platform/process.h"
#include "base/message_loop.h"
#include "base/string_number.h"
#include "ipc/ipc_channel_reader.h"
#include "ipc/ipc_channel_win.h"
#include "ipc_test_support.h"
#include "support/child.h"

namespace {

using ipc_test::Bytes;
using ipc_test::ChildSignal;
using ipc_test::CountedMessage;
using ipc_test::Hello;
using ipc_test::LE32;
using ipc_test::LoopRunner;
using ipc_test::Pattern;
using ipc_test::PipeOf;
using ipc_test::RawPipe;
using ipc_test::RecordingListener;
using ipc_test::Wire;

constexpr uint32_t kMaximumMessageSize =
    IPC::internal::ChannelReader::kMaximumMessageSize;

int ToInt(const std::string& text) {
  int32_t value = 0;
  base::ParseDecimalInt(text, &value);
  return value;
}

// A message with `size` payload bytes of a pattern, as the wire shows it.
std::string PatternWire(int32_t routing, uint32_t type, size_t size, int seed) {
  return Wire(routing, type, Pattern(size, seed));
}

IPC::Message* PatternMessage(int32_t routing, uint32_t type, size_t size, int seed) {
  IPC::Message* message = new IPC::Message(routing, type, IPC::Message::PRIORITY_NORMAL);
  std::string bytes = Pattern(size, seed);
  message->WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
  return message;
}

// What a raw client sends first, by name.
std::string FirstBytes(const std::string& mode) {
  const uint32_t pid = platform::CurrentProcessId();
  if (mode == "pid") return Hello(LE32(pid));
  if (mode == "empty") return Hello("");
  if (mode == "right-secret") return Hello(LE32(pid) + LE32(1234));
  if (mode == "wrong-secret") return Hello(LE32(pid) + LE32(999));
  if (mode == "message-first") return Wire(5, 77, "sneaky");
  // Once a bad hello has closed the channel, nothing after it counts.
  if (mode == "wrong-then-right")
    return Hello(LE32(pid) + LE32(999)) + Hello(LE32(pid) + LE32(1234));
  return std::string();
}

// A raw client: checks the server's hello (the server's pid alone), sends
// FirstBytes(mode) and a message in one write, and waits for the server to
// close. args: pipe name, server pid, mode.
ZUVO_TEST_CHILD(RawHelloClient) {
  std::unique_ptr<RawPipe> pipe = RawPipe::Client(args.at(0));
  if (!pipe) return 10;
  std::string hello;
  if (!pipe->ReadMessage(&hello)) return 11;
  if (hello != Hello(LE32(static_cast<uint32_t>(ToInt(args.at(1)))))) return 12;
  if (!pipe->Write(FirstBytes(args.at(2)) + Wire(5, 78, "after"))) return 13;
  return pipe->WaitForClose() ? 0 : 14;
}

// An IPC client channel: expects the server's hello and one message, then
// closes. args: channel id, server pid.
ZUVO_TEST_CHILD(ClientChannel) {
  MessageLoop loop(MessageLoop::IO);
  LoopRunner runner;
  RecordingListener listener;
  IPC::Channel channel(args.at(0), IPC::Channel::MODE_CLIENT, &listener);
  if (!channel.Connect()) return 10;
  bool done = runner.RunUntil([&] {
    return listener.errors() > 0 ||
           (!listener.connected().empty() && !listener.messages().empty());
  });
  if (!done || listener.errors() > 0) return 11;
  if (listener.connected() != std::vector<int32_t>{ToInt(args.at(1))}) return 12;
  if (listener.messages()[0] != Wire(9, 90, "to client")) return 13;
  return 0;
}

// Reads what a server queued before it had a client: the hello, then three
// messages in order; answers with a hello and an "ok" message.
// args: pipe name, server pid.
ZUVO_TEST_CHILD(ReadQueuedMessages) {
  std::unique_ptr<RawPipe> pipe = RawPipe::Client(args.at(0));
  if (!pipe) return 10;
  std::string message;
  if (!pipe->ReadMessage(&message)) return 11;
  if (message != Hello(LE32(static_cast<uint32_t>(ToInt(args.at(1)))))) return 12;
  for (int i = 1; i <= 3; ++i) {
    if (!pipe->ReadMessage(&message)) return 13;
    if (message != PatternWire(7, static_cast<uint32_t>(i), 3000 * i, i)) return 20 + i;
  }
  if (!pipe->Write(ipc_test::HelloFromThisProcess() + Wire(1, 100, "ok"))) return 14;
  return pipe->WaitForClose() ? 0 : 15;
}

// Two messages in one write, then a 12000-byte message in three writes of
// 4000 bytes, which the server cannot take in fewer than three reads.
// args: pipe name.
ZUVO_TEST_CHILD(SplitWriter) {
  std::unique_ptr<RawPipe> pipe = RawPipe::Client(args.at(0));
  if (!pipe) return 10;
  std::string hello;
  if (!pipe->ReadMessage(&hello)) return 11;
  if (!pipe->Write(ipc_test::HelloFromThisProcess() + PatternWire(1, 1, 10, 1) +
                   PatternWire(1, 2, 21, 2)))
    return 12;
  const std::string big = PatternWire(1, 3, 12000 - 16, 3);
  for (size_t offset = 0; offset < big.size(); offset += 4000) {
    if (!pipe->Write(big.substr(offset, 4000))) return 13;
  }
  return pipe->WaitForClose() ? 0 : 14;
}

// A huge message of `payload_size` bytes, filled cheaply, with the pattern of
// CapTail at its end, where a shifted copy would show.
std::string CapTail() { return Pattern(16, 9); }
std::string CapWire(uint32_t type, size_t payload_size) {
  std::string payload(payload_size - 16, 'c');
  payload += CapTail();
  return Wire(1, type, payload);
}

// A message of exactly the cap, then (after the server's ack) one byte more.
// args: pipe name.
ZUVO_TEST_CHILD(CapWriter) {
  std::unique_ptr<RawPipe> pipe = RawPipe::Client(args.at(0));
  if (!pipe) return 10;
  std::string message;
  if (!pipe->ReadMessage(&message)) return 11;
  // The hello goes first, on its own: building the big message can take
  // longer than the server's hello deadline in a slow (sanitizer) build.
  if (!pipe->Write(ipc_test::HelloFromThisProcess())) return 12;
  std::string bytes = CapWire(1, kMaximumMessageSize - IPC::Message::kHeaderSize);
  if (!pipe->Write(bytes)) return 12;
  if (!pipe->ReadMessage(&message)) return 13;  // the ack
  bytes = CapWire(2, kMaximumMessageSize + 1 - IPC::Message::kHeaderSize);
  pipe->Write(bytes);  // the server gives up before the end
  return pipe->WaitForClose() ? 0 : 14;
}

// Connects, says hello, and then reads nothing until it is killed.
// args: pipe name.
ZUVO_TEST_CHILD(NeverReads) {
  std::unique_ptr<RawPipe> pipe = RawPipe::Client(args.at(0));
  if (!pipe || !pipe->Write(ipc_test::HelloFromThisProcess())) return 10;
  platform::CompletionPort idle;
  platform::CompletionPacket packet;
  idle.Wait(ipc_test::kChildTimeoutMs, &packet);
  return 11;
}

// Holds a server channel, tells the parent, and waits to be killed.
// args: channel id, signal pipe name.
ZUVO_TEST_CHILD(HoldServerChannel) {
  MessageLoop loop(MessageLoop::IO);
  RecordingListener listener;
  IPC::Channel channel(args.at(0), IPC::Channel::MODE_SERVER, &listener);
  if (!channel.Connect()) return 10;
  if (!ChildSignal::Send(args.at(1))) return 11;
  LoopRunner runner;
  runner.RunUntil([] { return false; }, ipc_test::kChildTimeoutMs);
  return 12;
}

// Ids of a fresh process: its counter starts at 0, verified ids carry a
// secret that is never 0. args: none.
ZUVO_TEST_CHILD(GeneratedIds) {
  const std::string pid = std::to_string(platform::CurrentProcessId());
  for (int i = 0; i < 2; ++i) {
    std::string id = IPC::Channel::GenerateUniqueRandomChannelID();
    std::string head = pid + "." + std::to_string(i) + ".";
    if (id.compare(0, head.size(), head) != 0) return 10 + i;
    int32_t random = -1;
    if (!base::ParseDecimalInt(id.substr(head.size()), &random) || random < 0)
      return 20 + i;
  }
  const struct {
    const char* prefix;
    const char* head;
  } verified[] = {{"", ""}, {"p", "p."}};
  int counter = 2;
  for (const auto& v : verified) {
    for (int draw = 0; draw < 50; ++draw, ++counter) {
      std::string id = IPC::Channel::GenerateVerifiedChannelID(v.prefix);
      std::string head = std::string(v.head) + pid + "." + std::to_string(counter) + ".";
      if (id.compare(0, head.size(), head) != 0) return 30;
      size_t slash = id.find('\\');
      if (slash == std::string::npos) return 31;
      int32_t secret = 0;
      if (!base::ParseDecimalInt(id.substr(slash + 1), &secret) || secret <= 0) return 32;
      // The pipe name loses the last character before the backslash.
      int32_t parsed = 0;
      if (IPC::Channel::ChannelImpl::PipeName(id, &parsed) !=
              PipeOf(id.substr(0, slash - 1)) ||
          parsed != secret)
        return 33;
    }
  }
  return 0;
}

class ChannelTest : public ipc_test::ChannelFixture {};

TEST_F(ChannelTest, PipeNamesAndSecrets) {
  const struct {
    const char* id;
    const char* pipe_tail;
    int32_t secret;
  } cases[] = {
      {"4660.0.123456\\42", "4660.0.12345", 42},
      {"zuvogame_sdk-7", "zuvogame_sdk-7", 0},
      {"abc\\12x", "ab", 12},  // the number as far as it parses
      {"abc\\", "ab", 0},
      {"\\9", "", 9},
      {"a\\b\\7", "", 0},  // the first backslash counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    int32_t secret = -1;
    EXPECT_EQ(IPC::Channel::ChannelImpl::PipeName(c.id, &secret), PipeOf(c.pipe_tail));
    EXPECT_EQ(secret, c.secret);
  }
}

TEST_F(ChannelTest, GeneratedIdsStartAtZeroInEachProcess) {
  platform::ChildProcess child = zuvo_test::StartChild("GeneratedIds");
  EXPECT_EQ(WaitChild(child), 0);
}

// What a server makes of a client's first bytes, with and without a secret
// in its channel id.
TEST_F(ChannelTest, ServerAcceptsOnlyTheRightHello) {
  const struct {
    const char* mode;
    bool with_secret;
    bool connected;
    bool pid_known;  // the hello carried the client's pid
  } cases[] = {
      {"pid", false, true, true},
      {"empty", false, true, false},
      {"right-secret", true, true, true},
      {"wrong-secret", true, false, false},
      {"pid", true, false, false},
      {"message-first", true, false, false},
      {"wrong-then-right", true, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) +
                 (c.with_secret ? " with secret" : " without secret"));
    const std::string base_id = ipc_test::TestChannelId(std::to_string(n++));
    // The character before the backslash is not part of the pipe name.
    const std::string id = c.with_secret ? base_id + "x\\1234" : base_id;
    RecordingListener listener;
    std::unique_ptr<IPC::Channel> channel(
        new IPC::Channel(id, IPC::Channel::MODE_SERVER, &listener));
    ASSERT_TRUE(channel->Connect());
    platform::ChildProcess child = zuvo_test::StartChild(
        "RawHelloClient",
        {PipeOf(base_id), std::to_string(platform::CurrentProcessId()), c.mode});

    if (c.connected) {
      ASSERT_TRUE(runner_.RunUntil([&] { return listener.messages().size() == 1; }));
      const int32_t pid = c.pid_known ? child.pid() : -1;
      EXPECT_EQ(listener.connected(), std::vector<int32_t>{pid});
      EXPECT_EQ(channel->peer_pid(), pid);
      EXPECT_EQ(listener.messages()[0], Wire(5, 78, "after"));
      EXPECT_EQ(listener.errors(), 0);
    } else {
      ASSERT_TRUE(runner_.RunUntil([&] { return listener.errors() > 0; }));
      runner_.RunUntilIdle();
      EXPECT_EQ(listener.errors(), 1);
      EXPECT_TRUE(listener.connected().empty());
      EXPECT_TRUE(listener.messages().empty());
      EXPECT_EQ(channel->peer_pid(), 0);
    }
    channel.reset();
    EXPECT_EQ(WaitChild(child), 0);
  }
}

// What a client channel says first, with and without a secret in its id.
TEST_F(ChannelTest, ClientHelloCarriesTheSecretItsIdHas) {
  const struct {
    const char* name;
    const char* id_suffix;
    bool with_secret;
  } cases[] = {{"without secret", "", false}, {"with secret", "Z\\5678", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base_id = ipc_test::TestChannelId(std::to_string(n++));
    std::unique_ptr<RawPipe> server = RawPipe::Server(PipeOf(base_id));
    ASSERT_TRUE(server);
    platform::ChildProcess child = zuvo_test::StartChild(
        "ClientChannel",
        {base_id + c.id_suffix, std::to_string(platform::CurrentProcessId())});
    ASSERT_TRUE(server->WaitForClient());

    std::string hello;
    ASSERT_TRUE(server->ReadMessage(&hello));
    std::string payload = LE32(static_cast<uint32_t>(child.pid()));
    if (c.with_secret) payload += LE32(5678);
    EXPECT_EQ(hello, Hello(payload));

    ASSERT_TRUE(
        server->Write(ipc_test::HelloFromThisProcess() + Wire(9, 90, "to client")));
    EXPECT_EQ(WaitChild(child), 0);
  }
}

TEST_F(ChannelTest, MessagesQueuedBeforeTheClientFollowTheHelloInOrder) {
  const std::string id = ipc_test::TestChannelId();
  IPC::Channel channel(id, IPC::Channel::MODE_SERVER, &listener_);
  ASSERT_TRUE(channel.Connect());
  for (int i = 1; i <= 3; ++i)
    EXPECT_TRUE(channel.Send(PatternMessage(7, static_cast<uint32_t>(i), 3000 * i, i)));
  runner_.RunUntilIdle();

  platform::ChildProcess child = zuvo_test::StartChild(
      "ReadQueuedMessages", {PipeOf(id), std::to_string(platform::CurrentProcessId())});
  ASSERT_TRUE(runner_.RunUntil(
      [&] { return !listener_.messages().empty() || listener_.errors() > 0; }));
  EXPECT_EQ(listener_.messages(), std::vector<std::string>{Wire(1, 100, "ok")});
  EXPECT_EQ(listener_.connected(), std::vector<int32_t>{child.pid()});
  channel.Close();
  EXPECT_EQ(WaitChild(child), 0);
}

TEST_F(ChannelTest, MessagesAreCutFromReadsHoweverTheyArrive) {
  const std::string id = ipc_test::TestChannelId();
  IPC::Channel channel(id, IPC::Channel::MODE_SERVER, &listener_);
  ASSERT_TRUE(channel.Connect());
  platform::ChildProcess child = zuvo_test::StartChild("SplitWriter", {PipeOf(id)});

  ASSERT_TRUE(runner_.RunUntil(
      [&] { return listener_.messages().size() == 3 || listener_.errors() > 0; }));
  const std::vector<std::string> expected = {PatternWire(1, 1, 10, 1),
                                             PatternWire(1, 2, 21, 2),
                                             PatternWire(1, 3, 12000 - 16, 3)};
  EXPECT_EQ(listener_.messages(), expected);
  EXPECT_EQ(listener_.errors(), 0);
  channel.Close();
  EXPECT_EQ(WaitChild(child), 0);
}

// Held-over bytes may reach the cap but not pass it.
TEST_F(ChannelTest, MessageOfTheCapPassesAndOneByteMoreFails) {
  const std::string id = ipc_test::TestChannelId();
  IPC::Channel channel(id, IPC::Channel::MODE_SERVER, &listener_);
  ASSERT_TRUE(channel.Connect());
  platform::ChildProcess child = zuvo_test::StartChild("CapWriter", {PipeOf(id)});

  ASSERT_TRUE(runner_.RunUntil(
      [&] { return !listener_.sizes().empty() || listener_.errors() > 0; }, 120000));
  ASSERT_EQ(listener_.sizes(), std::vector<size_t>{kMaximumMessageSize});
  EXPECT_EQ(listener_.big_tail(), CapTail());

  testing::internal::CaptureStderr();
  channel.Send(new IPC::Message(1, 2, IPC::Message::PRIORITY_NORMAL));
  bool failed = runner_.RunUntil([&] { return listener_.errors() > 0; }, 120000);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed);
  EXPECT_NE(log.find("ERROR:ipc_channel_reader.cc(56)] IPC message is too big\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(listener_.sizes().size(), 1u);
  EXPECT_EQ(listener_.errors(), 1);
  EXPECT_EQ(WaitChild(child), 0);
}

TEST_F(ChannelTest, CloseWithAWriteInFlightDestroysTheQueue) {
  const std::string id = ipc_test::TestChannelId();
  IPC::Channel channel(id, IPC::Channel::MODE_SERVER, &listener_);
  ASSERT_TRUE(channel.Connect());
  platform::ChildProcess child = zuvo_test::StartChild("NeverReads", {PipeOf(id)});
  ASSERT_TRUE(runner_.RunUntil([&] { return !listener_.connected().empty(); }));

  // Far more than the socket buffers hold: the first write cannot finish.
  int destroyed = 0;
  for (int i = 0; i < 3; ++i) {
    CountedMessage* message = new CountedMessage(&destroyed, 1, 1);
    std::string bytes = Pattern(1 << 20, i);
    message->WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_TRUE(channel.Send(message));
  }
  runner_.RunUntilIdle();
  EXPECT_EQ(destroyed, 0);

  testing::internal::CaptureStderr();
  channel.Close();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(destroyed, 3);
  // The cancelled write completes without bytes.
  EXPECT_NE(log.find("ERROR:ipc_channel_win.cc(357)] pipe error: 995\n"),
            std::string::npos)
      << log;
  runner_.RunUntilIdle();
  EXPECT_EQ(listener_.errors(), 0);
  // Closed: a later send is destroyed at once, and nothing is reported.
  EXPECT_FALSE(channel.Send(new CountedMessage(&destroyed, 1, 1)));
  EXPECT_EQ(destroyed, 4);
  EXPECT_EQ(listener_.errors(), 0);
}

TEST_F(ChannelTest, ASecondServerUnderALiveNameFailsAndALeftoverIsReplaced) {
  const std::string id = ipc_test::TestChannelId();
  ChildSignal ready(id);
  ASSERT_TRUE(ready.valid());
  platform::ChildProcess holder =
      zuvo_test::StartChild("HoldServerChannel", {id, ready.name()});
  ASSERT_TRUE(ready.Wait());

  {
    IPC::Channel refused(id, IPC::Channel::MODE_SERVER, &listener_);
    EXPECT_FALSE(refused.Connect());
  }
  const std::string warning = ipc_test::CreatePipeWarning(id, "server", 5, EADDRINUSE);
  EXPECT_NE(ipc_test::ReadLogFile().find(warning), std::string::npos) << warning;

  // The holder dies without cleaning up: its socket file stays behind.
  holder.Kill();
  int status = 0;
  ASSERT_TRUE(holder.Wait(ipc_test::kGenerousMs, &status));

  IPC::Channel server(id, IPC::Channel::MODE_SERVER, &listener_);
  ASSERT_TRUE(server.Connect());
  RecordingListener client_listener;
  IPC::Channel client(id, IPC::Channel::MODE_CLIENT, &client_listener);
  ASSERT_TRUE(client.Connect());
  const int32_t pid = static_cast<int32_t>(platform::CurrentProcessId());
  ASSERT_TRUE(runner_.RunUntil([&] {
    return !listener_.connected().empty() && !client_listener.connected().empty();
  }));
  EXPECT_EQ(listener_.connected(), std::vector<int32_t>{pid});
  EXPECT_EQ(client_listener.connected(), std::vector<int32_t>{pid});
}

TEST_F(ChannelTest, ClientWithoutServerFailsWithTheWarningLine) {
  const std::string id = ipc_test::TestChannelId();
  IPC::Channel client(id + "Q\\77", IPC::Channel::MODE_CLIENT, &listener_);
  EXPECT_FALSE(client.Connect());
  EXPECT_FALSE(client.Send(new IPC::Message(1, 1, IPC::Message::PRIORITY_NORMAL)));
  const std::string warning = ipc_test::CreatePipeWarning(id, "client", 2, ENOENT);
  EXPECT_NE(ipc_test::ReadLogFile().find(warning), std::string::npos) << warning;
}

}  // namespace
