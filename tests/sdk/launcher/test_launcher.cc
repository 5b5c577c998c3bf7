// The launcher that the SDK tests install as ZuvoLauncher beside the SDK
// library. It does what a real launcher does that the SDK can see, when a
// test tells it to:
//   - reads its command line (argv[1]) with the Windows argv rules, and puts
//     back the credentials that travel in its environment where command
//     lines are public (a "-cookie", "-token" or "-ticket" pair with an empty
//     value takes ZUVOGAME_COOKIE, ZUVOGAME_TOKEN or ZUVOGAME_TICKET);
//   - appends that line to the file named by kLauncherRecordEnv, if any;
//   - reports argv and its reading to the test's hub (kLauncherHubEnv;
//     without one it exits at once), then carries out the hub's commands:
//       hold [NAME]    create-or-open the launcher mutex (default: the one
//                      for its OEM id and user) -> "held 0|1" (1: existed)
//       release        close it -> "released"
//       join [NAME]    join the SDK's service (default: named after its OEM
//                      id, and user for OEM id "0") through libzuvogame_ipc
//                      -> "joined ID" | "join-failed"
//       send BYTES     send BYTES to the server host -> "sent RESULT"
//       stamp ID       send {"content":"<steady clock, ns>","message_id":ID}
//                      -> "sent RESULT"
//       leave          destroy the service -> "left 0|1"
//       env NAME       its environment variable NAME -> "env 1 VALUE" | "env 0"
//       exit STATUS    -> "bye", then exit with STATUS
//   - exits when the hub's pipe breaks.
//
// One thread; IPC callbacks are not used.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "Platform/completion_port.h"
#include "Platform/launcher_process.h"
#include "Platform/named_mutex.h"
#include "Platform/named_pipe.h"
#include "Platform/process.h"
#include "Platform/thread.h"
#include "Platform/tick.h"
#include "sdk/support/command_line.h"
#include "sdk/support/framed_pipe.h"
#include "zuvogame/ipc.h"

namespace {

using zuvo_test::FramedPipe;
using zuvo_test::SplitCommandLine;

constexpr uintptr_t kLinkKey = 1;
constexpr uintptr_t kFirstLobbyKey = 2;  // one key per attempt at the lobby

// The hub re-creates its lobby each time a launcher leaves it; one that comes
// in between finds no instance, or sees its waiting connection closed, and
// comes again. A hub that has gone for good is given up on after this long.
constexpr uint64_t kLobbyRetryMs = 2000;

void AppendRecord(const std::string& file, const std::string& line) {
  std::string escaped;
  for (char c : line) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped.push_back(c);
    }
  }
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << escaped << '\n';
}

// The command line's tokens with each empty credential value replaced by
// its environment variable, when that is set.
std::vector<std::string> RequestTokens(const std::string& command_line) {
  std::vector<std::string> tokens = SplitCommandLine(command_line);
  static const char* const kCredentials[][2] = {{"-cookie", "ZUVOGAME_COOKIE"},
                                                {"-token", "ZUVOGAME_TOKEN"},
                                                {"-ticket", "ZUVOGAME_TICKET"}};
  for (size_t i = 4; i + 1 < tokens.size(); i += 2) {
    for (const auto& credential : kCredentials) {
      std::string value;
      if (tokens[i] == credential[0] && tokens[i + 1].empty() &&
          platform::GetEnvironmentValue(credential[1], &value)) {
        tokens[i + 1] = value;
      }
    }
  }
  return tokens;
}

class TestLauncher {
 public:
  explicit TestLauncher(std::vector<std::string> argv)
      : argv_(std::move(argv)),
        tokens_(RequestTokens(argv_.size() > 1 ? argv_[1] : std::string())) {}

  ~TestLauncher() {
    if (service_ != nullptr) IPC_DestroyService(service_);
  }

  int Run(const std::string& hub) {
    if (!port_.valid()) return 2;
    // Attempts that broke stay alive until the port has drained their
    // packets, which Pump drops by key.
    std::vector<std::unique_ptr<FramedPipe>> attempts;
    std::string answer;
    uint64_t retry_deadline = 0;
    for (;;) {
      attempts.push_back(std::make_unique<FramedPipe>(
          platform::NamedPipe::OpenClient(hub), &port_, kFirstLobbyKey + attempts.size()));
      FramedPipe* lobby = attempts.back().get();
      lobby->Send(Hello());
      bool answered = false;
      while (!(answered = lobby->TakeFrame(&answer)) && !lobby->broken()) {
        if (!Pump(lobby, nullptr)) return 3;
      }
      if (answered) break;
      const uint64_t now = platform::TickCount64();
      if (retry_deadline == 0) retry_deadline = now + kLobbyRetryMs;
      if (now >= retry_deadline) return 3;
      platform::SleepMilliseconds(1);  // the hub re-creates its lobby at once
    }
    const std::vector<std::string> fields = zuvo_test::SplitFields(answer);
    attempts.back()->Close();
    if (fields.size() != 2 || fields[0] != "pipe") return 4;

    FramedPipe link(platform::NamedPipe::OpenClient(fields[1]), &port_, kLinkKey);
    int status = 0;
    bool exiting = false;
    while (!link.broken()) {
      std::string command;
      while (!exiting && link.TakeFrame(&command)) {
        link.Send(Execute(command, &exiting, &status));
      }
      if (exiting && link.write_idle()) break;
      if (!Pump(nullptr, &link)) break;
    }
    return status;
  }

