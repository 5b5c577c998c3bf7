// The calls of ABI 1.1 end to end: a service created with its callbacks,
// status events in order with the messages, the reasons of failed calls,
// flushing, the server's id on a client, the callback barrier of a destroy,
// and no thread left behind by a create that failed.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dirent.h>
#endif

#include "Modules/IPC/chrome/src/ipc/ipc_test_support.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/platform_thread.h"
#include "base/time.h"
#include "ipc_service_test_util.h"
#include "service_api_test_util.h"
#include "support/child.h"
#include "support/test_thread.h"
#include "zuvogame/ipc.h"

namespace ipc_service_test {
namespace {

using ipc_test::ChildSignal;
using ipc_test::RawPipe;

// ---------------------------------------------------------------------------
// Child bodies

// args: NAME COUNT. Joins NAME (retrying until it is served) and sends COUNT
// messages "burst-I" at once, flushes and leaves; 0 when all were written.
ZUVO_TEST_CHILD(IpcApiBurst) {
  void* service = JoinWithRetry(args.at(0));
  if (!service) return 10;
  const int count = std::atoi(args.at(1).c_str());
  for (int i = 0; i < count; ++i) {
    const std::string text = "burst-" + std::to_string(i);
    if (IPC_SendMessage(service, IPC_TARGET_HOST, text.data(),
                        static_cast<unsigned>(text.size())) != IPC_SEND_ACCEPTED)
      return 11;
  }
  const int unwritten = IPC_FlushService(service, kWaitMs);
  IPC_DestroyService(service);
  return unwritten == 0 ? 0 : 12;
}

// args: NAME COUNT SIZE SIGNAL. Joins NAME and sends COUNT messages of SIZE
// bytes (the first four say which one), waiting for room whenever the queue
// is full. The first time it is, a short flush must time out (the server
// holds its callbacks until SIGNAL). Last a flush that must not time out.
// 0 when all went as said.
ZUVO_TEST_CHILD(IpcApiFlood) {
  void* service = JoinWithRetry(args.at(0));
  if (!service) return 10;
  const int count = std::atoi(args.at(1).c_str());
  std::string body(static_cast<size_t>(std::atoi(args.at(2).c_str())), 'f');
  bool signalled = false;
  for (int i = 0; i < count; ++i) {
    std::memcpy(&body[0], &i, sizeof(i));
    for (;;) {
      const int result = IPC_SendMessage(service, IPC_TARGET_HOST, body.data(),
                                         static_cast<unsigned>(body.size()));
      if (result == IPC_SEND_ACCEPTED) break;
      if (result != IPC_SEND_QUEUE_FULL || IPC_GetLastError() != IPC_ERROR_QUEUE_FULL) return 11;
      if (!signalled) {
        const int held = IPC_FlushService(service, 100);
        if (held <= 0 || IPC_GetLastError() != IPC_ERROR_TIMED_OUT) return 12;
        if (!ChildSignal::Send(args.at(3))) return 13;
        signalled = true;
      }
      // Room comes back as the server reads on.
      IPC_FlushService(service, 50);
    }
  }
  if (!signalled) return 15;
  if (IPC_FlushService(service, 4 * kWaitMs) != 0 || IPC_GetLastError() != IPC_ERROR_NONE)
    return 14;
  IPC_DestroyService(service);
  return 0;
}

// args: NAME SIZE. Joins NAME, sends messages of SIZE bytes until the queue
// is full and leaves at once, without a flush. 0 when it got that far.
ZUVO_TEST_CHILD(IpcApiFillAndLeave) {
  void* service = JoinWithRetry(args.at(0));
  if (!service) return 10;
  const std::string body(static_cast<size_t>(std::atoi(args.at(1).c_str())), 'd');
  while (IPC_SendMessage(service, IPC_TARGET_HOST, body.data(),
                         static_cast<unsigned>(body.size())) == IPC_SEND_ACCEPTED) {
  }
  if (IPC_GetLastError() != IPC_ERROR_QUEUE_FULL) return 11;
  IPC_DestroyService(service);
  return 0;
}

// The echo server's own handle, which its callback may need before the
// create that makes it has returned.
struct EchoServer {
  void* service = nullptr;
  base::WaitableEvent created{true, false};
};

bool EchoToSender(void* context, int sender, void* data, unsigned int size) {
  EchoServer* echo = static_cast<EchoServer*>(context);
  echo->created.Wait();
  IPC_SendMessage(echo->service, sender, data, size);
  return true;
}

// args: NAME. Serves NAME, echoing each message to its sender, until killed.
ZUVO_TEST_CHILD(IpcApiEchoServer) {
  EchoServer echo;
  echo.service = CreateEx(IPC_MODE_SERVER, args.at(0), Options(&EchoToSender, &echo));
  echo.created.Signal();
  if (!echo.service) return 10;
  platform::CompletionPort idle;
  platform::CompletionPacket packet;
  idle.Wait(8 * kWaitMs, &packet);
  return 0;
}

}  // namespace

platform::ChildProcess StartEchoServer(const std::string& name) {
  platform::ChildProcess server = zuvo_test::StartChild("IpcApiEchoServer", {name});
  void* probe = JoinWithRetry(name);
  EXPECT_NE(nullptr, probe) << "the echo server serves " << name;
  IPC_DestroyService(probe);
  return server;
}

namespace {

// ---------------------------------------------------------------------------
// Create with callbacks

TEST_F(ServiceTest, ACreateWithCallbacksSeesTheFirstMessages) {
  const std::string name = UniqueName("api-first");
  // The client sends its burst the moment it has joined, which is the moment
  // the server exists.
  platform::ChildProcess client = zuvo_test::StartChild("IpcApiBurst", {name, "3"});
  EventLog log;
  ScopedService server(CreateEx(IPC_MODE_SERVER, name, log.options()));
  ASSERT_NE(nullptr, server);
  EXPECT_EQ(IPC_ERROR_NONE, IPC_GetLastError());
  EXPECT_EQ(0, zuvo_test::WaitChild(client, kWaitMs));
  ASSERT_TRUE(log.WaitFor("msg burst-2"));
  const std::vector<Received> entries = log.entries();
  const int first = IndexOf(entries, "msg burst-0");
  ASSERT_GE(first, 0);
  EXPECT_EQ(first + 1, IndexOf(entries, "msg burst-1"));
  EXPECT_EQ(first + 2, IndexOf(entries, "msg burst-2"));
}

TEST_F(ServiceTest, CreateExChecksItsOptionsBeforeStartingAnything) {
  const std::string name = UniqueName("api-args");
  IPC_ServiceOptions good = Options();
  IPC_ServiceOptions small = Options();
  small.size = sizeof(IPC_ServiceOptions) - 1;
  IPC_ServiceOptions zero = Options();
  zero.size = 0;
  IPC_ServiceOptions flagged = Options();
  flagged.flags = IPC_SERVICE_DISPATCH << 1;  // a bit that no version knows
  struct Case {
    int mode;
    const char* name;
    const IPC_ServiceOptions* options;
  } cases[] = {
      {IPC_MODE_SERVER, name.c_str(), nullptr}, {IPC_MODE_SERVER, name.c_str(), &small},
      {IPC_MODE_CLIENT, name.c_str(), &zero},   {IPC_MODE_SERVER, name.c_str(), &flagged},
      {0, name.c_str(), &good},                 {3, name.c_str(), &good},
      {IPC_MODE_SERVER, nullptr, &good},        {IPC_MODE_SERVER, "", &good},
      {IPC_MODE_CLIENT, "", &good},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " name "
                                    << (c.name ? c.name : "(null)") << " size "
                                    << (c.options ? c.options->size : 0u));
    EXPECT_EQ(nullptr, IPC_CreateServiceEx(c.mode, c.name, c.options));
    EXPECT_EQ(IPC_ERROR_INVALID_ARGUMENT, IPC_GetLastError());
    EXPECT_TRUE(IpcThreadsStopped());
  }
  // The same for the create of ABI 1.0.
  EXPECT_EQ(nullptr, IPC_CreateService(IPC_MODE_SERVER, ""));
  EXPECT_EQ(IPC_ERROR_INVALID_ARGUMENT, IPC_GetLastError());
  EXPECT_TRUE(IpcThreadsStopped());
}

// ---------------------------------------------------------------------------
// Status events

TEST_F(ServiceTest, AServerSeesJoinsAndLeavesInOrderWithMessages) {
  const std::string name = UniqueName("api-status");
  EventLog log;
  ScopedService server(CreateEx(IPC_MODE_SERVER, name, log.options()));
  ASSERT_NE(nullptr, server);
  ASSERT_TRUE(log.WaitFor(Status(IPC_STATUS_SERVING), IPC_GetServiceId(server)));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    platform::ChildProcess client = zuvo_test::StartChild("IpcApiBurst", {name, "20"});
    EXPECT_EQ(0, zuvo_test::WaitChild(client, kWaitMs));
    const std::string last = "msg burst-19";
    ASSERT_TRUE(log.WaitFor(last));
    std::vector<Received> entries = log.entries();
    const int sender = entries[IndexOf(entries, last)].sender;
    ASSERT_TRUE(log.WaitFor(Status(IPC_STATUS_PEER_LEFT), sender));
    entries = log.entries();
    const int joined = IndexOf(entries, Status(IPC_STATUS_PEER_JOINED), sender);
    const int first = IndexOf(entries, "msg burst-0", sender);
    const int left = IndexOf(entries, Status(IPC_STATUS_PEER_LEFT), sender);
    EXPECT_GE(joined, 0);
    EXPECT_LT(joined, first);
    EXPECT_LT(IndexOf(entries, last, sender), left);
    // Once each.
    int events = 0;
    for (const Received& r : entries)
      events += r.sender == sender && r.bytes.compare(0, 7, "status ") == 0;
    EXPECT_EQ(2, events);
  }
  EXPECT_EQ(0, IndexOf(log.entries(), Status(IPC_STATUS_SERVING))) << "the first event";
}

