// The service facade end to end: the entry points' results, messages between
// a server and client processes, routing between clients, joins that fail,
// servers that die, and callbacks that create and destroy services.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Channel/IPC_Channel.h"
#include "Channel/IPC_ChannelHostImpl.h"
#include "Common/IPC_Module.h"
#include "Common/IPC_Service.h"
#include "Common/IPC_Thread.h"
#include "Platform/process.h"
#include "base/bind.h"
#include "base/synchronization/waitable_event.h"
#include "base/time.h"
#include "ipc/ipc_channel_proxy.h"
#include "ipc_service_test_util.h"
#include "support/child.h"
#include "zuvogame/ipc.h"

namespace ipc_service_test {
namespace {

// Fills the string with a pattern that cycles through all 256 byte values, since 31 is odd: with
// seed 1 it runs 1, 32, 63 and so on, and index 9 gives 280 & 0xff = 24. Any 256 bytes in a row
// hold a zero byte, so code that treats a payload as a C string shows up. The seed keeps payloads
// of different cases apart.
std::string Bytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed) & 0xff);
  return bytes;
}

// The report line a test waits for from a peer that received `text`: sender 12 and "hi" give "got
// 12 hi". It has to match what the peers write, since the tests search their reports for it.
std::string Got(int sender, const std::string& text) {
  return "got " + std::to_string(sender) + " " + text;
}

// Lets base::Bind, which is given a plain function here, carry a std::function as its bound
// argument.
void RunClosure(const std::function<void()>& fn) { fn(); }

// Runs `fn` on IPC thread `id` and waits for it.
bool RunOn(IPC_Thread::ID id, std::function<void()> fn) {
  // Callers pass lambdas that hold their locals by reference and read the results right after this
  // returns, so they depend on the wait lasting until the task has run.
  return IPC_Thread::PostTaskAndWait(id, TASK_LOCATION("RunOn", __LINE__),
                                     base::Bind(&RunClosure, fn), kWaitMs);
}

// ---------------------------------------------------------------------------
// Entry point results

TEST_F(ServiceTest, CreateRejectsBadArguments) {
  const std::string name = UniqueName("bad");
  // None of them starts a thread (an empty name included).
  struct Case {
    int mode;
    const char* name;
  } cases[] = {
      {0, name.c_str()}, {3, name.c_str()}, {-1, name.c_str()}, {4, name.c_str()},
      {1, nullptr},      {2, nullptr},      {1, ""},            {2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " name "
                                    << (c.name ? c.name : "(null)"));
    EXPECT_EQ(nullptr, IPC_CreateService(c.mode, c.name));
    EXPECT_TRUE(IpcThreadsStopped());
    IPC_StopThreads();
  }
}