 private:
  std::string Hello() const {
    std::vector<std::string> fields = {"hello", std::to_string(platform::CurrentProcessId()),
                                       std::to_string(argv_.size())};
    fields.insert(fields.end(), argv_.begin(), argv_.end());
    fields.push_back(std::to_string(tokens_.size()));
    fields.insert(fields.end(), tokens_.begin(), tokens_.end());
    return zuvo_test::JoinFields(fields);
  }

  // Waits for one packet and hands it to its pipe.
  bool Pump(FramedPipe* lobby, FramedPipe* link) {
    platform::CompletionPacket packet;
    if (!port_.Wait(platform::kWaitForever, &packet)) return false;
    if (lobby != nullptr && packet.key == lobby->key()) lobby->OnPacket(packet);
    if (packet.key == kLinkKey && link != nullptr) link->OnPacket(packet);
    return true;
  }

  std::string Switch(const std::string& name) const {
    for (size_t i = 4; i + 1 < tokens_.size(); i += 2) {
      if (tokens_[i] == name) return tokens_[i + 1];
    }
    return std::string();
  }

  std::string User() const {
    const std::string uid = Switch("-uid");
    return uid.empty() ? "guest" : uid;
  }

  std::string Execute(const std::string& command, bool* exiting, int* status) {
    const size_t blank = command.find(' ');
    const std::string verb = command.substr(0, blank);
    const std::string rest = blank == std::string::npos ? std::string() : command.substr(blank + 1);
    if (verb == "hold") {
      const std::string name = rest.empty() ? "zuvogame-" + Switch("-oemid") + "-" + User() : rest;
      uint32_t error = 0;
      mutex_ = platform::NamedMutex::CreateOrOpen(name, &error);
      if (!mutex_.is_valid()) return "hold-failed " + std::to_string(error);
      return mutex_.already_existed() ? "held 1" : "held 0";
    }
    if (verb == "release") {
      mutex_.Close();
      return "released";
    }
    if (verb == "join") {
      std::string name = rest;
      if (name.empty()) {
        const std::string oem = Switch("-oemid");
        name = "zuvogame_sdk-" + oem + (oem == "0" ? "-" + User() : std::string());
      }
      void* service = IPC_CreateService(IPC_MODE_CLIENT, name.c_str());
      if (service == nullptr) return "join-failed";
      service_ = service;
      return "joined " + std::to_string(IPC_GetServiceId(service_));
    }
    if (verb == "send") {
      return "sent " + std::to_string(IPC_SendMessage(service_, IPC_TARGET_HOST, rest.data(),
                                                      static_cast<unsigned>(rest.size())));
    }
    if (verb == "stamp") {
      const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
      const std::string body = "{\"content\":\"" + std::to_string(now) +
                               "\",\"message_id\":" + rest + "}";
      return "sent " + std::to_string(IPC_SendMessage(service_, IPC_TARGET_HOST, body.data(),
                                                      static_cast<unsigned>(body.size())));
    }
    if (verb == "leave") {
      const bool destroyed = IPC_DestroyService(service_);
      service_ = nullptr;
      return destroyed ? "left 1" : "left 0";
    }
    if (verb == "env") {
      std::string value;
      return platform::GetEnvironmentValue(rest, &value) ? "env 1 " + value : "env 0";
    }
    if (verb == "exit") {
      *exiting = true;
      *status = std::atoi(rest.c_str());
      return "bye";
    }
    return "unknown " + verb;
  }

  const std::vector<std::string> argv_;
  const std::vector<std::string> tokens_;
  platform::CompletionPort port_;
  platform::NamedMutex mutex_;
  void* service_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Where the platform hands the command line over whole (Windows), report it
  // as the one argument it is on Linux.
  const std::string command_line = platform::LauncherCommandLine(argc, argv);
  // The program's own file stands in for argv[0], which is what the command
  // line's first token makes of it (nothing, for the SDK's leading blank).
  if (!command_line.empty() && (args.size() != 2 || args[1] != command_line))
    args = {platform::CurrentExecutablePath(), command_line};
  if (const char* record = std::getenv(zuvo_test::kLauncherRecordEnv)) {
    if (*record != '\0') AppendRecord(record, args.size() > 1 ? args[1] : std::string());
  }
  const char* hub = std::getenv(zuvo_test::kLauncherHubEnv);
  if (hub == nullptr || *hub == '\0') return 0;
  TestLauncher launcher(std::move(args));
  return launcher.Run(hub);
}