TEST_F(ServiceTest, AClientLearnsThatItsServerWentAwayAndKeepsItsHandle) {
  const std::string name = UniqueName("api-gone");
  platform::ChildProcess server = StartEchoServer(name);
  EventLog log;
  ScopedService client(CreateEx(IPC_MODE_CLIENT, name, log.options()));
  ASSERT_NE(nullptr, client);
  const int id = IPC_GetServiceId(client);
  // The server's echo carries the server's id, as the client knows it.
  ASSERT_EQ(IPC_SEND_ACCEPTED, IPC_SendMessage(client, IPC_TARGET_HOST, "echo", 4));
  ASSERT_TRUE(log.WaitFor("msg echo"));
  const int server_id = IPC_GetServerId(client);
  EXPECT_EQ(IPC_ERROR_NONE, IPC_GetLastError());
  EXPECT_EQ(server_id, log.entries()[IndexOf(log.entries(), "msg echo")].sender);
  EXPECT_GT(server_id, IPC_TARGET_HOST);

  server.Kill(9);
  zuvo_test::WaitChild(server, kWaitMs);
  ASSERT_TRUE(log.WaitFor(Status(IPC_STATUS_DISCONNECTED), server_id));
  EXPECT_EQ(IPC_SEND_REFUSED, IPC_SendMessage(client, IPC_TARGET_HOST, "late", 4));
  EXPECT_EQ(IPC_ERROR_DISCONNECTED, IPC_GetLastError());
  EXPECT_EQ(id, IPC_GetServiceId(client));
  EXPECT_EQ(server_id, IPC_GetServerId(client));
  EXPECT_TRUE(client.Destroy());
  int disconnects = 0;
  for (const Received& r : log.entries())
    disconnects += r.bytes == Status(IPC_STATUS_DISCONNECTED);
  EXPECT_EQ(1, disconnects);
}

