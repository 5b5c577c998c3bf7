// The channel hosts in one process: a server host and client hosts joined to
// it over real pipes, their delegates, routing, status reports and the
// hosts' own edge cases; and how the worker filters hand a read's bodies to
// their host.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Channel/IPC_Channel.h"
#include "Channel/IPC_ChannelHostImpl.h"
#include "Channel/IPC_MsgFilter.h"
#include "Common/IPC_Module.h"
#include "Common/IPC_Thread.h"
#include "Platform/process.h"
#include "base/bind.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "base/time.h"
#include "ipc_service_test_util.h"

namespace ipc_service_test {
namespace {

void RunClosure(const std::function<void()>& fn) { fn(); }

bool RunOn(IPC_Thread::ID id, std::function<void()> fn) {
  return IPC_Thread::PostTaskAndWait(id, TASK_LOCATION("RunOn", __LINE__),
                                     base::Bind(&RunClosure, fn), kWaitMs);
}

int Pid() { return static_cast<int>(platform::CurrentProcessId()); }

// What a delegate was told, and on which thread.
struct HostEvent {
  bool is_status;
  IPC_ChannelBase::Status status;
  int a;      // status: channel or server id; message: sender
  int b;      // status: peer pid; message: tag
  std::string bytes;
  bool on_event_thread;
};

class HostLog {
 public:
  HostLog() : changed_(false, false) {}

  void Add(const HostEvent& event) {
    {
      base::AutoLock hold(lock_);
      events_.push_back(event);
    }
    changed_.Signal();
  }

  bool WaitFor(const std::function<bool(const HostEvent&)>& match) {
    const MonotonicTime deadline = MonotonicTime::Now() + TimeSpan::FromMilliseconds(kWaitMs);
    for (;;) {
      {
        base::AutoLock hold(lock_);
        for (const HostEvent& e : events_) {
          if (match(e)) return true;
        }
      }
      const TimeSpan left = deadline - MonotonicTime::Now();
      if (left.InMilliseconds() <= 0 || !changed_.TimedWait(left)) {
        ADD_FAILURE() << "event not seen among " << events().size();
        return false;
      }
    }
  }
  bool WaitForStatus(IPC_ChannelBase::Status status, int a, int b) {
    return WaitFor([=](const HostEvent& e) {
      return e.is_status && e.status == status && e.a == a && e.b == b;
    });
  }
  bool WaitForMessage(int sender, const std::string& bytes, int tag) {
    return WaitFor([&](const HostEvent& e) {
      return !e.is_status && e.a == sender && e.bytes == bytes && e.b == tag;
    });
  }
  std::vector<HostEvent> events() const {
    base::AutoLock hold(lock_);
    return events_;
  }

 private:
  mutable base::Lock lock_;
  std::vector<HostEvent> events_;
  base::WaitableEvent changed_;
};

class RecordingDelegate : public IPC_ChannelHost::MessageDelegate {
 public:
  RecordingDelegate(HostLog* log, int* deleted) : log_(log), deleted_(deleted) {}
  ~RecordingDelegate() override {
    if (deleted_) ++*deleted_;
  }

  void OnChannelStatus(IPC_ChannelBase::Status status, int a, int b) override {
    if (log_)
      log_->Add({true, status, a, b, std::string(), IPC_Thread::IsOnThread(IPC_Thread::EVENT)});
  }
  void OnMessageReceived(int sender_id, char* data, unsigned int size, int tag) override {
    if (log_)
      log_->Add({false, IPC_ChannelBase::STATUS_CONNECTED, sender_id, tag, std::string(data, size),
                 IPC_Thread::IsOnThread(IPC_Thread::EVENT)});
  }

 private:
  HostLog* log_;
  int* deleted_;  // counted on EVENT (or where the host dies)
};

scoped_refptr<IPC_MsgBuffer> Buffer(const std::string& bytes) {
  return scoped_refptr<IPC_MsgBuffer>(new IPC_MsgBuffer(bytes.data(), bytes.size()));
}

class ChannelHostTest : public ServiceTest {
 protected:
  void SetUp() override { ASSERT_TRUE(IPC_StartThreads()); }

