// Flow control and batched delivery end to end: a flood against a callback
// that does not return keeps both processes' memory bounded, the sender sees
// IPC_SEND_QUEUE_FULL and recovers, and every accepted message arrives once
// and in order, in both directions; a batch of messages handed to EVENT at
// once stops at a destroy in its middle.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/IPC_Thread.h"
#include "Platform/stream_socket.h"
#include "Platform/thread.h"
#include "base/bind.h"
#include "base/synchronization/waitable_event.h"
#include "ipc_service_test_util.h"
#include "support/child.h"
#include "zuvogame/ipc.h"

namespace ipc_service_test {
namespace {

constexpr int kFloodCount = 1000;
constexpr size_t kFloodSize = 64 * 1024;  // 64 MiB in all
// What either process may grow by while the flood is held up: the limits
// (8 MiB unsent, 4 MiB received) and what surrounds them, far below the
// 64 MiB that the flood would need without them.
constexpr size_t kMemoryBoundKiB = 40 * 1024;
// A peak that a flooding process must stay under, whatever it started with.
constexpr size_t kPeakBoundKiB = 64 * 1024;
// Refusals in a row, a millisecond apart, after which a sender counts as held
// up for good: the receiver is not reading.
constexpr int kStallRefusals = 300;
// How many flood messages may be accepted while nothing is delivered: what
// the limits let be on the way, with room to spare, and far fewer than all.
constexpr int kInFlightBound = static_cast<int>(kMemoryBoundKiB * 1024 / kFloodSize);

// Sanitizers keep freed memory aside and add their own, so resident sizes
// say nothing about queues there; the message counts still do. The same
// holds under Wine, where the /proc figures are those of Wine's own process.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(_WIN32)
constexpr bool kMemoryIsMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMemoryIsMeasurable = false;
#else
constexpr bool kMemoryIsMeasurable = true;
#endif
#else
constexpr bool kMemoryIsMeasurable = true;
#endif

size_t StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(prefix, 0) == 0) return std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
  }
  return 0;
}

std::string FloodMessage(int i) {
  std::string text = "m " + std::to_string(i) + " ";
  text.resize(kFloodSize, static_cast<char>('a' + i % 26));
  return text;
}

bool IsFloodMessage(const std::string& head, int i) {
  return head.compare(0, head.find(' ', 2) + 1, "m " + std::to_string(i) + " ") == 0;
}

// Sends until accepted (or, with `give_up_stalled`, until held up for
// good), retrying a refusal after a millisecond; counts refusals. False on
// any other result, and when it gave up.
bool SendRetrying(void* service, int target, const std::string& text, int* refusals,
                  bool give_up_stalled = false) {
  for (int streak = 0;; ++streak) {
    const int result = IPC_SendMessage(service, target, text.data(),
                                       static_cast<unsigned int>(text.size()));
    if (result == IPC_SEND_ACCEPTED) return true;
    if (result != IPC_SEND_QUEUE_FULL) return false;
    ++*refusals;
    if (give_up_stalled && streak >= kStallRefusals) return false;
    platform::SleepMilliseconds(1);
  }
}

std::unique_ptr<platform::StreamSocket> ConnectSignal(const std::string& path) {
  for (int i = 0; i < 3000; ++i) {
    if (auto socket = platform::StreamSocket::Connect(path)) return socket;
    platform::SleepMilliseconds(10);
  }
  return nullptr;
}

// Floods the server host with kFloodCount messages, retrying refused ones;
// once held up for good, writes how many were accepted (4 bytes) to the
// socket, then goes on; ends with "done REFUSALS PEAK_KIB".
// args: service name, signal socket path.
ZUVO_TEST_CHILD(IpcFloodingClient) {
  void* service = JoinWithRetry(args.at(0));
  if (!service) return 10;
  std::unique_ptr<platform::StreamSocket> signal = ConnectSignal(args.at(1));
  if (!signal) return 11;
  int refusals = 0;
  bool stalled = false;
  for (int i = 0; i < kFloodCount; ++i) {
    const std::string text = FloodMessage(i);
    if (!stalled && !SendRetrying(service, IPC_TARGET_HOST, text, &refusals, true)) {
      stalled = true;
      const uint32_t accepted = static_cast<uint32_t>(i);
      if (!signal->WriteAll(&accepted, sizeof(accepted))) return 12;
    }
    if (stalled && !SendRetrying(service, IPC_TARGET_HOST, text, &refusals)) return 13;
  }
  const std::string done =
      "done " + std::to_string(refusals) + " " + std::to_string(StatusKiB("VmHWM"));
  if (!SendRetrying(service, IPC_TARGET_HOST, done, &refusals)) return 14;
  IPC_DestroyService(service);
  return 0;
}