TEST_F(ServiceTest, AServerWaitsInStandbyWhileAnotherProcessServesItsName) {
  const std::string name = UniqueName("api-standby");
  platform::ChildProcess other = StartEchoServer(name);
  EventLog log;
  ScopedService server(CreateEx(IPC_MODE_SERVER, name, log.options()));
  ASSERT_NE(nullptr, server);
  const int id = IPC_GetServiceId(server);
  EXPECT_EQ(id, IPC_GetServerId(server));
  ASSERT_TRUE(log.WaitFor(Status(IPC_STATUS_STANDBY), id));
  other.Kill(9);
  zuvo_test::WaitChild(other, kWaitMs);
  ASSERT_TRUE(log.WaitFor(Status(IPC_STATUS_SERVING), id));
  std::vector<Received> entries = log.entries();
  EXPECT_EQ(0, IndexOf(entries, Status(IPC_STATUS_STANDBY)));
  // Serving now: a client of this name reaches this process.
  platform::ChildProcess client = zuvo_test::StartChild("IpcApiBurst", {name, "1"});
  EXPECT_EQ(0, zuvo_test::WaitChild(client, kWaitMs));
  EXPECT_TRUE(log.WaitFor("msg burst-0"));
}

// ---------------------------------------------------------------------------
// Reasons

// A pipe under the host channel's name that takes one client, then either
// stays silent or closes at once.
class FakeServer {
 public:
  FakeServer(const std::string& name, bool close_at_once)
      : pipe_(RawPipe::Server("\\\\.\\pipe\\chrome." + name)),
        thread_([this, close_at_once] {
          if (!pipe_ || !pipe_->WaitForClient()) return;
          if (close_at_once) {
            pipe_.reset();
            return;
          }
          pipe_->WaitForClose();
        }) {}

