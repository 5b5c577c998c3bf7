// Services whose callbacks the application runs on its own thread
// (IPC_SERVICE_DISPATCH): order with status events, the readiness of the
// dispatch handle and an idle process that sleeps, a dispatcher that stops
// and slows its sender down, the callback barrier of a destroy, a destroy
// from inside a dispatched callback, a dispatching client, and the calls'
// failures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <dirent.h>

#include <fstream>
#endif

#include "Modules/IPC/chrome/src/ipc/ipc_test_support.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/platform_thread.h"
#include "base/time.h"
#include "ipc_service_test_util.h"
#include "service_api_test_util.h"
#include "support/child.h"
#include "support/ready_wait.h"
#include "support/test_thread.h"
#include "zuvogame/ipc.h"

namespace ipc_service_test {
namespace {

using ipc_test::ChildSignal;

using zuvo_test::WaitReady;

// The loop of an application: waits for the handle and dispatches at most
// `max` a time until `done` holds; false when the handle stayed quiet for
// kWaitMs meanwhile. `*made` adds up IPC_Dispatch's results.
bool DispatchUntil(void* service, const std::function<bool()>& done, unsigned int max,
                   size_t* made) {
  const intptr_t handle = IPC_GetDispatchHandle(service);
  while (!done()) {
    if (!WaitReady(handle, kWaitMs)) return false;
    const int ran = IPC_Dispatch(service, max);
    EXPECT_GE(ran, 0);
    if (max != 0) {
      EXPECT_LE(ran, static_cast<int>(max));
    }
    *made += static_cast<size_t>(ran);
  }
  return true;
}

// An EventLog whose callbacks also note whether they ran on the thread that
// dispatches, and that a nested dispatch from inside them runs nothing.
struct DispatchLog {
  EventLog log;
  void* service = nullptr;
  uint32_t thread = base::PlatformThread::CurrentId();
  std::atomic<int> elsewhere{0};
  std::atomic<int> nested_ran{0};

