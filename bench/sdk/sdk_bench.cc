// What the SDK costs a host, measured through the loaded library with real
// launcher processes (the test launcher, in the tests' bundle folder):
//   - OpenGame that starts a launcher: the command line plus the process
//     start (the call returns once the launcher has been executed);
//   - the latency from a launcher's send to the host's event listener on the
//     EVENT thread (p50 and p99 in microseconds, as counters), taken from a
//     steady-clock stamp that the launcher puts in the message's content
//     just before it sends.
// Both run in one process and one run: `sdk_bench`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Platform/event.h"
#include "Platform/lock.h"
#include "Platform/named_mutex.h"
#include "sdk/support/launcher_hub.h"
#include "sdk/support/sdk_host.h"

namespace {

using zuvo_test::LauncherHub;

// One loaded library, hub and runtime directory for the whole run; made on
// first use, before any thread of the library runs (it sets environment
// variables that the launchers inherit).
struct Fixture {
  Fixture() {
    if (!hub.Start()) {
      error = "cannot open the launcher hub";
      return;
    }
    if (!api.Load(zuvo_test::SdkBundleLibrary(), &error)) return;
    api.SetEventListener(&Fixture::OnEvent);
    api.SetOemId(u"7");
    // A running launcher for the guest keeps the launch throttle out.
    running = platform::NamedMutex::CreateOrOpen("zuvogame-7-guest", nullptr);
    if (!running.is_valid()) error = "cannot take the launcher mutex";
  }

  static Fixture& Get() {
    static Fixture* fixture = new Fixture;
    return *fixture;
  }

  // EVENT thread: the latency of one stamped message.
  static bool OnEvent(int, const ZuvoChar* content) {
    const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    const long long stamp = std::strtoll(zuvo_test::U8(content).c_str(), nullptr, 10);
    Fixture& f = Get();
    f.lock.Acquire();
    f.latencies_us.push_back(static_cast<double>(now - stamp) / 1000.0);
    f.lock.Release();
    f.arrived.Signal();
    return true;
  }

  zuvo_test::PrivateRuntimeDir runtime;
  LauncherHub hub;
  zuvo_test::SdkApi api;
  platform::NamedMutex running;
  std::string error;
  platform::Lock lock;
  std::vector<double> latencies_us;  // guarded by lock
  platform::Event arrived{/*manual_reset=*/false, /*initially_signaled=*/false};
};

void BM_OpenGameStartsLauncher(benchmark::State& state) {
  Fixture& f = Fixture::Get();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  for (auto _ : state) {
    if (f.api.OpenGameEx(u"bench-game", u"s1", 0, 0, u"bench") != 1) {
      state.SkipWithError("OpenGame started no launcher");
      break;
    }
    state.PauseTiming();
    // Each launcher reports and is sent away, so none is left running.
    if (!f.hub.Dismiss(f.hub.Accept())) {
      state.SkipWithError("the launcher did not report");
      break;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenGameStartsLauncher)->Unit(benchmark::kMicrosecond)->Iterations(300);

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
  return values[index];
}

void BM_LauncherSendToEventListener(benchmark::State& state) {
  Fixture& f = Fixture::Get();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  if (f.api.OpenGameGuest(u"latency", u"", 0, 0, u"") != 1) {
    state.SkipWithError("no launcher");
    return;
  }
  LauncherHub::Link* launcher = f.hub.Accept();
  if (launcher == nullptr || f.hub.Command(launcher, "join").rfind("joined", 0) != 0) {
    state.SkipWithError("the launcher did not join");
    return;
  }
  f.lock.Acquire();
  f.latencies_us.clear();
  f.lock.Release();
  for (auto _ : state) {
    // One message in flight at a time: the latency of a quiet system.
    if (f.hub.Command(launcher, "stamp 1001") != "sent 0" || !f.arrived.Wait(10000)) {
      state.SkipWithError("a message was lost");
      break;
    }
  }
  f.lock.Acquire();
  const std::vector<double> latencies = f.latencies_us;
  f.lock.Release();
  state.counters["p50_us"] = Percentile(latencies, 0.50);
  state.counters["p99_us"] = Percentile(latencies, 0.99);
  f.hub.Dismiss(launcher);
}
BENCHMARK(BM_LauncherSendToEventListener)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
