// The test side of the test launchers: every launcher that the SDK starts
// reports to the hub (pipe name in kLauncherHubEnv) with its argv and its own
// reading of the command line, then takes commands from the test (hold the
// launcher mutex, join the SDK's service, send messages, exit).
//
// Protocol: the launcher connects to the hub's lobby pipe and sends a hello
// frame; the hub answers with the name of a pipe of its own for that
// launcher, and the launcher moves there for commands. Each command frame
// gets one reply frame. A launcher exits when its pipe breaks, so destroying
// the hub ends every launcher it served.
//
// Threads: one hub per test, used by the test's thread only; all pipe work
// happens inside Accept and Command.
#ifndef ZUVO_TESTS_SDK_SUPPORT_LAUNCHER_HUB_H_
#define ZUVO_TESTS_SDK_SUPPORT_LAUNCHER_HUB_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/completion_port.h"
#include "sdk/support/framed_pipe.h"

namespace zuvo_test {

// Generous: a loaded machine may take a while to start a sanitized process.
constexpr int kHubTimeoutMs = 20000;

// What one launcher process was started with.
struct LaunchRecord {
  int pid = 0;
  std::vector<std::string> argv;    // as received, argv[0] included
  // argv[1] split by the launcher (Windows rules), credentials put back from
  // its environment where they travel there (Linux)
  std::vector<std::string> tokens;

  // The value after the switch token `name` among the pairs that follow the
  // "-scmd" group; "" when absent.
  std::string Switch(const std::string& name) const;
  bool HasSwitch(const std::string& name) const;
  // The first game id (from the "-scmd" group) and every "-gameid" value.
  std::vector<std::string> GameIds() const;
  // The "-scmd" group's source and start tick.
  std::string From() const { return tokens.size() > 2 ? tokens[2] : std::string(); }
  std::string SdkStart() const { return tokens.size() > 3 ? tokens[3] : std::string(); }
};

class LauncherHub {
 public:
  struct Link;

  LauncherHub();
  // Closes every pipe: the launchers it served exit.
  ~LauncherHub();
  LauncherHub(const LauncherHub&) = delete;
  LauncherHub& operator=(const LauncherHub&) = delete;

  // Opens the lobby and publishes its name in kLauncherHubEnv (launchers
  // inherit it). False when the pipe cannot be created.
  bool Start();
  const std::string& lobby_name() const { return lobby_name_; }

  // Waits up to `timeout_ms` for the next launcher's hello; null on timeout.
  Link* Accept(int timeout_ms = kHubTimeoutMs);

  // Sends `command` to the launcher and waits for its reply; "" when the
  // launcher went away or did not answer in time.
  std::string Command(Link* link, const std::string& command,
                      int timeout_ms = kHubTimeoutMs);

  // Tells the launcher to exit and waits until its pipe breaks.
  bool Dismiss(Link* link, int timeout_ms = kHubTimeoutMs);

 private:
  struct Lobby;

  bool OpenLobby();
  // Waits for one packet (until `deadline_ms` on the platform tick) and
  // handles it. False when the deadline passed.
  bool PumpOnce(uint64_t deadline_ms);
  void HandleLobbyFrames();
  void HandleLinkFrames(Link* link);
  uintptr_t NextKey() { return ++last_key_; }

  platform::CompletionPort port_;
  std::string lobby_name_;
  uintptr_t last_key_ = 0;
  std::unique_ptr<FramedPipe> lobby_;
  // Links by the key of their pipe; each keeps its pipe until the hub goes.
  std::map<uintptr_t, std::unique_ptr<Link>> links_;
  std::deque<Link*> arrived_;  // hellos not yet taken by Accept
  // Closed lobby instances, kept until their last packets are drained.
  std::vector<std::unique_ptr<FramedPipe>> retired_;
  unsigned link_serial_ = 0;
};

struct LauncherHub::Link {
  LaunchRecord record;
  std::unique_ptr<FramedPipe> pipe;
  std::deque<std::string> replies;
};

}  // namespace zuvo_test

#endif  // ZUVO_TESTS_SDK_SUPPORT_LAUNCHER_HUB_H_
