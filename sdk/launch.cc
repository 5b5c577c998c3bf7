// The launch step and the instance mutexes.
#include "sdk/launch.h"

#include <utility>
#include <vector>

#include "Platform/launcher_process.h"
#include "Platform/module_path.h"
#include "Platform/named_mutex.h"
#include "base/logging.h"
#include "sdk/sdk_state.h"
#include "sdk/text_util.h"

namespace sdk {

// Finds and starts the launcher, and decides whether a request starts it now, waits or is dropped.
// LaunchImpl decides under lock_, using the named mutex as the sign of a running launcher, then
// leaves the lock before it calls the host or env_.start_launcher. A request that must wait is
// parked in the state.
std::string LauncherPath() {
  const std::string dir = platform::ModuleDirectory(
      "zuvogame_sdk", reinterpret_cast<const void*>(&LauncherPath));
  if (dir.empty()) return std::string();
  return platform::ProgramPathIn(dir, kLauncherFileName);
}

bool StartLauncherProcess(const LaunchArgs& args) {
  const bool secrets_apart = platform::LauncherSecretsInEnvironment();
  const std::u16string command_line =
      secrets_apart ? args.ToCommandLineWithoutSecrets() : args.ToCommandLine();
  std::vector<platform::EnvironmentChange> environment;
  if (secrets_apart) {
    for (const SecretSwitch& secret : kSecretSwitches) {
      const std::u16string value = args.Get(secret.name);
      if (value.empty()) {
        environment.push_back({secret.environment, std::string(), /*remove=*/true});
      } else {
        environment.push_back({secret.environment, Utf16ToUtf8(value)});
      }
    }
  }
  if (command_line.size() >= platform::kLauncherCommandLineLimit) {
    LOG(WARNING) << "launcher command line of " << command_line.size()
                 << " UTF-16 units is too long; not started";
    return false;
  }
  const std::string path = LauncherPath();
  if (!platform::FileExists(path)) {
    LOG(WARNING) << "launcher " << path << " does not exist";
    return false;
  }
  if (!platform::StartDetachedProcess(path, Utf16ToUtf8(command_line), environment)) {
    LOG(WARNING) << "launcher " << path << " could not be started";
    return false;
  }
  return true;
}

bool SdkState::Launch(LaunchArgs args, bool create) {
  return LaunchImpl(std::move(args), create, nullptr);
}

bool SdkState::LaunchImpl(LaunchArgs args, bool create, uint64_t* parked_serial) {
  if (parked_serial != nullptr) *parked_serial = 0;
  RequestTicketCallback ask = nullptr;
  {
    base::AutoLock hold(lock_);
    const bool running = IsLauncherRunningLocked();
    bool needs_credentials = !running && args.Get(kUidSwitch) != kGuestUser && create;
    if (needs_credentials &&
        (args.Has(kCookieSwitch) || (args.Has(kTokenSwitch) && args.Has(kAppIdSwitch)) ||
         args.Has(kTicketSwitch))) {
      needs_credentials = false;
    }
    if (needs_credentials) {
      if (request_ticket_callback_ == nullptr) return false;  // dropped
      const uint64_t serial = ParkLocked(args);
      if (parked_serial != nullptr) *parked_serial = serial;
      ask = request_ticket_callback_;
    } else {
      if (!create) args.Set(kCreateSwitch, u"false");
      // Probed again: the launcher may have come or gone since.
      if (create && !IsLauncherRunningLocked()) {
        const uint64_t now = env_.tick_count();
        if (now - last_launch_tick_ < LAUNCH_THROTTLE_MS) {
          const uint64_t serial = ParkLocked(args);
          if (parked_serial != nullptr) *parked_serial = serial;
          return false;
        }
        last_launch_tick_ = now;
      }
    }
  }
  if (ask != nullptr) {
    // Unlocked: the host answers with SetTicket, perhaps from inside.
    ask();
    return false;
  }
  if (!env_.start_launcher(args)) return false;
  // The game, never the command line: it may carry credentials.
  LOG(INFO) << "launcher " << LauncherPath() << " started for game "
            << Utf16ToUtf8(args.game_ids().empty() ? std::u16string() : args.game_ids().front());
  return true;
}

bool SdkState::IsLauncherRunning() {
  base::AutoLock hold(lock_);
  return IsLauncherRunningLocked();
}

bool SdkState::HoldSdkMutex() {
  base::AutoLock hold(lock_);
  return HoldSdkMutexLocked();
}

bool SdkState::IsLauncherRunningLocked() {
  // Without an OEM id no launcher counts as running.
  if (oem_id_.empty()) return false;
  // Probed without creating it: a transient handle of ours would make a
  // launcher that starts at that moment believe another one runs.
  return platform::NamedMutexExists(
      Utf16ToUtf8(kLauncherMutexPrefix + oem_id_ + u"-" + UserOrGuestLocked()));
}

bool SdkState::HoldSdkMutexLocked() {
  // A valid handle is kept under the name it was created with; after a failure the next call tries
  // again.
  if (!sdk_mutex_.is_valid()) {
    sdk_mutex_ = platform::NamedMutex::CreateOrOpen(
        Utf16ToUtf8(kSdkMutexPrefix + oem_id_ + u"-" + UserOrGuestLocked()), nullptr);
  }
  return sdk_mutex_.is_valid();
}

}  // namespace sdk
