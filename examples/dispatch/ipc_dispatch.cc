// ipc_dispatch serve NAME | ipc_dispatch join NAME: an IPC endpoint whose
// callbacks run on the program's own event loop (IPC_SERVICE_DISPATCH), not
// on the library's EVENT thread.
//
//   serve  serves NAME and answers each message with "echo: " and the
//          message, as examples/ipc's ipc_server does; ends with 0 after a
//          client's "bye".
//   join   joins NAME, sends "one", each further line once the answer to
//          the one before has come, then "bye"; ends with 0 when every
//          answer came back as sent.
//
// The two roles talk to each other, and to ipc_client and ipc_server.
//
// The loop waits for the service's dispatch handle together with a source of
// its own: a deadline (a timerfd on Linux, a waitable timer on Windows), so
// that it never waits forever (1 when it passes first, after 30 s). On
// Windows the wait also wakes for the thread's window messages, which the
// loop pumps, as every thread with windows must; the program ends its loop
// the Windows way, with PostQuitMessage.
//
// Every callback runs on main, inside IPC_Dispatch: the state they share
// with the loop needs no lock, and none runs before the first IPC_Dispatch.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>
#endif

#include "zuvogame/ipc.h"

namespace {

constexpr int kDeadlineSeconds = 30;
// Deliveries per IPC_Dispatch: between two runs the loop looks at its other
// sources; the handle stays ready while more is due.
constexpr unsigned int kDispatchBatch = 64;
const char* const kLines[] = {"one", "two", "three"};
constexpr int kLineCount = 3;

// Touched by main only: by the loop, and by the callbacks inside it.
struct App {
  void* service = nullptr;
  int answered = 0;  // join: answers that came back as expected
  bool done = false;
  int status = 1;
};

// Ends the loop once the running dispatch has returned.
void Finish(App* app, int status) {
  if (app->done) return;
  app->done = true;
  app->status = status;
#if defined(_WIN32)
  PostQuitMessage(status);
#endif
}

bool Send(void* service, int target, const std::string& text) {
  return IPC_SendMessage(service, target, text.data(),
                         static_cast<unsigned int>(text.size())) == IPC_SEND_ACCEPTED;
}

// --- serve ---

bool OnServerMessage(void* context, int sender_id, void* data, unsigned int size) {
  App* app = static_cast<App*>(context);
  if (app->done) return true;
  const std::string text(static_cast<const char*>(data), size);  // valid only now: copy
  std::printf("dispatch server: client %d says \"%s\"\n", sender_id, text.c_str());
  if (text == "bye") {
    Finish(app, 0);
  } else if (!Send(app->service, sender_id, "echo: " + text)) {
    std::fprintf(stderr, "dispatch server: the answer to %d was refused\n", sender_id);
    Finish(app, 1);
  }
  return true;
}

void OnServerStatus(void* /*context*/, int event, int peer_id) {
  if (event == IPC_STATUS_PEER_JOINED)
    std::printf("dispatch server: client %d joined\n", peer_id);
  if (event == IPC_STATUS_PEER_LEFT)
    std::printf("dispatch server: client %d left\n", peer_id);
}

// --- join ---

bool OnClientMessage(void* context, int sender_id, void* data, unsigned int size) {
  App* app = static_cast<App*>(context);
  if (app->done) return true;
  const std::string text(static_cast<const char*>(data), size);
  std::printf("dispatch client: from %d: \"%s\"\n", sender_id, text.c_str());
  const std::string expected = std::string("echo: ") + kLines[app->answered];
  if (text != expected) {
    std::fprintf(stderr, "dispatch client: expected \"%s\"\n", expected.c_str());
    Finish(app, 1);
    return true;
  }
  // The next line goes out from inside the callback: a send never blocks.
  const bool last = ++app->answered == kLineCount;
  if (!Send(app->service, IPC_TARGET_HOST, last ? "bye" : kLines[app->answered])) {
    std::fprintf(stderr, "dispatch client: a send was refused\n");
    Finish(app, 1);
  } else if (last) {
    Finish(app, 0);
  }
  return true;
}

void OnClientStatus(void* context, int event, int /*peer_id*/) {
  if (event != IPC_STATUS_DISCONNECTED) return;
  std::fprintf(stderr, "dispatch client: the server went away\n");
  Finish(static_cast<App*>(context), 1);
}

// The server may still be starting: a join that finds nobody is tried again
// (each try takes a while) for up to 10 s.
void* Join(const char* name, const IPC_ServiceOptions& options) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    void* service = IPC_CreateServiceEx(IPC_MODE_CLIENT, name, &options);
    if (service != nullptr || IPC_GetLastError() != IPC_ERROR_NO_SERVER ||
        std::chrono::steady_clock::now() >= deadline)
      return service;
  }
}

