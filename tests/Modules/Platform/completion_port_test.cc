// The completion port with a test double of a handle: packets, keys, cancel
// semantics, cross-thread posting and idle waits.
#include "Platform/completion_port.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/win_error.h"

namespace platform {
namespace {

// A handle whose operations the test finishes by hand, from any thread.
class FakeHandle : public IoHandle {
 public:
  bool Start(Overlapped* o, uint32_t* error) { return BeginOperation(o, error); }
  bool Start(Overlapped* o) {
    uint32_t error = 0;
    return BeginOperation(o, &error);
  }
  bool Finish(Overlapped* o, uint32_t bytes, uint32_t error = 0) {
    return CompleteOperation(o, bytes, error);
  }
  bool Drop(Overlapped* o) { return DiscardOperation(o); }
  bool Outstanding(const Overlapped* o) const { return IsOutstanding(o); }
  int cancel_calls() const { return cancel_calls_.load(); }

 protected:
  void OnCancelIo() override { ++cancel_calls_; }

 private:
  std::atomic<int> cancel_calls_{0};
};

// What an owner embeds per operation: the record first.
struct Op {
  Overlapped overlapped = {};
  int tag = 0;
};

constexpr uintptr_t kKeyA = 0xA;
constexpr uintptr_t kKeyB = 0xB;
constexpr int64_t kGenerousMs = 20000;

TEST(CompletionPortTest, PostedPacketsArriveInOrderWithTheirFields) {
  CompletionPort port;
  ASSERT_TRUE(port.valid());
  Op ops[3];
  const struct {
    uintptr_t key;
    Overlapped* overlapped;
    uint32_t bytes;
  } kPosts[] = {
      {1, &ops[0].overlapped, 0},
      {reinterpret_cast<uintptr_t>(&port), reinterpret_cast<Overlapped*>(&port), 0},
      {~uintptr_t{0}, &ops[2].overlapped, 4096},
  };
  for (const auto& post : kPosts)
    ASSERT_TRUE(port.Post(post.key, post.overlapped, post.bytes));
  for (const auto& post : kPosts) {
    SCOPED_TRACE(post.key);
    CompletionPacket packet;
    ASSERT_TRUE(port.Wait(0, &packet));
    EXPECT_EQ(packet.key, post.key);
    EXPECT_EQ(packet.overlapped, post.overlapped);
    EXPECT_EQ(packet.bytes, post.bytes);
    EXPECT_EQ(packet.error, 0u);
    EXPECT_EQ(GetLastIoError(), kErrorSuccess);
  }
  CompletionPacket packet;
  EXPECT_FALSE(port.Wait(0, &packet));
  EXPECT_EQ(GetLastIoError(), kWaitTimeout);
}

TEST(CompletionPortTest, WaitWithoutPacketsEndsAtItsTimeoutNotBefore) {
  CompletionPort port;
  auto start = std::chrono::steady_clock::now();
  CompletionPacket packet;
  EXPECT_FALSE(port.Wait(60, &packet));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
  EXPECT_EQ(GetLastIoError(), kWaitTimeout);
}

// Many posters against one waiter that often sleeps: every packet arrives
// once, and each poster's packets keep their order.
TEST(CompletionPortTest, PostsFromOtherThreadsWakeTheWaiter) {
  CompletionPort port;
  constexpr int kThreads = 4;
  constexpr uint32_t kPerThread = 3000;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&port, t] {
      for (uint32_t i = 0; i < kPerThread; ++i) ASSERT_TRUE(port.Post(t, nullptr, i));
    });
  }
  std::vector<uint32_t> next(kThreads, 0);
  for (uint32_t received = 0; received < kThreads * kPerThread; ++received) {
    CompletionPacket packet;
    ASSERT_TRUE(port.Wait(kGenerousMs, &packet));
    ASSERT_LT(packet.key, static_cast<uintptr_t>(kThreads));
    EXPECT_EQ(packet.bytes, next[packet.key]++);
  }
  for (auto& poster : posters) poster.join();
  CompletionPacket packet;
  EXPECT_FALSE(port.Wait(0, &packet));
}

// Voluntary context switches of the calling thread: each time it blocks.
// Under Wine a Windows program reads the Unix thread's own entry (its
// threads are Unix threads); elsewhere on Windows there is none: -1.
long VoluntarySwitches() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line)) {
    const std::string kField = "voluntary_ctxt_switches:";
    if (line.compare(0, kField.size(), kField) == 0)
      return std::stol(line.substr(kField.size()));
  }
  return -1;
}