  static bool OnMessage(void* context, int sender, void* data, unsigned int size) {
    DispatchLog* self = static_cast<DispatchLog*>(context);
    self->Check();
    if (self->service && IPC_Dispatch(self->service, 0) != 0) ++self->nested_ran;
    return EventLog::OnMessage(&self->log, sender, data, size);
  }
  static void OnStatus(void* context, int event, int peer) {
    static_cast<DispatchLog*>(context)->Check();
    EventLog::OnStatus(&static_cast<DispatchLog*>(context)->log, event, peer);
  }
  void Check() {
    if (base::PlatformThread::CurrentId() != thread) ++elsewhere;
  }
  IPC_ServiceOptions options() {
    IPC_ServiceOptions options = Options(&OnMessage, this, &OnStatus, this);
    options.flags = IPC_SERVICE_DISPATCH;
    return options;
  }
  bool Has(const std::string& text) const { return IndexOf(log.entries(), text) >= 0; }
};

// ---------------------------------------------------------------------------
// Order, and the thread

TEST_F(ServiceTest, ADispatchingServerRunsEverythingInOrderOnTheDispatchingThread) {
  const std::string name = UniqueName("dispatch-order");
  DispatchLog seen;
  ScopedService server(CreateEx(IPC_MODE_SERVER, name, seen.options()));
  ASSERT_NE(nullptr, server);
  seen.service = server;
  constexpr int kCount = 3000;
  platform::ChildProcess client =
      zuvo_test::StartChild("IpcApiBurst", {name, std::to_string(kCount)});
  // Runs of every size, the unlimited one included, until the client left.
  size_t made = 0;
  const unsigned int sizes[] = {1, 7, 0, 64};
  int turn = 0;
  const intptr_t handle = IPC_GetDispatchHandle(server);
  while (!seen.Has(Status(IPC_STATUS_PEER_LEFT))) {
    ASSERT_TRUE(WaitReady(handle, kWaitMs))
        << "the handle is ready while something is due";
    const unsigned int max = sizes[turn++ % 4];
    const int ran = IPC_Dispatch(server, max);
    ASSERT_GE(ran, 0);
    if (max != 0) {
      ASSERT_LE(ran, static_cast<int>(max));
    }
    made += static_cast<size_t>(ran);
  }
  EXPECT_EQ(0, zuvo_test::WaitChild(client, kWaitMs));

  const std::vector<Received> entries = seen.log.entries();
  EXPECT_EQ(entries.size(), made) << "IPC_Dispatch counts each delivery once";
  ASSERT_EQ(static_cast<size_t>(kCount) + 3, entries.size());
  EXPECT_EQ(Status(IPC_STATUS_SERVING), entries[0].bytes);
  EXPECT_EQ(Status(IPC_STATUS_PEER_JOINED), entries[1].bytes);
  for (int i = 0; i < kCount; ++i)
    ASSERT_EQ("msg burst-" + std::to_string(i), entries[2 + i].bytes)
        << "in order, each once";
  EXPECT_EQ(Status(IPC_STATUS_PEER_LEFT), entries.back().bytes);
  EXPECT_EQ(0, seen.elsewhere.load()) << "no callback ran on another thread";
  EXPECT_EQ(0, seen.nested_ran.load())
      << "a dispatch from inside a callback runs nothing";
  EXPECT_EQ(0, IPC_Dispatch(server, 0));
}

TEST_F(ServiceTest, ADispatchingClientGetsItsRepliesOnItsOwnThread) {
  const std::string name = UniqueName("dispatch-client");
  platform::ChildProcess echo = StartEchoServer(name);
  DispatchLog seen;
  ScopedService client(CreateEx(IPC_MODE_CLIENT, name, seen.options()));
  ASSERT_NE(nullptr, client);
  const int server = IPC_GetServerId(client);
  size_t made = 0;
  // Round trips, one at a time, as a request/reply loop makes them.
  for (int i = 0; i < 50; ++i) {
    const std::string text = "ping-" + std::to_string(i);
    ASSERT_EQ(IPC_SEND_ACCEPTED, IPC_SendMessage(client, IPC_TARGET_HOST, text.data(),
                                                 static_cast<unsigned>(text.size())));
    ASSERT_TRUE(DispatchUntil(
        client, [&] { return IndexOf(seen.log.entries(), "msg " + text, server) >= 0; },
        0, &made));
  }
  EXPECT_EQ(50u, seen.log.entries().size());
  EXPECT_EQ(0, seen.elsewhere.load());
  echo.Kill(9);
  zuvo_test::WaitChild(echo, kWaitMs);
  // The server's going is a status event like any other: dispatched here.
  EXPECT_TRUE(DispatchUntil(
      client, [&] { return seen.Has(Status(IPC_STATUS_DISCONNECTED)); }, 0, &made));
  EXPECT_EQ(0, seen.elsewhere.load());
}

// ---------------------------------------------------------------------------
// Readiness, and an idle process

#if !defined(_WIN32)
// Context switches of each thread of the library (its named threads and the
// platform's wait pool), by kernel thread id: a thread that sleeps has the
// same count later. Threads of others (a sanitizer's, say) do not count.
std::map<int, long long> LibraryThreadsSwitches() {
  std::map<int, long long> switches;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return switches;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::string name;
    std::getline(std::ifstream(task + "/comm"), name);
    const bool library = name == "MainThread" || name == "IOThread" || name == "EventThread" ||
                         name == "WaitPool" || name.compare(0, 3, "IPC") == 0;
    if (!library) continue;
    std::ifstream status(task + "/status");
    std::string key;
    long long total = 0;
    while (status >> key) {
      if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
        long long value = 0;
        status >> value;
        total += value;
      }
    }
    switches[std::atoi(entry->d_name)] = total;
  }
  closedir(tasks);
  return switches;
}
#endif

TEST_F(ServiceTest, ADispatchHandleIsReadyExactlyWhileSomethingIsDue) {
  const std::string name = UniqueName("dispatch-ready");
  DispatchLog seen;
  ScopedService server(CreateEx(IPC_MODE_SERVER, name, seen.options()));
  ASSERT_NE(nullptr, server);
  const intptr_t handle = IPC_GetDispatchHandle(server);
  ASSERT_NE(-1, handle);
  EXPECT_EQ(handle, IPC_GetDispatchHandle(server)) << "the same for the service's life";
  // The server's first status is due from the create on.
  ASSERT_TRUE(WaitReady(handle, kWaitMs));
  EXPECT_EQ(1, IPC_Dispatch(server, 0));
  EXPECT_FALSE(WaitReady(handle, 0));
  EXPECT_EQ(0, IPC_Dispatch(server, 0)) << "nothing due";

  platform::ChildProcess client = zuvo_test::StartChild("IpcApiBurst", {name, "2"});
  size_t made = 0;
  ASSERT_TRUE(DispatchUntil(
      server, [&] { return seen.Has(Status(IPC_STATUS_PEER_LEFT)); }, 1, &made));
  EXPECT_EQ(4u, made);
  EXPECT_EQ(0, zuvo_test::WaitChild(client, kWaitMs));
  EXPECT_FALSE(WaitReady(handle, 0)) << "clear once everything due ran";

  // Idle: the handle stays clear and, on Linux, no thread of the library
  // wakes up. The server may still be tidying up after the client; a quiet
  // stretch must come soon and then last.
#if defined(_WIN32)
  EXPECT_FALSE(WaitReady(handle, 1500));
#else
  bool quiet = false;
  for (int attempt = 0; attempt < 5 && !quiet; ++attempt) {
    const std::map<int, long long> before = LibraryThreadsSwitches();
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(WaitReady(handle, 1500));
    quiet = before == LibraryThreadsSwitches();
  }
  EXPECT_TRUE(quiet) << "no thread of an idle process wakes up";
#endif
  EXPECT_EQ(0, IPC_Dispatch(server, 0));
}