// A callback that waits for `gate` before it records a message's head.
struct GatedLog {
  base::WaitableEvent gate{true, false};
  MessageLog log;
};

bool RecordAfterGate(void* context, int sender, void* data, unsigned int size) {
  GatedLog* gated = static_cast<GatedLog*>(context);
  gated->gate.Wait();
  gated->log.Add(sender, data, std::min(size, 40u));
  return true;
}

TEST_F(ServiceTest, AFloodAgainstAStuckCallbackIsHeldBackAndLosesNothing) {
  const std::string name = UniqueName("flood");
  const std::string path = runtime_dir_.path() + "/flood.sock";
  std::unique_ptr<platform::StreamSocket> listener = platform::StreamSocket::Listen(path);
  ASSERT_TRUE(listener);
  GatedLog gated;
  ScopedService server(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
  ASSERT_NE(nullptr, server);
  ASSERT_EQ(0, IPC_AddMessageCallback(server, &RecordAfterGate, &gated));
  // Opens the gate before the service goes, also when an assertion fails.
  struct Opener {
    base::WaitableEvent* gate;
    ~Opener() { gate->Signal(); }
  } opener{&gated.gate};
  const size_t rss_before = StatusKiB("VmRSS");

  platform::ChildProcess child = zuvo_test::StartChild("IpcFloodingClient", {name, path});
  std::unique_ptr<platform::StreamSocket> signal = listener->Accept();
  ASSERT_TRUE(signal);
  // The client is held up for good while the callback is stuck, and only a
  // bounded part of the flood is on its way.
  uint32_t accepted = 0;
  ASSERT_TRUE(signal->ReadAll(&accepted, sizeof(accepted)));
  EXPECT_LT(accepted, static_cast<uint32_t>(kInFlightBound));
  if (kMemoryIsMeasurable) {
    EXPECT_LT(StatusKiB("VmRSS"), rss_before + kMemoryBoundKiB);
  }

  gated.gate.Signal();
  ASSERT_TRUE(gated.log.WaitForCount(kFloodCount + 1, 60000));
  EXPECT_EQ(0, zuvo_test::WaitChild(child, 60000));
  const std::vector<Received> received = gated.log.messages();
  ASSERT_EQ(received.size(), static_cast<size_t>(kFloodCount + 1));
  for (int i = 0; i < kFloodCount; ++i) {
    ASSERT_TRUE(IsFloodMessage(received[i].bytes, i)) << i << ": " << received[i].bytes;
    ASSERT_EQ(received[i].sender, received[0].sender);
  }
  const std::string& done = received.back().bytes;
  ASSERT_EQ(done.compare(0, 5, "done "), 0) << done;
  char* end = nullptr;
  const long refusals = std::strtol(done.c_str() + 5, &end, 10);
  const size_t peak_kib = std::strtoull(end, nullptr, 10);
  EXPECT_GT(refusals, 0);
  EXPECT_GT(peak_kib, 0u);
  if (kMemoryIsMeasurable) {
    EXPECT_LT(peak_kib, kPeakBoundKiB);
  }
}

// Joins, waits in its first callback for a byte on the signal socket, then
// checks that kFloodCount flood messages arrive from the server in order and
// reports "count N peak PEAK_KIB" to it. args: service name, socket path.
struct FloodedClient {
  std::unique_ptr<platform::StreamSocket> signal;
  bool waited = false;
  int next = 0;
  bool in_order = true;
  base::WaitableEvent all_in{true, false};
};

bool OnFlooded(void* context, int, void* data, unsigned int size) {
  FloodedClient* client = static_cast<FloodedClient*>(context);
  if (!client->waited) {
    client->waited = true;
    char byte = 0;
    client->signal->ReadAll(&byte, 1);
  }
  const std::string head(static_cast<const char*>(data), std::min(size, 40u));
  if (!IsFloodMessage(head, client->next) || size != kFloodSize) client->in_order = false;
  if (++client->next == kFloodCount) client->all_in.Signal();
  return true;
}

ZUVO_TEST_CHILD(IpcFloodedClient) {
  FloodedClient client;
  client.signal = ConnectSignal(args.at(1));
  if (!client.signal) return 10;
  void* service = JoinWithRetry(args.at(0));
  if (!service) return 11;
  IPC_AddMessageCallback(service, &OnFlooded, &client);
  const std::string ready = "ready";
  IPC_SendMessage(service, IPC_TARGET_HOST, ready.data(), static_cast<unsigned>(ready.size()));
  if (!client.all_in.TimedWait(TimeSpan::FromMilliseconds(60000))) return 12;
  const std::string report = std::string(client.in_order ? "count " : "disorder ") +
                             std::to_string(client.next) + " peak " +
                             std::to_string(StatusKiB("VmHWM"));
  IPC_SendMessage(service, IPC_TARGET_HOST, report.data(), static_cast<unsigned>(report.size()));
  IPC_DestroyService(service);
  return 0;
}

TEST_F(ServiceTest, AServerFloodingAStuckClientIsRefusedThenGoesOn) {
  const std::string name = UniqueName("flooded");
  const std::string path = runtime_dir_.path() + "/flooded.sock";
  std::unique_ptr<platform::StreamSocket> listener = platform::StreamSocket::Listen(path);
  ASSERT_TRUE(listener);
  MessageLog log;
  ScopedService server(IPC_CreateService(IPC_MODE_SERVER, name.c_str()));
  ASSERT_NE(nullptr, server);
  ASSERT_EQ(0, IPC_AddMessageCallback(server, &RecordMessage, &log));
  platform::ChildProcess child = zuvo_test::StartChild("IpcFloodedClient", {name, path});
  std::unique_ptr<platform::StreamSocket> signal = listener->Accept();
  ASSERT_TRUE(signal);
  ASSERT_TRUE(log.WaitForCount(1));
  const int client_id = log.messages()[0].sender;
  const size_t rss_before = StatusKiB("VmRSS");

  // Until held up for good: the client's callback is stuck on its first
  // message meanwhile.
  int refusals = 0;
  int i = 0;
  while (i < kFloodCount && SendRetrying(server, client_id, FloodMessage(i), &refusals, true))
    ++i;
  EXPECT_LT(i, kInFlightBound);
  if (kMemoryIsMeasurable) {
    EXPECT_LT(StatusKiB("VmRSS"), rss_before + kMemoryBoundKiB);
  }
  ASSERT_TRUE(signal->WriteAll("g", 1));
  for (; i < kFloodCount; ++i)
    ASSERT_TRUE(SendRetrying(server, client_id, FloodMessage(i), &refusals));

  ASSERT_TRUE(log.WaitForCount(2, 60000));
  EXPECT_EQ(0, zuvo_test::WaitChild(child, 60000));
  const std::string report = log.messages()[1].bytes;
  ASSERT_EQ(report.compare(0, 6, "count "), 0) << report;
  EXPECT_EQ(std::atoi(report.c_str() + 6), kFloodCount);
  const size_t peak_kib = std::strtoull(report.c_str() + report.find("peak ") + 5, nullptr, 10);
  if (kMemoryIsMeasurable) {
    EXPECT_LT(peak_kib, kPeakBoundKiB);
  }
}

// ---------------------------------------------------------------------------
// Batches

// Sends each argument after the name as one message to the server host and
// leaves (which hands everything over first). args: service name, texts.
ZUVO_TEST_CHILD(IpcSendAndLeave) {
  void* service = JoinWithRetry(args.at(0));
  if (!service) return 10;
  for (size_t i = 1; i < args.size(); ++i) {
    if (IPC_SendMessage(service, IPC_TARGET_HOST, args[i].data(),
                        static_cast<unsigned>(args[i].size())) != IPC_SEND_ACCEPTED)
      return 11;
  }
  IPC_DestroyService(service);
  return 0;
}

void WaitForGate(base::WaitableEvent* gate) { gate->Wait(); }

void DoNothing() {}

struct StoppingLog {
  MessageLog log;
  void* service = nullptr;
};

// Records; "stop" destroys the service from inside the callback.
bool RecordOrStop(void* context, int sender, void* data, unsigned int size) {
  StoppingLog* stopping = static_cast<StoppingLog*>(context);
  stopping->log.Add(sender, data, size);
  if (std::string(static_cast<const char*>(data), size) == "stop")
    IPC_DestroyService(stopping->service);
  return true;
}

// Holds EVENT until a client has handed everything over, so that all its
// messages wait for EVENT together and go to the callbacks as one batch.
class BatchTest : public ServiceTest {
 protected:
  // Starts a client that sends `texts` and leaves, and returns once all of
  // them are queued for EVENT, which is held up until Release.
  void QueueBatch(const std::string& name, const std::vector<std::string>& texts) {
    IPC_Thread::PostTask(IPC_Thread::EVENT, TASK_LOCATION("BatchTest::QueueBatch", __LINE__),
                         base::Bind(&WaitForGate, &gate_));
    std::vector<std::string> args = {name};
    args.insert(args.end(), texts.begin(), texts.end());
    platform::ChildProcess child = zuvo_test::StartChild("IpcSendAndLeave", args);
    // The client leaves only once the server has read all it sent.
    EXPECT_EQ(0, zuvo_test::WaitChild(child, kWaitMs));
  }
  void Release() { gate_.Signal(); }
  ~BatchTest() override { gate_.Signal(); }

  base::WaitableEvent gate_{true, false};
};

TEST_F(BatchTest, ADestroyFromACallbackEndsTheBatchThere) {
  const std::string name = UniqueName("batch-stop");
  StoppingLog stopping;
  MessageLog later;  // a callback registered after the one that destroys
  ScopedService keeper(IPC_CreateService(IPC_MODE_SERVER, UniqueName("keeper").c_str()));
  stopping.service = IPC_CreateService(IPC_MODE_SERVER, name.c_str());
  ASSERT_NE(nullptr, stopping.service);
  ASSERT_EQ(0, IPC_AddMessageCallback(stopping.service, &RecordOrStop, &stopping));
  ASSERT_EQ(0, IPC_AddMessageCallback(stopping.service, &RecordMessage, &later));

  QueueBatch(name, {"a", "b", "stop", "c", "d"});
  Release();
  ASSERT_TRUE(stopping.log.WaitForCount(3));
  // Once EVENT has run a task posted now, the batch is over.
  ASSERT_TRUE(IPC_Thread::PostTaskAndWait(IPC_Thread::EVENT, TASK_LOCATION("Test", __LINE__),
                                          base::Bind(&DoNothing), kWaitMs));
  std::vector<std::string> seen;
  for (const Received& m : stopping.log.messages()) seen.push_back(m.bytes);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "stop"}));
  seen.clear();
  for (const Received& m : later.messages()) seen.push_back(m.bytes);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(IPC_SEND_INVALID_HANDLE, IPC_SendMessage(stopping.service, 1, "x", 1));
}

TEST_F(BatchTest, NothingOfAQueuedBatchRunsOnceDestroyReturned) {
  const std::string name = UniqueName("batch-gone");
  MessageLog log;
  ScopedService keeper(IPC_CreateService(IPC_MODE_SERVER, UniqueName("keeper").c_str()));
  void* server = IPC_CreateService(IPC_MODE_SERVER, name.c_str());
  ASSERT_NE(nullptr, server);
  ASSERT_EQ(0, IPC_AddMessageCallback(server, &RecordMessage, &log));

  QueueBatch(name, {"a", "b", "c"});
  // EVENT is held: the destroy waits for it in vain (about 2 s) and returns.
  EXPECT_TRUE(IPC_DestroyService(server));
  Release();
  ASSERT_TRUE(IPC_Thread::PostTaskAndWait(IPC_Thread::EVENT, TASK_LOCATION("Test", __LINE__),
                                          base::Bind(&DoNothing), kWaitMs));
  EXPECT_TRUE(log.messages().empty());
}

}  // namespace
}  // namespace ipc_service_test
