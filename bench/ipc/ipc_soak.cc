// Soak: for a while (60 s by default), client processes join one server,
// send a few messages, leave, and start over. This process is the server; it
// checks that every message of every joined client arrives, in order, and
// samples its own open descriptors and resident memory before, during and
// after the run.
//
//   ipc_soak [SECONDS [CLIENTS]]
//
// Each client round: join, send "m 0" .. "m K-1" (K from 1 to 64, sizes up
// to 4 KiB), then "done K", then destroy the service at once (which must
// hand everything over first). The exit status is 0 when nothing was lost.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Platform/process.h"
#include "base/synchronization/lock.h"
#include "base/threading/platform_thread.h"
#include "base/time.h"
#include "zuvogame/ipc.h"

namespace {

struct Sample {
  size_t descriptors = 0;
  size_t rss_kib = 0;
};

Sample TakeSample() {
  Sample sample;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++sample.descriptors;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) sample.rss_kib = std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return sample;
}

// Per client id, on EVENT: the next sequence number expected.
struct Ledger {
  base::Lock lock;
  std::map<int, int> next;  // guarded by lock
  uint64_t messages = 0;
  uint64_t rounds = 0;
  uint64_t lost = 0;         // messages missing at "done"
  uint64_t out_of_order = 0;
};

bool OnMessage(void* context, int sender, void* data, unsigned int size) {
  Ledger* ledger = static_cast<Ledger*>(context);
  const std::string text(static_cast<const char*>(data), size);
  base::AutoLock hold(ledger->lock);
  int& next = ledger->next[sender];
  if (text.compare(0, 2, "m ") == 0) {
    ++ledger->messages;
    if (std::atoi(text.c_str() + 2) != next) ++ledger->out_of_order;
    ++next;
  } else if (text.compare(0, 5, "done ") == 0) {
    const int sent = std::atoi(text.c_str() + 5);
    if (sent > next) ledger->lost += static_cast<uint64_t>(sent - next);
    ++ledger->rounds;
    // Ids are never reused; forget this one.
    ledger->next.erase(sender);
  }
  return true;
}

int RunClient(const std::string& name, int seconds) {
  const MonotonicTime end = MonotonicTime::Now() + TimeSpan::FromMilliseconds(seconds * 1000);
  std::mt19937 random(platform::CurrentProcessId());
  int failed_joins = 0;
  while (MonotonicTime::Now() < end) {
    void* service = IPC_CreateService(IPC_MODE_CLIENT, name.c_str());
    if (!service) {
      if (++failed_joins > 3) return 2;
      continue;
    }
    const int count = 1 + static_cast<int>(random() % 64);
    for (int i = 0; i < count; ++i) {
      std::string text = "m " + std::to_string(i) + " ";
      text.append(random() % 4096, '.');
      if (IPC_SendMessage(service, IPC_TARGET_HOST, text.data(),
                          static_cast<unsigned int>(text.size())) != IPC_SEND_ACCEPTED)
        return 3;
    }
    const std::string done = "done " + std::to_string(count);
    IPC_SendMessage(service, IPC_TARGET_HOST, done.data(), static_cast<unsigned int>(done.size()));
    IPC_DestroyService(service);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--client") == 0)
    return RunClient(argv[2], std::atoi(argv[3]));
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int clients = argc > 2 ? std::atoi(argv[2]) : 8;

  std::string pattern = (std::filesystem::temp_directory_path() / "ipc-soak-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) return 1;
  setenv("XDG_RUNTIME_DIR", buffer.data(), 1);
  const std::string name = "soak-" + std::to_string(platform::CurrentProcessId());

  const Sample before = TakeSample();
  Ledger ledger;
  void* server = IPC_CreateService(IPC_MODE_SERVER, name.c_str());
  if (!server) return 1;
  IPC_AddMessageCallback(server, &OnMessage, &ledger);
  const Sample started = TakeSample();

  std::vector<platform::ChildProcess> children(static_cast<size_t>(clients));
  for (auto& child : children)
    child.Start(platform::CurrentExecutablePath(), {"--client", name, std::to_string(seconds)});
  Sample peak = started;
  std::vector<Sample> trace;
  for (int s = 0; s < seconds; ++s) {
    base::PlatformThread::Sleep(TimeSpan::FromMilliseconds(1000));
    const Sample now = TakeSample();
    trace.push_back(now);
    peak.descriptors = std::max(peak.descriptors, now.descriptors);
    peak.rss_kib = std::max(peak.rss_kib, now.rss_kib);
  }
  int failed_clients = 0;
  for (auto& child : children) {
    int status = 0;
    if (!child.Wait(60000, &status) || status != 0) ++failed_clients;
  }
  // Everyone has left; the server's channels for them are gone once the
  // departures are processed.
  base::PlatformThread::Sleep(TimeSpan::FromMilliseconds(1000));
  const Sample after = TakeSample();

  uint64_t rounds, messages, lost, out_of_order;
  size_t open_rounds;
  {
    base::AutoLock hold(ledger.lock);
    rounds = ledger.rounds;
    messages = ledger.messages;
    lost = ledger.lost;
    out_of_order = ledger.out_of_order;
    open_rounds = ledger.next.size();
  }
  IPC_DestroyService(server);

  std::printf("soak: %d s, %d client processes\n", seconds, clients);
  std::printf("  rounds (join, send, leave): %llu, messages: %llu\n",
              static_cast<unsigned long long>(rounds), static_cast<unsigned long long>(messages));
  std::printf("  lost: %llu, out of order: %llu, rounds without their end: %zu, "
              "failed clients: %d\n",
              static_cast<unsigned long long>(lost), static_cast<unsigned long long>(out_of_order),
              open_rounds, failed_clients);
  std::printf("  descriptors: before %zu, serving %zu, peak %zu, after %zu\n", before.descriptors,
              started.descriptors, peak.descriptors, after.descriptors);
  std::printf("  resident KiB: before %zu, serving %zu, peak %zu, after %zu\n", before.rss_kib,
              started.rss_kib, peak.rss_kib, after.rss_kib);
  std::printf("  per 10 s (descriptors / KiB):");
  for (size_t i = 9; i < trace.size(); i += 10)
    std::printf(" %zu/%zu", trace[i].descriptors, trace[i].rss_kib);
  std::printf("\n");
  std::error_code ignored;
  std::filesystem::remove_all(buffer.data(), ignored);
  return lost == 0 && out_of_order == 0 && open_rounds == 0 && failed_clients == 0 ? 0 : 1;
}