// ---------------------------------------------------------------------------
// A dispatcher that stops

TEST_F(ServiceTest, AServerThatStopsDispatchingSlowsItsSenderAndLosesNothing) {
  const std::string name = UniqueName("dispatch-flood");
  DispatchLog seen;
  ScopedService server(CreateEx(IPC_MODE_SERVER, name, seen.options()));
  ASSERT_NE(nullptr, server);
  ChildSignal signal(name);
  ASSERT_TRUE(signal.valid());
  // 6000 messages of 4 KiB: the client meets a full queue while nobody
  // dispatches, and says so.
  constexpr int kCount = 6000;
  platform::ChildProcess client = zuvo_test::StartChild(
      "IpcApiFlood", {name, std::to_string(kCount), "4096", signal.name()});
  ASSERT_TRUE(signal.Wait(kWaitMs)) << "the sender was held up while nobody dispatched";
  size_t made = 0;
  auto messages = [&] {
    size_t count = 0;
    for (const Received& entry : seen.log.entries())
      count += entry.bytes.compare(0, 4, "msg ") == 0;
    return count;
  };
  ASSERT_TRUE(DispatchUntil(
      server, [&] { return messages() == kCount; }, 0, &made));
  EXPECT_EQ(0, zuvo_test::WaitChild(client, 4 * kWaitMs));
  int next = 0;
  for (const Received& entry : seen.log.entries()) {
    if (entry.bytes.compare(0, 4, "msg ") != 0) continue;
    int index = -1;
    std::memcpy(&index, entry.bytes.data() + 4, sizeof(index));
    ASSERT_EQ(next++, index) << "in order, each once";
  }
  EXPECT_EQ(0, seen.elsewhere.load());
}

// ---------------------------------------------------------------------------
// Destroy

struct HeldCallback {
  base::WaitableEvent entered{true, false};
  base::WaitableEvent destroying{true, false};
  base::WaitableEvent never{true, false};
  std::atomic<bool> finished{false};
};

bool HoldUntilDestroyed(void* context, int, void*, unsigned int) {
  HeldCallback* held = static_cast<HeldCallback*>(context);
  held->entered.Signal();
  held->destroying.TimedWait(TimeSpan::FromMilliseconds(kWaitMs));
  // Well into the destroy, which must wait for this.
  held->never.TimedWait(TimeSpan::FromMilliseconds(300));
  held->finished = true;
  return true;
}

TEST_F(ServiceTest, ADestroyWaitsForACallbackThatADispatcherRuns) {
  const std::string name = UniqueName("dispatch-barrier");
  auto held = std::make_unique<HeldCallback>();
  IPC_ServiceOptions options = Options(&HoldUntilDestroyed, held.get());
  options.flags = IPC_SERVICE_DISPATCH;
  void* server = CreateEx(IPC_MODE_SERVER, name, options);
  ASSERT_NE(nullptr, server);
  const intptr_t handle = IPC_GetDispatchHandle(server);
  platform::ChildProcess client = zuvo_test::StartChild("IpcApiBurst", {name, "3"});
  {
    std::atomic<bool> stop{false};
    zuvo_test::TestThread dispatcher([&] {
      while (!stop && WaitReady(handle, kWaitMs)) IPC_Dispatch(server, 0);
    });
    ASSERT_TRUE(held->entered.TimedWait(TimeSpan::FromMilliseconds(kWaitMs)));
    EXPECT_EQ(0, IPC_Dispatch(server, 0))
        << "one dispatcher at a time, and no waiting for it";
    // The dispatcher's run returns once the callback has; it looks no more.
    stop = true;
    held->destroying.Signal();
    EXPECT_TRUE(IPC_DestroyService(server));
    EXPECT_TRUE(held->finished) << "the callback returned before the destroy did";
    // Freed: nothing may touch it from now on (ASan would say so).
    held.reset();
  }
  EXPECT_EQ(-1, IPC_Dispatch(server, 0));
  EXPECT_EQ(IPC_ERROR_INVALID_HANDLE, IPC_GetLastError());
  EXPECT_EQ(0, zuvo_test::WaitChild(client, kWaitMs));
}

