// Peers that do not play their part of the join: one that connects to the
// host channel and stays silent, sends half a frame, garbage, a hello and
// nothing more, or asks for service and never leaves; one that squats on the
// pending worker pipe. None of them may keep the next client out for longer
// than its deadline (plus a second), and each is dropped with a WARNING.
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Channel/IPC_ChannelMessages.h"
#include "Channel/IPC_MsgFilter.h"
#include "Modules/IPC/chrome/src/ipc/ipc_test_support.h"
#include "Platform/process.h"
#include "Platform/runtime_dir.h"
#include "ipc/ipc_channel.h"
#include "ipc_service_test_util.h"
#include "support/child.h"
#include "zuvogame/ipc.h"

namespace ipc_service_test {
namespace {

using ipc_test::ChildSignal;
using ipc_test::Hello;
using ipc_test::LE32;
using ipc_test::RawPipe;

// What a hostile peer sends after connecting, by name.
std::string HostileBytes(const std::string& mode) {
  const uint32_t pid = platform::CurrentProcessId();
  const std::string hello = Hello(LE32(pid));
  if (mode == "half-frame") return hello.substr(0, hello.size() / 2);
  // A header that promises more than ever comes, then noise.
  if (mode == "garbage") return LE32(1000) + std::string(60, '\x5a');
  if (mode == "hello-only") return hello;
  if (mode == "hello-and-request") {
    std::string ignored;
    ChannelMsg_ClientHostRequestService request(&ignored);
    return hello + ipc_test::Bytes(request);
  }
  if (mode == "wrong-secret") return Hello(LE32(pid) + LE32(12345));
  return std::string();  // "silent"
}

// The pipe name of the pending worker of the server with pid `server_pid`
// (the only "chrome.<pid>." file in pipes/), or "".
std::string FindWorkerPipe(const std::string& server_pid) {
  const std::string prefix = "chrome." + server_pid + ".";
  const std::string dir = platform::DefaultRuntimeDirPath() + "/pipes";
  std::string found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string file = entry->d_name;
      if (file.compare(0, prefix.size(), prefix) == 0) found = file;
    }
    closedir(d);
  }
  return found.empty() ? std::string() : "\\\\.\\pipe\\" + found;
}

// args: NAME MODE SIGNAL [SERVER_PID]. Connects to the host channel of NAME
// (with a server pid: to that server's pending worker pipe), sends what
// MODE says, signals the parent and stays connected until killed.
ZUVO_TEST_CHILD(IpcHostilePeer) {
  if (args.size() < 3) return 100;
  const std::string pipe_name = args.size() > 3 ? FindWorkerPipe(args[3])
                                                : "\\\\.\\pipe\\chrome." + args[0];
  if (pipe_name.empty()) return 10;
  std::unique_ptr<RawPipe> pipe = RawPipe::Client(pipe_name);
  if (!pipe) return 11;
  const std::string bytes = HostileBytes(args[1]);
  if (!bytes.empty() && !pipe->Write(bytes)) return 12;
  if (!ChildSignal::Send(args[2])) return 13;
  // Stays until killed; the server may close on it meanwhile.
  pipe->WaitForClose(4 * kWaitMs);
  platform::CompletionPort idle;
  platform::CompletionPacket packet;
  idle.Wait(4 * kWaitMs, &packet);
  return 0;
}

// args: NAME BOUND_MS. Joins NAME once; 0 when that took at most BOUND_MS,
// 3 when it took longer, 2 when it failed.
ZUVO_TEST_CHILD(IpcTimedJoin) {
  if (args.size() != 2) return 100;
  const auto start = std::chrono::steady_clock::now();
  void* service = IPC_CreateService(IPC_MODE_CLIENT, args[0].c_str());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  std::printf("join of %s: %lld ms\n", args[0].c_str(), static_cast<long long>(ms));
  if (!service) return 2;
  IPC_DestroyService(service);
  return ms <= std::atoll(args[1].c_str()) ? 0 : 3;
}