TEST_F(ServiceTest, SameNameReturnsSameHandleAndModesMustMatch) {
  const std::string name = UniqueName("same");
  void* server = IPC_CreateService(IPC_MODE_SERVER, name.c_str());
  ASSERT_NE(nullptr, server);
  EXPECT_EQ(server, IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
  // The name is held by this process as a server, so asking for a client of it gives null instead
  // of joining.
  EXPECT_EQ(nullptr, IPC_CreateService(IPC_MODE_CLIENT, name.c_str()));
  EXPECT_GT(IPC_GetServiceId(server), HOST_ROUTING_ID);
  // One hold only: one destroy removes it and stops the threads.
  EXPECT_TRUE(IPC_DestroyService(server));
  EXPECT_TRUE(IpcThreadsStopped());

  int not_a_service = 0;
  // Three kinds of invalid handle: one that was valid until its destroy, null, and the address of
  // an object that was no service. The threads are stopped at this point, and each entry point
  // must still give its own failure result.
  void* handles[] = {server, nullptr, &not_a_service};
  for (void* handle : handles) {
    SCOPED_TRACE(testing::Message() << "handle " << handle);
    EXPECT_EQ(-1, IPC_AddMessageCallback(handle, &RecordMessage, nullptr));
    EXPECT_EQ(IPC_SEND_INVALID_HANDLE, IPC_SendMessage(handle, IPC_TARGET_HOST, "x", 1));
    EXPECT_EQ(-1, IPC_GetServiceId(handle));
    EXPECT_FALSE(IPC_DestroyService(handle));
  }

  // A live registry does not make made-up handles valid either.
  ScopedService other(IPC_CreateService(IPC_MODE_SERVER, UniqueName("other").c_str()));
  ASSERT_NE(nullptr, other);
  EXPECT_EQ(-1, IPC_AddMessageCallback(&not_a_service, &RecordMessage, nullptr));
  EXPECT_FALSE(IPC_DestroyService(&not_a_service));
}

TEST_F(ServiceTest, ServerSendResults) {
  ScopedService server(IPC_CreateService(IPC_MODE_SERVER, UniqueName("send").c_str()));
  ASSERT_NE(nullptr, server);
  // The own id is taken from the live service, so that "own id" and "unknown id" (own id plus
  // 1000) are correct whatever number this server was given.
  const int own_id = IPC_GetServiceId(server);
  struct Case {
    const char* what;
    int target;
    const void* data;
    unsigned size;
    int expected;
  } cases[] = {
      {"no data", IPC_TARGET_BROADCAST, nullptr, 3, IPC_SEND_REFUSED},
      {"no bytes", IPC_TARGET_BROADCAST, "abc", 0, IPC_SEND_REFUSED},
      {"own id", own_id, "abc", 3, IPC_SEND_REFUSED},
      // Handed to MAIN and dropped there: nobody has these ids.
      {"host target", IPC_TARGET_HOST, "abc", 3, IPC_SEND_ACCEPTED},
      {"unknown id", own_id + 1000, "abc", 3, IPC_SEND_ACCEPTED},
      {"broadcast, no client", IPC_TARGET_BROADCAST, "abc", 3, IPC_SEND_ACCEPTED},
  };
  // A refusal shows in the result at once. Accepted says nothing about delivery: the last three
  // cases reach nobody and still return IPC_SEND_ACCEPTED.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, IPC_SendMessage(server, c.target, c.data, c.size));
  }
}

// Needs a fresh process, because the id under test belongs to the first server a process makes and
// the test process may have made others. With pid 4321 the id must be 14321. The exit code tells
// the failures apart: 100 for wrong arguments, 10 for no server, 1 for a wrong id.
ZUVO_TEST_CHILD(IpcFirstServerId) {
  if (args.size() != 1) return 100;
  void* server = IPC_CreateService(IPC_MODE_SERVER, args[0].c_str());
  if (!server) return 10;
  const int id = IPC_GetServiceId(server);
  IPC_DestroyService(server);
  return id == static_cast<int>(platform::CurrentProcessId()) + 10000 ? 0 : 1;
}

TEST_F(ServiceTest, FirstServerOfAProcessHasPidPlus10000) {
  platform::ChildProcess child = zuvo_test::StartChild("IpcFirstServerId", {UniqueName("pid")});
  EXPECT_EQ(0, zuvo_test::WaitChild(child, kWaitMs));
}

TEST_F(ServiceTest, DestroyStopsThreadsAndCreateStartsThemAgain) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The only service of the process in each round, so its destroy is the one that has to stop
    // the threads, and the next create has to start them again.
    void* server = IPC_CreateService(IPC_MODE_SERVER, UniqueName("restart").c_str());
    ASSERT_NE(nullptr, server);
    EXPECT_FALSE(IpcThreadsStopped());
    EXPECT_TRUE(IPC_DestroyService(server));
    EXPECT_TRUE(IpcThreadsStopped());
  }
}

// ---------------------------------------------------------------------------
// Messages between processes

TEST_F(ServiceTest, ClientMessagesReachEveryServerCallbackExactly) {
  const std::string name = UniqueName("tohost");
  // `twice` is registered two times with the same function and context. Registrations are not
  // merged, so each message must show up in it twice.
  MessageLog log, twice;
  ScopedService server(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
  ASSERT_NE(nullptr, server);
  ASSERT_EQ(0, IPC_AddMessageCallback(server, &RecordMessage, &log));
  ASSERT_EQ(0, IPC_AddMessageCallback(server, &RecordMessage, &twice));
  ASSERT_EQ(0, IPC_AddMessageCallback(server, &RecordMessage, &twice));
  ASSERT_EQ(0, IPC_AddMessageCallback(server, nullptr, &log));  // accepted, ignored

  PeerSet peers(name, server, &log);
  ASSERT_TRUE(peers.Start(1));
  // The sizes include a single zero byte, both sides of 4096 and a full 1 << 20 bytes. No two
  // payloads are equal, so counting by content counts one send.
  const std::string payloads[] = {
      std::string("x"),  std::string(1, '\0'), Bytes(64, 1), Bytes(4096, 2),
      Bytes(4097, 3),    Bytes(1 << 20, 4),
  };
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(testing::Message() << payload.size() << " bytes");
    ASSERT_TRUE(peers.Command(0, "send 10000 " + payload));
    // Waits for each payload before the next is sent, so a failure names the size that got stuck.
    ASSERT_TRUE(log.WaitFor([&](const std::vector<Received>& m) {
      for (const Received& r : m) {
        if (r.bytes == payload) return true;
      }
      return false;
    }));
  }
  // The waits above end when `log` has one copy. That says nothing yet about a second copy, or
  // about `twice`, whose callbacks were added later, so the exact counts are read only after this.
  ASSERT_TRUE(peers.Sync(0));
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(testing::Message() << payload.size() << " bytes");
    EXPECT_EQ(1, log.Count(payload));
    EXPECT_EQ(2, twice.Count(payload));
    for (const Received& r : log.messages()) {
      if (r.bytes == payload) {
        EXPECT_EQ(peers.id(0), r.sender);
      }
    }
  }
  EXPECT_EQ(0, peers.Quit(0));
}

