// ZuvoLauncher, the sample: the starting point for a real game launcher,
// written on the public launcher API (zuvogame/launcher.h) and the standard
// library alone. The SDK starts one launcher process per request; this
// program does everything the SDK relies on, and prints what it does instead
// of showing games:
//
//   1. Read the request it was started with (ZuvoLauncher_ReadRequest): the
//      game ids, the source, the user, the OEM id, the credentials, the
//      message the host sent, if any.
//   2. Claim the launcher instance for the OEM id and user. While it is held
//      the SDK knows that a launcher runs for that user (it then skips its
//      launch throttle and does not ask the host for a ticket).
//   3. If another instance runs, hand the request over to it and exit.
//   4. Otherwise this is the running instance: join the SDK's service, send
//      the host a login message (65537) and an event, and serve the requests
//      that later instances hand over. A handed-over message whose content is
//      "exit" ends it (a real launcher would end when its user closes it).
//
// docs/launcher.md describes the same protocol for launchers written without
// the library.
//
// Threads: main does steps 1 to 4 and then waits; hand-overs arrive on the
// IPC library's EVENT thread, which tells main to end.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "zuvogame/launcher.h"

namespace {

constexpr int kGameStartedEventId = 1001;
constexpr int kHandoverEventId = 1002;
constexpr int kClosingEventId = 1009;
constexpr char kOpenTabGameId[] = "zg0zuvogame-openTabWithUrl0000";
// Ends the running instance when nothing tells it to within this time, so
// that a sample left behind does not linger.
constexpr std::chrono::seconds kIdleLimit{30};

std::string Text(const char* text) { return text != nullptr ? text : ""; }

// What a person would call the request.
std::string Describe(const ZuvoLauncher_Request* request) {
  std::string what;
  int message_id = 0;
  const char* content = nullptr;
  const std::string first_game = Text(ZuvoLauncher_GameId(request, 0));
  if (ZuvoLauncher_RequestMessage(request, &message_id, &content)) {
    what = "pass the message " + std::to_string(message_id) + " \"" + content + "\"";
  } else if (first_game.rfind(kOpenTabGameId, 0) == 0) {
    what = "open a web page";
  } else {
    what = "open game";
    for (size_t i = 0; i < ZuvoLauncher_GameIdCount(request); ++i) {
      what += " " + Text(ZuvoLauncher_GameId(request, i));
    }
  }
  std::string credentials;
  for (const char* name : {"-cookie", "-token", "-ticket"}) {
    if (!Text(ZuvoLauncher_Switch(request, name)).empty()) {
      credentials += (credentials.empty() ? "" : ",") + std::string(name + 1);
    }
  }
  return what + " (user " + ZuvoLauncher_UserId(request) + ", OEM id " +
         ZuvoLauncher_OemId(request) + ", source \"" + ZuvoLauncher_Source(request) +
         "\", credentials: " + (credentials.empty() ? "none" : credentials) +
         (Text(ZuvoLauncher_Switch(request, "-create")) == "false" ? ", do not create" : "") +
         ")";
}

void Say(const std::string& text) {
  std::printf("[launcher] %s\n", text.c_str());
  std::fflush(stdout);
}

class SampleLauncher {
 public:
  explicit SampleLauncher(ZuvoLauncher_Request* request) : request_(request) {}
  ~SampleLauncher() { ZuvoLauncher_FreeRequest(request_); }

  int Run() {
    Say("asked to " + Describe(request_));
    int another_runs = 0;
    ZuvoLauncher_Instance* instance = nullptr;
    const int claimed = ZuvoLauncher_ClaimInstance(request_, &another_runs, &instance);
    if (claimed != ZUVOLAUNCHER_OK) {
      Say(std::string("cannot claim the launcher instance: ") + ZuvoLauncher_ResultText(claimed));
      return 1;
    }
    const int status = another_runs ? HandOver() : Serve();
    ZuvoLauncher_ReleaseInstance(instance);
    return status;
  }

 private:
  // Another instance runs for this user: it gets the request.
  int HandOver() {
    ZuvoLauncher_Session* session = nullptr;
    if (ZuvoLauncher_Join(request_, nullptr, nullptr, &session) != ZUVOLAUNCHER_OK) {
      Say("another launcher runs, but the SDK's service cannot be joined");
      return 1;
    }
    const int sent = ZuvoLauncher_HandOver(session, request_);
    Say(sent == ZUVOLAUNCHER_OK ? "another launcher runs: handed the request over to it"
                                : std::string("another launcher runs, but the hand-over failed: ") +
                                      ZuvoLauncher_ResultText(sent));
    ZuvoLauncher_Leave(session);  // delivers the accepted hand-over first
    return sent == ZUVOLAUNCHER_OK ? 0 : 1;
  }

  int Serve() {
    const std::string name = ZuvoLauncher_ServiceName(request_);
    if (ZuvoLauncher_Join(request_, &SampleLauncher::OnHandover, this, &session_) !=
        ZUVOLAUNCHER_OK) {
      Say("the SDK's service " + name + " cannot be joined; nobody to talk to");
      return 1;
    }
    Say("holds the launcher instance and joined " + name);
    const std::string login = std::string("uid=") + ZuvoLauncher_UserId(request_) + "&from:sample";
    ZuvoLauncher_SendToHost(session_, ZUVOLAUNCHER_LOGIN_MESSAGE_ID, login.c_str());
    ZuvoLauncher_SendToHost(session_, kGameStartedEventId, ("started " + Describe(request_)).c_str());

    {
      std::unique_lock<std::mutex> hold(lock_);
      if (!done_changed_.wait_for(hold, kIdleLimit, [this] { return done_; })) {
        Say("nothing to do for a while");
      }
    }
    ZuvoLauncher_SendToHost(session_, kClosingEventId, "bye");
    ZuvoLauncher_Leave(session_);
    Say("closed");
    return 0;
  }

  // EVENT thread: a request handed over by a later instance.
  static void OnHandover(void* context, ZuvoLauncher_Session* session,
                         const ZuvoLauncher_Request* request) {
    auto* self = static_cast<SampleLauncher*>(context);
    Say("handed over: " + Describe(request));
    int message_id = 0;
    const char* content = nullptr;
    if (ZuvoLauncher_RequestMessage(request, &message_id, &content) &&
        std::string(content) == "exit") {
      std::lock_guard<std::mutex> hold(self->lock_);
      self->done_ = true;
      self->done_changed_.notify_all();
      return;
    }
    // Tell the host what this instance shows now.
    ZuvoLauncher_SendToHost(session, kHandoverEventId,
                            ("now showing " + Describe(request)).c_str());
  }

  ZuvoLauncher_Request* const request_;
  ZuvoLauncher_Session* session_ = nullptr;  // main's; the callback gets its own
  std::mutex lock_;
  std::condition_variable done_changed_;
  bool done_ = false;  // guarded by lock_
};

}  // namespace

int main(int argc, char** argv) {
  ZuvoLauncher_Request* request = nullptr;
  const int read = ZuvoLauncher_ReadRequest(argc, argv, &request);
  if (read != ZUVOLAUNCHER_OK) {
    std::fprintf(stderr, "ZuvoLauncher: %s\nusage: ZuvoLauncher COMMAND_LINE (started by the "
                         "zuvogame SDK)\n",
                 ZuvoLauncher_ResultText(read));
    return 2;
  }
  SampleLauncher launcher(request);
  return launcher.Run();
}
