// IPC::SyncChannel and IPC::SyncMessageFilter: blocking sends and their
// replies, what the listener thread handles while it waits, nested sends,
// failures that end a wait, and time-outs.
#include "ipc/ipc_sync_channel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/named_pipe.h"
#include "Platform/process.h"
#include "base/bind.h"
#include "base/message_loop.h"
#include "base/message_loop_proxy.h"
#include "base/string_number.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "base/time.h"
#include "ipc/ipc_byte_budget.h"
#include "ipc/ipc_channel_proxy.h"
#include "ipc/ipc_direct_writer.h"
#include "ipc/ipc_sync_message.h"
#include "ipc/ipc_sync_message_filter.h"
#include "ipc_test_support.h"
#include "support/child.h"

namespace {

using ipc_test::LE32;
using ipc_test::LoopRunner;
using ipc_test::PipeOf;
using ipc_test::RawPipe;
using ipc_test::RecordingListener;
using ipc_test::Wire;

constexpr uint32_t kRequestFlags =
    IPC::Message::PRIORITY_NORMAL | IPC::Message::SYNC_BIT | IPC::Message::UNBLOCK_BIT;
constexpr uint32_t kReplyFlags = IPC::Message::PRIORITY_NORMAL | IPC::Message::REPLY_BIT;

// Sends that should be answered get this bound, so that a fault fails the
// test instead of hanging it.
constexpr int kBoundMs = static_cast<int>(ipc_test::kGenerousMs);

// A synchronous request whose reply carries one int into `*out`.
IPC::SyncMessage* Request(uint32_t type, int* out) {
  return new IPC::SyncMessage(IPC::MSG_ROUTING_CONTROL, type,
                              IPC::Message::PRIORITY_NORMAL,
                              std::unique_ptr<IPC::MessageReplyDeserializer>(
                                  new IPC::ParamDeserializer<int>(*out)));
}

IPC::Message* Plain(uint32_t type, bool unblock = false) {
  IPC::Message* message = new IPC::Message(1, type, IPC::Message::PRIORITY_NORMAL);
  message->set_unblock(unblock);
  return message;
}

void SignalEvent(base::WaitableEvent* event) { event->Signal(); }

// The server side: answers messages on the IO thread as the test scripts it.
class ScriptedFilter : public IPC::ChannelProxy::MessageFilter {
 public:
  // Runs on the IO thread for every message; true consumes it.
  using Handler = std::function<bool(ScriptedFilter* self, const IPC::Message& message)>;

  explicit ScriptedFilter(Handler handler) : handler_(std::move(handler)) {}

  void OnFilterAdded(IPC::Channel* channel) override { channel_ = channel; }
  void OnChannelClosing() override { channel_ = nullptr; }
  void OnChannelError() override { channel_ = nullptr; }
  bool OnMessageReceived(const IPC::Message& message) override {
    return handler_(this, message);
  }

  // IO thread.
  void Send(IPC::Message* message) {
    if (channel_)
      channel_->Send(message);
    else
      delete message;
  }
  void Reply(const IPC::Message& request, int value) {
    IPC::Message* reply = IPC::SyncMessage::GenerateReply(&request);
    reply->WriteInt(value);
    Send(reply);
  }
  void ReplyError(const IPC::Message& request) {
    IPC::Message* reply = IPC::SyncMessage::GenerateReply(&request);
    reply->set_reply_error();
    Send(reply);
  }
  IPC::Channel* channel() const { return channel_; }

  // Requests held back for a later answer; IO thread only.
  std::vector<IPC::Message> held;
  // Signalled by handlers that want the test to know.
  base::WaitableEvent got_request{true, false};

 private:
  ~ScriptedFilter() override {}

