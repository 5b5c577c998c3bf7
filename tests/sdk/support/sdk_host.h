// Test host support: the SDK library loaded the way a host loads it (dlopen
// through the platform), its 23 exports as typed pointers, callbacks that
// record what the EVENT thread hands them, and a private runtime directory.
// (Used by the tests and the benchmarks.)
#ifndef ZUVO_TESTS_SDK_SUPPORT_SDK_HOST_H_
#define ZUVO_TESTS_SDK_SUPPORT_SDK_HOST_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "Platform/dynamic_library.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "support/scoped_runtime_dir.h"
#include "zuvogame/sdk.h"

namespace zuvo_test {

// The bundle folder (ZuvoLauncher beside a copy of the library) and the
// library in it.
std::string SdkBundleDir();
std::string SdkBundleLibrary();
// The file name of library `module` ("zuvogame_sdk") on this platform:
// libzuvogame_sdk.so, zuvogame_sdk.dll.
std::string LibraryFileName(const std::string& module);

#define ZUVO_SDK_EXPORTS(X)                                                            \
  X(OnLoad) X(OnUnload) X(QueryCanUnload) X(SetOemId) X(SetClientInfo) X(SetUserInfo)  \
  X(SetUserCookie) X(SetUserLoginInfo) X(SetRequestTicketCallback) X(SetUserToken)     \
  X(SetTicket) X(OpenGame) X(OpenGameEx) X(OpenGameEx2) X(OpenGameGuest) X(OpenUrl)    \
  X(OpenUrlEx) X(OpenUrlEx2) X(SendMsgToZuvoGame) X(OnLogout) X(OnExit)                \
  X(SetLoginCallback) X(SetEventListener)

// The 23 export names, in ordinal order.
std::vector<std::string> SdkExportNames();

// Text literals of the tests are u"..." on every platform; the host's text
// type is wchar_t on Windows. An entry passes them on as the host's type
// (the same UTF-16 units) and everything else unchanged.
inline const ZuvoChar* HostArg(const char16_t* text) {
  return reinterpret_cast<const ZuvoChar*>(text);
}
template <typename T>
T HostArg(T value) {
  return value;
}

// One resolved export, called as the export itself is.
template <typename Fn>
class SdkEntry {
 public:
  SdkEntry& operator=(Fn fn) {
    fn_ = fn;
    return *this;
  }
  bool operator==(std::nullptr_t) const { return fn_ == nullptr; }
  bool operator!=(std::nullptr_t) const { return fn_ != nullptr; }
  template <typename... Args>
  auto operator()(Args... args) const {
    return fn_(HostArg(args)...);
  }
  Fn get() const { return fn_; }

 private:
  Fn fn_ = nullptr;
};

struct SdkApi {
#define ZUVO_SDK_MEMBER(name) SdkEntry<decltype(&::name)> name;
  ZUVO_SDK_EXPORTS(ZUVO_SDK_MEMBER)
#undef ZUVO_SDK_MEMBER

  platform::DynamicLibrary library;

  // Loads the library at `path` and resolves every export. False, with the
  // reason in `*error`, when it cannot.
  bool Load(const std::string& path, std::string* error);
};

// One callback call as the host saw it.
struct CallbackCall {
  enum Kind { kLogin, kEvent, kTicket } kind;
  int message_id = 0;
  std::u16string content;
  bool on_host_thread = false;  // made on the thread that created the recorder
};

// Records the host callbacks. The callbacks are plain functions, so one
// recorder at a time is installed (Current()). An optional hook runs inside
// each callback, on whatever thread calls it, before it returns.
class CallbackRecorder {
 public:
  using Hook = void (*)(const CallbackCall& call, void* context);

  CallbackRecorder();
  ~CallbackRecorder();

  // Registers the three recording callbacks with `api`.
  void Install(const SdkApi& api);

  // Waits up to `timeout_ms` for the next call; false on timeout.
  bool Next(CallbackCall* call, int timeout_ms = 20000);

  void SetHook(Hook hook, void* context);
  // What the login callback returns.
  void set_login_result(int result);

  static CallbackRecorder* Current();
  static int ZUVOGAME_SDK_CALLBACK Login(const ZuvoChar* content);
  static bool ZUVOGAME_SDK_CALLBACK Event(int message_id, const ZuvoChar* content);
  static void ZUVOGAME_SDK_CALLBACK Ticket();

 private:
  int Record(CallbackCall call);

  const uint32_t host_thread_;
  base::Lock lock_;
  std::deque<CallbackCall> calls_;  // guarded by lock_
  Hook hook_ = nullptr;             // guarded by lock_
  void* hook_context_ = nullptr;    // guarded by lock_
  int login_result_ = 1;            // guarded by lock_
  base::WaitableEvent arrived_{/*manual_reset=*/false, /*initially_signaled=*/false};
};

// A private runtime directory for the process and the launchers it starts
// (support/scoped_runtime_dir.h), with a listing of what was made in it.
class PrivateRuntimeDir : public zuvo_test::ScopedRuntimeDir {
 public:
  const std::string& root() const { return path(); }  // XDG_RUNTIME_DIR
  std::string runtime_dir() const { return root() + "/zuvogame"; }
  // Every regular file, socket or folder under the temp folder, relative.
  std::vector<std::string> ListAll() const;
};

// A fresh folder under the temp directory, removed with everything in it.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag);
  ~TempFolder();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The file, relative to a PrivateRuntimeDir's root, that stands for mutex
// `name` where mutexes are files (Linux); empty where they are kernel objects
// with no file (Windows).
std::string MutexFileInRuntimeDir(const std::string& name);

std::u16string U16(const std::string& utf8);
std::string U8(const std::u16string& text);

}  // namespace zuvo_test

#endif  // ZUVO_TESTS_SDK_SUPPORT_SDK_HOST_H_
