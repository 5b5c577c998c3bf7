// ipc_client NAME: joins the server of the IPC name NAME, sends it three
// lines, waits for the three answers, says "bye" and ends with 0 (1 when
// the server cannot be joined within 10 s or an answer does not come).
//
// The server may still be starting: a join that fails is tried again until
// the deadline. Answers arrive on the IPC library's EVENT thread.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "zuvogame/ipc.h"

namespace {

struct Answers {
  std::mutex lock;
  std::condition_variable arrived;
  int count = 0;  // guarded by lock
};

// EVENT thread.
bool OnMessage(void* context, int sender_id, void* data, unsigned int size) {
  auto* answers = static_cast<Answers*>(context);
  std::printf("client: from %d: \"%.*s\"\n", sender_id, static_cast<int>(size),
              static_cast<const char*>(data));
  std::fflush(stdout);
  std::lock_guard<std::mutex> hold(answers->lock);
  ++answers->count;
  answers->arrived.notify_one();
  return true;
}

// Each attempt blocks while it tries (up to three connections 200 ms apart).
void* Join(const char* name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    void* service = IPC_CreateService(IPC_MODE_CLIENT, name);
    if (service != nullptr || std::chrono::steady_clock::now() >= deadline) return service;
  }
}

int Send(void* service, const std::string& text) {
  return IPC_SendMessage(service, IPC_TARGET_HOST, text.data(),
                         static_cast<unsigned int>(text.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ipc_client NAME\n");
    return 2;
  }
  void* service = Join(argv[1]);
  if (service == nullptr) {
    std::fprintf(stderr, "client: no server for \"%s\"\n", argv[1]);
    return 1;
  }
  Answers answers;
  IPC_AddMessageCallback(service, &OnMessage, &answers);
  std::printf("client: joined \"%s\" as client %d\n", argv[1], IPC_GetServiceId(service));

  const char* const lines[] = {"one", "two", "three"};
  for (const char* line : lines) {
    if (Send(service, line) != IPC_SEND_ACCEPTED) {
      std::fprintf(stderr, "client: \"%s\" was not accepted\n", line);
      IPC_DestroyService(service);
      return 1;
    }
  }
  bool answered;
  {
    std::unique_lock<std::mutex> hold(answers.lock);
    answered = answers.arrived.wait_for(hold, std::chrono::seconds(10),
                                        [&] { return answers.count == 3; });
  }
  Send(service, "bye");
  // Hands "bye" to the server before it closes the connection.
  IPC_DestroyService(service);
  std::printf(answered ? "client: done\n" : "client: answers missing\n");
  return answered ? 0 : 1;
}
