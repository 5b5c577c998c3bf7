// The SDK's one process-wide state and the work behind the 23 exports: the
// host's identity, credentials and callbacks, the IPC server the launcher
// joins, the request held back for credentials or for the launch throttle,
// the SDK's mutex, and the launch step that turns a request into a launcher
// process.
//
// Ownership: Get() creates the process's instance on first use; it is
// destroyed when the library unloads for real (no IPC thread runs then), and
// left alone at process exit (IPC threads may still deliver a launcher
// message while the process exits). The state owns the IPC service handle and the mutex handle;
// OnUnload releases both. Tests make instances of their own with an
// Environment of fakes and destroy them.
//
// Threads: every member may be called from any host thread and from the IPC
// EVENT thread, also from inside a host callback. lock_ guards every field
// below it; it is held only for a few field reads and writes (and the
// mutex-file probes), never while a host callback runs, a launcher process
// starts, or the IPC service is created or destroyed (the host's thread may
// be joining the EVENT thread while EVENT waits for the lock). Service changes
// are carried out by one thread at a time (see ApplyService).
#ifndef ZUVO_SDK_SDK_STATE_H_
#define ZUVO_SDK_SDK_STATE_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "Platform/named_mutex.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "sdk/launch_args.h"
#include "zuvogame/sdk.h"

namespace sdk {

constexpr int LOGIN_MESSAGE_ID = ZUVOGAME_LOGIN_MESSAGE_ID;
constexpr int RELAUNCH_PENDING_MESSAGE_ID = ZUVOGAME_RELAUNCH_PENDING_MESSAGE_ID;

// A launch that follows the last one within this many ms, while no launcher
// runs, is held back.
constexpr uint64_t LAUNCH_THROTTLE_MS = 3000;

// The launcher's file name, looked for beside the SDK library.
constexpr char kLauncherFileName[] = "ZuvoLauncher";

// Service names: kServicePrefix + OEM id (+ "-" + user id for OEM id "0").
constexpr char16_t kServicePrefix[] = u"zuvogame_sdk-";
// Mutex names (after "Global\"): the launcher's and the SDK's own.
constexpr char16_t kLauncherMutexPrefix[] = u"zuvogame-";
constexpr char16_t kSdkMutexPrefix[] = u"zuvogame-sdk-";

constexpr char16_t kGuestUser[] = u"guest";
// The OEM id whose host names the service after its user.
constexpr char16_t kMainHostOemId[] = u"0";
// The OEM id whose login content is rewritten ("&" -> ";", ":" -> "=").
constexpr char16_t kRewriteLoginOemId[] = u"100";

class SdkState {
 public:
  // What the state needs from the system, replaceable in tests. Every
  // function may be called from any thread, with no lock of the state held.
  struct Environment {
    // Milliseconds since the system started.
    std::function<uint64_t()> tick_count;
    // Starts the launcher for `args`; true when a process started.
    std::function<bool(const LaunchArgs& args)> start_launcher;
    // Creates the server-mode service `name` (UTF-8) and registers
    // OnServiceMessage with `context`; null when it cannot be created.
    std::function<void*(const std::string& name, void* context)> create_service;
    // Destroys a handle that create_service returned. Afterwards no call of
    // OnServiceMessage for it runs or starts (except the caller's own).
    std::function<void(void* service)> destroy_service;
    // Whether the calling thread is one that destroying the last service
    // would join (an IPC thread): such a thread must never wait for another
    // one's service change.
    std::function<bool()> on_service_thread;

    // The real system: platform clock, the launcher beside the library,
    // the IPC module.
    static Environment Default();
  };

  // A copy of the fields, for tests and diagnostics.
  struct Snapshot {
    std::u16string oem_id, uid, app_id, token, cookie;
    void* service = nullptr;
    std::string service_name;  // UTF-8; empty without a service
    LaunchArgs pending;
    bool holds_sdk_mutex = false;
    uint64_t last_launch_tick = 0;
  };

  explicit SdkState(Environment environment);
  // Destroys the service and closes the mutex (the process's instance has
  // neither when the library unloads). REQUIRES: no other thread uses the
  // state.
  ~SdkState();
  SdkState(const SdkState&) = delete;
  SdkState& operator=(const SdkState&) = delete;

  // The process's instance, created on first use with Environment::Default()
  // and destroyed with the library (see Ownership above).
  static SdkState* Get();

  // The exports' bodies. Texts: empty means missing (null or "").
  int SetOemId(const std::u16string& oem_id);
  int SetUserInfo(const std::u16string& name, const std::u16string& uid);
  int SetUserCookie(const std::u16string& name, const std::u16string& uid,
                    const std::u16string& cookie);
  int SetUserLoginInfo(const std::u16string& name, uint32_t uid,
                       const std::u16string& cookie);
  int SetUserToken(const std::u16string& app_id, const std::u16string& token);
  int OnLogout();
  int OnUnload();
  void SetLoginCallback(LoginCallback callback);
  void SetEventListener(EventListener listener);
  void SetRequestTicketCallback(RequestTicketCallback callback);

