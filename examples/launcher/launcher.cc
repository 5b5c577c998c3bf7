// ZuvoLauncher, on zuvogame/launcher.h alone: the least a launcher does.
//
// The SDK starts one launcher process per request, from its own folder. This
// one reads the request, claims the launcher instance for its OEM id and
// user, and joins the SDK's service:
//   - another instance runs: it hands the request over to it and ends;
//   - otherwise it is the running instance: it sends the host the login
//     message (65537), then serves the requests later instances hand over,
//     until one carries the host's message "exit"; it answers that with its
//     goodbye, the event 1009, and ends. A real launcher shows games instead,
//     and ends when its user closes it.
// It ends by itself after 30 s without a request too.
//
// Hand-overs arrive on the IPC library's EVENT thread; they are passed to
// main through a mutex and a condition variable.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "zuvogame/launcher.h"

namespace {

constexpr int kGoodbyeEventId = 1009;

struct Instance {
  ZuvoLauncher_Session* session = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  bool exit_requested = false;  // guarded by lock
};

// EVENT thread: `request` is lent for the call only.
void OnHandover(void* context, ZuvoLauncher_Session*, const ZuvoLauncher_Request* request) {
  auto* instance = static_cast<Instance*>(context);
  int message_id = 0;
  const char* content = nullptr;
  if (ZuvoLauncher_RequestMessage(request, &message_id, &content) == 1 &&
      std::string(content) == "exit") {
    std::lock_guard<std::mutex> hold(instance->lock);
    instance->exit_requested = true;
    instance->changed.notify_one();
    return;
  }
  std::printf("launcher: handed over: game %s\n", ZuvoLauncher_GameId(request, 0));
  std::fflush(stdout);
}

int Fail(const char* what, int result) {
  std::fprintf(stderr, "launcher: %s: %s\n", what, ZuvoLauncher_ResultText(result));
  return 1;
}

int Serve(const ZuvoLauncher_Request* request) {
  Instance instance;
  int result = ZuvoLauncher_Join(request, &OnHandover, &instance, &instance.session);
  if (result != ZUVOLAUNCHER_OK) return Fail("join", result);
  const std::string login = std::string("uid=") + ZuvoLauncher_UserId(request);
  result = ZuvoLauncher_SendToHost(instance.session, ZUVOLAUNCHER_LOGIN_MESSAGE_ID,
                                   login.c_str());
  if (result == ZUVOLAUNCHER_OK) {
    std::printf("launcher: running for %s, game %s\n", ZuvoLauncher_UserId(request),
                ZuvoLauncher_GameId(request, 0));
    std::fflush(stdout);
    std::unique_lock<std::mutex> hold(instance.lock);
    instance.changed.wait_for(hold, std::chrono::seconds(30),
                              [&] { return instance.exit_requested; });
  }
  ZuvoLauncher_SendToHost(instance.session, kGoodbyeEventId, "bye");
  // Delivers the goodbye, then ends the session: no hand-over runs after it.
  ZuvoLauncher_Leave(instance.session);
  return result == ZUVOLAUNCHER_OK ? 0 : Fail("login message", result);
}

}  // namespace

int main(int argc, char** argv) {
  ZuvoLauncher_Request* request = nullptr;
  int result = ZuvoLauncher_ReadRequest(argc, argv, &request);
  if (result != ZUVOLAUNCHER_OK) return Fail("not started by the zuvogame SDK", result);

  int another_runs = 0;
  ZuvoLauncher_Instance* instance = nullptr;
  result = ZuvoLauncher_ClaimInstance(request, &another_runs, &instance);
  if (result != ZUVOLAUNCHER_OK) {
    ZuvoLauncher_FreeRequest(request);
    return Fail("instance", result);
  }
  int status;
  if (another_runs) {
    ZuvoLauncher_Session* session = nullptr;
    result = ZuvoLauncher_Join(request, nullptr, nullptr, &session);
    if (result == ZUVOLAUNCHER_OK) result = ZuvoLauncher_HandOver(session, request);
    ZuvoLauncher_Leave(session);  // delivers the hand-over first
    status = result == ZUVOLAUNCHER_OK ? 0 : Fail("hand-over", result);
  } else {
    status = Serve(request);
  }
  ZuvoLauncher_ReleaseInstance(instance);
  ZuvoLauncher_FreeRequest(request);
  return status;
}