// --- the loop: the only part that differs between systems ---

#if defined(_WIN32)

// One MsgWaitForMultipleObjectsEx over the program's deadline and the
// service's handle, which also wakes for the thread's messages.
void RunLoop(App* app) {
  HANDLE deadline = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  LARGE_INTEGER due;
  due.QuadPart = -10000000LL * kDeadlineSeconds;  // relative, in 100 ns
  if (deadline == nullptr ||
      !SetWaitableTimer(deadline, &due, 0, nullptr, nullptr, FALSE)) {
    std::fprintf(stderr, "loop: no timer (%lu)\n", GetLastError());
    if (deadline != nullptr) CloseHandle(deadline);
    return;
  }
  // A wait reports the first handle that is ready: the deadline comes first
  // so that a busy service cannot hide it.
  const HANDLE handles[2] = {
      deadline, reinterpret_cast<HANDLE>(IPC_GetDispatchHandle(app->service))};
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        CloseHandle(deadline);
        return;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    const DWORD woke = MsgWaitForMultipleObjectsEx(2, handles, INFINITE, QS_ALLINPUT,
                                                   MWMO_INPUTAVAILABLE);
    if (woke == WAIT_OBJECT_0 + 1) {
      IPC_Dispatch(app->service, kDispatchBatch);
    } else if (woke == WAIT_OBJECT_0) {
      std::fprintf(stderr, "loop: the deadline passed\n");
      break;
    } else if (woke == WAIT_FAILED) {
      std::fprintf(stderr, "loop: the wait failed (%lu)\n", GetLastError());
      break;
    }
    // WAIT_OBJECT_0 + 2: messages, pumped at the top.
  }
  CloseHandle(deadline);
}

#else

// One poll() over the service's descriptor and the program's deadline.
void RunLoop(App* app) {
  const int deadline = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  itimerspec at = {};
  at.it_value.tv_sec = kDeadlineSeconds;
  if (deadline < 0 || timerfd_settime(deadline, 0, &at, nullptr) != 0) {
    std::perror("loop: timerfd");
    if (deadline >= 0) close(deadline);
    return;
  }
  pollfd fds[2] = {{static_cast<int>(IPC_GetDispatchHandle(app->service)), POLLIN, 0},
                   {deadline, POLLIN, 0}};
  while (!app->done) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("loop: poll");
      break;
    }
    if (fds[1].revents & POLLIN) {
      std::fprintf(stderr, "loop: the deadline passed\n");
      break;
    }
    if (fds[0].revents & POLLIN) IPC_Dispatch(app->service, kDispatchBatch);
  }
  close(deadline);
}

#endif

}  // namespace

int main(int argc, char** argv) {
  const bool serve = argc == 3 && std::strcmp(argv[1], "serve") == 0;
  if (argc != 3 || (!serve && std::strcmp(argv[1], "join") != 0)) {
    std::fprintf(stderr, "usage: ipc_dispatch serve|join NAME\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const char* name = argv[2];
  App app;
  IPC_ServiceOptions options;
  std::memset(&options, 0, sizeof(options));
  options.size = sizeof(options);
  options.flags = IPC_SERVICE_DISPATCH;
  options.on_message = serve ? &OnServerMessage : &OnClientMessage;
  options.message_context = &app;
  options.on_status = serve ? &OnServerStatus : &OnClientStatus;
  options.status_context = &app;
  app.service =
      serve ? IPC_CreateServiceEx(IPC_MODE_SERVER, name, &options) : Join(name, options);
  if (app.service == nullptr) {
    std::fprintf(stderr, "ipc_dispatch: cannot %s \"%s\" (reason %d)\n", argv[1], name,
                 IPC_GetLastError());
    return 1;
  }
  std::printf("ipc_dispatch: %s \"%s\" as %d\n", serve ? "serving" : "joined", name,
              IPC_GetServiceId(app.service));
  if (serve || Send(app.service, IPC_TARGET_HOST, kLines[0])) RunLoop(&app);
  // The loop no longer waits on the handle, so the service may go. A
  // client's destroy hands "bye" to the server first.
  IPC_DestroyService(app.service);
  std::printf(app.status == 0 ? "ipc_dispatch: done\n" : "ipc_dispatch: failed\n");
  return app.status;
}
