// Task-runtime speed: posting empty tasks from one producer to a loop thread
// (tasks per second), and a ping-pong between two loop threads (round trips
// per second and the median round trip), each next to the same workload on a
// baseline queue: one std::mutex + std::condition_variable + deque per
// consumer thread. Both carry the same base::Closure tasks, so that the
// comparison is between the queues and not between task representations.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/bind.h"
#include "base/message_loop.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

TaskLocation Here() { return TASK_LOCATION("runtime_bench", __LINE__); }

void Noop() {}
void SignalEvent(base::WaitableEvent* event) { event->Signal(); }

double MedianMicroseconds(std::vector<double>* samples) {
  if (samples->empty()) return 0;
  auto middle = samples->begin() + samples->size() / 2;
  std::nth_element(samples->begin(), middle, samples->end());
  return *middle;
}

// The baseline: one consumer thread draining a locked deque.
class BaselineQueue {
 public:
  BaselineQueue() : thread_([this] { Consume(); }) {}
  ~BaselineQueue() {
    Post(base::Closure());
    thread_.join();
  }

  // A null task ends the consumer.
  void Post(const base::Closure& task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(task);
    }
    cv_.notify_one();
  }

 private:
  void Consume() {
    for (;;) {
      base::Closure task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      if (task.is_null()) return;
      task.Run();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<base::Closure> tasks_;
  std::thread thread_;
};

constexpr int kBatch = 10000;

// The producer posts tasks bound beforehand, each with its own bind state,
// so that neither a shared reference count nor the allocator is measured.
void BM_LoopCrossThreadPost(benchmark::State& state) {
  base::Thread consumer("consumer");
  consumer.StartWithOptions(base::Thread::StartOptions());
  MessageLoop* loop = consumer.message_loop();
  std::vector<base::Closure> tasks(kBatch);
  for (base::Closure& task : tasks) task = base::Bind(&Noop);
  base::WaitableEvent drained(false, false);
  const base::Closure signal = base::Bind(&SignalEvent, &drained);
  for (auto _ : state) {
    for (const base::Closure& task : tasks) loop->PostTask(Here(), task);
    loop->PostTask(Here(), signal);
    drained.Wait();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  consumer.Stop();
}
BENCHMARK(BM_LoopCrossThreadPost)->UseRealTime();

void BM_BaselineCrossThreadPost(benchmark::State& state) {
  BaselineQueue consumer;
  std::vector<base::Closure> tasks(kBatch);
  for (base::Closure& task : tasks) task = base::Bind(&Noop);
  base::WaitableEvent drained(false, false);
  const base::Closure signal = base::Bind(&SignalEvent, &drained);
  for (auto _ : state) {
    for (const base::Closure& task : tasks) consumer.Post(task);
    consumer.Post(signal);
    drained.Wait();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BaselineCrossThreadPost)->UseRealTime();

constexpr int kRoundTrips = 2000;

// Ping-pong on two loop threads: A posts to B, B posts back to A.
struct LoopPingPong {
  MessageLoop* a;
  MessageLoop* b;
  int remaining = 0;
  Clock::time_point last;
  std::vector<double> round_trips_us;
  base::WaitableEvent done{false, false};

  static void PingOnA(LoopPingPong* p) {
    Clock::time_point now = Clock::now();
    p->round_trips_us.push_back(
        std::chrono::duration<double, std::micro>(now - p->last).count());
    p->last = now;
    if (--p->remaining == 0) {
      p->done.Signal();
      return;
    }
    p->b->PostTask(Here(), base::Bind(&LoopPingPong::PongOnB, p));
  }
  static void PongOnB(LoopPingPong* p) {
    p->a->PostTask(Here(), base::Bind(&LoopPingPong::PingOnA, p));
  }
  static void Start(LoopPingPong* p) {
    p->last = Clock::now();
    p->b->PostTask(Here(), base::Bind(&LoopPingPong::PongOnB, p));
  }
};

void BM_LoopPingPong(benchmark::State& state) {
  base::Thread thread_a("ping"), thread_b("pong");
  thread_a.StartWithOptions(base::Thread::StartOptions());
  thread_b.StartWithOptions(base::Thread::StartOptions());
  LoopPingPong p;
  p.a = thread_a.message_loop();
  p.b = thread_b.message_loop();
  p.round_trips_us.reserve(1 << 20);
  for (auto _ : state) {
    p.remaining = kRoundTrips;
    p.a->PostTask(Here(), base::Bind(&LoopPingPong::Start, &p));
    p.done.Wait();
  }
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
  state.counters["median_rt_us"] = MedianMicroseconds(&p.round_trips_us);
  thread_a.Stop();
  thread_b.Stop();
}
BENCHMARK(BM_LoopPingPong)->UseRealTime();

struct BaselinePingPong {
  BaselineQueue a, b;
  int remaining = 0;
  Clock::time_point last;
  std::vector<double> round_trips_us;
  base::WaitableEvent done{false, false};

  static void PingOnA(BaselinePingPong* p) {
    Clock::time_point now = Clock::now();
    p->round_trips_us.push_back(
        std::chrono::duration<double, std::micro>(now - p->last).count());
    p->last = now;
    if (--p->remaining == 0) {
      p->done.Signal();
      return;
    }
    p->b.Post(base::Bind(&BaselinePingPong::PongOnB, p));
  }
  static void PongOnB(BaselinePingPong* p) {
    p->a.Post(base::Bind(&BaselinePingPong::PingOnA, p));
  }
  static void Start(BaselinePingPong* p) {
    p->last = Clock::now();
    p->b.Post(base::Bind(&BaselinePingPong::PongOnB, p));
  }
};

void BM_BaselinePingPong(benchmark::State& state) {
  BaselinePingPong p;
  p.round_trips_us.reserve(1 << 20);
  for (auto _ : state) {
    p.remaining = kRoundTrips;
    p.a.Post(base::Bind(&BaselinePingPong::Start, &p));
    p.done.Wait();
  }
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
  state.counters["median_rt_us"] = MedianMicroseconds(&p.round_trips_us);
}
BENCHMARK(BM_BaselinePingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
