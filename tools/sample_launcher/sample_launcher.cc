// ZuvoLauncher, the sample: the starting point for a real game launcher. The
// SDK starts one launcher process per request, with the request as its
// command line; this program shows everything the SDK relies on, and prints
// what it does instead of showing games:
//
//   1. Read the command line (argv[1]) with the Windows argv rules: the
//      "-scmd" group (first game id, source, start tick), then switch/value
//      pairs ("-gameid", "-uid", "-oemid", "-cookie", "-token", "-appid",
//      "-ticket", "-create", "-msg").
//   2. Take the launcher mutex "zuvogame-" + OEM id + "-" + user. While it is
//      held, the SDK knows that a launcher runs for that user (it then skips
//      its launch throttle and does not ask the host for a ticket).
//   3. If the mutex already existed, another instance runs: hand the request
//      to it (join the SDK's IPC service as a client and broadcast the command
//      line to the other clients), then exit.
//   4. Otherwise this is the running instance: join the SDK's service
//      ("zuvogame_sdk-" + OEM id, for OEM id "0" "zuvogame_sdk-0-" + user),
//      send the host a login message (65537) and an event, and serve the
//      requests that later instances hand over. A message whose content is
//      "exit" ends it (a real launcher would end when its user closes it).
//
// Messages to the SDK are JSON objects {"message_id": int, "content": string}
// sent to the server host (IPC_TARGET_HOST). 65537 reaches the host's login
// callback, 65551 makes the SDK start the request it held back, every other
// id reaches the host's event listener.
//
// Threads: main does steps 1 to 4 and then waits; handovers arrive on the IPC
// library's EVENT thread, which signals main to exit.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Platform/event.h"
#include "Platform/named_mutex.h"
#include "Platform/process.h"
#include "zuvogame/ipc.h"

namespace {

using Json = nlohmann::json;

constexpr int kLoginMessageId = 65537;
constexpr int kGameStartedEventId = 1001;
constexpr int kHandoverEventId = 1002;
constexpr int kClosingEventId = 1009;
// Ends the running instance when nothing tells it to within this time, so
// that a sample left behind does not linger.
constexpr uint32_t kIdleLimitMs = 30000;

// JSON text without blanks. Text from the command line need not be UTF-8:
// ill-formed bytes go out as U+FFFD rather than as an exception.
std::string Compact(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

// The string member `name` of `value`, or null when `value` is not an object
// (a text that did not parse is none) or has no such string.
const std::string* StringMember(const Json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  const auto member = value.find(name);
  return member != value.end() ? member->get_ptr<const std::string*>() : nullptr;
}

// Windows argv rules: blanks and tabs separate arguments outside quotes; 2n
// backslashes before a quote give n backslashes and the quote opens or
// closes quoting; 2n+1 give n backslashes and a literal quote; other
// backslashes are literal. Quotes, blanks and backslashes never occur inside
// a UTF-8 sequence, so UTF-8 is split correctly byte by byte.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return out;
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      const char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t n = 0;
        for (; i < line.size() && line[i] == '\\'; ++i) ++n;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg.push_back('"');
          } else {
            quoted = !quoted;
          }
          ++i;
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
      } else {
        arg.push_back(c);
      }
      ++i;
    }
    out.push_back(arg);
  }
}

// One request as the SDK wrote it.
struct Request {
  std::vector<std::string> game_ids;
  std::string from, start_tick;
  std::vector<std::pair<std::string, std::string>> pairs;

  static Request Parse(const std::string& command_line) {
    Request r;
    const std::vector<std::string> tokens = SplitCommandLine(command_line);
    if (tokens.size() >= 4 && tokens[0] == "-scmd") {
      r.game_ids.push_back(tokens[1]);
      r.from = tokens[2];
      r.start_tick = tokens[3];
    }
    for (size_t i = 4; i + 1 < tokens.size(); i += 2) {
      if (tokens[i] == "-gameid") {
        r.game_ids.push_back(tokens[i + 1]);
      } else {
        r.pairs.emplace_back(tokens[i], tokens[i + 1]);
      }
    }
    return r;
  }

  std::string Get(const std::string& name) const {
    for (const auto& [key, value] : pairs) {
      if (key == name) return value;
    }
    return std::string();
  }

  std::string User() const {
    const std::string uid = Get("-uid");
    return uid.empty() ? "guest" : uid;
  }

  // The content of the "-msg" envelope, if any.
  std::string MessageContent() const {
    const Json envelope = Json::parse(Get("-msg"), nullptr, /*allow_exceptions=*/false);
    const std::string* content = StringMember(envelope, "content");
    return content != nullptr ? *content : std::string();
  }