  Handler handler_;
  IPC::Channel* channel_ = nullptr;  // IO thread only
};

// Ids on the wire: a fresh process numbers its synchronous messages from 0,
// across its channels. args: two channel ids.
ZUVO_TEST_CHILD(SyncClientOfTwoServers) {
  MessageLoop loop;
  base::Thread io("IO");
  base::Thread::StartOptions options;
  options.message_loop_type = MessageLoop::IO;
  if (!io.StartWithOptions(options)) return 10;
  int first = 0;
  int second = 0;
  bool ok;
  {
    RecordingListener listener;
    scoped_refptr<base::SingleThreadTaskRunner> io_runner =
        io.message_loop()->message_loop_proxy();
    IPC::SyncChannel one(args.at(0), IPC::Channel::MODE_CLIENT, &listener,
                         io_runner.get(), true);
    IPC::SyncChannel two(args.at(1), IPC::Channel::MODE_CLIENT, &listener,
                         io_runner.get(), true);
    ok = one.Send(Request(100, &first)) && two.Send(Request(100, &second));
  }
  io.Stop();
  if (!ok) return 11;
  return first == 11 && second == 22 ? 0 : 12;
}

class SyncChannelTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime_dir_.valid());
    base::Thread::StartOptions options;
    options.message_loop_type = MessageLoop::IO;
    ASSERT_TRUE(io_thread_.StartWithOptions(options));
    io_runner_ = io_thread_.message_loop()->message_loop_proxy();
    id_ = ipc_test::TestChannelId();
  }

  void TearDown() override {
    client_.reset();
    server_.reset();
    FlushIO();
    io_thread_.Stop();
  }

  void FlushIO() {
    base::WaitableEvent done(true, false);
    if (io_runner_->PostTask(TASK_LOCATION("SyncChannelTest::FlushIO", __LINE__),
                             base::Bind(&SignalEvent, &done))) {
      EXPECT_TRUE(done.TimedWait(TimeSpan::FromMilliseconds(ipc_test::kGenerousMs)));
    }
  }

  // A server proxy answering through `handler`, and a connected sync client,
  // each with a new listener.
  void Connect(ScriptedFilter::Handler handler) {
    client_.reset();
    server_.reset();
    server_listener_.reset(new RecordingListener());
    client_listener_.reset(new RecordingListener());
    server_.reset(new IPC::ChannelProxy(id_, IPC::Channel::MODE_SERVER,
                                        server_listener_.get(), io_runner_.get()));
    filter_ = new ScriptedFilter(std::move(handler));
    server_->AddFilter(filter_.get());
    client_.reset(new IPC::SyncChannel(id_, IPC::Channel::MODE_CLIENT,
                                       client_listener_.get(), io_runner_.get(), true));
    ASSERT_TRUE(runner_.RunUntil([&] {
      return !client_listener_->connected().empty() &&
             !server_listener_->connected().empty();
    }));
  }

  ipc_test::ScopedRuntimeDir runtime_dir_;
  MessageLoop loop_;
  LoopRunner runner_;
  base::Thread io_thread_{"IO"};
  scoped_refptr<base::SingleThreadTaskRunner> io_runner_;
  std::string id_;
  std::unique_ptr<RecordingListener> server_listener_;
  std::unique_ptr<RecordingListener> client_listener_;
  scoped_refptr<ScriptedFilter> filter_;
  std::unique_ptr<IPC::ChannelProxy> server_;
  std::unique_ptr<IPC::SyncChannel> client_;
};

TEST_F(SyncChannelTest, MessageIdsOfAProcessStartAtZeroOnTheWire) {
  const std::string ids[] = {id_ + ".one", id_ + ".two"};
  std::unique_ptr<RawPipe> servers[] = {RawPipe::Server(PipeOf(ids[0])),
                                        RawPipe::Server(PipeOf(ids[1]))};
  ASSERT_TRUE(servers[0] && servers[1]);
  platform::ChildProcess child =
      zuvo_test::StartChild("SyncClientOfTwoServers", {ids[0], ids[1]});
  const int values[] = {11, 22};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(servers[i]->WaitForClient());
    std::string hello, request;
    ASSERT_TRUE(servers[i]->ReadMessage(&hello));
    ASSERT_TRUE(servers[i]->ReadMessage(&request));
    EXPECT_EQ(request, Wire(IPC::MSG_ROUTING_CONTROL, 100, LE32(i), kRequestFlags));
    ASSERT_TRUE(servers[i]->Write(ipc_test::HelloFromThisProcess() +
                                  Wire(IPC::MSG_ROUTING_CONTROL, IPC::IPC_REPLY_ID,
                                       LE32(i) + LE32(values[i]), kReplyFlags)));
  }
  EXPECT_EQ(zuvo_test::WaitChild(child, ipc_test::kChildTimeoutMs), 0);
}