  // Creates, starts and returns a host on MAIN; null when Start failed.
  template <class Host>
  scoped_refptr<Host> StartHost(const std::string& name, HostLog* log) {
    scoped_refptr<Host> host;
    bool started = false;
    RunOn(IPC_Thread::MAIN, [&] {
      host = new Host(ModuleHostRunners());
      started = host->Start(name);
      if (started && log) host->RegisterMessageDelegate(new RecordingDelegate(log, nullptr));
    });
    return started ? host : nullptr;
  }

  // Stops and releases `host` on MAIN; once this returns its delegate is
  // gone (tasks still queued for the host may outlive it, the delegate not).
  template <class Host>
  void StopHost(scoped_refptr<Host>* host) {
    RunOn(IPC_Thread::MAIN, [&] {
      (*host)->Stop();
      (*host)->RegisterMessageDelegate(nullptr);
      *host = nullptr;
    });
    RunOn(IPC_Thread::EVENT, [] {});
  }
};

TEST_F(ChannelHostTest, ServerKeepsOnePendingWorkerChannel) {
  const std::string name = UniqueName("pending");
  scoped_refptr<IPC_ServerChannelHost> server = StartHost<IPC_ServerChannelHost>(name, nullptr);
  ASSERT_TRUE(server);
  std::string first, second, third;
  RunOn(IPC_Thread::MAIN, [&] {
    EXPECT_GE(server->GetId(), Pid() + HOST_ROUTING_ID);
    EXPECT_EQ(name, server->GetName());
    // Within one MAIN task the replacement cannot have been made yet.
    first = server->OnRequestService();
    second = server->OnRequestService();
  });
  EXPECT_FALSE(first.empty());
  EXPECT_TRUE(second.empty());
  RunOn(IPC_Thread::MAIN, [&] { third = server->OnRequestService(); });
  EXPECT_FALSE(third.empty());
  EXPECT_NE(first, third);
  StopHost(&server);
}

TEST_F(ChannelHostTest, ClientsJoinRouteAndReportStatus) {
  const std::string name = UniqueName("join");
  HostLog server_log, log1, log2;
  scoped_refptr<IPC_ServerChannelHost> server = StartHost<IPC_ServerChannelHost>(name, &server_log);
  ASSERT_TRUE(server);
  scoped_refptr<IPC_ClientChannelHost> client1 = StartHost<IPC_ClientChannelHost>(name, &log1);
  scoped_refptr<IPC_ClientChannelHost> client2 = StartHost<IPC_ClientChannelHost>(name, &log2);
  ASSERT_TRUE(client1);
  ASSERT_TRUE(client2);
  int server_id = -1;
  RunOn(IPC_Thread::MAIN, [&] { server_id = server->GetId(); });
  const int id1 = client1->GetId(), id2 = client2->GetId();
  EXPECT_NE(id1, id2);
  EXPECT_GT(id1, server_id);
  EXPECT_GT(id2, server_id);
  EXPECT_EQ(name, client1->GetName());

  // Each client's iterator yields its worker channel once; the names differ.
  std::string worker1, worker2;
  for (int round = 0; round < 2; ++round) {
    IPC_ChannelHost::Iterator* it1 = client1->CreateIterator();
    IPC_ChannelHost::Iterator* it2 = client2->CreateIterator();
    IPC_ChannelBase* c1 = it1->Next();
    IPC_ChannelBase* c2 = it2->Next();
    ASSERT_TRUE(c1 && c2);
    EXPECT_EQ(id1, c1->GetId());
    worker1 = c1->GetName();
    worker2 = c2->GetName();
    EXPECT_EQ(nullptr, it1->Next());
    EXPECT_EQ(nullptr, it2->Next());
    client1->DestroyIterator(it1);
    client2->DestroyIterator(it2);
  }
  EXPECT_NE(worker1, worker2);

  ASSERT_TRUE(server_log.WaitForStatus(IPC_ChannelBase::STATUS_CONNECTED, id1, Pid()));
  ASSERT_TRUE(server_log.WaitForStatus(IPC_ChannelBase::STATUS_CONNECTED, id2, Pid()));

  // Client to host, the tag passed through.
  EXPECT_TRUE(client1->SendMessage(HOST_ROUTING_ID, Buffer("to-host").get(), 7));
  ASSERT_TRUE(server_log.WaitForMessage(id1, "to-host", 7));

  // Server to one client, and what it refuses.
  RunOn(IPC_Thread::MAIN, [&] {
    EXPECT_TRUE(server->SendMessage(id2, Buffer("to-two").get(), 5));
    struct Case {
      const char* what;
      int target;
      scoped_refptr<IPC_MsgBuffer> buffer;
    } cases[] = {
        {"own id", server_id, Buffer("x")},
        {"no buffer", id1, nullptr},
        {"empty buffer", id1, Buffer("")},
        {"host target", HOST_ROUTING_ID, Buffer("x")},
        {"unknown id", id2 + 100, Buffer("x")},
    };
    for (const Case& c : cases)
      EXPECT_FALSE(server->SendMessage(c.target, c.buffer.get(), -1)) << c.what;
    // The table in ascending id order.
    IPC_ChannelHost::Iterator* it = server->CreateIterator();
    IPC_ChannelBase* a = it->Next();
    IPC_ChannelBase* b = it->Next();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(id1, a->GetId());
    EXPECT_EQ(id2, b->GetId());
    EXPECT_EQ(nullptr, it->Next());
    server->DestroyIterator(it);
  });
  ASSERT_TRUE(log2.WaitForMessage(server_id, "to-two", 5));

  // A client's refusals.
  EXPECT_FALSE(client1->SendMessage(id1, Buffer("self").get(), -1));
  EXPECT_FALSE(client1->SendMessage(HOST_ROUTING_ID, Buffer("").get(), -1));
  EXPECT_FALSE(client1->SendMessage(HOST_ROUTING_ID, nullptr, -1));

  // A client that stops: error status on the server, then out of the table.
  StopHost(&client1);
  ASSERT_TRUE(server_log.WaitForStatus(IPC_ChannelBase::STATUS_ERROR, id1, Pid()));
  RunOn(IPC_Thread::MAIN, [&] {
    IPC_ChannelHost::Iterator* it = server->CreateIterator();
    IPC_ChannelBase* only = it->Next();
    ASSERT_TRUE(only);
    EXPECT_EQ(id2, only->GetId());
    EXPECT_EQ(nullptr, it->Next());
    server->DestroyIterator(it);
  });

  // A server that stops: the client's error names the server process.
  StopHost(&server);
  ASSERT_TRUE(log2.WaitForStatus(IPC_ChannelBase::STATUS_ERROR, Pid() + HOST_ROUTING_ID, Pid()));
  StopHost(&client2);

  for (const HostLog* log : {&server_log, &log1, &log2}) {
    for (const HostEvent& e : log->events()) EXPECT_TRUE(e.on_event_thread);
  }
}

// A join needs nothing of the server's MAIN: with MAIN held in a task of its
// own, IO answers the client's requests on the host and worker channels and
// the host hears the client connect and speak.
TEST_F(ChannelHostTest, AClientJoinsAndIsHeardWhileServerMainIsBusy) {
  const std::string name = UniqueName("busy-main");
  HostLog server_log;
  scoped_refptr<IPC_ServerChannelHost> server = StartHost<IPC_ServerChannelHost>(name, &server_log);
  ASSERT_TRUE(server);
  RunOn(IPC_Thread::EVENT, [] {});  // the delegate is in place

  base::WaitableEvent main_gate(true, false), main_held(true, false);
  ASSERT_TRUE(IPC_Thread::PostTask(
      IPC_Thread::MAIN, TASK_LOCATION("test", __LINE__),
      base::Bind(&RunClosure, std::function<void()>([&] {
                   main_held.Signal();
                   main_gate.TimedWait(TimeSpan::FromMilliseconds(kWaitMs));
                 }))));
  ASSERT_TRUE(main_held.TimedWait(TimeSpan::FromMilliseconds(kWaitMs)));

  // The client host lives on a thread of its own, as a service's does.
  base::Thread client_thread("busy-main-client");
  ASSERT_TRUE(client_thread.StartWithOptions(base::Thread::StartOptions()));
  scoped_refptr<base::MessageLoopProxy> client_runner =
      client_thread.message_loop()->message_loop_proxy();
  auto on_client = [&](std::function<void()> fn) {
    return IPC_Thread::PostTaskAndWait(client_runner.get(), TASK_LOCATION("test", __LINE__),
                                       base::Bind(&RunClosure, fn), kWaitMs);
  };
  scoped_refptr<IPC_ClientChannelHost> client;
  bool started = false;
  ASSERT_TRUE(on_client([&] {
    client = new IPC_ClientChannelHost(ModuleHostRunners());
    started = client->Start(name);
  }));
  ASSERT_TRUE(started);
  const int id = client->GetId();
  EXPECT_TRUE(server_log.WaitForStatus(IPC_ChannelBase::STATUS_CONNECTED, id, Pid()));
  EXPECT_TRUE(client->SendMessage(HOST_ROUTING_ID, Buffer("while-main-works").get(), 3));
  EXPECT_TRUE(server_log.WaitForMessage(id, "while-main-works", 3));
  main_gate.Signal();

  ASSERT_TRUE(on_client([&] {
    client->Stop();
    client = nullptr;
  }));
  client_thread.Stop();
  StopHost(&server);
}

TEST_F(ChannelHostTest, BroadcastReachesEveryOtherClientOnly) {
  const std::string name = UniqueName("broadcast");
  HostLog server_log;
  HostLog logs[3];
  scoped_refptr<IPC_ServerChannelHost> server = StartHost<IPC_ServerChannelHost>(name, &server_log);
  ASSERT_TRUE(server);
  int server_id = -1;
  RunOn(IPC_Thread::MAIN, [&] { server_id = server->GetId(); });
  scoped_refptr<IPC_ClientChannelHost> clients[3];
  for (int i = 0; i < 3; ++i) {
    clients[i] = StartHost<IPC_ClientChannelHost>(name, &logs[i]);
    ASSERT_TRUE(clients[i]);
    ASSERT_TRUE(server_log.WaitForStatus(IPC_ChannelBase::STATUS_CONNECTED, clients[i]->GetId(),
                                         Pid()));
  }
  ASSERT_TRUE(clients[0]->SendMessage(BROADCAST_ROUTING_ID, Buffer("all").get(), -1));
  // Then a marker to each receiver, routed after the broadcast.
  ASSERT_TRUE(clients[0]->SendMessage(HOST_ROUTING_ID, Buffer("marker").get(), -1));
  ASSERT_TRUE(logs[1].WaitForMessage(clients[0]->GetId(), "all", -1));
  ASSERT_TRUE(logs[2].WaitForMessage(clients[0]->GetId(), "all", -1));
  ASSERT_TRUE(server_log.WaitForMessage(clients[0]->GetId(), "marker", -1));
  // The broadcast would have been routed to client 0 before this message.
  RunOn(IPC_Thread::MAIN, [&] {
    EXPECT_TRUE(server->SendMessage(clients[0]->GetId(), Buffer("sync").get(), -1));
  });
  ASSERT_TRUE(logs[0].WaitForMessage(server_id, "sync", -1));
  for (const HostEvent& e : logs[0].events()) EXPECT_NE("all", e.bytes);
  for (const HostEvent& e : server_log.events()) EXPECT_NE("all", e.bytes);
  for (auto& client : clients) StopHost(&client);
  StopHost(&server);
}

TEST_F(ChannelHostTest, ClientStopHandsOverEverythingSentBefore) {
  const std::string name = UniqueName("flush");
  HostLog server_log;
  scoped_refptr<IPC_ServerChannelHost> server = StartHost<IPC_ServerChannelHost>(name, &server_log);
  ASSERT_TRUE(server);
  scoped_refptr<IPC_ClientChannelHost> client = StartHost<IPC_ClientChannelHost>(name, nullptr);
  ASSERT_TRUE(client);
  const int kCount = 400;
  const std::string filler(4000, '#');
  for (int i = 0; i < kCount; ++i)
    ASSERT_TRUE(client->SendMessage(HOST_ROUTING_ID, Buffer(std::to_string(i) + filler).get(), -1));
  const int id = client->GetId();
  StopHost(&client);
  ASSERT_TRUE(server_log.WaitFor([&](const HostEvent& e) {
    return !e.is_status && e.bytes == std::to_string(kCount - 1) + filler;
  }));
  int expected = 0;
  for (const HostEvent& e : server_log.events()) {
    if (e.is_status) continue;
    EXPECT_EQ(id, e.a);
    EXPECT_EQ(std::to_string(expected++) + filler, e.bytes);
  }
  EXPECT_EQ(kCount, expected);
  StopHost(&server);
}

TEST_F(ChannelHostTest, ClientStartWithoutServerFailsAfterThreeTries) {
  const MonotonicTime start = MonotonicTime::Now();
  EXPECT_FALSE(StartHost<IPC_ClientChannelHost>(UniqueName("absent"), nullptr));
  EXPECT_GE((MonotonicTime::Now() - start).InMilliseconds(), 590);
}

TEST_F(ChannelHostTest, RegisterMessageDelegateKeepsTheSameAndDeletesTheReplaced) {
  for (bool server_host : {true, false}) {
    for (bool on_event : {true, false}) {
      SCOPED_TRACE(testing::Message() << (server_host ? "server" : "client") << " host, "
                                      << (on_event ? "on EVENT" : "off EVENT"));
      scoped_refptr<IPC_ChannelHost> host;
      if (server_host)
        host = new IPC_ServerChannelHost(ModuleHostRunners());
      else
        host = new IPC_ClientChannelHost(ModuleHostRunners());
      int deleted_first = 0, deleted_second = 0;
      RecordingDelegate* first = new RecordingDelegate(nullptr, &deleted_first);
      RecordingDelegate* second = new RecordingDelegate(nullptr, &deleted_second);
      // Off EVENT the call is posted there; the barrier lets it run.
      auto reg = [&](IPC_ChannelHost::MessageDelegate* d) {
        if (on_event)
          RunOn(IPC_Thread::EVENT, [&] { host->RegisterMessageDelegate(d); });
        else
          host->RegisterMessageDelegate(d);
        RunOn(IPC_Thread::EVENT, [] {});
      };
      reg(first);
      reg(first);
      EXPECT_EQ(0, deleted_first);
      reg(second);
      EXPECT_EQ(1, deleted_first);
      reg(nullptr);
      EXPECT_EQ(1, deleted_second);
      RunOn(IPC_Thread::MAIN, [&] { host = nullptr; });
      EXPECT_EQ(1, deleted_first);
      EXPECT_EQ(1, deleted_second);
    }
  }
}

// A delegate that logs and tells when it is deleted, which happens with its
// host.
class DyingDelegate : public RecordingDelegate {
 public:
  DyingDelegate(HostLog* log, base::WaitableEvent* deleted)
      : RecordingDelegate(log, nullptr), deleted_(deleted) {}
  ~DyingDelegate() override { deleted_->Signal(); }