  // Open requests: build the request and Launch it; true when a launcher
  // process was started. `guest_user` (OpenGameGuest: "guest") replaces the
  // signed-in user.
  bool OpenGameRequest(const std::u16string& guest_user, const std::u16string& suffix,
                       const std::u16string& game_id, const std::u16string& from);
  bool OpenUrlRequest(const std::u16string& from, const std::u16string& url);
  // Re-issues the held-back request with "-ticket". 0 for a missing ticket,
  // else 1 (the ticket was taken: also when nothing was held back, and when
  // the throttle holds the request back again, where it stays pending).
  int SetTicket(const std::u16string& ticket);

  // SendMsgToZuvoGame: the envelope as "-msg" on a launcher's command line.
  bool SendMessageRequest(int32_t message_id, const std::u16string& content, bool create,
                          const std::u16string& from);

  // A message from a launcher (`size` bytes at `data`, a JSON envelope) sent
  // by endpoint `sender_id`: login content, the relaunch of the held-back
  // request, or an event. Returns the host callback's result (false when
  // none was called). A body that is not JSON is logged once per sender.
  bool OnLauncherMessage(const void* data, unsigned int size, int sender_id = -1);

  // IPC_MessageCallback; `context` is the state.
  static bool OnServiceMessage(void* context, int sender_id, void* data, unsigned int size);

  // The launch step: true when a launcher process was started. Holds back
  // (in the pending request) or drops what cannot go now.
  bool Launch(LaunchArgs args, bool create);

  bool IsLauncherRunning();
  bool HoldSdkMutex();
  uint64_t TickCount64() const { return env_.tick_count(); }

  Snapshot GetSnapshot();

 private:
  // Launch that reports the pending serial it parked `args` under (0: none).
  bool LaunchImpl(LaunchArgs args, bool create, uint64_t* parked_serial);
  // Applies `amend` to the pending request and launches it. Pending is
  // emptied afterwards unless the launch held the request back again (it
  // then waits for the next re-issue) or another request replaced it
  // meanwhile. Nothing when no request is pending.
  void ReissuePending(const std::function<void(LaunchArgs*)>& amend);

  // Asks for the service `name` (UTF-16; empty: none) and applies it.
  void RecreateService(const std::u16string& name);
  // Brings the service in line with the wanted name. One thread at a time
  // does the work; another thread that asks meanwhile waits for it, unless it
  // is an IPC thread, which returns at once and leaves its wish to the
  // working thread (that thread may be joining it).
  void ApplyService();

  // The request fields shared by every kind of request: "-from", "-uid",
  // "-sdkstart", "-oemid" and the credentials.
  void AddCommonSwitchesLocked(const std::u16string& from, const std::u16string& user,
                               LaunchArgs* args);
  bool IsLauncherRunningLocked();
  bool HoldSdkMutexLocked();
  std::u16string UserOrGuestLocked() const;
  // Stores `args` as the pending request; returns its serial.
  uint64_t ParkLocked(const LaunchArgs& args);
  void ClearPendingLocked();

  const Environment env_;

  base::Lock lock_;
  // Guarded by lock_:
  std::u16string oem_id_;
  std::u16string uid_;
  std::u16string app_id_;
  std::u16string token_;
  std::u16string cookie_;
  LoginCallback login_callback_ = nullptr;
  EventListener event_listener_ = nullptr;
  RequestTicketCallback request_ticket_callback_ = nullptr;
  LaunchArgs pending_;
  // Changes with every store into or clearing of pending_, so that a
  // re-issue does not empty a request that another thread parked meanwhile.
  uint64_t pending_serial_ = 0;
  platform::NamedMutex sdk_mutex_;
  uint64_t last_launch_tick_ = 0;
  // Senders whose message that was not JSON has been logged.
  std::set<int> senders_logged_as_not_json_;

  // The service as it is, and as it is wanted.
  void* service_ = nullptr;
  std::string service_name_;
  std::string wanted_service_name_;  // empty: no service wanted
  uint64_t wanted_serial_ = 0;       // bumped by every RecreateService/OnUnload
  uint64_t attempted_serial_ = 0;    // the wish the last create tried
  bool service_busy_ = false;        // a thread is inside ApplyService's work
  // Signalled while no thread is busy with the service. Not guarded: waited
  // on with lock_ released.
  base::WaitableEvent service_idle_{/*manual_reset=*/true, /*initially_signaled=*/true};
};

}  // namespace sdk

#endif  // ZUVO_SDK_SDK_STATE_H_