  // What a person would call the request.
  std::string Describe() const {
    const std::string msg = Get("-msg");
    std::string what;
    if (!msg.empty()) {
      what = "pass the message " + msg.substr(0, msg.find_last_not_of('\n') + 1);
    } else if (!game_ids.empty() && game_ids[0].rfind("zg0zuvogame-openTabWithUrl0000", 0) == 0) {
      what = "open a web page";
    } else {
      what = "open game";
      for (const std::string& id : game_ids) what += " " + id;
    }
    std::string credentials;
    for (const char* name : {"-cookie", "-token", "-ticket"}) {
      if (!Get(name).empty()) credentials += std::string(credentials.empty() ? "" : ",") + (name + 1);
    }
    return what + " (user " + User() + ", OEM id " + Get("-oemid") + ", source \"" + from +
           "\", credentials: " + (credentials.empty() ? "none" : credentials) +
           (Get("-create") == "false" ? ", do not create" : "") + ")";
  }
};

std::string ServiceName(const Request& r) {
  const std::string oem = r.Get("-oemid");
  return "zuvogame_sdk-" + oem + (oem == "0" ? "-" + r.User() : std::string());
}

std::string Envelope(int message_id, const std::string& content) {
  return Compact(Json{{"message_id", message_id}, {"content", content}});
}

class SampleLauncher {
 public:
  explicit SampleLauncher(std::string command_line)
      : command_line_(std::move(command_line)),
        request_(Request::Parse(command_line_)),
        pid_(platform::CurrentProcessId()) {}

  int Run() {
    Say("asked to " + request_.Describe());
    uint32_t error = 0;
    platform::NamedMutex mutex = platform::NamedMutex::CreateOrOpen(
        "zuvogame-" + request_.Get("-oemid") + "-" + request_.User(), &error);
    if (!mutex.is_valid()) {
      Say("cannot take the launcher mutex (error " + std::to_string(error) + ")");
      return 1;
    }
    return mutex.already_existed() ? HandOver() : Serve();
  }

 private:
  void Say(const std::string& text) const {
    std::printf("[launcher %u] %s\n", pid_, text.c_str());
    std::fflush(stdout);
  }

  // Another instance runs for this user: it gets the request.
  int HandOver() {
    void* service = IPC_CreateService(IPC_MODE_CLIENT, ServiceName(request_).c_str());
    if (service == nullptr) {
      Say("another launcher runs, but the SDK's service cannot be joined");
      return 1;
    }
    const std::string body = Compact(Json{{"handover", command_line_}});
    const int sent = IPC_SendMessage(service, IPC_TARGET_BROADCAST, body.data(),
                                     static_cast<unsigned>(body.size()));
    Say(sent == IPC_SEND_ACCEPTED ? "another launcher runs: handed the request over to it"
                                  : "another launcher runs, but the handover failed");
    IPC_DestroyService(service);  // hands the accepted message to the server first
    return sent == IPC_SEND_ACCEPTED ? 0 : 1;
  }

  int Serve() {
    const std::string name = ServiceName(request_);
    void* service = IPC_CreateService(IPC_MODE_CLIENT, name.c_str());
    if (service == nullptr) {
      Say("the SDK's service " + name + " cannot be joined; nobody to talk to");
      return 1;
    }
    // Written before the callback is registered, so EVENT sees it.
    service_ = service;
    IPC_AddMessageCallback(service, &SampleLauncher::OnMessage, this);
    Say("holds the launcher mutex and joined " + name + " as client " +
        std::to_string(IPC_GetServiceId(service)));
    Send(service, kLoginMessageId, "uid=" + request_.User() + "&from:sample");
    Send(service, kGameStartedEventId, "started " + request_.Describe());

    if (!done_.Wait(kIdleLimitMs)) Say("nothing to do for a while");
    Send(service, kClosingEventId, "bye");
    IPC_DestroyService(service);
    Say("closed");
    return 0;
  }

  void Send(void* service, int id, const std::string& content) {
    const std::string body = Envelope(id, content);
    IPC_SendMessage(service, IPC_TARGET_HOST, body.data(), static_cast<unsigned>(body.size()));
  }

  // EVENT thread: a request handed over by a later instance.
  static bool OnMessage(void* context, int sender_id, void* data, unsigned int size) {
    auto* self = static_cast<SampleLauncher*>(context);
    const char* begin = static_cast<const char*>(data);
    const Json handover = Json::parse(begin, begin + size, nullptr, /*allow_exceptions=*/false);
    const std::string* line = StringMember(handover, "handover");
    if (line == nullptr) return false;
    const Request request = Request::Parse(*line);
    self->Say("client " + std::to_string(sender_id) + " handed over: " + request.Describe());
    if (request.MessageContent() == "exit") {
      self->done_.Signal();
    } else {
      // Tell the host what this instance shows now.
      self->Send(self->service_, kHandoverEventId, "now showing " + request.Describe());
    }
    return true;
  }

  const std::string command_line_;
  const Request request_;
  const unsigned pid_;
  platform::Event done_{/*manual_reset=*/true, /*initially_signaled=*/false};
  void* service_ = nullptr;  // the joined service; set before callbacks run
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ZuvoLauncher COMMAND_LINE (started by the zuvogame SDK)\n");
    return 2;
  }
  SampleLauncher launcher(argv[1]);
  return launcher.Run();
}
