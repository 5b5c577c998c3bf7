// Costs of the foundation primitives on the paths the runtime takes often.
#include <benchmark/benchmark.h>

#include "base/lazy_singleton.h"
#include "base/string_format.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/platform_thread.h"
#include "base/time.h"

namespace {

void BM_LockUncontended(benchmark::State& state) {
  base::Lock lock;
  for (auto _ : state) {
    base::AutoLock hold(lock);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LockUncontended);

// Several threads taking one lock for a few instructions, as the loops'
// incoming queues do.
void BM_LockContended(benchmark::State& state) {
  static base::Lock* lock = new base::Lock;
  static int64_t counter = 0;
  for (auto _ : state) {
    base::AutoLock hold(*lock);
    ++counter;
  }
}
BENCHMARK(BM_LockContended)->Threads(2)->Threads(4);

void BM_MonotonicTimeNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(MonotonicTime::Now());
}
BENCHMARK(BM_MonotonicTimeNow);

struct Payload {
  int value = 1;
};
base::LazySingleton<Payload> g_payload;

void BM_LazySingletonGet(benchmark::State& state) {
  g_payload.Get();
  for (auto _ : state) benchmark::DoNotOptimize(g_payload.Get()->value);
}
BENCHMARK(BM_LazySingletonGet);

void BM_FormatChannelId(benchmark::State& state) {
  unsigned counter = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(base::FormatString("%d.%u.%d", 1234, ++counter, 987654321));
}
BENCHMARK(BM_FormatChannelId);

// One round trip: signal the partner's auto-reset event, wait for ours.
class PingPong : public base::PlatformThread::Delegate {
 public:
  void ThreadMain() override {
    for (;;) {
      ping.Wait();
      if (stop) return;
      pong.Signal();
    }
  }
  base::WaitableEvent ping{false, false};
  base::WaitableEvent pong{false, false};
  bool stop = false;  // written before the final ping
};

void BM_EventRoundTrip(benchmark::State& state) {
  PingPong partner;
  base::PlatformThreadHandle handle;
  if (!base::PlatformThread::Create(0, &partner, &handle)) {
    state.SkipWithError("no thread");
    return;
  }
  for (auto _ : state) {
    partner.ping.Signal();
    partner.pong.Wait();
  }
  partner.stop = true;
  partner.ping.Signal();
  base::PlatformThread::Join(handle);
}
BENCHMARK(BM_EventRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
