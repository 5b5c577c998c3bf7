// The facade under many host threads at once: creates of one name that
// race, and threads looping over create, send and destroy of a few names
// in both modes while other names are served by another process. Every call
// must keep to the bound the header gives it.
//
// The loop runs ZUVO_IPC_STRESS_SECONDS (default 3) seconds; the long run is
// the same test with a larger value (see docs/ipc.md).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/IPC_Service.h"
#include "ipc_service_test_util.h"
#include "support/child.h"
#include "zuvogame/ipc.h"

namespace ipc_service_test {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Lets `count` threads run `body(i)` at the same moment.
void RunTogether(int count, const std::function<void(int)>& body) {
  std::atomic<int> arrived(0);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      arrived.fetch_add(1);
      while (arrived.load() < count) std::this_thread::yield();
      body(i);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

class ServiceConcurrencyTest : public ServiceTest {};

// A server and a client of one name asked for at the same moment: never two
// services. Nobody else serves the name, so the client never joins: it
// either meets the server being made (null at once) or wins the name and
// finds no server; the server is null only when the client had the name.
TEST_F(ServiceConcurrencyTest, CreatesOfOneNameInBothModesMakeOneService) {
  int servers = 0;
  for (int round = 0; round < 20; ++round) {
    const std::string name = UniqueName("both");
    // The roles swap every round, so that a scheduler that always runs the
    // same thread first still lets the server win some rounds.
    const int server = round % 2;
    void* made[2] = {nullptr, nullptr};
    RunTogether(2, [&](int i) {
      made[i] = IPC_CreateService(i == server ? IPC_MODE_SERVER : IPC_MODE_CLIENT, name.c_str());
    });
    SCOPED_TRACE(round);
    EXPECT_EQ(nullptr, made[1 - server]) << "a client joined the server of its own process";
    if (!made[server]) continue;
    ++servers;
    EXPECT_EQ(IPC_SEND_ACCEPTED, IPC_SendMessage(made[server], IPC_TARGET_BROADCAST, "x", 1));
    EXPECT_TRUE(IPC_DestroyService(made[server]));
  }
  EXPECT_GT(servers, 0);
}

TEST_F(ServiceConcurrencyTest, CreatesOfOneNameInOneModeShareTheHandle) {
  const std::string name = UniqueName("same");
  void* made[6] = {};
  RunTogether(6, [&](int i) { made[i] = IPC_CreateService(IPC_MODE_SERVER, name.c_str()); });
  ASSERT_NE(nullptr, made[0]);
  for (void* handle : made) EXPECT_EQ(made[0], handle);
  EXPECT_TRUE(IPC_DestroyService(made[0]));
  EXPECT_FALSE(IPC_DestroyService(made[0]));
}

int StressSeconds() {
  const char* text = std::getenv("ZUVO_IPC_STRESS_SECONDS");
  const int seconds = text ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 3;
}

struct Worst {
  std::atomic<int64_t> create_server{0};
  std::atomic<int64_t> create_client{0};
  std::atomic<int64_t> destroy{0};
  std::atomic<int64_t> send{0};
  std::atomic<int> created{0};
  std::atomic<int> joined{0};

  static void Note(std::atomic<int64_t>* slot, int64_t ms) {
    int64_t seen = slot->load();
    while (ms > seen && !slot->compare_exchange_weak(seen, ms)) {
    }
  }
};

// What the callbacks of the stress loop's services count; lives past them.
struct StressCounts {
  std::atomic<int> messages{0};
  std::atomic<int> statuses{0};
  std::atomic<int> bad_statuses{0};
};

bool CountMessage(void* context, int, void*, unsigned int) {
  ++static_cast<StressCounts*>(context)->messages;
  return true;
}

void CountStatus(void* context, int event, int) {
  StressCounts* counts = static_cast<StressCounts*>(context);
  ++counts->statuses;
  if (event < IPC_STATUS_PEER_JOINED || event > IPC_STATUS_SERVING) ++counts->bad_statuses;
}

// 8 threads loop over create (server or client, 4 names; with or without
// callbacks from the start), send, id, flush and destroy. Names 0 and 1 are
// served by a child process, so that their clients join (and a server made
// here waits for the name); names 2 and 3 only by this process, whose
// clients must never join it. A create that fails says why.
TEST_F(ServiceConcurrencyTest, EightThreadsCreateSendAndDestroyWithinTheirBounds) {
  const std::string base = UniqueName("stress");
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) names.push_back(base + "-" + std::to_string(i));
  std::vector<platform::ChildProcess> servers;
  for (int i = 0; i < 2; ++i) {
    servers.push_back(zuvo_test::StartChild("IpcServeUntilKilled", {names[i]}));
    void* probe = JoinWithRetry(names[i]);
    ASSERT_NE(nullptr, probe);
    ASSERT_TRUE(IPC_DestroyService(probe));
  }

  // Bounds from the header, with room for a loaded machine: a join gives
  // up after 10 s; a create may first wait for a destroy of its name; a
  // destroy takes up to 2 s + 2 s; a send does not block.
  constexpr int64_t kCreateServerMs = 8000;
  constexpr int64_t kCreateClientMs = kIPCClientInitTimeoutMs + 6000;
  constexpr int64_t kDestroyMs = 2 * kIPCShutdownTimeoutMs + 2000;
  constexpr int64_t kSendMs = 1000;

  constexpr int64_t kFlushMs = 100 + 1000;

  Worst worst;
  StressCounts counts;
  std::atomic<int> errors(0);
  const auto until = Clock::now() + std::chrono::seconds(StressSeconds());
  RunTogether(8, [&](int thread) {
    std::mt19937 random(static_cast<unsigned>(thread) * 7919u + 1u);
    while (Clock::now() < until) {
      const int which = static_cast<int>(random() % names.size());
      const bool server = random() % 2 == 0;
      const std::string& name = names[static_cast<size_t>(which)];
      const bool with_options = random() % 2 == 0;
      IPC_ServiceOptions options;
      std::memset(&options, 0, sizeof(options));
      options.size = sizeof(options);
      options.on_message = &CountMessage;
      options.message_context = &counts;
      options.on_status = &CountStatus;
      options.status_context = &counts;
      const int mode = server ? IPC_MODE_SERVER : IPC_MODE_CLIENT;
      auto start = Clock::now();
      void* handle = with_options ? IPC_CreateServiceEx(mode, name.c_str(), &options)
                                  : IPC_CreateService(mode, name.c_str());
      const int error = IPC_GetLastError();
      const int64_t create_ms = MillisecondsSince(start);
      Worst::Note(server ? &worst.create_server : &worst.create_client, create_ms);
      if (create_ms > (server ? kCreateServerMs : kCreateClientMs)) {
        ++errors;
        ADD_FAILURE() << (server ? "server" : "client") << " create of " << name << " took "
                      << create_ms << " ms";
      }
      if (!handle) {
        // Only the reasons a create of a good name can have here.
        if (error != IPC_ERROR_NAME_IN_OTHER_MODE && error != IPC_ERROR_NO_SERVER &&
            error != IPC_ERROR_JOIN_TIMED_OUT && error != IPC_ERROR_TURNED_AWAY) {
          ++errors;
          ADD_FAILURE() << "a create of " << name << " failed with reason " << error;
        }
        continue;
      }
      if (error != IPC_ERROR_NONE) {
        ++errors;
        ADD_FAILURE() << "a create that succeeded left reason " << error;
      }
      ++worst.created;
      if (!server) {
        ++worst.joined;
        if (which >= 2) {
          ++errors;
          ADD_FAILURE() << "a client joined " << name << ", which only this process serves";
        }
      }
      start = Clock::now();
      const int sent = IPC_SendMessage(handle, server ? IPC_TARGET_BROADCAST : IPC_TARGET_HOST,
                                       "stress", 6);
      IPC_GetServiceId(handle);
      const int server_id = IPC_GetServerId(handle);
      const int64_t send_ms = MillisecondsSince(start);
      Worst::Note(&worst.send, send_ms);
      if (send_ms > kSendMs || sent == IPC_SEND_INVALID_HANDLE - 1) {
        ++errors;
        ADD_FAILURE() << "send took " << send_ms << " ms";
      }
      // -1 only once another thread destroyed it.
      if (server_id != -1 && server_id <= IPC_TARGET_HOST) {
        ++errors;
        ADD_FAILURE() << "server id " << server_id;
      }
      start = Clock::now();
      const int unwritten = IPC_FlushService(handle, 100);
      const int64_t flush_ms = MillisecondsSince(start);
      if (flush_ms > kFlushMs || unwritten < -1) {
        ++errors;
        ADD_FAILURE() << "flush took " << flush_ms << " ms and said " << unwritten;
      }
      start = Clock::now();
      // Another thread may have destroyed it already (same name, same mode).
      IPC_DestroyService(handle);
      const int64_t destroy_ms = MillisecondsSince(start);
      Worst::Note(&worst.destroy, destroy_ms);
      if (destroy_ms > kDestroyMs) {
        ++errors;
        ADD_FAILURE() << "destroy of " << name << " took " << destroy_ms << " ms";
      }
    }
  });
  for (platform::ChildProcess& child : servers) {
    child.Kill();
    zuvo_test::WaitChild(child);
  }
  std::printf("stress: %d services, %d joins, %d messages and %d status events seen; worst "
              "ms: server create %lld, client create %lld, destroy %lld, send %lld\n",
              worst.created.load(), worst.joined.load(), counts.messages.load(),
              counts.statuses.load(),
              static_cast<long long>(worst.create_server.load()),
              static_cast<long long>(worst.create_client.load()),
              static_cast<long long>(worst.destroy.load()),
              static_cast<long long>(worst.send.load()));
  EXPECT_EQ(0, errors.load());
  EXPECT_GT(worst.joined.load(), 0);
  EXPECT_GT(counts.statuses.load(), 0);
  EXPECT_EQ(0, counts.bad_statuses.load());
}

}  // namespace
}  // namespace ipc_service_test
