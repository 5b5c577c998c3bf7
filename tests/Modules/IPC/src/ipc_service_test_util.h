// Helpers for the tests of the channel hosts, the service facade, the shared
// library and the zuvoipc tool: a private runtime directory, unique service
// names, a message log that the callbacks fill and the tests wait on, a
// fixture that checks the module's threads are gone after each test, and a
// "peer" child process that the test (as server) drives with messages.
//
// Peer protocol (the child bodies are in ipc_service_test_util.cc): a peer
// joins NAME as a client, registers its callback and sends "ready PID" to
// the server host. It then obeys messages that start with "cmd:":
//   cmd:send TARGET TEXT  IPC_SendMessage(TARGET, TEXT), then reports
//                         "sent RESULT"
//   cmd:ping              reports "pong"
//   cmd:quit              destroys its service and exits 0
// and reports every other message as "got SENDER TEXT". Reports go to the
// server host, in the order the peer saw what it reports.
#ifndef ZUVO_TESTS_IPC_IPC_SERVICE_TEST_UTIL_H_
#define ZUVO_TESTS_IPC_IPC_SERVICE_TEST_UTIL_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Channel/IPC_ChannelHost.h"
#include "Common/IPC_Thread.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "support/child.h"
#include "support/scoped_runtime_dir.h"

namespace ipc_service_test {

// Generous bound for anything a test waits for; a healthy run takes
// milliseconds.
constexpr int kWaitMs = 30000;

// The module's MAIN, IO and EVENT threads, for a host made by a test.
inline IPC_HostRunners ModuleHostRunners() {
  IPC_HostRunners runners;
  runners.main = IPC_Thread::GetTaskRunner(IPC_Thread::MAIN);
  runners.io = IPC_Thread::GetTaskRunner(IPC_Thread::IO);
  runners.event = IPC_Thread::GetTaskRunner(IPC_Thread::EVENT);
  return runners;
}

using zuvo_test::ScopedRuntimeDir;

// A service name no other test or run uses.
std::string UniqueName(const std::string& tag);

// "message-" + index + `padding` dots: what IpcSendManyAndLeave sends.
std::string NumberedMessage(int index, size_t padding);

struct Received {
  int sender;
  std::string bytes;
};

// Messages recorded by RecordMessage, from any thread; tests wait for a
// condition on them.
class MessageLog {
 public:
  MessageLog();

  void Add(int sender, const void* data, unsigned int size);
  // Waits until `done` holds for the messages so far; false after
  // `timeout_ms` (the messages are then in the test's failure output).
  bool WaitFor(const std::function<bool(const std::vector<Received>&)>& done,
               int timeout_ms = kWaitMs);
  // Waits until `count` messages arrived.
  bool WaitForCount(size_t count, int timeout_ms = kWaitMs);
  std::vector<Received> messages() const;
  // How many messages carry exactly `bytes`.
  int Count(const std::string& bytes) const;

 private:
  mutable base::Lock lock_;
  std::vector<Received> messages_;  // guarded by lock_
  base::WaitableEvent changed_;     // auto reset
};

// An IPC_MessageCallback whose context is a MessageLog.
bool RecordMessage(void* context, int sender_id, void* data, unsigned int size);

// Joins `name` as a client, retrying while no server is there yet (each
// failed create spends the library's own three tries); null after
// `timeout_ms`.
void* JoinWithRetry(const std::string& name, int timeout_ms = kWaitMs);

// True when no IPC thread runs (posts to each of them fail).
bool IpcThreadsStopped();

// Each test gets a private runtime directory; at the end the module's
// threads must be gone.
class ServiceTest : public testing::Test {
 protected:
  void TearDown() override;

  ScopedRuntimeDir runtime_dir_;
};

// Owns a service handle and destroys the service when it goes out of scope.
// Declared after the logs and contexts its callbacks use, it is destroyed
// first, and with it every callback (none runs once the destroy returned).
class ScopedService {
 public:
  explicit ScopedService(void* handle = nullptr) : handle_(handle) {}
  ~ScopedService() { Destroy(); }
  ScopedService(const ScopedService&) = delete;
  ScopedService& operator=(const ScopedService&) = delete;

  operator void*() const { return handle_; }  // NOLINT: used as the handle
  // IPC_DestroyService's result; false when there is nothing to destroy.
  bool Destroy();

 private:
  void* handle_;
};

// Peers driven by the test process, which serves `name` itself.
class PeerSet {
 public:
  // REQUIRES: `server` serves the name and records into `server_log`.
  PeerSet(const std::string& name, void* server, MessageLog* server_log)
      : name_(name), server_(server), log_(server_log) {}
  ~PeerSet();

  // Starts `count` more peers and waits until each has said it is ready;
  // false when some did not. Peer i is the i-th started.
  bool Start(int count);
  int id(int index) const { return ids_.at(index); }
  size_t size() const { return ids_.size(); }

  // Sends "cmd:" + command to peer `index`; true when accepted.
  bool Command(int index, const std::string& command);
  // Waits for the report `text` from peer `index`.
  bool WaitForReport(int index, const std::string& text, int timeout_ms = kWaitMs);
  // The reports of peer `index` that start with `prefix`.
  std::vector<std::string> Reports(int index, const std::string& prefix) const;
  // Pings peer `index` and waits for its pong: everything routed to it
  // before has been reported by then.
  bool Sync(int index);
  // Tells peer `index` to quit and waits for its exit status.
  int Quit(int index);
  // Tells every peer to quit, then waits for them all; their statuses.
  std::vector<int> QuitAll();

 private:
  std::string name_;
  void* server_;
  MessageLog* log_;
  std::vector<platform::ChildProcess> children_;
  std::vector<int> ids_;
  std::map<int, int> pings_;  // per peer: pongs expected so far
};

}  // namespace ipc_service_test

#endif  // ZUVO_TESTS_IPC_IPC_SERVICE_TEST_UTIL_H_