// How the answer to a request decides the send's result and the variable.
TEST_F(SyncChannelTest, TheReplyDecidesTheResult) {
  enum Answer { kValue, kError, kNoValue, kCloseChannel };
  const struct {
    const char* name;
    Answer answer;
    bool result;
    int out;
  } cases[] = {
      {"reply with a value", kValue, true, 42},
      {"reply error", kError, false, -1},
      {"reply without the value", kNoValue, false, -1},
      {"channel closed while waiting", kCloseChannel, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = c.answer;
    Connect([answer](ScriptedFilter* self, const IPC::Message& message) {
      if (!message.is_sync()) return false;
      switch (answer) {
        case kValue:
          self->Reply(message, 42);
          break;
        case kError:
          self->ReplyError(message);
          break;
        case kNoValue:
          self->Send(IPC::SyncMessage::GenerateReply(&message));
          break;
        case kCloseChannel:
          self->channel()->Close();
          break;
      }
      return true;
    });
    int out = -1;
    EXPECT_EQ(client_->Send(Request(200, &out)), c.result);
    EXPECT_EQ(out, c.out);
    // Replies never reach the listener.
    runner_.RunUntilIdle();
    EXPECT_TRUE(client_listener_->messages().empty());
    client_.reset();
    server_.reset();
    FlushIO();
    id_ += "x";
  }
}

// While the listener thread waits for a reply it handles messages that carry
// UNBLOCK_BIT, and only those.
TEST_F(SyncChannelTest, OnlyUnblockingMessagesAreHandledDuringTheWait) {
  Connect([](ScriptedFilter* self, const IPC::Message& message) {
    if (message.is_sync()) {
      self->held.push_back(message);
      self->Send(Plain(71));
      self->Send(Plain(72, true));
      return true;
    }
    if (message.type() == 73) {  // the client handled 72
      self->Reply(self->held.front(), 7);
      return true;
    }
    return false;
  });
  client_listener_->set_on_message([&](const IPC::Message& message) {
    if (message.type() == 72) client_->Send(Plain(73));
  });

  int out = 0;
  EXPECT_TRUE(client_->SendWithTimeout(Request(70, &out), kBoundMs));
  EXPECT_EQ(out, 7);
  const std::vector<std::string> during = client_listener_->messages();
  ASSERT_TRUE(runner_.RunUntil([&] { return client_listener_->messages().size() == 2; }));
  EXPECT_EQ(during, std::vector<std::string>{Wire(1, 72, "", 0x22)});
  EXPECT_EQ(client_listener_->messages().back(), Wire(1, 71, ""));
}

// A reply to the outer send that arrives while an inner send waits is held
// and completes the outer send once the inner one has returned.
TEST_F(SyncChannelTest, NestedSendsCompleteInnermostFirst) {
  Connect([](ScriptedFilter* self, const IPC::Message& message) {
    if (message.type() == 80) {
      self->held.push_back(message);
      self->Send(Plain(81, true));
      return true;
    }
    if (message.type() == 82) {
      self->Reply(self->held.front(), 1);  // the outer one first
      self->Reply(message, 2);
      return true;
    }
    return false;
  });
  std::vector<std::string> order;
  int inner = 0;
  client_listener_->set_on_message([&](const IPC::Message& message) {
    if (message.type() != 81) return;
    bool ok = client_->SendWithTimeout(Request(82, &inner), kBoundMs);
    order.push_back(ok ? "inner returned" : "inner failed");
  });

  int outer = 0;
  bool ok = client_->SendWithTimeout(Request(80, &outer), kBoundMs);
  order.push_back(ok ? "outer returned" : "outer failed");
  EXPECT_EQ(order, (std::vector<std::string>{"inner returned", "outer returned"}));
  EXPECT_EQ(inner, 2);
  EXPECT_EQ(outer, 1);
}

TEST_F(SyncChannelTest, SendWithTimeoutGivesUpAndDropsTheLateReply) {
  Connect([](ScriptedFilter* self, const IPC::Message& message) {
    switch (message.type()) {
      case 90:  // never answered in time
        self->held.push_back(message);
        return true;
      case 91:  // answers the held one, late
        self->Reply(self->held.front(), 5);
        return true;
      case 92:
        self->Reply(message, 9);
        return true;
    }
    return false;
  });

  const int kTimeoutMs = 300;
  int late = 0;
  const MonotonicTime start = MonotonicTime::Now();
  EXPECT_FALSE(client_->SendWithTimeout(Request(90, &late), kTimeoutMs));
  const TimeSpan waited = MonotonicTime::Now() - start;
  // The clock counts whole milliseconds.
  EXPECT_GE(waited.InMilliseconds(), kTimeoutMs - 2);
  EXPECT_LT(waited.InMilliseconds(), ipc_test::kGenerousMs);

  // The late reply comes in front of the next send's own.
  client_->Send(Plain(91));
  int next = 0;
  EXPECT_TRUE(client_->SendWithTimeout(Request(92, &next), kBoundMs));
  EXPECT_EQ(next, 9);
  EXPECT_EQ(late, 0);
  runner_.RunUntilIdle();
  EXPECT_TRUE(client_listener_->messages().empty());
}

// With no IO thread to carry it, a synchronous send fails at once instead of
// waiting for ever.
TEST_F(SyncChannelTest, ASendWithoutAnIOThreadFails) {
  base::Thread gone("gone");
  base::Thread::StartOptions options;
  options.message_loop_type = MessageLoop::IO;
  ASSERT_TRUE(gone.StartWithOptions(options));
  scoped_refptr<base::SingleThreadTaskRunner> gone_runner =
      gone.message_loop()->message_loop_proxy();
  gone.Stop();

  RecordingListener listener;
  IPC::SyncChannel channel(id_, IPC::Channel::MODE_CLIENT, &listener, gone_runner.get(),
                           true);
  int out = -1;
  EXPECT_FALSE(channel.Send(Request(130, &out)));
  EXPECT_FALSE(channel.SendWithTimeout(Request(131, &out), kBoundMs));
  EXPECT_EQ(out, -1);
}

class SyncMessageFilterTest : public SyncChannelTest {
 protected:
  void SetUp() override {
    SyncChannelTest::SetUp();
    ASSERT_TRUE(sender_.StartWithOptions(base::Thread::StartOptions()));
  }
  void TearDown() override {
    sender_.Stop();
    SyncChannelTest::TearDown();
  }

  struct SendResult {
    bool result = true;
    int out = -1;
    base::WaitableEvent done{true, false};
  };

  static void SendFromThread(IPC::SyncMessageFilter* filter, uint32_t type,
                             int timeout_ms, SendResult* result) {
    result->result = filter->SendWithTimeout(Request(type, &result->out), timeout_ms);
    result->done.Signal();
  }

  // Sends a request from the sender thread through `filter`.
  void StartSend(IPC::SyncMessageFilter* filter, uint32_t type, int timeout_ms,
                 SendResult* result) {
    sender_.message_loop()->PostTask(
        TASK_LOCATION("SyncMessageFilterTest::StartSend", __LINE__),
        base::Bind(&SendFromThread, base::Unretained(filter), type, timeout_ms,
                   base::Unretained(result)));
  }

  // Installs a sync message filter on the client; returns once it is usable.
  scoped_refptr<IPC::SyncMessageFilter> InstallFilter() {
    scoped_refptr<IPC::SyncMessageFilter> filter(new IPC::SyncMessageFilter());
    client_->AddFilter(filter.get());
    FlushIO();
    return filter;
  }

  base::Thread sender_{"sender"};
};

TEST_F(SyncMessageFilterTest, RepliesReachASenderOnAnotherThread) {
  Connect([](ScriptedFilter* self, const IPC::Message& message) {
    if (!message.is_sync()) return false;
    self->Reply(message, 123);
    return true;
  });
  scoped_refptr<IPC::SyncMessageFilter> filter = InstallFilter();
  SendResult sent;
  StartSend(filter.get(), 110, kBoundMs, &sent);
  ASSERT_TRUE(sent.done.TimedWait(TimeSpan::FromMilliseconds(ipc_test::kGenerousMs)));
  EXPECT_TRUE(sent.result);
  EXPECT_EQ(sent.out, 123);
}

TEST_F(SyncMessageFilterTest, AChannelErrorEndsASendFromAnotherThread) {
  Connect([](ScriptedFilter* self, const IPC::Message& message) {
    if (!message.is_sync()) return false;
    self->got_request.Signal();  // and never answer
    return true;
  });
  scoped_refptr<IPC::SyncMessageFilter> filter = InstallFilter();
  // Bounded only so that a fault cannot hang the test: the wait below gives
  // up long before the send's own time-out would end it.
  SendResult sent;
  StartSend(filter.get(), 111, 2 * kBoundMs, &sent);
  ASSERT_TRUE(
      filter_->got_request.TimedWait(TimeSpan::FromMilliseconds(ipc_test::kGenerousMs)));

  server_.reset();  // the client's pipe breaks
  ASSERT_TRUE(sent.done.TimedWait(TimeSpan::FromMilliseconds(ipc_test::kGenerousMs)));
  EXPECT_FALSE(sent.result);
  EXPECT_EQ(sent.out, -1);

  // Once the channel failed a later send returns false as soon as it is tried.
  SendResult after;
  StartSend(filter.get(), 112, 2 * kBoundMs, &after);
  ASSERT_TRUE(after.done.TimedWait(TimeSpan::FromMilliseconds(ipc_test::kGenerousMs)));
  EXPECT_FALSE(after.result);
}

TEST_F(SyncMessageFilterTest, SendWithTimeoutGivesUp) {
  Connect([](ScriptedFilter*, const IPC::Message& message) { return message.is_sync(); });
  scoped_refptr<IPC::SyncMessageFilter> filter = InstallFilter();
  SendResult sent;
  StartSend(filter.get(), 113, 200, &sent);
  ASSERT_TRUE(sent.done.TimedWait(TimeSpan::FromMilliseconds(ipc_test::kGenerousMs)));
  EXPECT_FALSE(sent.result);
  EXPECT_EQ(sent.out, -1);
}

// A one-way message of type 77 described for SendPacked: a sequence number
// and `size` bytes that show it.
class NumberedWire : public IPC::PackableMessage {
 public:
  NumberedWire(int seq, size_t size) : seq_(seq), bytes_(size, static_cast<char>('a' + seq % 26)) {}
  size_t wire_size() const override { return Built(0)->size(); }
  void WriteTo(char* out) const override {
    std::unique_ptr<IPC::Message> built = Built(0);
    std::memcpy(out, built->data(), built->size());
  }
  IPC::Message* Build(size_t capacity) const override { return Built(capacity).release(); }

 private:
  std::unique_ptr<IPC::Message> Built(size_t capacity) const {
    std::unique_ptr<IPC::Message> message(
        new IPC::Message(1, 77, IPC::Message::PRIORITY_NORMAL, capacity));
    message->WriteInt(seq_);
    message->WriteBytes(bytes_.data(), static_cast<int>(bytes_.size()));
    return message;
  }
  int seq_;
  std::string bytes_;
};

TEST_F(SyncMessageFilterTest, PackedSendsArriveAsTheMessagesTheyDescribe) {
  // What the server reads, on IO; the count is signalled once all arrived.
  struct Seen {
    base::Lock lock;
    std::vector<std::string> messages;  // guarded by lock
    base::WaitableEvent all{true, false};
  } seen;
  constexpr int kMessages = 3000;
  Connect([&seen](ScriptedFilter* self, const IPC::Message& message) {
    if (message.is_sync()) {
      self->Reply(message, 5);
      return true;
    }
    if (message.type() != 77) return false;
    base::AutoLock hold(seen.lock);
    seen.messages.emplace_back(message.data(), message.size());
    if (seen.messages.size() == kMessages) seen.all.Signal();
    return true;
  });
  scoped_refptr<IPC::SyncMessageFilter> filter = InstallFilter();
  scoped_refptr<IPC::ByteBudget> budget(new IPC::ByteBudget(size_t{1} << 30));
  // Sizes that fill runs unevenly, now and then one too large to be packed
  // and a synchronous request between them.
  size_t (*size_of)(int) = [](int seq) -> size_t {
    return seq % 500 == 499 ? IPC::Message::kMaxPackedMessage + 100 : 4 + (seq * 37) % 300;
  };
  std::vector<std::string> expected;
  for (int seq = 0; seq < kMessages; ++seq) {
    std::unique_ptr<IPC::Message> built(NumberedWire(seq, size_of(seq)).Build(0));
    expected.emplace_back(built->data(), built->size());
  }
  // From the sender thread, back to back, so that runs form behind what
  // waits for IO.
  struct Job {
    IPC::SyncMessageFilter* filter;
    IPC::ByteBudget* budget;
    size_t (*size_of)(int);
    bool all_accepted = true;
    int reply = -1;
    base::WaitableEvent done{true, false};
    static void Run(Job* job) {
      for (int seq = 0; seq < kMessages; ++seq) {
        const NumberedWire wire(seq, job->size_of(seq));
        const bool charged = job->budget->TryCharge(wire.wire_size());
        job->all_accepted =
            charged && job->filter->SendPacked(wire, job->budget, wire.wire_size()) &&
            job->all_accepted;
        if (seq == kMessages / 2)
          job->all_accepted =
              job->filter->SendWithTimeout(Request(78, &job->reply), kBoundMs / 4) &&
              job->all_accepted;
      }
      job->done.Signal();
    }
  } job{filter.get(), budget.get(), size_of};
  sender_.message_loop()->PostTask(TASK_LOCATION("PackedSends", __LINE__),
                                   base::Bind(&Job::Run, base::Unretained(&job)));
  ASSERT_TRUE(job.done.TimedWait(TimeSpan::FromMilliseconds(ipc_test::kGenerousMs)));
  EXPECT_TRUE(job.all_accepted);
  EXPECT_EQ(job.reply, 5);
  ASSERT_TRUE(seen.all.TimedWait(TimeSpan::FromMilliseconds(ipc_test::kGenerousMs)));
  FlushIO();
  {
    base::AutoLock hold(seen.lock);
    ASSERT_EQ(seen.messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
      ASSERT_TRUE(seen.messages[i] == expected[i]) << "message " << i;
  }
  EXPECT_EQ(budget->used(), 0u) << "every charge went back once written";
}

TEST_F(SyncMessageFilterTest, MessagesThatTheSenderWritesItselfKeepTheirPlace) {
  // What the server reads, on IO, with a signal at each message.
  struct Seen {
    base::Lock lock;
    std::vector<std::string> messages;  // guarded by lock
    base::WaitableEvent more{false, false};
  } seen;
  Connect([&seen](ScriptedFilter*, const IPC::Message& message) {
    if (message.type() != 77) return false;
    {
      base::AutoLock hold(seen.lock);
      seen.messages.emplace_back(message.data(), message.size());
    }
    seen.more.Signal();
    return true;
  });
  scoped_refptr<IPC::SyncMessageFilter> filter = InstallFilter();
  ASSERT_EQ(filter->direct_writer() != nullptr, platform::NamedPipe::SupportsWriteNow());
  scoped_refptr<IPC::ByteBudget> budget(new IPC::ByteBudget(size_t{1} << 30));
  // Bursts of one to five, each sent once the server has read everything
  // before it: the channel is quiet then, so a burst's first message is
  // written by the sender and the rest go through IO behind it.
  constexpr int kBursts = 60;
  struct Job {
    IPC::SyncMessageFilter* filter;
    IPC::ByteBudget* budget;
    Seen* seen;
    std::vector<std::string> expected;
    bool ok = true;
    base::WaitableEvent done{true, false};
    size_t SeenCount() {
      base::AutoLock hold(seen->lock);
      return seen->messages.size();
    }
    static void Run(Job* job) {
      int seq = 0;
      for (int burst = 0; burst < kBursts && job->ok; ++burst) {
        for (int i = 0; i <= burst % 5; ++i, ++seq) {
          const NumberedWire wire(seq, 4 + (seq * 53) % 700);
          std::unique_ptr<IPC::Message> built(wire.Build(0));
          job->expected.emplace_back(built->data(), built->size());
          job->ok = job->budget->TryCharge(wire.wire_size()) &&
                    job->filter->SendPacked(wire, job->budget, wire.wire_size()) && job->ok;
        }
        while (job->ok && job->SeenCount() < job->expected.size()) {
          job->ok = job->seen->more.TimedWait(TimeSpan::FromMilliseconds(ipc_test::kGenerousMs));
        }
      }
      job->done.Signal();
    }
  } job{filter.get(), budget.get(), &seen, {}};
  sender_.message_loop()->PostTask(TASK_LOCATION("DirectWrites", __LINE__),
                                   base::Bind(&Job::Run, base::Unretained(&job)));
  ASSERT_TRUE(job.done.TimedWait(TimeSpan::FromMilliseconds(4 * ipc_test::kGenerousMs)));
  EXPECT_TRUE(job.ok);
  FlushIO();
  {
    base::AutoLock hold(seen.lock);
    ASSERT_EQ(seen.messages.size(), job.expected.size());
    for (size_t i = 0; i < job.expected.size(); ++i)
      ASSERT_TRUE(seen.messages[i] == job.expected[i]) << "message " << i;
  }
  if (platform::NamedPipe::SupportsWriteNow()) {
    EXPECT_GT(filter->direct_writer()->writes(), 0u) << "no burst began with a write of its own";
  }
  EXPECT_EQ(budget->used(), 0u);
}

TEST_F(SyncMessageFilterTest, SendsAfterTheFilterWasRemovedAndItsChannelWentAreDropped) {
  Connect([](ScriptedFilter*, const IPC::Message&) { return false; });
  scoped_refptr<IPC::SyncMessageFilter> filter = InstallFilter();
  client_->RemoveFilter(filter.get());
  FlushIO();
  client_.reset();  // the channel is closed and destroyed on IO
  FlushIO();
  // A sender that still holds the filter: nothing may reach the old channel.
  int destroyed = 0;
  filter->Send(new ipc_test::CountedMessage(&destroyed, 1, 1));
  scoped_refptr<IPC::ByteBudget> budget(new IPC::ByteBudget(1 << 20));
  const NumberedWire wire(1, 10);
  ASSERT_TRUE(budget->TryCharge(wire.wire_size()));
  filter->SendPacked(wire, budget.get(), wire.wire_size());
  SendResult sync;
  StartSend(filter.get(), 114, kBoundMs, &sync);
  ASSERT_TRUE(sync.done.TimedWait(TimeSpan::FromMilliseconds(ipc_test::kGenerousMs)));
  EXPECT_FALSE(sync.result) << "a sync send fails at once instead of waiting";
  FlushIO();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(budget->used(), 0u);
}

TEST(SyncMessageFilterAloneTest, APackedSendBeforeTheFilterIsAddedGivesItsChargeBack) {
  scoped_refptr<IPC::SyncMessageFilter> filter(new IPC::SyncMessageFilter());
  scoped_refptr<IPC::ByteBudget> budget(new IPC::ByteBudget(1 << 20));
  const NumberedWire wire(1, 10);
  ASSERT_TRUE(budget->TryCharge(wire.wire_size()));
  EXPECT_FALSE(filter->SendPacked(wire, budget.get(), wire.wire_size()));
  EXPECT_EQ(budget->used(), 0u);
}

// An IPC::SyncMessage that counts its destruction.
class CountedSyncMessage : public IPC::SyncMessage {
 public:
  CountedSyncMessage(int* destroyed, int* out)
      : IPC::SyncMessage(IPC::MSG_ROUTING_CONTROL, 120, IPC::Message::PRIORITY_NORMAL,
                         std::unique_ptr<IPC::MessageReplyDeserializer>(
                             new IPC::ParamDeserializer<int>(*out))),
        destroyed_(destroyed) {}
  ~CountedSyncMessage() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(SyncMessageFilterAloneTest, AFilterNeverAddedRefusesAndDestroys) {
  scoped_refptr<IPC::SyncMessageFilter> filter(new IPC::SyncMessageFilter());
  int destroyed = 0;
  int out = -1;
  EXPECT_FALSE(filter->Send(new CountedSyncMessage(&destroyed, &out)));
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(filter->Send(new ipc_test::CountedMessage(&destroyed, 1, 1)));
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(out, -1);
}

}  // namespace