struct SelfDestroy {
  void* service = nullptr;
  int calls = 0;
  bool destroyed = false;
};

bool DestroyOwnService(void* context, int, void*, unsigned int) {
  SelfDestroy* self = static_cast<SelfDestroy*>(context);
  ++self->calls;
  self->destroyed = IPC_DestroyService(self->service);
  return true;
}

TEST_F(ServiceTest, ADispatchedCallbackMayDestroyItsServiceAndTheDispatchStops) {
  const std::string name = UniqueName("dispatch-self");
  SelfDestroy self;
  IPC_ServiceOptions options = Options(&DestroyOwnService, &self);
  options.flags = IPC_SERVICE_DISPATCH;
  self.service = CreateEx(IPC_MODE_SERVER, name, options);
  ASSERT_NE(nullptr, self.service);
  const intptr_t handle = IPC_GetDispatchHandle(self.service);
  platform::ChildProcess client = zuvo_test::StartChild("IpcApiBurst", {name, "20"});
  while (self.calls == 0) {
    ASSERT_TRUE(WaitReady(handle, kWaitMs));
    ASSERT_GE(IPC_Dispatch(self.service, 0), 0);
  }
  EXPECT_TRUE(self.destroyed);
  EXPECT_EQ(1, self.calls) << "nothing after the callback that destroyed the service";
  EXPECT_EQ(-1, IPC_Dispatch(self.service, 0));
  // It was the process's last service: the library's threads are gone.
  EXPECT_TRUE(IpcThreadsStopped());
  zuvo_test::WaitChild(client, kWaitMs);
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(ServiceTest, DispatchCallsFailOnServicesThatDoNotDispatch) {
  const std::string name = UniqueName("dispatch-errors");
  ScopedService plain(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
  ASSERT_NE(nullptr, plain);
  int made_up = 0;
  struct Case {
    const char* what;
    void* handle;
    int error;
  } cases[] = {
      {"null", nullptr, IPC_ERROR_INVALID_HANDLE},
      {"made up", &made_up, IPC_ERROR_INVALID_HANDLE},
      {"without the flag", plain, IPC_ERROR_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(-1, IPC_GetDispatchHandle(c.handle));
    EXPECT_EQ(c.error, IPC_GetLastError());
    EXPECT_EQ(-1, IPC_Dispatch(c.handle, 0));
    EXPECT_EQ(c.error, IPC_GetLastError());
  }
  // The flag is part of the mode: the same name with it is another mode.
  IPC_ServiceOptions dispatching = Options();
  dispatching.flags = IPC_SERVICE_DISPATCH;
  EXPECT_EQ(nullptr, CreateEx(IPC_MODE_SERVER, name, dispatching));
  EXPECT_EQ(IPC_ERROR_NAME_IN_OTHER_MODE, IPC_GetLastError());

  const std::string other = UniqueName("dispatch-again");
  ScopedService first(CreateEx(IPC_MODE_SERVER, other, dispatching));
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(static_cast<void*>(first), CreateEx(IPC_MODE_SERVER, other, dispatching));
  EXPECT_EQ(nullptr, IPC_CreateService(IPC_MODE_SERVER, other.c_str()));
  EXPECT_EQ(IPC_ERROR_NAME_IN_OTHER_MODE, IPC_GetLastError());
  // A dispatching client that finds no server leaves nothing behind (its
  // queued work goes with it: ASan's leak check would say otherwise).
  EXPECT_EQ(nullptr, CreateEx(IPC_MODE_CLIENT, UniqueName("dispatch-nobody"), dispatching));
  EXPECT_EQ(IPC_ERROR_NO_SERVER, IPC_GetLastError());
}

}  // namespace
}  // namespace ipc_service_test
