// SdkState: identity, credentials, callbacks and the IPC service.
// The launch step is in launch.cc, open requests in open_request.cc, the
// message exchange in launcher_message.cc.
#include "sdk/sdk_state.h"

#include <utility>

#include "Common/IPC_Thread.h"
#include "Platform/thread.h"
#include "Platform/tick.h"
#include "sdk/launch.h"
#include "sdk/text_util.h"
#include "zuvogame/ipc.h"

namespace sdk {

SdkState::Environment SdkState::Environment::Default() {
  Environment env;
  env.tick_count = [] { return platform::TickCount64(); };
  env.start_launcher = [](const LaunchArgs& args) { return StartLauncherProcess(args); };
  env.create_service = [](const std::string& name, void* context) -> void* {
    void* service = IPC_CreateService(IPC_MODE_SERVER, name.c_str());
    if (service != nullptr)
      IPC_AddMessageCallback(service, &SdkState::OnServiceMessage, context);
    return service;
  };
  env.destroy_service = [](void* service) { IPC_DestroyService(service); };
  env.on_service_thread = [] {
    IPC_Thread::ID id;
    return IPC_Thread::FindCurrentId(&id);
  };
  return env;
}

SdkState::SdkState(Environment environment) : env_(std::move(environment)) {}

SdkState::~SdkState() {
  bool has_service;
  {
    base::AutoLock hold(lock_);
    wanted_service_name_.clear();
    ++wanted_serial_;
    has_service = service_ != nullptr;
  }
  if (has_service) ApplyService();
}

SdkState* SdkState::Get() {
  // Destroyed with the library when it unloads for real: no thread of the
  // library runs then (each holds it loaded), so no service is left either.
  // At process exit the IPC threads may still be delivering a launcher
  // message into it: then it is left alone.
  struct Holder {
    SdkState* const state = new SdkState(Environment::Default());
    ~Holder() {
      if (platform::RunningThreadCount() == 0) delete state;
    }
  };
  static Holder holder;
  return holder.state;
}

int SdkState::SetOemId(const std::u16string& oem_id) {
  if (oem_id.empty()) return 0;
  std::u16string service;
  {
    base::AutoLock hold(lock_);
    oem_id_ = oem_id;
    // The main host's service is named after its user, once one is set.
    if (oem_id_ == kMainHostOemId) return 1;
    // Any other host starts again as guest, and its service is named from the OEM id alone: "100"
    // gives "zuvogame_sdk-100".
    uid_ = kGuestUser;
    service = kServicePrefix + oem_id_;
  }
  RecreateService(service);
  return 1;
}

// `name` must be present but is not stored. Only the main host's service name contains the user:
// uid "42" gives "zuvogame_sdk-0-42". For other hosts `service` stays empty and the service is
// left as it is.
int SdkState::SetUserInfo(const std::u16string& name, const std::u16string& uid) {
  if (name.empty() || uid.empty()) return 0;
  std::u16string service;
  {
    base::AutoLock hold(lock_);
    uid_ = uid;
    if (oem_id_ == kMainHostOemId) service = kServicePrefix + oem_id_ + u"-" + uid_;
  }
  if (!service.empty()) RecreateService(service);
  return 1;
}

int SdkState::SetUserCookie(const std::u16string& name, const std::u16string& uid,
                            const std::u16string& cookie) {
  if (name.empty() || uid.empty() || cookie.empty()) return 0;
  std::u16string service;
  {
    base::AutoLock hold(lock_);
    uid_ = uid;
    HoldSdkMutexLocked();
    cookie_ = cookie;
    if (oem_id_ == kMainHostOemId) service = kServicePrefix + oem_id_ + u"-" + uid_;
  }
  if (!service.empty()) RecreateService(service);
  // The lambda reads cookie_ without locking because ReissuePending runs it with lock_ held;
  // taking the lock inside would deadlock. The service change comes first, since the re-issue may
  // start a launcher that joins the service.
  ReissuePending([this](LaunchArgs* args) { args->Set(kCookieSwitch, cookie_); });
  return 1;
}

// A uid of 0 becomes the text "0", which is not empty, so SetUserCookie accepts it.
int SdkState::SetUserLoginInfo(const std::u16string& name, uint32_t uid,
                               const std::u16string& cookie) {
  return SetUserCookie(name, UInt64ToString16(uid), cookie);
}

int SdkState::SetUserToken(const std::u16string& app_id, const std::u16string& token) {
  if (app_id.empty() || token.empty()) return 0;
  {
    base::AutoLock hold(lock_);
    app_id_ = app_id;
    token_ = token;
  }
  ReissuePending([this](LaunchArgs* args) {
    args->Set(kAppIdSwitch, app_id_);
    args->Set(kTokenSwitch, token_);
  });
  return 1;
}

int SdkState::OnLogout() {
  std::u16string service;
  {
    base::AutoLock hold(lock_);
    uid_ = kGuestUser;
    token_.clear();
    app_id_.clear();
    cookie_.clear();
    // uid_ is already the guest here, so the main host's service moves to "zuvogame_sdk-0-guest".
    if (oem_id_ == kMainHostOemId) service = kServicePrefix + oem_id_ + u"-" + uid_;
  }
  if (!service.empty()) RecreateService(service);
  return 1;
}

// The callbacks are cleared before the service goes, so that a message arriving during the
// teardown finds no host function to call. The mutex is closed last, under a fresh lock, because
// ApplyService must be entered without it.
int SdkState::OnUnload() {
  {
    base::AutoLock hold(lock_);
    login_callback_ = nullptr;
    event_listener_ = nullptr;
    request_ticket_callback_ = nullptr;
    wanted_service_name_.clear();
    ++wanted_serial_;
  }
  ApplyService();
  {
    base::AutoLock hold(lock_);
    sdk_mutex_.Close();
  }
  return 0;
}

// With a null callback, OnLauncherMessage passes login messages to the event listener instead,
// with their content not rewritten.
void SdkState::SetLoginCallback(LoginCallback callback) {
  base::AutoLock hold(lock_);
  login_callback_ = callback;
}

void SdkState::SetEventListener(EventListener listener) {
  base::AutoLock hold(lock_);
  event_listener_ = listener;
}

void SdkState::SetRequestTicketCallback(RequestTicketCallback callback) {
  base::AutoLock hold(lock_);
  request_ticket_callback_ = callback;
}

// The serial goes up even when the name is unchanged. That leaves a running service alone but lets
// ApplyService try again after a failed create.
void SdkState::RecreateService(const std::u16string& name) {
  {
    base::AutoLock hold(lock_);
    wanted_service_name_ = Utf16ToUtf8(name);
    ++wanted_serial_;
  }
  ApplyService();
}

void SdkState::ApplyService() {
  const bool may_wait = !env_.on_service_thread();
  base::AutoLock hold(lock_);
  // A loop, not a single wait: several threads can wake from one signal, and another may have set
  // service_busy_ before this one gets the lock back.
  while (service_busy_) {
    // The busy thread re-reads the wish before it finishes.
    if (!may_wait) return;
    base::AutoUnlock unlock(lock_);
    service_idle_.Wait();
  }
  service_busy_ = true;
  service_idle_.Reset();
  for (;;) {
    if (service_ != nullptr && service_name_ != wanted_service_name_) {
      // The handle leaves service_ before the lock is released, so GetSnapshot cannot return one
      // that is being destroyed. `continue` then reads the wanted name afresh, as it may have
      // changed meanwhile.
      void* old = service_;
      service_ = nullptr;
      service_name_.clear();
      base::AutoUnlock unlock(lock_);
      env_.destroy_service(old);
      continue;
    }
    // The same name keeps the running service (and its connected launchers).
    // A create that failed is not retried until the next wish.
    if (service_ == nullptr && !wanted_service_name_.empty() &&
        attempted_serial_ != wanted_serial_) {
      const std::string name = wanted_service_name_;
      // Recorded before the lock is released, so a wish made during the create leaves the serials
      // different. The next round then replaces the new service if its name no longer matches, or
      // tries again if the create failed. With no new wish, a failure ends the loop.
      attempted_serial_ = wanted_serial_;
      void* created;
      {
        base::AutoUnlock unlock(lock_);
        created = env_.create_service(name, this);
      }
      service_ = created;
      if (created != nullptr) service_name_ = name;
      continue;
    }
    break;
  }
  service_busy_ = false;
  service_idle_.Signal();
}

SdkState::Snapshot SdkState::GetSnapshot() {
  base::AutoLock hold(lock_);
  Snapshot s;
  s.oem_id = oem_id_;
  s.uid = uid_;
  s.app_id = app_id_;
  s.token = token_;
  s.cookie = cookie_;
  s.service = service_;
  s.service_name = service_name_;
  s.pending = pending_;
  s.holds_sdk_mutex = sdk_mutex_.is_valid();
  s.last_launch_tick = last_launch_tick_;
  return s;
}

std::u16string SdkState::UserOrGuestLocked() const {
  return uid_.empty() ? std::u16string(kGuestUser) : uid_;
}

// Replaces any request parked earlier. The returned serial lets ReissuePending recognise its own
// request: if it issued 6 and the launch parked it again as 7, it clears pending_ at 6 or 7, but
// leaves an 8 stored by another thread.
uint64_t SdkState::ParkLocked(const LaunchArgs& args) {
  pending_ = args;
  return ++pending_serial_;
}

void SdkState::ClearPendingLocked() {
  pending_.Clear();
  ++pending_serial_;
}

}  // namespace sdk