TEST(CompletionPortTest, IdleWaitSleepsWithoutWakingUp) {
  CompletionPort port;
  // Switches during one idle wait of the port.
  auto port_wait = [&port] {
    long before = VoluntarySwitches();
    CompletionPacket packet;
    EXPECT_FALSE(port.Wait(300, &packet));
    return VoluntarySwitches() - before;
  };
#if defined(_WIN32)
  if (VoluntarySwitches() < 0) GTEST_SKIP() << "no per-thread switch count on this system";
  // Under Wine every OS wait wakes its thread now and then on its own (some
  // twenty times in 300 ms, more under load): the port's wait may cost what
  // a plain wait on an event costs. Best of four against worst of four, with
  // room for load; a port that ticked every 10 ms would add some thirty.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  WaitForSingleObject(event, 50);  // warm up
  long plain = 0;
  long port_best = -1;
  for (int round = 0; round < 4; ++round) {
    long before = VoluntarySwitches();
    WaitForSingleObject(event, 300);
    plain = std::max(plain, VoluntarySwitches() - before);
    long switches = port_wait();
    port_best = port_best < 0 ? switches : std::min(port_best, switches);
  }
  CloseHandle(event);
  EXPECT_LE(port_best, plain + 10);
#else
  ASSERT_GE(VoluntarySwitches(), 0);
  // One sleep for the whole wait; a waiter that ticked would switch per tick.
  EXPECT_LE(port_wait(), 3);
#endif
}

TEST(CompletionPortTest, HandleOperationsCompleteWithTheHandlesKey) {
  const struct {
    const char* what;
    uint32_t bytes;
    uint32_t error;
    uint32_t expected_bytes;
  } kCases[] = {
      {"success", 12, 0, 12},
      {"success without bytes", 0, 0, 0},
      {"failure drops the bytes", 12, kErrorBrokenPipe, 0},
      {"cancelled", 0, kErrorOperationAborted, 0},
  };
  CompletionPort port;
  FakeHandle handle;
  ASSERT_TRUE(port.Associate(&handle, kKeyA));
  EXPECT_TRUE(handle.associated());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Op op;
    ASSERT_TRUE(handle.Start(&op.overlapped));
    EXPECT_TRUE(handle.Outstanding(&op.overlapped));
    ASSERT_TRUE(handle.Finish(&op.overlapped, c.bytes, c.error));
    EXPECT_FALSE(handle.Outstanding(&op.overlapped));
    CompletionPacket packet;
    ASSERT_TRUE(port.Wait(0, &packet));
    EXPECT_EQ(packet.key, kKeyA);
    EXPECT_EQ(packet.overlapped, &op.overlapped);
    EXPECT_EQ(packet.bytes, c.expected_bytes);
    EXPECT_EQ(packet.error, c.error);
    EXPECT_EQ(GetLastIoError(), c.error);
  }
}

TEST(CompletionPortTest, EachOperationReportsExactlyOnce) {
  CompletionPort port;
  CompletionPort other_port;
  FakeHandle handle;
  Op op;
  uint32_t error = 0;
  EXPECT_FALSE(handle.Start(&op.overlapped, &error)) << "not associated yet";
  EXPECT_EQ(error, kErrorInvalidParameter);

  ASSERT_TRUE(port.Associate(&handle, kKeyA));
  EXPECT_FALSE(port.Associate(&handle, kKeyB));
  EXPECT_FALSE(other_port.Associate(&handle, kKeyB));
  EXPECT_FALSE(port.Associate(nullptr, kKeyB));

  ASSERT_TRUE(handle.Start(&op.overlapped));
  error = 0;
  EXPECT_FALSE(handle.Start(&op.overlapped, &error)) << "record already in use";
  EXPECT_EQ(error, kErrorInvalidParameter);
  EXPECT_TRUE(handle.Finish(&op.overlapped, 5));
  EXPECT_FALSE(handle.Finish(&op.overlapped, 5));
  EXPECT_FALSE(handle.Drop(&op.overlapped));

  // A record is free again once its operation ended; a dropped operation
  // leaves no packet.
  Op dropped;
  ASSERT_TRUE(handle.Start(&dropped.overlapped));
  EXPECT_TRUE(handle.Drop(&dropped.overlapped));
  EXPECT_FALSE(handle.Finish(&dropped.overlapped, 1));

  CompletionPacket packet;
  ASSERT_TRUE(port.Wait(0, &packet));
  EXPECT_EQ(packet.overlapped, &op.overlapped);
  EXPECT_FALSE(port.Wait(0, &packet));
  EXPECT_FALSE(other_port.Wait(0, &packet));

  ASSERT_TRUE(handle.Start(&op.overlapped)) << "reused after its packet";
  EXPECT_TRUE(handle.Finish(&op.overlapped, 1));
  ASSERT_TRUE(port.Wait(0, &packet));
}