int CountInLog(const std::string& text) {
  const std::string log = ipc_test::ReadLogFile();
  int count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

class HostilePeerTest : public ServiceTest {
 protected:
  // Starts a hostile peer on `name` and waits until it has done its part.
  platform::ChildProcess StartPeer(const std::string& name, const std::string& mode,
                                   const std::string& server_pid = std::string()) {
    ChildSignal signal(ipc_test::TestChannelId(mode));
    EXPECT_TRUE(signal.valid());
    std::vector<std::string> args = {name, mode, signal.name()};
    if (!server_pid.empty()) args.push_back(server_pid);
    platform::ChildProcess peer = zuvo_test::StartChild("IpcHostilePeer", args);
    EXPECT_TRUE(signal.Wait()) << mode;
    return peer;
  }
};

// Each peer holds the host channel (the two that said hello may even hold a
// worker); the client that comes next still joins within the deadline and a
// second.
TEST_F(HostilePeerTest, PeersThatStayOnTheHostChannelDoNotKeepClientsOut) {
  // How the drop is told: by the transport (no hello) or the host (no leave).
  enum Warning { kNone, kNoHello, kNoLeave };
  const struct {
    const char* mode;
    Warning warning;
  } cases[] = {
      {"silent", kNoHello},
      {"half-frame", kNoHello},
      {"garbage", kNone},  // dropped at once or at the deadline
      {"hello-only", kNoLeave},
      {"hello-and-request", kNoLeave},
  };
  const int bound_ms = std::max(IPC::kChannelHelloTimeoutMs, kIPCHostChannelJoinTimeoutMs) + 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string name = UniqueName(std::string("hostile-") + c.mode);
    ScopedService server(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
    ASSERT_NE(nullptr, server);
    platform::ChildProcess peer = StartPeer(name, c.mode);
    std::string warning;
    if (c.warning == kNoHello)
      warning = "\\\\.\\pipe\\chrome." + name + "\" sent no valid hello within";
    if (c.warning == kNoLeave)
      warning = "Client " + std::to_string(peer.pid()) + " held the host channel";
    platform::ChildProcess client =
        zuvo_test::StartChild("IpcTimedJoin", {name, std::to_string(bound_ms)});
    EXPECT_EQ(0, zuvo_test::WaitChild(client, kWaitMs));
    // A second client right after finds the host channel free as ever.
    platform::ChildProcess next =
        zuvo_test::StartChild("IpcTimedJoin", {name, std::to_string(bound_ms)});
    EXPECT_EQ(0, zuvo_test::WaitChild(next, kWaitMs));
    if (!warning.empty()) {
      EXPECT_EQ(1, CountInLog(warning)) << warning;
    }
    peer.Kill();
    zuvo_test::WaitChild(peer);
  }
}

// A peer that found the pending worker's pipe connects to it before the
// client the worker will be handed to: the worker is opened again under the
// same name once the peer is dropped, and the rightful client gets in.
TEST_F(HostilePeerTest, SquatterOnTheWorkerPipeDoesNotKeepTheRightfulClientOut) {
  const int bound_ms = IPC::kChannelHelloTimeoutMs + 1000;
  for (const char* mode : {"silent", "wrong-secret"}) {
    SCOPED_TRACE(mode);
    const std::string name = UniqueName(std::string("squat-") + mode);
    ScopedService server(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
    ASSERT_NE(nullptr, server);
    platform::ChildProcess squatter =
        StartPeer(name, mode, std::to_string(platform::CurrentProcessId()));
    platform::ChildProcess client =
        zuvo_test::StartChild("IpcTimedJoin", {name, std::to_string(bound_ms)});
    EXPECT_EQ(0, zuvo_test::WaitChild(client, kWaitMs));
    squatter.Kill();
    zuvo_test::WaitChild(squatter);
  }
}

}  // namespace
}  // namespace ipc_service_test