 private:
  std::unique_ptr<RawPipe> pipe_;
  zuvo_test::TestThread thread_;
};

TEST_F(ServiceTest, AFailedCallSaysWhy) {
  const std::string served = UniqueName("api-served");
  ScopedService server(IPC_CreateService(IPC_MODE_SERVER, served.c_str()));
  ASSERT_NE(nullptr, server);
  EXPECT_EQ(nullptr, IPC_CreateService(IPC_MODE_CLIENT, served.c_str()));
  EXPECT_EQ(IPC_ERROR_NAME_IN_OTHER_MODE, IPC_GetLastError());
  EXPECT_EQ(server, IPC_CreateService(IPC_MODE_SERVER, served.c_str()));
  EXPECT_EQ(IPC_ERROR_NONE, IPC_GetLastError());

  EXPECT_EQ(nullptr, IPC_CreateService(IPC_MODE_CLIENT, UniqueName("api-nobody").c_str()));
  EXPECT_EQ(IPC_ERROR_NO_SERVER, IPC_GetLastError());

  IPC_ServiceOptions quick = Options();
  quick.join_timeout_ms = 500;
  {
    const std::string silent = UniqueName("api-silent");
    FakeServer fake(silent, false);
    EXPECT_EQ(nullptr, CreateEx(IPC_MODE_CLIENT, silent, quick));
    EXPECT_EQ(IPC_ERROR_JOIN_TIMED_OUT, IPC_GetLastError());
  }
  {
    const std::string rude = UniqueName("api-rude");
    FakeServer fake(rude, true);
    EXPECT_EQ(nullptr, CreateEx(IPC_MODE_CLIENT, rude, quick));
    EXPECT_EQ(IPC_ERROR_TURNED_AWAY, IPC_GetLastError());
  }

  // Sends, and a reason is the calling thread's own.
  EXPECT_EQ(IPC_SEND_REFUSED, IPC_SendMessage(server, IPC_TARGET_HOST, nullptr, 3));
  EXPECT_EQ(IPC_ERROR_INVALID_ARGUMENT, IPC_GetLastError());
  int other_thread_error = -1;
  {
    zuvo_test::TestThread other([&] { other_thread_error = IPC_GetLastError(); });
  }
  EXPECT_EQ(IPC_ERROR_NONE, other_thread_error);
  EXPECT_EQ(IPC_ERROR_INVALID_ARGUMENT, IPC_GetLastError()) << "reading changes nothing";
  EXPECT_EQ(IPC_ERROR_NONE, (IPC_GetServiceId(server), IPC_GetLastError()));

  int not_a_service = 0;
  EXPECT_EQ(-1, IPC_FlushService(&not_a_service, 0));
  EXPECT_EQ(IPC_ERROR_INVALID_HANDLE, IPC_GetLastError());
  EXPECT_EQ(-1, IPC_GetServerId(nullptr));
  EXPECT_EQ(IPC_ERROR_INVALID_HANDLE, IPC_GetLastError());
  EXPECT_FALSE(IPC_DestroyService(&not_a_service));
  EXPECT_EQ(IPC_ERROR_INVALID_HANDLE, IPC_GetLastError());
  EXPECT_EQ(0, IPC_FlushService(server, 0)) << "a server with nothing to write";
}

// ---------------------------------------------------------------------------
// Flush and destroy

struct HeldLog {
  MessageLog log;
  base::WaitableEvent gate{true, false};
};

bool RecordWhenOpen(void* context, int sender, void* data, unsigned int size) {
  HeldLog* held = static_cast<HeldLog*>(context);
  held->gate.Wait();
  held->log.Add(sender, data, size);
  return true;
}

TEST_F(ServiceTest, AFloodAgainstAHeldCallbackIsFlushedAndLosesNothing) {
  const std::string name = UniqueName("api-flood");
  HeldLog held;
  ScopedService server(CreateEx(IPC_MODE_SERVER, name, Options(&RecordWhenOpen, &held)));
  ASSERT_NE(nullptr, server);
  ChildSignal signal(name);
  ASSERT_TRUE(signal.valid());
  // 6000 messages of 4 KiB: more than the send queue and the server's reading
  // ahead hold together, so the client waits for room on the way.
  constexpr int kCount = 6000;
  platform::ChildProcess client = zuvo_test::StartChild(
      "IpcApiFlood", {name, std::to_string(kCount), "4096", signal.name()});
  // The client has found its flush held up: let the callbacks run.
  EXPECT_TRUE(signal.Wait(kWaitMs));
  held.gate.Signal();
  EXPECT_EQ(0, zuvo_test::WaitChild(client, 4 * kWaitMs));
  ASSERT_TRUE(held.log.WaitForCount(kCount, 4 * kWaitMs));
  const std::vector<Received> messages = held.log.messages();
  for (int i = 0; i < kCount; ++i) {
    int index = -1;
    std::memcpy(&index, messages[i].bytes.data(), sizeof(index));
    ASSERT_EQ(i, index) << "in order, each once";
  }
}

