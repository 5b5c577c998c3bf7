/*
 * Serves launcher processes from one completion port, without a thread of its own. PumpOnce takes
 * one packet and routes it by key to the lobby or to a link: hello frames in the lobby become
 * links queued in arrived_, and frames on a link become its replies. Accept, Command and Dismiss
 * call PumpOnce until what they wait for shows up or the deadline passes. Start comes first, since
 * it opens the lobby and publishes its name.
 */
#include "sdk/support/launcher_hub.h"

#include <cstdlib>
#include <utility>

#include "Platform/named_pipe.h"
#include "Platform/process.h"
#include "Platform/tick.h"
#include "Platform/win_error.h"

namespace zuvo_test {

std::string LaunchRecord::Switch(const std::string& name) const {
  // Pairs start at index 4 and are stepped over by two, so a value that equals a switch name is
  // not mistaken for one. With seven tokens only the pair at 4 and 5 is read; the last token has
  // no value and is ignored.
  for (size_t i = 4; i + 1 < tokens.size(); i += 2) {
    if (tokens[i] == name) return tokens[i + 1];
  }
  return std::string();
}

// Tells a switch with an empty value from an absent one, which the result of Switch cannot.
bool LaunchRecord::HasSwitch(const std::string& name) const {
  for (size_t i = 4; i + 1 < tokens.size(); i += 2) {
    if (tokens[i] == name) return true;
  }
  return false;
}

std::vector<std::string> LaunchRecord::GameIds() const {
  std::vector<std::string> ids;
  if (tokens.size() > 1) ids.push_back(tokens[1]);
  for (size_t i = 4; i + 1 < tokens.size(); i += 2) {
    if (tokens[i] == "-gameid") ids.push_back(tokens[i + 1]);
  }
  return ids;
}

LauncherHub::LauncherHub() = default;

LauncherHub::~LauncherHub() {
  if (lobby_ != nullptr) lobby_->Close();
  for (auto& [key, link] : links_) link->pipe->Close();
  for (auto& pipe : retired_) pipe->Close();
  // The pipe objects hold the overlapped structures and read buffers of their operations, so
  // queued packets are drained before the members are destroyed.
  platform::CompletionPacket packet;
  while (port_.Wait(0, &packet)) {
  }
}

bool LauncherHub::Start() {
  // The process id and the serial keep the names of several hubs and test processes apart.
  static unsigned serial = 0;
  lobby_name_ = "\\\\.\\pipe\\zuvotest-hub-" + std::to_string(platform::CurrentProcessId()) +
                "-" + std::to_string(++serial);
  if (!port_.valid() || !OpenLobby()) return false;
  platform::SetEnvironmentValue(kLauncherHubEnv, lobby_name_.c_str());
  return true;
}

bool LauncherHub::OpenLobby() {
  if (lobby_ != nullptr) {
    lobby_->Close();
    // Moved aside rather than destroyed, because packets for its operations may still come; the
    // new lobby has a fresh key, so PumpOnce drops them.
    retired_.push_back(std::move(lobby_));
  }
  lobby_ = std::make_unique<FramedPipe>(platform::NamedPipe::CreateServer(lobby_name_),
                                        &port_, NextKey());
  return lobby_->Listen();
}

LauncherHub::Link* LauncherHub::Accept(int timeout_ms) {
  // A fixed end time, so that packets for other pipes do not lengthen the wait.
  const uint64_t deadline = platform::TickCount64() + timeout_ms;
  while (arrived_.empty()) {
    if (!PumpOnce(deadline)) return nullptr;
  }
  Link* link = arrived_.front();
  arrived_.pop_front();
  return link;
}

std::string LauncherHub::Command(Link* link, const std::string& command, int timeout_ms) {
  if (link == nullptr) return std::string();
  link->pipe->Send(command);
  const uint64_t deadline = platform::TickCount64() + timeout_ms;
  while (link->replies.empty()) {
    if (link->pipe->broken() || !PumpOnce(deadline)) return std::string();
  }
  std::string reply = std::move(link->replies.front());
  link->replies.pop_front();
  return reply;
}

bool LauncherHub::Dismiss(Link* link, int timeout_ms) {
  if (link == nullptr) return false;
  link->pipe->Send("exit 0");
  const uint64_t deadline = platform::TickCount64() + timeout_ms;
  // The broken pipe is the sign that the launcher has gone; frames that arrive meanwhile just land
  // in replies.
  while (!link->pipe->broken()) {
    if (!PumpOnce(deadline)) return false;
  }
  return true;
}

bool LauncherHub::PumpOnce(uint64_t deadline_ms) {
  const uint64_t now = platform::TickCount64();
  if (now >= deadline_ms) return false;
  platform::CompletionPacket packet;
  if (!port_.Wait(static_cast<int64_t>(deadline_ms - now), &packet)) return false;
  if (lobby_ != nullptr && packet.key == lobby_->key()) {
    lobby_->OnPacket(packet);
    HandleLobbyFrames();
    return true;
  }
  auto it = links_.find(packet.key);
  if (it != links_.end()) {
    it->second->pipe->OnPacket(packet);
    HandleLinkFrames(it->second.get());
  }
  return true;  // packets of retired pipes are dropped
}

void LauncherHub::HandleLobbyFrames() {
  std::string payload;
  while (lobby_->TakeFrame(&payload)) {
    // hello, pid, argc, argv..., token count, tokens...
    const std::vector<std::string> fields = SplitFields(payload);
    if (fields.size() < 4 || fields[0] != "hello") continue;
    auto link = std::make_unique<Link>();
    link->record.pid = std::atoi(fields[1].c_str());
    // With the fields hello, 42, 2, a, b, 1, x, argc is 2, argv takes a and b, count is 1 and
    // tokens takes x. The checks against fields.size() end the loops early when a count is larger
    // than what follows.
    size_t at = 2;
    const size_t argc = std::strtoul(fields[at++].c_str(), nullptr, 10);
    for (size_t i = 0; i < argc && at < fields.size(); ++i) link->record.argv.push_back(fields[at++]);
    const size_t count = at < fields.size() ? std::strtoul(fields[at++].c_str(), nullptr, 10) : 0;
    for (size_t i = 0; i < count && at < fields.size(); ++i)
      link->record.tokens.push_back(fields[at++]);

    const std::string name = lobby_name_ + "-" + std::to_string(++link_serial_);
    link->pipe = std::make_unique<FramedPipe>(platform::NamedPipe::CreateServer(name), &port_,
                                              NextKey());
    // The pipe listens before its name goes out, so it is there when the launcher tries to
    // connect.
    link->pipe->Listen();
    lobby_->Send(JoinFields({"pipe", name}));
    // Taken before link is moved into the map, which owns the object from then on; entries are not
    // erased, so the pointer from Accept lasts as long as the hub.
    Link* raw = link.get();
    links_[raw->pipe->key()] = std::move(link);
    arrived_.push_back(raw);
  }
  // The launcher leaves the lobby once it has the answer; the next one may
  // be waiting already.
  if (lobby_->broken()) OpenLobby();
}

void LauncherHub::HandleLinkFrames(Link* link) {
  std::string payload;
  while (link->pipe->TakeFrame(&payload)) link->replies.push_back(std::move(payload));
}

}  // namespace zuvo_test