TEST(CompletionPortTest, CancelCompletesEveryOutstandingOperationWith995) {
  CompletionPort port;
  FakeHandle handle;
  FakeHandle bystander;
  ASSERT_TRUE(port.Associate(&handle, kKeyA));
  ASSERT_TRUE(port.Associate(&bystander, kKeyB));

  EXPECT_TRUE(handle.CancelIo()) << "nothing outstanding";
  CompletionPacket packet;
  EXPECT_FALSE(port.Wait(0, &packet));

  Op ops[3];
  Op finished;
  Op other;
  for (Op& op : ops) ASSERT_TRUE(handle.Start(&op.overlapped));
  ASSERT_TRUE(handle.Start(&finished.overlapped));
  ASSERT_TRUE(handle.Finish(&finished.overlapped, 7));
  ASSERT_TRUE(bystander.Start(&other.overlapped));
  int calls_before = handle.cancel_calls();

  EXPECT_TRUE(handle.CancelIo());
  EXPECT_EQ(handle.cancel_calls(), calls_before + 1);

  ASSERT_TRUE(port.Wait(0, &packet));
  EXPECT_EQ(packet.overlapped, &finished.overlapped) << "completed before the cancel";
  EXPECT_EQ(packet.bytes, 7u);
  for (Op& op : ops) {
    ASSERT_TRUE(port.Wait(0, &packet));
    EXPECT_EQ(packet.key, kKeyA);
    EXPECT_EQ(packet.overlapped, &op.overlapped) << "in the order started";
    EXPECT_EQ(packet.error, kErrorOperationAborted);
    EXPECT_EQ(packet.bytes, 0u);
    EXPECT_FALSE(handle.Finish(&op.overlapped, 3))
        << "a cancelled operation reports once";
  }
  EXPECT_FALSE(port.Wait(0, &packet));

  EXPECT_TRUE(bystander.Outstanding(&other.overlapped));
  ASSERT_TRUE(bystander.Finish(&other.overlapped, 2));
  ASSERT_TRUE(port.Wait(0, &packet));
  EXPECT_EQ(packet.key, kKeyB);
  EXPECT_EQ(packet.bytes, 2u);
}

TEST(CompletionPortTest, DestroyingAHandleAbortsItsOperations) {
  CompletionPort port;
  Op ops[2];
  {
    FakeHandle handle;
    ASSERT_TRUE(port.Associate(&handle, kKeyA));
    for (Op& op : ops) ASSERT_TRUE(handle.Start(&op.overlapped));
  }
  for (Op& op : ops) {
    CompletionPacket packet;
    ASSERT_TRUE(port.Wait(0, &packet));
    EXPECT_EQ(packet.overlapped, &op.overlapped);
    EXPECT_EQ(packet.error, kErrorOperationAborted);
  }
}

TEST(CompletionPortTest, HandleStaysUsableAfterItsPortIsGone) {
  FakeHandle handle;
  Op op;
  {
    CompletionPort port;
    ASSERT_TRUE(port.Associate(&handle, kKeyA));
    ASSERT_TRUE(handle.Start(&op.overlapped));
  }
  EXPECT_TRUE(handle.Finish(&op.overlapped, 1));
  ASSERT_TRUE(handle.Start(&op.overlapped));
  EXPECT_TRUE(handle.CancelIo());
  EXPECT_FALSE(handle.Outstanding(&op.overlapped));
}

// Completions racing a cancel from another thread: whichever wins, every
// operation reports exactly once.
TEST(CompletionPortTest, CompletionsRacingACancelReportOnce) {
  CompletionPort port;
  FakeHandle handle;
  ASSERT_TRUE(port.Associate(&handle, kKeyA));
  constexpr int kOps = 2000;
  std::vector<Op> ops(kOps);
  for (Op& op : ops) ASSERT_TRUE(handle.Start(&op.overlapped));
  std::thread finisher([&] {
    for (Op& op : ops) handle.Finish(&op.overlapped, 1);
  });
  handle.CancelIo();
  finisher.join();

  std::map<Overlapped*, int> reports;
  CompletionPacket packet;
  for (int i = 0; i < kOps; ++i) {
    ASSERT_TRUE(port.Wait(0, &packet));
    ++reports[packet.overlapped];
    EXPECT_EQ(packet.bytes, packet.error == 0 ? 1u : 0u);
  }
  EXPECT_FALSE(port.Wait(0, &packet));
  EXPECT_EQ(reports.size(), static_cast<size_t>(kOps));
  for (const auto& entry : reports) EXPECT_EQ(entry.second, 1);
}

}  // namespace
}  // namespace platform
