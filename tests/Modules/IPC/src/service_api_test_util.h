// What the tests of the service API share: options with callbacks, a log
// of messages and status events in the order the callbacks saw them, and an
// echo server in a child process.
#ifndef ZUVO_TESTS_IPC_SERVICE_API_TEST_UTIL_H_
#define ZUVO_TESTS_IPC_SERVICE_API_TEST_UTIL_H_

#include <cstring>
#include <string>
#include <vector>

#include "ipc_service_test_util.h"
#include "support/child.h"
#include "zuvogame/ipc.h"

namespace ipc_service_test {

inline IPC_ServiceOptions Options(IPC_MessageCallback on_message = nullptr,
                                  void* message_context = nullptr,
                                  IPC_StatusCallback on_status = nullptr,
                                  void* status_context = nullptr) {
  IPC_ServiceOptions options;
  std::memset(&options, 0, sizeof(options));
  options.size = sizeof(options);
  options.on_message = on_message;
  options.message_context = message_context;
  options.on_status = on_status;
  options.status_context = status_context;
  return options;
}

// Messages and status events of one service in the order the callbacks saw
// them, as text: "msg SENDER BYTES" and "status EVENT PEER".
class EventLog {
 public:
  static bool OnMessage(void* context, int sender, void* data, unsigned int size) {
    static_cast<EventLog*>(context)->log_.Add(
        sender, ("msg " + std::string(static_cast<char*>(data), size)).data(), size + 4);
    return true;
  }
  static void OnStatus(void* context, int event, int peer) {
    const std::string text = "status " + std::to_string(event);
    static_cast<EventLog*>(context)->log_.Add(peer, text.data(),
                                              static_cast<unsigned>(text.size()));
  }
  IPC_ServiceOptions options() { return Options(&OnMessage, this, &OnStatus, this); }

  // Waits until an entry `text` from `sender` (any sender when -2) is in.
  bool WaitFor(const std::string& text, int sender = -2) {
    return log_.WaitFor([&](const std::vector<Received>& all) {
      for (const Received& r : all) {
        if (r.bytes == text && (sender == -2 || r.sender == sender)) return true;
      }
      return false;
    });
  }
  std::vector<Received> entries() const { return log_.messages(); }

 private:
  MessageLog log_;
};

inline std::string Status(int event) { return "status " + std::to_string(event); }

// Where `text` is in `entries` (from `sender` unless -2), or -1.
inline int IndexOf(const std::vector<Received>& entries, const std::string& text,
                   int sender = -2) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].bytes == text && (sender == -2 || entries[i].sender == sender))
      return static_cast<int>(i);
  }
  return -1;
}

inline void* CreateEx(int mode, const std::string& name,
                      const IPC_ServiceOptions& options) {
  return IPC_CreateServiceEx(mode, name.c_str(), &options);
}

// Starts a child that serves `name`, echoing each message to its sender,
// and waits until it serves.
platform::ChildProcess StartEchoServer(const std::string& name);

}  // namespace ipc_service_test

#endif  // ZUVO_TESTS_IPC_SERVICE_API_TEST_UTIL_H_
