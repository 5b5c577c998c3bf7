// The module's message filters: which messages each one takes, the answers
// they give on the IO thread, what the worker filters learn of their peer,
// and the weak references through which they reach their host.
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "Channel/IPC_Channel.h"
#include "Channel/IPC_ChannelHost.h"
#include "Channel/IPC_ChannelMessages.h"
#include "Channel/IPC_MsgFilter.h"
#include "Common/IPC_Module.h"
#include "Common/IPC_Thread.h"
#include "Platform/process.h"
#include "base/bind.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "ipcchan_test_util.h"
#include "support/child.h"

namespace {

using ipcchan_test::CountedMessage;
using ipcchan_test::Counter;
using ipcchan_test::IpcThreadsTest;
using ipcchan_test::RecordingClientChannel;
using ipcchan_test::RecordingServerChannel;
using ipcchan_test::RunFunction;
using ipcchan_test::RunOn;
using ipcchan_test::UniqueName;

// Must differ from the types the filters under test take: sent last, it gets through to the
// listener and shows that what was sent before it has already been dealt with.
constexpr uint32_t kMarkerType = 100;

IPC::Message* Marker() {
  return new IPC::Message(1, kMarkerType, IPC::Message::PRIORITY_NORMAL);
}

// The body ends after the length, with none of the data, flag and tag of a real routing message,
// so only the type is right. The caller owns the result: the table test keeps it in a unique_ptr,
// the channel tests hand it to Send.
IPC::Message* MalformedRouting() {
  IPC::Message* message = new IPC::Message(IPC::MSG_ROUTING_CONTROL, ChannelMsg_RoutingMessage::ID,
                                           IPC::Message::PRIORITY_NORMAL);
  // The endpoint id is a valid one, so that the length behind it is the first wrong field.
  message->WriteInt(HOST_ROUTING_ID);
  message->WriteInt(-3);  // negative data length
  return message;
}

IPC::Message* WellFormedRouting() {
  return new ChannelMsg_RoutingMessage(HOST_ROUTING_ID, IPC_RoutingPayload("abc", 3, false, -1));
}

// Calls the filters directly on the test's thread: no IPC thread is started and no filter is added
// to a channel. The return value alone tells whether a filter took the message.
TEST(MsgFilterTest, EachFilterTakesOnlyItsOwnTypeEvenWithoutAChannel) {
  int id = 0;
  std::string name;
  ChannelMsg_ClientQueryId query(&id);
  ChannelMsg_ClientHostRequestService request(&name);
  ChannelMsg_RoutingMessage routing(HOST_ROUTING_ID, IPC_RoutingPayload("x", 1, false, -1));
  std::unique_ptr<IPC::Message> malformed(MalformedRouting());
  IPC::Message other(1, kMarkerType, IPC::Message::PRIORITY_NORMAL);

  // These references keep the filters alive while the table below holds plain pointers to them.
  scoped_refptr<IPC_MessageFilter> base_filter(new IPC_MessageFilter);
  scoped_refptr<IPC_MessageFilter> server(new IPC_ServerFilter(14660));
  scoped_refptr<IPC_MessageFilter> host(new IPC_ServerHostFilter(nullptr));
  scoped_refptr<IPC_MessageFilter> worker(new IPC_ServerWorkerFilter(14661, nullptr));
  scoped_refptr<IPC_MessageFilter> client(new IPC_ClientWorkerFilter(nullptr));
  // A malformed routing message still counts as taken: the type decides, and a body that cannot be
  // read must not travel on to the listener.
  const struct {
    const char* name;
    IPC_MessageFilter* filter;
    const IPC::Message* message;
    bool taken;
  } kCases[] = {
      {"base, query", base_filter.get(), &query, false},
      {"base, routing", base_filter.get(), &routing, false},
      {"server, query", server.get(), &query, true},
      {"server, request", server.get(), &request, false},
      {"server, routing", server.get(), &routing, false},
      {"host, request", host.get(), &request, true},
      {"host, query", host.get(), &query, false},
      {"host, routing", host.get(), &routing, false},
      {"worker, routing", worker.get(), &routing, true},
      {"worker, malformed routing", worker.get(), malformed.get(), true},
      {"worker, query", worker.get(), &query, false},
      {"worker, other", worker.get(), &other, false},
      {"client, routing", client.get(), &routing, true},
      {"client, malformed routing", client.get(), malformed.get(), true},
      {"client, request", client.get(), &request, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Without a channel a reply is destroyed, not sent; nothing crashes.
    EXPECT_EQ(c.filter->OnMessageReceived(*c.message), c.taken);
  }

  Counter destroyed;
  // Send owns the message even when it returns false: the count of 1 shows that it was deleted
  // exactly once, so a caller must not delete it after a failure.
  EXPECT_FALSE(server->Send(new CountedMessage(kMarkerType, &destroyed)));
  EXPECT_EQ(destroyed.value(), 1);
}

// Opens `server` under `name` on MAIN with the given extra filters.
void OpenServer(IPC_ServerChannel* server, const std::string& name,
                std::vector<scoped_refptr<IPC::ChannelProxy::MessageFilter>> filters = {}) {
  // The lambda can capture by reference because RunOn waits for it. The inner assertion leaves
  // only the lambda, so a failed Open skips the filters, while the outer one checks that the task
  // ran.
  ASSERT_TRUE(RunOn(IPC_Thread::MAIN, [&] {
    ASSERT_TRUE(server->Open(name));
    for (auto& filter : filters) server->AddFilter(filter.get());
  }));
}

// Closes the channel and drops the caller's reference in one task on thread `id`, the thread the
// channel was opened on. The parameter is a pointer to a base class reference, so callers first
// copy their typed references into such ones and clear the originals; otherwise those would keep
// the channel alive past this call.
void CloseOn(IPC_Thread::ID id, scoped_refptr<IPC_ChannelBase>* channel) {
  ASSERT_TRUE(RunOn(id, [&] {
    (*channel)->Close();
    *channel = nullptr;
  }));
}

TEST_F(IpcThreadsTest, ServerFilterAnswersOnIoWhateverOtherFiltersTheChannelHas) {
  const std::string name = UniqueName("query");
  scoped_refptr<IPC_ServerChannel> server(new IPC_ServerChannel(ipcchan_test::IoRunner()));
  OpenServer(server.get(), name,
             {new IPC_ServerHostFilter(nullptr), new IPC_ServerWorkerFilter(server->GetId(), nullptr)});

  // MAIN, the server's listener thread, is blocked while the client opens:
  // the answer can only come from the IO thread.
  base::WaitableEvent main_blocked(true, false), release_main(true, false);
  ASSERT_TRUE(IPC_Thread::PostTask(IPC_Thread::MAIN, TASK_LOCATION("test", __LINE__),
                                   base::Bind(&RunFunction, std::function<void()>([&] {
                                                main_blocked.Signal();
                                                release_main.Wait();
                                              }))));
  ASSERT_TRUE(main_blocked.TimedWait(TimeSpan::FromMilliseconds(30000)));
  scoped_refptr<IPC_ClientChannel> client(new IPC_ClientChannel(ipcchan_test::IoRunner()));
  bool opened = false;
  ASSERT_TRUE(RunOn(IPC_Thread::EVENT, [&] { opened = client->Open(name); }));
  release_main.Signal();
  EXPECT_TRUE(opened);
  EXPECT_EQ(client->GetId(), server->GetId());

  scoped_refptr<IPC_ChannelBase> c(client.get()), s(server.get());
  client = nullptr;
  server = nullptr;
  CloseOn(IPC_Thread::EVENT, &c);
  CloseOn(IPC_Thread::MAIN, &s);
}

// The first server channel of a fresh process has id pid + 10000 and says so.
ZUVO_TEST_CHILD(FirstServerChannelAnswersPidPlus10000) {
  ipcchan_test::ScopedRuntimeDir runtime_dir;
  if (!IPC_StartThreads()) return 2;
  const int32_t expected = static_cast<int32_t>(platform::CurrentProcessId()) + 10000;
  scoped_refptr<IPC_ServerChannel> server(new IPC_ServerChannel(ipcchan_test::IoRunner()));
  scoped_refptr<IPC_ClientChannel> client(new IPC_ClientChannel(ipcchan_test::IoRunner()));
  const std::string name = UniqueName("first");
  bool opened = false;
  RunOn(IPC_Thread::MAIN, [&] { server->Open(name); });
  RunOn(IPC_Thread::EVENT, [&] { opened = client->Open(name); });
  const int32_t got = client->GetId();
  RunOn(IPC_Thread::EVENT, [&] {
    client->Close();
    client = nullptr;
  });
  RunOn(IPC_Thread::MAIN, [&] {
    server->Close();
    server = nullptr;
  });
  IPC_StopThreads();
  if (!opened) return 3;
  if (got != expected) return 4;
  return 0;
}

// Needs a process of its own: other tests in this binary create server channels too, and then the
// one made here would not be the first.
TEST(MsgFilterProcessTest, FirstServerChannelOfAProcessAnswersPidPlus10000) {
  platform::ChildProcess child = zuvo_test::StartChild("FirstServerChannelAnswersPidPlus10000");
  EXPECT_EQ(zuvo_test::WaitChild(child), 0);
}

TEST_F(IpcThreadsTest, HostFilterWithoutAHostAnswersEmptyAndPassesRoutingOn) {
  const std::string name = UniqueName("hostless");
  scoped_refptr<RecordingServerChannel> server(new RecordingServerChannel);
  OpenServer(server.get(), name, {new IPC_ServerHostFilter(nullptr)});
  scoped_refptr<IPC_ClientChannel> client(new IPC_ClientChannel(ipcchan_test::IoRunner()));
  std::string worker = "untouched";
  bool sent = false;
  ASSERT_TRUE(RunOn(IPC_Thread::EVENT, [&] {
    ASSERT_TRUE(client->Open(name));
    sent = client->Send(new ChannelMsg_ClientHostRequestService(&worker));
    // Not a host filter's business: reaches the server's listener.
    client->Send(WellFormedRouting());
  }));
  EXPECT_TRUE(sent);
  EXPECT_EQ(worker, "");
  ASSERT_TRUE(server->log.WaitForCount(1));
  EXPECT_EQ(server->log.types(), std::vector<uint32_t>{ChannelMsg_RoutingMessage::ID});

  scoped_refptr<IPC_ChannelBase> c(client.get()), s(server.get());
  client = nullptr;
  server = nullptr;
  CloseOn(IPC_Thread::EVENT, &c);
  CloseOn(IPC_Thread::MAIN, &s);
}

TEST_F(IpcThreadsTest, WorkerFiltersConsumeRoutingMessagesAndLearnTheirPeer) {
  const std::string name = UniqueName("workers");
  const int32_t pid = static_cast<int32_t>(platform::CurrentProcessId());
  scoped_refptr<RecordingServerChannel> server(new RecordingServerChannel);
  scoped_refptr<IPC_ServerWorkerFilter> server_worker(
      new IPC_ServerWorkerFilter(server->GetId(), nullptr));
  OpenServer(server.get(), name, {server_worker.get()});
  EXPECT_EQ(server_worker->id(), server->GetId());

  scoped_refptr<RecordingClientChannel> client(new RecordingClientChannel);
  scoped_refptr<IPC_ClientWorkerFilter> client_worker(new IPC_ClientWorkerFilter(nullptr));
  ASSERT_TRUE(RunOn(IPC_Thread::EVENT, [&] {
    ASSERT_TRUE(client->Open(name));
    // Added only after Open, unlike the server's filter, which is in place before any client
    // connects; the checks below expect it to know its peer all the same.
    client->AddFilter(client_worker.get());
    // Both routing messages are consumed by the worker filter; only the
    // marker behind them reaches the listener.
    client->Send(MalformedRouting());
    client->Send(WellFormedRouting());
    client->Send(Marker());
  }));
  ASSERT_TRUE(server->log.WaitForCount(1));
  // Sent from MAIN, the thread the server was opened on. The same three messages now test the
  // client's filter in the other direction.
  ASSERT_TRUE(RunOn(IPC_Thread::MAIN, [&] {
    server->Send(MalformedRouting());
    server->Send(WellFormedRouting());
    server->Send(Marker());
  }));
  ASSERT_TRUE(client->log.WaitForCount(1));
  EXPECT_EQ(server->log.types(), std::vector<uint32_t>{kMarkerType});
  EXPECT_EQ(client->log.types(), std::vector<uint32_t>{kMarkerType});

  // The peer is this very process.
  int32_t server_peer = 0, client_peer = 0, server_id = 0;
  // The filters work on the IO thread, so their fields are read there too, and RunOn hands the
  // values back once the task is done.
  ASSERT_TRUE(RunOn(IPC_Thread::IO, [&] {
    server_peer = server_worker->peer_pid();
    client_peer = client_worker->peer_pid();
    server_id = client_worker->server_id();
  }));
  EXPECT_EQ(server_peer, pid);
  EXPECT_EQ(client_peer, pid);
  // Written in terms of the pid and not of server->GetId(), since pid + 10000 is promised only for
  // a process's first server channel and earlier tests may have made some.
  EXPECT_EQ(server_id, pid + 10000);

  scoped_refptr<IPC_ChannelBase> c(client.get()), s(server.get());
  client = nullptr;
  server = nullptr;
  CloseOn(IPC_Thread::EVENT, &c);
  CloseOn(IPC_Thread::MAIN, &s);
}

// A host stand-in for the weak references: counts its destruction.
class FakeHost : public IPC_ChannelHost {
 public:
  explicit FakeHost(Counter* destroyed)
      : IPC_ChannelHost(IPC_HostRunners()), destroyed_(destroyed), alive_(kAlive) {}

  bool Start(const std::string&) override { return true; }
  void Stop() override {}
  Iterator* CreateIterator() override { return nullptr; }
  void DestroyIterator(Iterator* iterator) override { delete iterator; }
  // Gives 1 while the object lives. The destructor clears alive_, so a call on a destroyed host
  // would most likely give -2, which the race test counts as bad.
  int GetId() override { return alive_ == kAlive ? 1 : -2; }
  std::string GetName() override { return std::string(); }
  void RegisterMessageDelegate(MessageDelegate* delegate) override { delete delegate; }
  bool SendMessage(int, IPC_MsgBuffer*, int) override { return false; }

 private:
  static constexpr int kAlive = 0x600d;
  // Private, so that the host can go only through the release of its last counted reference, not
  // by a plain delete or on the stack.
  ~FakeHost() override {
    alive_ = 0;
    destroyed_->Add();
  }

  Counter* destroyed_;
  int alive_;
};

TEST(HostWeakRefTest, ResetDetachesAndTheHostsDestructionClearsTheLink) {
  Counter destroyed;
  scoped_refptr<FakeHost> host(new FakeHost(&destroyed));
  IPC_HostWeakRef<FakeHost> weak(host.get());
  IPC_HostWeakRef<FakeHost> detached(host.get());
  IPC_HostWeakRef<FakeHost> never;
  // The temporary reference from Get is gone at the end of the statement, so it does not disturb
  // the counting below.
  EXPECT_EQ(weak.Get().get(), host.get());
  // Detaches this one weak reference only; `weak`, made from the same host, can still be upgraded
  // afterwards.
  detached.Reset();
  EXPECT_EQ(detached.Get().get(), nullptr);
  EXPECT_EQ(never.Get().get(), nullptr);

  // A counted reference from the weak one keeps the host alive.
  scoped_refptr<FakeHost> upgraded = weak.Get();
  // Drops one of two counted references, so the destruction count stays 0 until `upgraded` goes as
  // well.
  host = nullptr;
  EXPECT_EQ(destroyed.value(), 0);
  EXPECT_EQ(upgraded->GetId(), 1);
  upgraded = nullptr;
  EXPECT_EQ(destroyed.value(), 1);
  EXPECT_EQ(weak.Get().get(), nullptr);
}

// Upgrades on two threads while a third drops the last outside reference:
// every upgrade yields a live host or null, and the host dies exactly once.
void UpgradeUntilGone(IPC_HostWeakRef<FakeHost>* weak, base::WaitableEvent* saw_live,
                      base::WaitableEvent* saw_null, Counter* bad) {
  // The bound ends the task even if null never comes; saw_null then stays unsignalled and the test
  // fails on its wait.
  for (int i = 0; i < 50000000; ++i) {
    scoped_refptr<FakeHost> host = weak->Get();
    // Null is final, as a destroyed host cannot come back, so the first one ends the loop.
    if (!host) {
      saw_null->Signal();
      return;
    }
    // `host` holds a counted reference during this call, so any answer but 1 means that Get handed
    // out a host already being destroyed.
    if (host->GetId() != 1) bad->Add();
    saw_live->Signal();
  }
}

TEST(HostWeakRefTest, UpgradeRacesWithTheLastReleaseOnAnotherThread) {
  // One round has a single moment at which the release can collide with an upgrade; repeating it
  // gives different interleavings a chance.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Counter destroyed, bad;
    scoped_refptr<FakeHost> host(new FakeHost(&destroyed));
    IPC_HostWeakRef<FakeHost> weak(host.get());
    base::Thread first("weak-first"), second("weak-second");
    ASSERT_TRUE(first.StartWithOptions(base::Thread::StartOptions()));
    ASSERT_TRUE(second.StartWithOptions(base::Thread::StartOptions()));
    base::WaitableEvent live1(true, false), live2(true, false), null1(true, false),
        null2(true, false);
    first.message_loop()->PostTask(TASK_LOCATION("test", __LINE__),
                                   base::Bind(&UpgradeUntilGone, &weak, &live1, &null1, &bad));
    second.message_loop()->PostTask(TASK_LOCATION("test", __LINE__),
                                    base::Bind(&UpgradeUntilGone, &weak, &live2, &null2, &bad));
    // Both threads must have upgraded at least once before the release, or it could happen before
    // the race has begun.
    ASSERT_TRUE(live1.TimedWait(TimeSpan::FromMilliseconds(30000)));
    ASSERT_TRUE(live2.TimedWait(TimeSpan::FromMilliseconds(30000)));
    // Drops the last reference outside the loops. If a loop holds a temporary one at this moment,
    // the host is destroyed on that thread instead of here.
    host = nullptr;
    EXPECT_TRUE(null1.TimedWait(TimeSpan::FromMilliseconds(30000)));
    EXPECT_TRUE(null2.TimedWait(TimeSpan::FromMilliseconds(30000)));
    // Both threads must stop before the round ends, since their tasks hold plain pointers to its
    // locals. It also makes the counts final: no loop can still hold a host or be destroying it.
    first.Stop();
    second.Stop();
    EXPECT_EQ(destroyed.value(), 1);
    EXPECT_EQ(bad.value(), 0);
  }
}

}  // namespace
