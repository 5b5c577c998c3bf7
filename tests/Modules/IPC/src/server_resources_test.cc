// A server's resources under load: many clients joining at the same moment,
// the descriptors each joined client costs, and a server that runs out of
// descriptors and must serve again once they are free. (The descriptor
// cases are Linux's.)
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Modules/IPC/chrome/src/ipc/ipc_test_support.h"
#include "ipc_service_test_util.h"
#include "support/child.h"
#include "zuvogame/ipc.h"

namespace ipc_service_test {
namespace {

using ipc_test::ChildSignal;
using ipc_test::RawPipe;

#ifndef _WIN32
int CountOpenDescriptors() {
  int count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return count;
}
#endif  // _WIN32

// Joins as IpcTimedJoin does, until one join works or `timeout_ms` passed;
// the milliseconds that took, or -1. (Its tests are Linux's.)
[[maybe_unused]] int64_t JoinFromChildUntil(const std::string& name, int timeout_ms) {
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    platform::ChildProcess client =
        zuvo_test::StartChild("IpcTimedJoin", {name, std::to_string(kWaitMs)});
    if (zuvo_test::WaitChild(client, kWaitMs) == 0) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - start)
          .count();
    }
  }
  return -1;
}

// args: NAME SIGNAL. Joins NAME, signals the parent, and stays joined until
// killed; 2 when the join failed.
ZUVO_TEST_CHILD(IpcHoldingClient) {
  if (args.size() != 2) return 100;
  void* service = IPC_CreateService(IPC_MODE_CLIENT, args[0].c_str());
  if (!service) return 2;
  if (!ChildSignal::Send(args[1])) return 10;
  platform::CompletionPort idle;
  platform::CompletionPacket packet;
  idle.Wait(4 * kWaitMs, &packet);
  return 0;
}

#ifndef _WIN32
// args: NAME CONTROL_PIPE. Serves NAME, connects to the parent's control
// pipe, takes every descriptor left, says "!" there and waits for a byte
// back (on the connection it has: a new one could not be taken), then frees
// the descriptors and serves until killed.
ZUVO_TEST_CHILD(IpcServerOutOfDescriptors) {
  if (args.size() != 2) return 100;
  rlimit limit = {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
  // Enough for the threads, the log and the service's pipes; the hogs take
  // what is left.
  limit.rlim_cur = static_cast<rlim_t>(CountOpenDescriptors() + 64);
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 11;
  void* service = IPC_CreateService(IPC_MODE_SERVER, args[0].c_str());
  if (!service) return 12;
  std::unique_ptr<RawPipe> control = RawPipe::Client(args[1]);
  if (!control) return 13;
  std::vector<int> hogs;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) hogs.push_back(fd);
  std::string go;
  if (!control->Write("!") || !control->Read(1, &go, 4 * kWaitMs)) return 14;
  for (int fd : hogs) close(fd);
  platform::CompletionPort idle;
  platform::CompletionPacket packet;
  idle.Wait(4 * kWaitMs, &packet);
  IPC_DestroyService(service);
  return 0;
}
#endif  // _WIN32