 private:
  base::WaitableEvent* deleted_;
};

// A worker filter hands its host what one read brought when the read has
// been dispatched, and before it reports a status; it holds the host for the
// read, so that a host released meanwhile lives to the read's end, and lets
// go of it then. Driven on IO as a channel would, for both kinds of host.
TEST_F(ChannelHostTest, WorkerFiltersHandOnEachReadWholeAndBeforeAnyStatus) {
  constexpr int kPeer = 4660;
  for (bool server_side : {true, false}) {
    SCOPED_TRACE(server_side ? "server" : "client");
    HostLog log;
    base::WaitableEvent deleted(true, false);
    scoped_refptr<IPC_ChannelHost> host;
    scoped_refptr<IPC::ChannelProxy::MessageFilter> filter;
    RunOn(IPC_Thread::MAIN, [&] {
      if (server_side) {
        IPC_ServerChannelHost* server = new IPC_ServerChannelHost(ModuleHostRunners());
        host = server;
        filter = new IPC_ServerWorkerFilter(14662, server);
      } else {
        IPC_ClientChannelHost* client = new IPC_ClientChannelHost(ModuleHostRunners());
        host = client;
        filter = new IPC_ClientWorkerFilter(client);
      }
      host->RegisterMessageDelegate(new DyingDelegate(&log, &deleted));
    });
    // Status as each filter reports it: the server names the worker channel,
    // the client the server process.
    const int status_id = server_side ? 14662 : kPeer + HOST_ROUTING_ID;
    auto receive = [&](const std::string& bytes) {
      ChannelMsg_RoutingMessage message(HOST_ROUTING_ID,
                                        IPC_RoutingPayload(bytes.data(), bytes.size(), false, -1));
      EXPECT_TRUE(filter->OnMessageReceived(message));
    };
    auto events_now = [&] {
      RunOn(IPC_Thread::EVENT, [] {});  // whatever was posted has run
      return log.events().size();
    };

    RunOn(IPC_Thread::IO, [&] {
      filter->OnChannelConnected(kPeer);
      receive("one");
      receive("two");
    });
    const size_t connected = server_side ? 1 : 0;
    EXPECT_EQ(events_now(), connected);  // the read is not over: nothing yet
    RunOn(IPC_Thread::IO, [&] { filter->OnMessagesDispatched(); });
    // The sender: the worker channel's id on the server; on a client the
    // id that the message carries.
    ASSERT_TRUE(log.WaitForMessage(server_side ? 14662 : HOST_ROUTING_ID, "two", -1));
    // A read cut short by the channel's failure: its bodies come first.
    RunOn(IPC_Thread::IO, [&] {
      receive("three");
      filter->OnChannelError();
    });
    ASSERT_TRUE(log.WaitForStatus(IPC_ChannelBase::STATUS_ERROR, status_id, kPeer));
    std::vector<std::string> order;
    for (const HostEvent& e : log.events())
      order.push_back(e.is_status ? "status " + std::to_string(e.status) : e.bytes);
    std::vector<std::string> expected = {"one", "two", "three",
                                         "status " + std::to_string(IPC_ChannelBase::STATUS_ERROR)};
    if (server_side)
      expected.insert(expected.begin(), "status " + std::to_string(IPC_ChannelBase::STATUS_CONNECTED));
    EXPECT_EQ(order, expected);

    // The test lets go of the host in the middle of a read: the filter holds
    // it to the read's end, delivers what the read brought, and the host
    // dies once that is done, not later.
    RunOn(IPC_Thread::IO, [&] { receive("four"); });
    RunOn(IPC_Thread::MAIN, [&] { host = nullptr; });
    events_now();
    EXPECT_FALSE(deleted.IsSignaled());
    RunOn(IPC_Thread::IO, [&] {
      receive("five");
      filter->OnMessagesDispatched();
    });
    ASSERT_TRUE(deleted.TimedWait(TimeSpan::FromMilliseconds(kWaitMs)));
    order.clear();
    for (const HostEvent& e : log.events()) order.push_back(e.bytes);
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(order.end() - 2, order.end()),
              (std::vector<std::string>{"four", "five"}));
    // With the host gone, a later read reaches nobody.
    RunOn(IPC_Thread::IO, [&] {
      receive("six");
      filter->OnMessagesDispatched();
    });
    RunOn(IPC_Thread::MAIN, [&] { filter = nullptr; });
  }
}

}  // namespace
}  // namespace ipc_service_test