TEST_F(ServiceTest, ClientThatLeavesAtOnceStillDeliversEverything) {
  const std::string name = UniqueName("leave");
  MessageLog log;
  ScopedService server(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
  ASSERT_NE(nullptr, server);
  ASSERT_EQ(0, IPC_AddMessageCallback(server, &RecordMessage, &log));
  platform::ChildProcess child =
      zuvo_test::StartChild("IpcSendManyAndLeave", {name, "300", "500"});
  // The sender has exited before the log is checked, so whatever was still on its way at that
  // moment must arrive without it.
  ASSERT_EQ(0, zuvo_test::WaitChild(child, kWaitMs));
  ASSERT_TRUE(log.WaitForCount(300));
  const std::vector<Received> messages = log.messages();
  // Compares by position: message i must be the one numbered i, so a lost, repeated or swapped
  // message makes the entries from there on differ.
  for (size_t i = 0; i < messages.size(); ++i)
    EXPECT_EQ(NumberedMessage(static_cast<int>(i), 500), messages[i].bytes);
}

TEST_F(ServiceTest, RoutingBetweenClients) {
  const std::string name = UniqueName("route");
  MessageLog log;
  ScopedService server(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
  ASSERT_NE(nullptr, server);
  ASSERT_EQ(0, IPC_AddMessageCallback(server, &RecordMessage, &log));
  PeerSet peers(name, server, &log);
  ASSERT_TRUE(peers.Start(4));

  // Broadcast from 0: the others get it with 0's id; neither 0 nor the
  // server does.
  ASSERT_TRUE(peers.Command(0, "send -1 hello-all"));
  ASSERT_TRUE(peers.WaitForReport(0, "sent 0"));
  for (int i = 1; i < 4; ++i) ASSERT_TRUE(peers.WaitForReport(i, Got(peers.id(0), "hello-all")));
  // Absence can only be checked once the peer has caught up; the Sync comes before the reports are
  // read for that reason.
  ASSERT_TRUE(peers.Sync(0));
  EXPECT_TRUE(peers.Reports(0, "got").empty());
  EXPECT_EQ(0, log.Count("hello-all"));

  // By id: only the addressee.
  ASSERT_TRUE(peers.Command(1, "send " + std::to_string(peers.id(2)) + " direct"));
  ASSERT_TRUE(peers.WaitForReport(2, Got(peers.id(1), "direct")));
  // The sender, peer 1, is checked as well as the bystanders: a message sent by id must not come
  // back to it.
  for (int i : {0, 1, 3}) {
    ASSERT_TRUE(peers.Sync(i));
    for (const std::string& report : peers.Reports(i, "got"))
      EXPECT_EQ(std::string::npos, report.find("direct")) << "peer " << i;
  }
  EXPECT_EQ(0, log.Count("direct"));

  // To an id that left: nowhere.
  const int gone = peers.id(3);
  ASSERT_EQ(0, peers.Quit(3));
  ASSERT_TRUE(peers.Command(0, "send " + std::to_string(gone) + " to-the-gone"));
  // The sender gets the same "sent 0" as for the broadcast that was delivered: a send to a client
  // that left is dropped without telling it.
  ASSERT_TRUE(peers.WaitForReport(0, "sent 0"));
  for (int i : {0, 1, 2}) {
    ASSERT_TRUE(peers.Sync(i));
    for (const std::string& report : peers.Reports(i, "got"))
      EXPECT_EQ(std::string::npos, report.find("to-the-gone")) << "peer " << i;
  }
  EXPECT_EQ(0, log.Count("to-the-gone"));

  // From the server to one client by id.
  ASSERT_EQ(IPC_SEND_ACCEPTED, IPC_SendMessage(server, peers.id(1), "from-server", 11));
  // A message from the server carries the server's own service id as its sender, just as a
  // client's message carries the client's id.
  ASSERT_TRUE(peers.WaitForReport(1, Got(IPC_GetServiceId(server), "from-server")));
  for (int i : {0, 1, 2}) EXPECT_EQ(0, peers.Quit(i));
}

// Sends tagged and plain messages through a client host of its own (the
// entry points only send plain ones): to the host and to every client.
ZUVO_TEST_CHILD(IpcTaggedSender) {
  if (args.size() != 1) return 100;
  if (!IPC_StartThreads()) return 10;
  scoped_refptr<IPC_ClientChannelHost> host(new IPC_ClientChannelHost(ModuleHostRunners()));
  bool started = false;
  RunOn(IPC_Thread::MAIN, [&] { started = host->Start(args[0]); });
  if (!started) return 11;
  struct Send {
    int target;
    int tag;
    const char* text;
  } sends[] = {
      {HOST_ROUTING_ID, 7, "tagged-host"},
      {BROADCAST_ROUTING_ID, 3, "tagged-all"},
      {BROADCAST_ROUTING_ID, -1, "plain-all"},
      {HOST_ROUTING_ID, -1, "plain-host"},
  };
  for (const Send& s : sends) {
    scoped_refptr<IPC_MsgBuffer> buffer(new IPC_MsgBuffer(s.text, std::strlen(s.text)));
    if (!host->SendMessage(s.target, buffer.get(), s.tag)) return 12;
  }
  RunOn(IPC_Thread::MAIN, [&] {
    host->Stop();
    host = nullptr;
  });
  IPC_StopThreads();
  return 0;
}

TEST_F(ServiceTest, TaggedMessagesReachNoCallback) {
  const std::string name = UniqueName("tag");
  MessageLog log;
  ScopedService server(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
  ASSERT_NE(nullptr, server);
  ASSERT_EQ(0, IPC_AddMessageCallback(server, &RecordMessage, &log));
  PeerSet peers(name, server, &log);
  ASSERT_TRUE(peers.Start(1));

  platform::ChildProcess sender = zuvo_test::StartChild("IpcTaggedSender", {name});
  // Exit code 0 also says that all four sends were accepted, so a missing tagged message was not
  // simply refused at the sender.
  ASSERT_EQ(0, zuvo_test::WaitChild(sender, kWaitMs));
  // The plain ones were sent last, on the same channel.
  ASSERT_TRUE(log.WaitFor([](const std::vector<Received>& m) {
    for (const Received& r : m) {
      if (r.bytes == "plain-host") return true;
    }
    return false;
  }));
  // The test cannot know the id the sender was given, so it takes it from the message that reached
  // the server. The report expected from the peer below contains that id.
  int sender_id = -1;
  for (const Received& r : log.messages()) {
    if (r.bytes == "plain-host") sender_id = r.sender;
  }
  ASSERT_TRUE(peers.WaitForReport(0, Got(sender_id, "plain-all")));
  EXPECT_EQ(0, log.Count("tagged-host"));
  // "plain-all" has arrived by now and "tagged-all" was sent before it, so a tagged message that
  // got through would already be among these reports.
  for (const std::string& report : peers.Reports(0, "got"))
    EXPECT_EQ(std::string::npos, report.find("tagged")) << report;
  EXPECT_EQ(0, peers.Quit(0));
}

TEST_F(ServiceTest, TwentyClientsJoiningAtOnceAllJoin) {
  const std::string name = UniqueName("twenty");
  MessageLog log;
  ScopedService server(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
  ASSERT_NE(nullptr, server);
  ASSERT_EQ(0, IPC_AddMessageCallback(server, &RecordMessage, &log));
  PeerSet peers(name, server, &log);
  ASSERT_TRUE(peers.Start(20));
  std::vector<int> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(peers.id(i));
  // Sorting puts equal ids next to each other, so adjacent_find reaches the end only when all 20
  // ids differ.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end()));
  EXPECT_EQ(std::vector<int>(20, 0), peers.QuitAll());
}

// ---------------------------------------------------------------------------
// Joins that fail

TEST_F(ServiceTest, ClientCreateWithoutServerFailsAfterThreeTries) {
  // The pauses add up to 3 * 200 = 600 ms; the check below allows 10 ms less for timer
  // granularity. There is no upper limit here, as a loaded machine may take longer.
  const MonotonicTime start = MonotonicTime::Now();
  EXPECT_EQ(nullptr, IPC_CreateService(IPC_MODE_CLIENT, UniqueName("nobody").c_str()));
  // Three tries with a 200 ms pause after each.
  EXPECT_GE((MonotonicTime::Now() - start).InMilliseconds(), 590);
}

// A listener that drops whatever reaches it.
class DroppingListener : public IPC::Channel::Listener {
 public:
  // Returning true claims the message as handled, so it ends here and the client gets no reply.
  bool OnMessageReceived(const IPC::Message&) override { return true; }
};

// A server that accepts a client and then never answers: `answers_query`
// makes it answer the id query but not the service request (a server
// channel without the host's filter), else it answers nothing at all.
class UnansweringServer {
 public:
  UnansweringServer(const std::string& name, bool answers_query) {
    RunOn(IPC_Thread::MAIN, [&] {
      if (answers_query) {
        channel_ = new IPC_ServerChannel(IPC_Thread::GetTaskRunner(IPC_Thread::IO));
        channel_->Open(name);
      } else {
        proxy_.reset(new IPC::ChannelProxy(
            name, IPC::Channel::MODE_SERVER, &listener_,
            IPC_Thread::GetMessageLoopProxyForThread(IPC_Thread::IO).get()));
      }
    });
  }
  ~UnansweringServer() {
    RunOn(IPC_Thread::MAIN, [&] {
      if (channel_) channel_->Close();
      channel_ = nullptr;
      proxy_.reset();
    });
  }

 private:
  // Declared before `proxy_`, which holds its address, and therefore destroyed after it.
  DroppingListener listener_;
  scoped_refptr<IPC_ServerChannel> channel_;
  scoped_ptr<IPC::ChannelProxy> proxy_;
};

class UnansweringServerTest : public ServiceTest, public testing::WithParamInterface<bool> {};

TEST_P(UnansweringServerTest, JoinGivesUpAndMainStaysUsable) {
  // Keeps the threads up for the fake, whatever the test destroys.
  ScopedService keeper(IPC_CreateService(IPC_MODE_SERVER, UniqueName("keeper").c_str()));
  ASSERT_NE(nullptr, keeper);
  const std::string name = UniqueName("mute");
  // Declared after `keeper` and so destroyed before it, while the threads its destructor needs are
  // still up.
  UnansweringServer fake(name, GetParam());
  const MonotonicTime start = MonotonicTime::Now();
  EXPECT_EQ(nullptr, IPC_CreateService(IPC_MODE_CLIENT, name.c_str()));
  const int64_t elapsed = (MonotonicTime::Now() - start).InMilliseconds();
  // Bounded on both sides: the join must really wait for the timeout (less 100 ms of slack), but
  // three tries that each used the whole timeout would take 3 * kIPCClientInitTimeoutMs and fail
  // the next check.
  EXPECT_GE(elapsed, kIPCClientInitTimeoutMs - 100);
  EXPECT_LT(elapsed, 3 * kIPCClientInitTimeoutMs);

  // MAIN is free again: a real server elsewhere can be joined.
  const std::string good = UniqueName("good");
  platform::ChildProcess server = zuvo_test::StartChild("IpcCountingServer", {good, "1", "works"});
  // Retries because the child was only just started and may not serve the name yet.
  void* client = JoinWithRetry(good);
  ASSERT_NE(nullptr, client);
  EXPECT_EQ(IPC_SEND_ACCEPTED, IPC_SendMessage(client, IPC_TARGET_HOST, "works", 5));
  EXPECT_TRUE(IPC_DestroyService(client));
  // The child was told to expect one "works", so its exit code confirms that the message arrived,
  // which the accepted send alone does not.
  EXPECT_EQ(0, zuvo_test::WaitChild(server, kWaitMs));
}

INSTANTIATE_TEST_SUITE_P(AnswersQuery, UnansweringServerTest, testing::Values(true, false));

// ---------------------------------------------------------------------------
// A server that dies

class StatusDelegate : public IPC_ChannelHost::MessageDelegate {
 public:
  // `error` is borrowed and must outlive the first error status. A null pointer is allowed and
  // makes the delegate ignore every status.
  explicit StatusDelegate(base::WaitableEvent* error) : error_(error) {}
  // Keeps the values of the first error only. They are stored before Signal, because the waiting
  // thread reads them as soon as it wakes, and `error_` is cleared afterwards so that a later
  // status cannot overwrite them under that reader.
  void OnChannelStatus(IPC_ChannelBase::Status status, int a, int b) override {
    if (status != IPC_ChannelBase::STATUS_ERROR || !error_) return;
    a_ = a;
    b_ = b;
    error_->Signal();
    error_ = nullptr;
  }
  void OnMessageReceived(int, char*, unsigned int, int) override {}

  // Read after the event was signalled.
  int a_ = 0;
  int b_ = 0;

 private:
  base::WaitableEvent* error_;
};

// args: NAME SERVER_PID. Joins through a host of its own (to see the status
// the service keeps to itself), says "ready" to every client, expects the
// error status for the server's death, then joins the next server of NAME
// through the entry points and says "back" to it.
ZUVO_TEST_CHILD(IpcRejoiningClient) {
  if (args.size() != 2) return 100;
  const int server_pid = std::atoi(args[1].c_str());
  if (!IPC_StartThreads()) return 10;
  scoped_refptr<IPC_ClientChannelHost> host(new IPC_ClientChannelHost(ModuleHostRunners()));
  base::WaitableEvent error(true, false);
  StatusDelegate* delegate = new StatusDelegate(&error);
  bool started = false;
  RunOn(IPC_Thread::MAIN, [&] {
    started = host->Start(args[0]);
    host->RegisterMessageDelegate(delegate);
  });
  if (!started) return 11;
  scoped_refptr<IPC_MsgBuffer> ready(new IPC_MsgBuffer("ready", 5));
  // Sent after the delegate's registration was queued on EVENT.
  if (!host->SendMessage(BROADCAST_ROUTING_ID, ready.get(), -1)) return 12;
  if (!error.TimedWait(TimeSpan::FromMilliseconds(2 * kWaitMs))) return 13;
  if (delegate->a_ != server_pid + 10000 || delegate->b_ != server_pid) return 14;
  RunOn(IPC_Thread::MAIN, [&] {
    host->Stop();
    host->RegisterMessageDelegate(nullptr);
    host = nullptr;
  });

  void* service = JoinWithRetry(args[0], 2 * kWaitMs);
  if (!service) return 15;
  if (IPC_SendMessage(service, IPC_TARGET_HOST, "back", 4) != IPC_SEND_ACCEPTED) return 16;
  return IPC_DestroyService(service) ? 0 : 17;
}

TEST_F(ServiceTest, ServerKilledThenReplacedClientsRejoin) {
  const std::string name = UniqueName("killed");
  platform::ChildProcess first = zuvo_test::StartChild("IpcServeUntilKilled", {name});
  MessageLog log;
  // Joined as a client too: it sees the others' "ready" broadcasts.
  ScopedService observer(JoinWithRetry(name));
  ASSERT_NE(nullptr, observer);
  // Queued on EVENT before any of the clients below exists.
  ASSERT_EQ(0, IPC_AddMessageCallback(observer, &RecordMessage, &log));

  // Must stay a compile-time constant: the lambda below uses it without capturing it.
  const int kClients = 3;
  std::vector<platform::ChildProcess> clients;
  for (int i = 0; i < kClients; ++i)
    clients.push_back(
        zuvo_test::StartChild("IpcRejoiningClient", {name, std::to_string(first.pid())}));
  // Killing the server sooner could hit a client that has not joined or not registered its
  // delegate, and that client would then miss the status it waits for.
  ASSERT_TRUE(log.WaitFor([](const std::vector<Received>& m) {
    int ready = 0;
    for (const Received& r : m) ready += r.bytes == "ready";
    return ready >= kClients;
  }));
  first.Kill();
  // A killed process must not report success; waiting for it also makes sure the old server is
  // gone before the second one asks for the same name.
  EXPECT_NE(0, zuvo_test::WaitChild(first, kWaitMs));
  // Destroying a client service succeeds even though its server is already dead.
  EXPECT_TRUE(observer.Destroy());

  platform::ChildProcess second =
      zuvo_test::StartChild("IpcCountingServer", {name, std::to_string(kClients), "back"});
  // Each client exits with 0 only after it saw the right error status and its "back" was accepted
  // by a new service. The second server, told to expect kClients of them, is checked last.
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(0, zuvo_test::WaitChild(clients[i], 3 * kWaitMs));
  EXPECT_EQ(0, zuvo_test::WaitChild(second, kWaitMs));
}

// ---------------------------------------------------------------------------
// Callbacks that create and destroy services

struct DestroyingContext {
  // Shared between the test and the callback. The test sets `service` before it adds the callback
  // and reads `destroyed` after `done` is signalled.
  void* service = nullptr;
  bool destroyed = false;
  base::WaitableEvent done{true, false};
};

// Destroys the service whose message is being delivered, from inside that delivery. A later call
// does nothing once the destroy has succeeded. The result is stored before the signal, since the
// test reads it right after waking.
bool DestroyOnMessage(void* context, int, void*, unsigned int) {
  DestroyingContext* c = static_cast<DestroyingContext*>(context);
  if (c->destroyed) return true;
  c->destroyed = IPC_DestroyService(c->service);
  c->done.Signal();
  return true;
}

TEST_F(ServiceTest, LastServiceDestroyedFromItsOwnCallback) {
  // Whether the host thread waits for the deferred stop before creating the
  // next service, or races with it.
  for (bool wait_for_stop : {true, false}) {
    SCOPED_TRACE(wait_for_stop ? "after the stop" : "racing the stop");
    const std::string name = UniqueName("selfdestroy");
    DestroyingContext context;
    MessageLog skipped;
    context.service = IPC_CreateService(IPC_MODE_SERVER, name.c_str());
    ASSERT_NE(nullptr, context.service);
    // Order matters: this callback is added first, so the service is already destroyed when the
    // turn of `skipped` would come.
    ASSERT_EQ(0, IPC_AddMessageCallback(context.service, &DestroyOnMessage, &context));
    ASSERT_EQ(0, IPC_AddMessageCallback(context.service, &RecordMessage, &skipped));
    platform::ChildProcess child = zuvo_test::StartChild("IpcSendAndLeave", {name, "destroy"});
    ASSERT_TRUE(context.done.TimedWait(TimeSpan::FromMilliseconds(kWaitMs)));
    EXPECT_TRUE(context.destroyed);
    EXPECT_EQ(0, zuvo_test::WaitChild(child, kWaitMs));
    if (wait_for_stop) {
      // The event is signalled while the callback is still running, so the threads may well be up
      // at that point; their state can be checked only after this wait.
      IPC_WaitForPendingStop();
      EXPECT_TRUE(IpcThreadsStopped());
    }
    // The second callback of that message did not run: the service was gone.
    EXPECT_EQ(0u, skipped.messages().size());

    // When the loop does not wait, this create can meet the stop still in progress. Either way the
    // new service must come up with working threads, which the message from the second child
    // proves.
    const std::string next = UniqueName("next");
    MessageLog log;
    ScopedService server(IPC_CreateService(IPC_MODE_SERVER, next.c_str()));
    ASSERT_NE(nullptr, server);
    ASSERT_EQ(0, IPC_AddMessageCallback(server, &RecordMessage, &log));
    platform::ChildProcess second = zuvo_test::StartChild("IpcSendAndLeave", {next, "after"});
    EXPECT_EQ(0, zuvo_test::WaitChild(second, kWaitMs));
    ASSERT_TRUE(log.WaitForCount(1));
    EXPECT_EQ("after", log.messages()[0].bytes);
    EXPECT_TRUE(server.Destroy());
  }
}

struct CreatingContext {
  std::string server_name;  // served from inside the callback
  std::string client_name;  // joined from inside the callback
  void* created = nullptr;
  // Keeps the value 1 if the join fails, so the test's comparison with IPC_SEND_ACCEPTED also
  // covers a client that was never made.
  int client_send = 1;
  bool client_destroyed = false;
  base::WaitableEvent server_done{true, false};
  base::WaitableEvent client_done{true, false};
};

// Acts on the text of the message, built from `size` because the data need not end in a zero byte.
// Both branches signal their event even when the create returned null, so the test then fails on
// the result at once instead of waiting out its timeout.
bool CreateOnMessage(void* context, int, void* data, unsigned int size) {
  CreatingContext* c = static_cast<CreatingContext*>(context);
  const std::string text(static_cast<const char*>(data), size);
  if (text == "create-server") {
    c->created = IPC_CreateService(IPC_MODE_SERVER, c->server_name.c_str());
    c->server_done.Signal();
  } else if (text == "create-client") {
    // The whole life of the client, from join through send to destroy, happens inside this
    // callback, so the join has to finish while the delivering thread is held here.
    void* client = IPC_CreateService(IPC_MODE_CLIENT, c->client_name.c_str());
    if (client) {
      c->client_send = IPC_SendMessage(client, IPC_TARGET_HOST, "from-callback", 13);
      c->client_destroyed = IPC_DestroyService(client);
    }
    c->client_done.Signal();
  }
  return true;
}

TEST_F(ServiceTest, ServicesCreatedFromInsideACallback) {
  const std::string name = UniqueName("creator");
  CreatingContext context;
  context.server_name = UniqueName("made-in-callback");
  context.client_name = UniqueName("joined-from-callback");
  MessageLog log;
  ScopedService server(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
  ASSERT_NE(nullptr, server);
  ASSERT_EQ(0, IPC_AddMessageCallback(server, &CreateOnMessage, &context));

  platform::ChildProcess child =
      zuvo_test::StartChild("IpcSendAndLeave", {name, "create-server"});
  ASSERT_TRUE(context.server_done.TimedWait(TimeSpan::FromMilliseconds(kWaitMs)));
  EXPECT_EQ(0, zuvo_test::WaitChild(child, kWaitMs));
  // The service made in the callback belongs to the test from here on, and ScopedService destroys
  // it even if a later assertion ends the test.
  ScopedService created(context.created);
  ASSERT_NE(nullptr, created);
  // Added before the child that sends is started, so its message cannot arrive ahead of the
  // callback.
  ASSERT_EQ(0, IPC_AddMessageCallback(created, &RecordMessage, &log));
  child = zuvo_test::StartChild("IpcSendAndLeave", {context.server_name, "to-new-server"});
  EXPECT_EQ(0, zuvo_test::WaitChild(child, kWaitMs));
  ASSERT_TRUE(log.WaitForCount(1));
  EXPECT_EQ("to-new-server", log.messages()[0].bytes);

  platform::ChildProcess remote =
      zuvo_test::StartChild("IpcCountingServer", {context.client_name, "1", "from-callback"});
  // Up before the callback tries to join it.
  void* probe = JoinWithRetry(context.client_name);
  ASSERT_NE(nullptr, probe);
  // The probe has to go before "create-client" is sent: while it lives, a create with the same
  // name and mode would return the probe's handle, and the callback would not make a join of its
  // own.
  EXPECT_TRUE(IPC_DestroyService(probe));
  child = zuvo_test::StartChild("IpcSendAndLeave", {name, "create-client"});
  ASSERT_TRUE(context.client_done.TimedWait(TimeSpan::FromMilliseconds(kWaitMs)));
  EXPECT_EQ(IPC_SEND_ACCEPTED, context.client_send);
  EXPECT_TRUE(context.client_destroyed);
  EXPECT_EQ(0, zuvo_test::WaitChild(child, kWaitMs));
  // The remote server was told to expect one "from-callback", so its exit code shows that the
  // message sent inside the callback was delivered although the client was destroyed right after.
  EXPECT_EQ(0, zuvo_test::WaitChild(remote, kWaitMs));
}

TEST_F(ServiceTest, NameServedAgainAfterDestroy) {
  // One name for all rounds, unlike the restart test above: a destroy must free the name itself,
  // not just stop the threads.
  const std::string name = UniqueName("again");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    MessageLog log;
    ScopedService server(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
    ASSERT_NE(nullptr, server);
    ASSERT_EQ(0, IPC_AddMessageCallback(server, &RecordMessage, &log));
    // The text differs by round, so a message left over from an earlier round would not pass for
    // this one.
    const std::string text = "round-" + std::to_string(round);
    platform::ChildProcess child = zuvo_test::StartChild("IpcSendAndLeave", {name, text});
    EXPECT_EQ(0, zuvo_test::WaitChild(child, kWaitMs));
    ASSERT_TRUE(log.WaitForCount(1));
    EXPECT_EQ(text, log.messages()[0].bytes);
    // Destroyed explicitly so that the result is checked; the next round needs the name free
    // again.
    EXPECT_TRUE(server.Destroy());
  }
}

}  // namespace
}  // namespace ipc_service_test