int CountInLog(const std::string& text) {
  const std::string log = ipc_test::ReadLogFile();
  int count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

class ServerResourcesTest : public ServiceTest {};

TEST_F(ServerResourcesTest, FortyClientsJoiningAtOnceAllGetIn) {
  const std::string name = UniqueName("forty");
  ScopedService server(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
  ASSERT_NE(nullptr, server);
  std::vector<platform::ChildProcess> clients;
  for (int i = 0; i < 40; ++i)
    clients.push_back(zuvo_test::StartChild("IpcTimedJoin", {name, std::to_string(kWaitMs)}));
  int joined = 0;
  for (platform::ChildProcess& client : clients) {
    if (zuvo_test::WaitChild(client, 2 * kWaitMs) == 0) ++joined;
  }
  EXPECT_EQ(40, joined);
}

#ifndef _WIN32
TEST_F(ServerResourcesTest, AJoinedClientCostsTheServerAtMostThreeDescriptors) {
  const std::string name = UniqueName("fds");
  ScopedService server(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
  ASSERT_NE(nullptr, server);
  // The first join settles whatever the server opens once.
  std::vector<platform::ChildProcess> clients;
  auto hold_one = [&](int i) {
    ChildSignal joined(ipc_test::TestChannelId("held" + std::to_string(i)));
    ASSERT_TRUE(joined.valid());
    clients.push_back(zuvo_test::StartChild("IpcHoldingClient", {name, joined.name()}));
    ASSERT_TRUE(joined.Wait());
  };
  hold_one(0);
  const int before = CountOpenDescriptors();
  constexpr int kClients = 10;
  for (int i = 1; i <= kClients; ++i) hold_one(i);
  const int after = CountOpenDescriptors();
  // Room for one that lingers a moment (the host channel's, between two
  // instances).
  EXPECT_LE(after - before, 3 * kClients + 2) << (after - before) << " for " << kClients;
  for (platform::ChildProcess& client : clients) {
    client.Kill();
    zuvo_test::WaitChild(client);
  }
}

TEST_F(ServerResourcesTest, ServerOutOfDescriptorsServesAgainOnceTheyAreFree) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks (UBSan's vptr check probes memory through a
  // pipe) need descriptors, and fail falsely in a process that has none.
  GTEST_SKIP() << "a process without descriptors confuses the sanitizer runtime";
#endif
  const std::string name = UniqueName("nofds");
  const std::string control_name = ipc_test::PipeOf(ipc_test::TestChannelId("control"));
  std::unique_ptr<RawPipe> control = RawPipe::Server(control_name);
  ASSERT_TRUE(control);
  platform::ChildProcess server =
      zuvo_test::StartChild("IpcServerOutOfDescriptors", {name, control_name});
  std::string ready;
  ASSERT_TRUE(control->WaitForClient());
  ASSERT_TRUE(control->Read(1, &ready));

  platform::ChildProcess refused =
      zuvo_test::StartChild("IpcTimedJoin", {name, std::to_string(kWaitMs)});
  EXPECT_EQ(2, zuvo_test::WaitChild(refused, kWaitMs)) << "a join while no descriptor is left";

  // The descriptors come back: the server serves again (within its repair
  // delay of at most a second, and a join).
  ASSERT_TRUE(control->Write("g"));
  const int64_t ms = JoinFromChildUntil(name, kWaitMs);
  EXPECT_GE(ms, 0) << "no join after the descriptors were free";
  std::printf("joined %lld ms after the descriptors were free\n", static_cast<long long>(ms));
  // A failing open is told once (on standard error: the log file may be out
  // of reach without descriptors), the recovery once.
  EXPECT_LE(CountInLog("IPC server \"" + name + "\" has its pipes open again"), 1);

  // And keeps serving.
  EXPECT_GE(JoinFromChildUntil(name, kWaitMs), 0);
  server.Kill();
  zuvo_test::WaitChild(server);
}

#endif  // _WIN32

// A server made while another process serves the name waits for it: it
// opens the name again with its backoff and serves once the other is gone.
TEST_F(ServerResourcesTest, ServerOfANameServedElsewhereTakesOverWhenItIsFree) {
  const std::string name = UniqueName("standby");
  platform::ChildProcess other = zuvo_test::StartChild("IpcServeUntilKilled", {name});
  void* probe = JoinWithRetry(name);
  ASSERT_NE(nullptr, probe);
  ASSERT_TRUE(IPC_DestroyService(probe));

  ScopedService standby(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
  ASSERT_NE(nullptr, standby);
  MessageLog log;
  ASSERT_EQ(0, IPC_AddMessageCallback(standby, &RecordMessage, &log));
  other.Kill();
  zuvo_test::WaitChild(other);

  // Within the backoff's longest delay (1 s) and a join, clients reach it.
  bool sent = false;
  for (int attempt = 0; attempt < 10 && !sent; ++attempt) {
    platform::ChildProcess sender =
        zuvo_test::StartChild("IpcSendAndLeave", {name, "to-standby"});
    sent = zuvo_test::WaitChild(sender) == 0;
  }
  ASSERT_TRUE(sent);
  EXPECT_TRUE(log.WaitFor([](const std::vector<Received>& got) {
    return !got.empty() && got.back().bytes == "to-standby";
  }));
  EXPECT_EQ(1, CountInLog("IPC server \"" + name + "\" cannot open its pipes"));
  EXPECT_EQ(1, CountInLog("IPC server \"" + name + "\" has its pipes open again"));
}

}  // namespace
}  // namespace ipc_service_test
