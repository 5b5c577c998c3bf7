// The module channels: the server channel id sequence, generated names, the
// queue of messages sent before Open, the client's Open and Close rules, the
// id query against a server in another process, sends from other threads,
// and a client that gives up on a server that never answers.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Channel/IPC_Channel.h"
#include "Channel/IPC_ChannelMessages.h"
#include "Common/IPC_Module.h"
#include "Common/IPC_Thread.h"
#include "Platform/process.h"
#include "base/bind.h"
#include "base/string_number.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "base/time.h"
#include "ipc/ipc_channel_proxy.h"
#include "ipcchan_test_util.h"
#include "support/child.h"

namespace {

using ipcchan_test::CountedMessage;
using ipcchan_test::Counter;
using ipcchan_test::IpcThreadsTest;
using ipcchan_test::RecordingClientChannel;
using ipcchan_test::RecordingFilter;
using ipcchan_test::RecordingServerChannel;
using ipcchan_test::RunFunction;
using ipcchan_test::RunOn;
using ipcchan_test::UniqueName;

// Type that the recording logs are expected to hold. The counted messages use 101 to 107, so a log
// entry tells which send it came from.
constexpr uint32_t kMarkerType = 100;

// The result is a raw pointer that goes straight into Send, which takes it over even when it
// fails: the tests below count the messages destroyed after refused sends.
IPC::Message* Marker(uint32_t type = kMarkerType) {
  return new IPC::Message(1, type, IPC::Message::PRIORITY_NORMAL);
}

// Closes and releases `channel` on thread `id` (its owner thread).
template <class T>
void CloseOn(IPC_Thread::ID id, scoped_refptr<T>* channel) {
  // The reference is cleared inside the task, so the caller's hold on the channel ends on the
  // owner thread and not on the test thread. A failed ASSERT here leaves only this helper; the
  // calling test goes on.
  ASSERT_TRUE(RunOn(id, [&] {
    (*channel)->Close();
    *channel = nullptr;
  }));
}

// --- The id sequence, in a fresh process so that no channel came first.

void ConstructChannels(base::WaitableEvent* gate, base::Lock* lock, std::vector<int32_t>* ids,
                       base::WaitableEvent* done) {
  gate->Wait();
  std::vector<scoped_refptr<IPC_ServerChannel>> channels;
  for (int i = 0; i < 8; ++i) channels.push_back(new IPC_ServerChannel(ipcchan_test::IoRunner()));
  {
    base::AutoLock hold(*lock);
    for (auto& channel : channels) ids->push_back(channel->GetId());
  }
  done->Signal();
}

ZUVO_TEST_CHILD(ServerChannelIdsFromPidPlus10000) {
  const int32_t first = static_cast<int32_t>(platform::CurrentProcessId()) + 10000;
  base::WaitableEvent gate(true, false);
  base::Lock lock;
  std::vector<int32_t> ids;
  base::Thread threads[4] = {base::Thread("ids-0"), base::Thread("ids-1"), base::Thread("ids-2"),
                             base::Thread("ids-3")};
  base::WaitableEvent done[4] = {{true, false}, {true, false}, {true, false}, {true, false}};
  for (int i = 0; i < 4; ++i) {
    if (!threads[i].StartWithOptions(base::Thread::StartOptions())) return 2;
    threads[i].message_loop()->PostTask(TASK_LOCATION("test", __LINE__),
                                        base::Bind(&ConstructChannels, &gate, &lock, &ids, &done[i]));
  }
  gate.Signal();  // all four race for the first ids
  for (auto& event : done) event.Wait();
  for (auto& thread : threads) thread.Stop();
  std::sort(ids.begin(), ids.end());
  if (ids.size() != 32) return 3;
  for (int i = 0; i < 32; ++i) {
    if (ids[i] != first + i) return 4;
  }
  // The sequence goes on from there.
  scoped_refptr<IPC_ServerChannel> next(new IPC_ServerChannel(ipcchan_test::IoRunner()));
  return next->GetId() == first + 32 ? 0 : 5;
}

TEST(IpcChannelProcessTest, ServerChannelIdsRunFromPidPlus10000WhenThreadsRace) {
  platform::ChildProcess child = zuvo_test::StartChild("ServerChannelIdsFromPidPlus10000");
  EXPECT_EQ(zuvo_test::WaitChild(child), 0);
}

// --- Server channels.

TEST_F(IpcThreadsTest, ServerChannelGeneratesAVerifiedNameAndOpensOnce) {
  scoped_refptr<IPC_ServerChannel> server(new IPC_ServerChannel(ipcchan_test::IoRunner()));
  const int32_t id = server->GetId();
  std::string name, after_second_open;
  bool second_open = false;
  ASSERT_TRUE(RunOn(IPC_Thread::MAIN, [&] {
    ASSERT_TRUE(server->Open(std::string()));
    name = server->GetName();
    second_open = server->Open("another-name");
    after_second_open = server->GetName();
  }));
  // "<pid>.<counter>.<random>\\<secret>", the secret not 0.
  const size_t slash = name.find('\\');
  ASSERT_NE(slash, std::string::npos) << name;
  const std::string unique = name.substr(0, slash), secret = name.substr(slash + 1);
  const size_t dot1 = unique.find('.'), dot2 = unique.find('.', dot1 + 1);
  ASSERT_NE(dot2, std::string::npos) << name;
  EXPECT_EQ(unique.substr(0, dot1), std::to_string(platform::CurrentProcessId()));
  for (const std::string& number :
       {unique.substr(dot1 + 1, dot2 - dot1 - 1), unique.substr(dot2 + 1), secret}) {
    EXPECT_FALSE(number.empty()) << name;
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << name;
  }
  EXPECT_NE(secret, "0");
  EXPECT_TRUE(second_open);
  EXPECT_EQ(after_second_open, name);
  EXPECT_EQ(server->GetId(), id);
  CloseOn(IPC_Thread::MAIN, &server);
}

TEST_F(IpcThreadsTest, MessagesSentBeforeOpenGoFirstAfterOpen) {
  const std::string name = UniqueName("pending");
  Counter destroyed;
  scoped_refptr<IPC_ServerChannel> server(new IPC_ServerChannel(ipcchan_test::IoRunner()));
  // Queued: the channel is not open yet.
  EXPECT_TRUE(server->Send(new CountedMessage(101, &destroyed)));
  EXPECT_TRUE(server->Send(new CountedMessage(102, &destroyed)));
  ASSERT_TRUE(RunOn(IPC_Thread::MAIN, [&] { ASSERT_TRUE(server->Open(name)); }));

  scoped_refptr<IPC_ClientChannel> client(new IPC_ClientChannel(ipcchan_test::IoRunner()));
  scoped_refptr<RecordingFilter> recorder(new RecordingFilter(3));
  ASSERT_TRUE(RunOn(IPC_Thread::EVENT, [&] {
    ASSERT_TRUE(client->Open(name));
    client->AddFilter(recorder.get());
  }));
  // The queue leaves with the first send after Open, ahead of it.
  ASSERT_TRUE(RunOn(IPC_Thread::MAIN, [&] { server->Send(Marker(103)); }));
  ASSERT_TRUE(recorder->WaitForAll());
  EXPECT_EQ(recorder->types(), (std::vector<uint32_t>{101, 102, 103}));

  CloseOn(IPC_Thread::EVENT, &client);
  CloseOn(IPC_Thread::MAIN, &server);
}

TEST_F(IpcThreadsTest, CloseDestroysTheMessagesQueuedBeforeOpen) {
  for (bool opened : {false, true}) {
    SCOPED_TRACE(opened ? "opened, nothing sent since" : "never opened");
    Counter destroyed;
    scoped_refptr<IPC_ServerChannel> server(new IPC_ServerChannel(ipcchan_test::IoRunner()));
    server->Send(new CountedMessage(104, &destroyed));
    server->Send(new CountedMessage(105, &destroyed));
    ASSERT_TRUE(RunOn(IPC_Thread::MAIN, [&] {
      if (opened) server->Open(UniqueName("dropped"));
      EXPECT_EQ(destroyed.value(), 0);
      EXPECT_TRUE(server->Close());
      EXPECT_EQ(destroyed.value(), 2);
      server = nullptr;
    }));
  }
}

// --- Client channels.

TEST_F(IpcThreadsTest, ClientOpenRules) {
  const std::string name = UniqueName("rules");
  scoped_refptr<IPC_ServerChannel> server(new IPC_ServerChannel(ipcchan_test::IoRunner()));
  ASSERT_TRUE(RunOn(IPC_Thread::MAIN, [&] { server->Open(name); }));

  // The test thread has no message loop.
  scoped_refptr<IPC_ClientChannel> loopless(new IPC_ClientChannel(ipcchan_test::IoRunner()));
  EXPECT_FALSE(loopless->Open(name));
  EXPECT_EQ(loopless->GetId(), -1);

  scoped_refptr<IPC_ClientChannel> nowhere(new IPC_ClientChannel(ipcchan_test::IoRunner()));
  scoped_refptr<IPC_ClientChannel> client(new IPC_ClientChannel(ipcchan_test::IoRunner()));
  ASSERT_TRUE(RunOn(IPC_Thread::EVENT, [&] {
    EXPECT_FALSE(client->Open(std::string()));
    EXPECT_FALSE(nowhere->Open(UniqueName("no-server")));
    EXPECT_EQ(nowhere->GetId(), -1);

    ASSERT_TRUE(client->Open(name));
    EXPECT_EQ(client->GetId(), server->GetId());
    EXPECT_EQ(client->GetName(), name);
    EXPECT_TRUE(client->Open(name)) << "the name already open";
    EXPECT_FALSE(client->Open(UniqueName("other"))) << "no reconnection while connected";
    EXPECT_EQ(client->GetName(), name);
    EXPECT_EQ(client->GetId(), server->GetId());
  }));

  CloseOn(IPC_Thread::EVENT, &nowhere);
  CloseOn(IPC_Thread::EVENT, &client);
  CloseOn(IPC_Thread::MAIN, &server);
}

TEST_F(IpcThreadsTest, ClientSendsFromOtherThreadsGoThroughTheFilterRightAfterOpen) {
  const std::string name = UniqueName("foreign");
  scoped_refptr<RecordingServerChannel> server(new RecordingServerChannel);
  ASSERT_TRUE(RunOn(IPC_Thread::MAIN, [&] { server->Open(name); }));
  scoped_refptr<IPC_ClientChannel> client(new IPC_ClientChannel(ipcchan_test::IoRunner()));
  ASSERT_TRUE(RunOn(IPC_Thread::EVENT, [&] { ASSERT_TRUE(client->Open(name)); }));

  // At once from the test thread (not the connect thread): not dropped.
  EXPECT_TRUE(client->Send(Marker()));
  // A synchronous request from MAIN blocks only MAIN and gets its answer.
  int id = -1;
  bool sent = false;
  ASSERT_TRUE(RunOn(IPC_Thread::MAIN,
                    [&] { sent = client->Send(new ChannelMsg_ClientQueryId(&id)); }));
  EXPECT_TRUE(sent);
  EXPECT_EQ(id, server->GetId());
  ASSERT_TRUE(server->log.WaitForCount(1));
  EXPECT_EQ(server->log.types(), std::vector<uint32_t>{kMarkerType});

  CloseOn(IPC_Thread::EVENT, &client);
  CloseOn(IPC_Thread::MAIN, &server);
}

TEST_F(IpcThreadsTest, ClientChannelErrorClosesItOnTheConnectThread) {
  const std::string name = UniqueName("error");
  scoped_refptr<IPC_ServerChannel> server(new IPC_ServerChannel(ipcchan_test::IoRunner()));
  ASSERT_TRUE(RunOn(IPC_Thread::MAIN, [&] { server->Open(name); }));
  scoped_refptr<RecordingClientChannel> client(new RecordingClientChannel);
  ASSERT_TRUE(RunOn(IPC_Thread::EVENT, [&] { ASSERT_TRUE(client->Open(name)); }));

  CloseOn(IPC_Thread::MAIN, &server);  // the client's pipe fails
  ASSERT_TRUE(client->closed_after_error.TimedWait(TimeSpan::FromMilliseconds(30000)));

  Counter destroyed;
  bool from_connect_thread = true, from_other_thread = true;
  ASSERT_TRUE(RunOn(IPC_Thread::EVENT,
                    [&] { from_connect_thread = client->Send(new CountedMessage(106, &destroyed)); }));
  ASSERT_TRUE(RunOn(IPC_Thread::MAIN,
                    [&] { from_other_thread = client->Send(new CountedMessage(107, &destroyed)); }));
  EXPECT_FALSE(from_connect_thread);
  EXPECT_FALSE(from_other_thread);
  EXPECT_EQ(destroyed.value(), 2);
  CloseOn(IPC_Thread::EVENT, &client);
}

// --- Against a server in another process.

ZUVO_TEST_CHILD(ClientQueriesServerInParent) {
  if (args.size() != 2) return 2;
  int expected = 0;
  base::ParseDecimalInt(args[1], &expected);
  if (!IPC_StartThreads()) return 3;
  scoped_refptr<IPC_ClientChannel> client(new IPC_ClientChannel(ipcchan_test::IoRunner()));
  bool opened = false;
  RunOn(IPC_Thread::MAIN, [&] { opened = client->Open(args[0]); });
  int status = 0;
  if (!opened) {
    status = 4;
  } else if (client->GetId() != expected) {
    status = 5;
  } else {
    // From EVENT (through the filter): a marker, then a query whose answer
    // also tells that the marker went out before it.
    int again = -1;
    RunOn(IPC_Thread::EVENT, [&] {
      client->Send(Marker());
      client->Send(new ChannelMsg_ClientQueryId(&again));
    });
    if (again != expected) status = 6;
  }
  RunOn(IPC_Thread::MAIN, [&] {
    client->Close();
    client = nullptr;
  });
  IPC_StopThreads();
  return status;
}

TEST_F(IpcThreadsTest, ClientInAnotherProcessLearnsTheServerChannelsId) {
  const std::string name = UniqueName("remote");
  scoped_refptr<RecordingServerChannel> server(new RecordingServerChannel);
  ASSERT_TRUE(RunOn(IPC_Thread::MAIN, [&] { server->Open(name); }));
  platform::ChildProcess child =
      zuvo_test::StartChild("ClientQueriesServerInParent", {name, std::to_string(server->GetId())});
  EXPECT_EQ(zuvo_test::WaitChild(child), 0);
  ASSERT_TRUE(server->log.WaitForCount(1));
  EXPECT_EQ(server->log.types(), std::vector<uint32_t>{kMarkerType});
  CloseOn(IPC_Thread::MAIN, &server);
}

// --- Filters that open with the channel.

class OpeningClientListener : public IPC::Channel::Listener {
 public:
  bool OnMessageReceived(const IPC::Message&) override { return false; }
};

// A client that connected and sent before IO opened the server channel, and
// an opening thread that stays busy in the task that opened it: the filters
// given to OpenWithFilters take the client's first message all the same. IO
// must not wait for the opening thread, nor the filters for a later task of
// it.
TEST_F(IpcThreadsTest, FiltersOpenedWithTheChannelTakeAQueuedClientsFirstMessage) {
  const std::string name = UniqueName("opening");
  scoped_refptr<RecordingServerChannel> server(new RecordingServerChannel);
  scoped_refptr<RecordingFilter> recorder(new RecordingFilter(1));

  // The module's IO is kept from the opening task until the client has
  // written, so that the client's hello and message wait for it.
  base::WaitableEvent io_gate(true, false);
  ASSERT_TRUE(IPC_Thread::PostTask(
      IPC_Thread::IO, TASK_LOCATION("test", __LINE__),
      base::Bind(&RunFunction, std::function<void()>([&io_gate] {
                   io_gate.TimedWait(TimeSpan::FromMilliseconds(60000));
                 }))));

  // MAIN opens the channel and then stays in that task until the filter has
  // the message.
  base::WaitableEvent opened(true, false);
  bool pipe_created = false, recorded_while_busy = false;
  base::WaitableEvent main_done(true, false);
  ASSERT_TRUE(IPC_Thread::PostTask(
      IPC_Thread::MAIN, TASK_LOCATION("test", __LINE__),
      base::Bind(&RunFunction, std::function<void()>([&] {
                   server->OpenWithFilters(name, IPC::ChannelProxy::FilterList{recorder});
                   pipe_created = server->pipe_created();
                   opened.Signal();
                   recorded_while_busy = recorder->WaitForAll();
                   main_done.Signal();
                 }))));
  ASSERT_TRUE(opened.TimedWait(TimeSpan::FromMilliseconds(60000)));
  ASSERT_TRUE(pipe_created);

  // The client runs on an IO thread of its own.
  base::Thread client_io("opening-client");
  base::Thread::StartOptions options;
  options.message_loop_type = MessageLoop::IO;
  ASSERT_TRUE(client_io.StartWithOptions(options));
  scoped_refptr<base::MessageLoopProxy> client_runner = client_io.message_loop()->message_loop_proxy();
  OpeningClientListener client_listener;
  scoped_ptr<IPC::ChannelProxy> client;
  ASSERT_TRUE(RunOn(IPC_Thread::EVENT, [&] {
    client.reset(new IPC::ChannelProxy(name, IPC::Channel::MODE_CLIENT, &client_listener,
                                       client_runner.get()));
    client->Send(Marker());
  }));
  // Its opening and the send have run on its IO thread: both are written.
  ASSERT_TRUE(IPC_Thread::PostTaskAndWait(client_runner.get(), TASK_LOCATION("test", __LINE__),
                                          base::Bind(&ipcchan_test::DoNothing), 60000));
  io_gate.Signal();

  ASSERT_TRUE(main_done.TimedWait(TimeSpan::FromMilliseconds(60000)));
  EXPECT_TRUE(recorded_while_busy);
  EXPECT_EQ(recorder->types(), std::vector<uint32_t>{kMarkerType});
  // Nothing fell through to the listener.
  ASSERT_TRUE(RunOn(IPC_Thread::MAIN, [] {}));
  EXPECT_TRUE(server->log.types().empty());

  ASSERT_TRUE(RunOn(IPC_Thread::EVENT, [&] {
    client->Close();
    client.reset();
  }));
  client_io.Stop();
  CloseOn(IPC_Thread::MAIN, &server);
}

// --- A server that accepts the connection and never answers.

class SilentListener : public IPC::Channel::Listener {
 public:
  bool OnMessageReceived(const IPC::Message&) override { return false; }
};

TEST_F(IpcThreadsTest, ClientOpenGivesUpOnAServerThatNeverAnswers) {
  const std::string name = UniqueName("silent");
  SilentListener listener;
  IPC::ChannelProxy* proxy = nullptr;
  ASSERT_TRUE(RunOn(IPC_Thread::MAIN, [&] {
    scoped_refptr<base::MessageLoopProxy> io =
        IPC_Thread::GetMessageLoopProxyForThread(IPC_Thread::IO);
    proxy = new IPC::ChannelProxy(name, IPC::Channel::MODE_SERVER, &listener, io.get());
  }));

  scoped_refptr<IPC_ClientChannel> client(new IPC_ClientChannel(ipcchan_test::IoRunner()));
  bool opened = true;
  const MonotonicTime start = MonotonicTime::Now();
  ASSERT_TRUE(RunOn(IPC_Thread::EVENT, [&] { opened = client->Open(name); }, 120000));
  const int64_t waited_ms = (MonotonicTime::Now() - start).InMilliseconds();
  EXPECT_FALSE(opened);
  EXPECT_EQ(client->GetId(), -1);
  EXPECT_GE(waited_ms, kIPCClientRequestTimeoutMs - 100) << "it must have waited for the answer";

  CloseOn(IPC_Thread::EVENT, &client);
  ASSERT_TRUE(RunOn(IPC_Thread::MAIN, [&] {
    proxy->Close();
    delete proxy;
  }));
}

}  // namespace