TEST_F(ServiceTest, ADestroyThatDropsMessagesSaysSo) {
  const std::string name = UniqueName("api-drop");
  HeldLog held;
  ScopedService server(CreateEx(IPC_MODE_SERVER, name, Options(&RecordWhenOpen, &held)));
  ASSERT_NE(nullptr, server);
  platform::ChildProcess client =
      zuvo_test::StartChild("IpcApiFillAndLeave", {name, "4096"});
  // The client's destroy gives up on the held server after its bounded wait.
  EXPECT_EQ(0, zuvo_test::WaitChild(client, kWaitMs));
  held.gate.Signal();
  const std::string log = ipc_test::ReadLogFile();
  const size_t warning = log.find("IPC service \"" + name + "\" dropped ");
  ASSERT_NE(std::string::npos, warning) << log;
  EXPECT_NE(std::string::npos, log.find(" bytes) that were not written", warning));
}

// ---------------------------------------------------------------------------
// The callback barrier

struct SlowCallback {
  base::WaitableEvent entered{true, false};
  base::WaitableEvent never{true, false};
  std::atomic<bool> finished{false};
};

bool TakeLonger(void* context, int, void*, unsigned int) {
  SlowCallback* slow = static_cast<SlowCallback*>(context);
  slow->entered.Signal();
  // Longer than the destroy's own shutdown bound and its first WARNING.
  slow->never.TimedWait(TimeSpan::FromMilliseconds(2600));
  slow->finished = true;
  return true;
}

TEST_F(ServiceTest, ADestroyWaitsForARunningCallbackHoweverLong) {
  const std::string name = UniqueName("api-barrier");
  auto slow = std::make_unique<SlowCallback>();
  ScopedService server(CreateEx(IPC_MODE_SERVER, name, Options(&TakeLonger, slow.get())));
  ASSERT_NE(nullptr, server);
  platform::ChildProcess client = zuvo_test::StartChild("IpcApiBurst", {name, "1"});
  ASSERT_TRUE(slow->entered.TimedWait(TimeSpan::FromMilliseconds(kWaitMs)));
  EXPECT_TRUE(server.Destroy());
  EXPECT_TRUE(slow->finished) << "the callback returned before the destroy did";
  // Freed: nothing may touch it from now on (ASan would say so).
  slow.reset();
  EXPECT_NE(std::string::npos, ipc_test::ReadLogFile().find("still running"));
  EXPECT_EQ(0, zuvo_test::WaitChild(client, kWaitMs));
}

// ---------------------------------------------------------------------------
// No threads for a failed create

// How many threads this process runs, where the system says (-1 elsewhere).
int ThreadCount() {
#if defined(_WIN32)
  return -1;
#else
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  int count = 0;
  while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
#endif
}

TEST_F(ServiceTest, AFailedJoinLeavesNoThreadRunning) {
  // The first join starts the platform's wait pool, which the process keeps
  // (as the system's own thread pool on Windows): counted from then on.
  EXPECT_EQ(nullptr, IPC_CreateService(IPC_MODE_CLIENT, UniqueName("api-first").c_str()));
  const int before = ThreadCount();
  IPC_ServiceOptions quick = Options();
  quick.join_timeout_ms = 400;
  {
    const std::string silent = UniqueName("api-nothread");
    FakeServer fake(silent, false);
    EXPECT_EQ(nullptr, CreateEx(IPC_MODE_CLIENT, silent, quick));
    EXPECT_EQ(IPC_ERROR_JOIN_TIMED_OUT, IPC_GetLastError());
    EXPECT_TRUE(IpcThreadsStopped());
  }
  EXPECT_EQ(before, ThreadCount());
  EXPECT_EQ(nullptr, IPC_CreateService(IPC_MODE_CLIENT, UniqueName("api-none").c_str()));
  EXPECT_TRUE(IpcThreadsStopped());
  EXPECT_EQ(before, ThreadCount());
}

}  // namespace
}  // namespace ipc_service_test
