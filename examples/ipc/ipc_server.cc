// ipc_server NAME: serves the IPC name NAME and answers each message from a
// client with "echo: " and the message, to that client only. Ends with 0 when
// a client says "bye", with 1 when nothing arrives for 30 s.
//
// Callbacks run on the IPC library's EVENT thread, not on main: they hand
// what main needs over through a mutex and a condition variable and return
// at once.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "zuvogame/ipc.h"

namespace {

struct Server {
  void* service = nullptr;  // written before the callback is registered
  std::mutex lock;
  std::condition_variable said_bye;
  bool bye = false;  // guarded by lock
};

// EVENT thread.
bool OnMessage(void* context, int sender_id, void* data, unsigned int size) {
  auto* server = static_cast<Server*>(context);
  const std::string text(static_cast<const char*>(data), size);  // valid only now: copy
  std::printf("server: client %d says \"%s\"\n", sender_id, text.c_str());
  std::fflush(stdout);
  if (text == "bye") {
    std::lock_guard<std::mutex> hold(server->lock);
    server->bye = true;
    server->said_bye.notify_one();
    return true;
  }
  const std::string answer = "echo: " + text;
  // Safe from the callback: a send never waits for another message.
  IPC_SendMessage(server->service, sender_id, answer.data(),
                  static_cast<unsigned int>(answer.size()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ipc_server NAME\n");
    return 2;
  }
  Server server;
  server.service = IPC_CreateService(IPC_MODE_SERVER, argv[1]);
  if (server.service == nullptr) {
    std::fprintf(stderr, "server: cannot serve \"%s\"\n", argv[1]);
    return 1;
  }
  IPC_AddMessageCallback(server.service, &OnMessage, &server);
  std::printf("server: serving \"%s\" as host %d\n", argv[1], IPC_GetServiceId(server.service));
  std::fflush(stdout);

  bool bye;
  {
    std::unique_lock<std::mutex> hold(server.lock);
    bye = server.said_bye.wait_for(hold, std::chrono::seconds(30), [&] { return server.bye; });
  }
  // Once this returns no callback runs any more, so `server` may go.
  IPC_DestroyService(server.service);
  std::printf(bye ? "server: done\n" : "server: nobody said bye\n");
  return bye ? 0 : 1;
}
