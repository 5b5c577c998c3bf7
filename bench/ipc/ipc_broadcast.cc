// Server memory under a broadcast to clients that do not read: this program
// joins a server (a child process) as the sender, lets N silent clients (more
// children, whose message callback never returns, so that they stop reading
// once their receive bound is full) join, broadcasts messages of SIZE bytes
// for SECONDS (pausing 1 ms whenever a send is refused as full), and reports
// the server's peak resident memory for each N.
//
//   ipc_broadcast [--clients 1,10,30] [--seconds 6] [--size 61440]
//
// Linux only (reads /proc/PID/status of the server). With a shared buffer
// per broadcast the server's peak was 8.1, 8.6 and 10.1 MiB for 1, 10 and 30
// clients (RelWithDebInfo, 15 shared cores); with a copy per target it had
// been 8.2, 46.5 and 134 MiB.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/process.h"
#include "Platform/signals.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/platform_thread.h"
#include "base/time.h"
#include "zuvogame/ipc.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kJoined[] = "joined";

void* JoinWithRetry(const std::string& name) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  do {
    if (void* handle = IPC_CreateService(IPC_MODE_CLIENT, name.c_str())) return handle;
  } while (Clock::now() < deadline);
  return nullptr;
}

// A field of /proc/PID/status in KiB, 0 when missing.
size_t StatusKiB(int pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0)
      return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

int RunServer(const std::string& name) {
  platform::TerminationSignalWaiter waiter;
  void* service = IPC_CreateService(IPC_MODE_SERVER, name.c_str());
  if (!service) return 1;
  waiter.Wait();
  IPC_DestroyService(service);
  return 0;
}

bool BlockForever(void* context, int, void*, unsigned int) {
  static_cast<base::WaitableEvent*>(context)->Wait();
  return true;
}

// Joins, says so to everyone, and from its first message on reads nothing
// more: its callback never returns. Ends when killed.
int RunSilent(const std::string& name) {
  base::WaitableEvent never(true, false);
  void* service = JoinWithRetry(name);
  if (!service) return 1;
  IPC_AddMessageCallback(service, &BlockForever, &never);
  if (IPC_SendMessage(service, IPC_TARGET_BROADCAST, kJoined, sizeof(kJoined) - 1) !=
      IPC_SEND_ACCEPTED)
    return 2;
  platform::TerminationSignalWaiter().Wait();
  return 0;
}

struct Joins {
  base::Lock lock;
  int count = 0;  // guarded by lock
  base::WaitableEvent arrived{false, false};
};

bool CountJoins(void* context, int, void* data, unsigned int size) {
  Joins* joins = static_cast<Joins*>(context);
  if (size == sizeof(kJoined) - 1 && std::memcmp(data, kJoined, size) == 0) {
    base::AutoLock hold(joins->lock);
    ++joins->count;
  }
  joins->arrived.Signal();
  return true;
}

void Stop(platform::ChildProcess* child) {
  if (!child->running()) return;
  child->Kill(9);
  int status = 0;
  child->Wait(-1, &status);
}

platform::ChildProcess Start(const char* role, const std::string& name) {
  platform::ChildProcess child;
  if (!child.Start(platform::CurrentExecutablePath(), {"--role", role, name}))
    std::fprintf(stderr, "ipc_broadcast: cannot start %s\n", role);
  return child;
}

// One run with `clients` silent clients; false when it could not be set up.
bool Measure(int clients, double seconds, size_t size) {
  const std::string name = "bench-broadcast-" +
                           std::to_string(platform::CurrentProcessId()) + "-" +
                           std::to_string(clients);
  platform::ChildProcess server = Start("server", name);
  Joins joins;
  void* sender = JoinWithRetry(name);
  if (!sender) return false;
  IPC_AddMessageCallback(sender, &CountJoins, &joins);
  std::vector<platform::ChildProcess> silent;
  for (int i = 0; i < clients; ++i) silent.push_back(Start("silent", name));
  for (;;) {
    {
      base::AutoLock hold(joins.lock);
      if (joins.count >= clients) break;
    }
    if (!joins.arrived.TimedWait(TimeSpan::FromSeconds(30))) return false;
  }
  const size_t before_kib = StatusKiB(server.pid(), "VmRSS:");

  const std::string body(size, 'b');
  uint64_t accepted = 0;
  uint64_t refused = 0;
  const Clock::time_point end =
      Clock::now() + std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
  while (Clock::now() < end) {
    const int result = IPC_SendMessage(sender, IPC_TARGET_BROADCAST, body.data(),
                                       static_cast<unsigned>(body.size()));
    if (result == IPC_SEND_ACCEPTED) {
      ++accepted;
    } else {
      ++refused;
      base::PlatformThread::Sleep(TimeSpan::FromMilliseconds(1));
    }
  }
  const size_t rss_kib = StatusKiB(server.pid(), "VmRSS:");
  const size_t peak_kib = StatusKiB(server.pid(), "VmHWM:");
  std::printf(
      "%3d silent clients: server resident %6.1f MiB before, %6.1f MiB after, peak "
      "%6.1f MiB; %llu broadcasts of %zu bytes accepted, %llu refused as full\n",
      clients, before_kib / 1024.0, rss_kib / 1024.0, peak_kib / 1024.0,
      static_cast<unsigned long long>(accepted), size,
      static_cast<unsigned long long>(refused));
  std::fflush(stdout);
  for (platform::ChildProcess& child : silent) Stop(&child);
  IPC_DestroyService(sender);
  Stop(&server);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--role") == 0) {
    if (std::strcmp(argv[2], "server") == 0) return RunServer(argv[3]);
    if (std::strcmp(argv[2], "silent") == 0) return RunSilent(argv[3]);
    return 100;
  }
  std::vector<int> counts = {1, 10, 30};
  double seconds = 6;
  size_t size = 60 * 1024;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0)
      seconds = std::max(0.1, std::atof(argv[i + 1]));
    if (std::strcmp(argv[i], "--size") == 0)
      size = std::max<size_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
    if (std::strcmp(argv[i], "--clients") == 0) {
      counts.clear();
      std::stringstream list(argv[i + 1]);
      for (std::string item; std::getline(list, item, ',');)
        counts.push_back(std::atoi(item.c_str()));
    }
  }
  const std::string dir = platform::CreatePrivateTempDirectory("ipc-broadcast-");
  if (dir.empty() || !platform::SetEnvironmentValue("XDG_RUNTIME_DIR", dir.c_str()))
    return 1;
  int status = 0;
  for (int clients : counts) {
    if (!Measure(clients, seconds, size)) {
      std::fprintf(stderr, "ipc_broadcast: the run with %d clients could not be set up\n",
                   clients);
      status = 1;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
