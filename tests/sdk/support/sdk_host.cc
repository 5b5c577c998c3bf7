/*
 * Gives SDK tests their surroundings: paths of the built bundle, a table of resolved exports,
 * temporary folders and a recorder of the SDK's callbacks. SdkApi::Load fills the function
 * pointers that CallbackRecorder::Install then calls, so loading comes first. The installed
 * callbacks are static and reach the recorder through g_recorder; Record queues the call, and the
 * test takes it with Next. lock_ guards the queue, the hook and the login result, since callbacks
 * may come on a thread other than the host's.
 */
#include "sdk/support/sdk_host.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "Platform/process.h"
#include "Platform/tick.h"
#include "base/threading/platform_thread.h"
#include "sdk/text_util.h"

namespace zuvo_test {
namespace {

CallbackRecorder* g_recorder = nullptr;  // the installed recorder (test code only)

std::string MakeTempFolder(const std::string& tag) {
  static unsigned serial = 0;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    const std::filesystem::path path =
        base / ("zuvo-" + tag + "-" + std::to_string(platform::CurrentProcessId()) + "-" +
                std::to_string(++serial));
    std::error_code error;
    // create_directory returns false without an error when the folder exists, so the loop goes on
    // to the next serial; an error other than file_exists ends it with an empty string.
    if (std::filesystem::create_directory(path, error)) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, error);
      return path.string();
    }
    if (error && error != std::errc::file_exists) return std::string();
  }
}

}  // namespace

std::string SdkBundleDir() {
  // Beside the test program (both lie in the build folder), spelled as the OS
  // spells the program's own path, so that it compares with what the SDK and
  // the launcher see (a Wine build's own paths are Unix paths).
  const std::string exe = platform::CurrentExecutablePath();
  // For C:\out\t.exe the separator is at 6 and the first 7 characters are kept, separator
  // included. Without a separator, npos + 1 wraps to 0 and the bundle name stands alone.
  const size_t separator = exe.find_last_of("/\\");
  return exe.substr(0, separator + 1) + ZUVO_SDK_BUNDLE_NAME;
}
std::string SdkBundleLibrary() { return SdkBundleDir() + "/" ZUVO_SDK_LIBRARY_NAME; }

std::string LibraryFileName(const std::string& module) {
  // The SDK library's own name with its module part swapped.
  std::string name = ZUVO_SDK_LIBRARY_NAME;
  // 12 is the length of "zuvogame_sdk". The library name must contain that text, since replace
  // throws when find returns npos.
  return name.replace(name.find("zuvogame_sdk"), 12, module);
}

std::vector<std::string> SdkExportNames() {
  std::vector<std::string> names;
// Load expands the same export list, so the names here and the pointers resolved there stay in
// step.
#define ZUVO_SDK_NAME(name) names.push_back(#name);
  ZUVO_SDK_EXPORTS(ZUVO_SDK_NAME)
#undef ZUVO_SDK_NAME
  return names;
}

bool SdkApi::Load(const std::string& path, std::string* error) {
  library = platform::DynamicLibrary::Open(path, error);
  if (!library.is_valid()) return false;
// The field and the export share a name; ::name picks the global declaration, which supplies the
// pointer type. The first missing export ends Load, with the earlier fields already set.
#define ZUVO_SDK_RESOLVE(name)                                              \
  name = reinterpret_cast<decltype(&::name)>(library.Symbol(#name));        \
  if (name == nullptr) {                                                    \
    *error = "missing export " #name;                                       \
    return false;                                                           \
  }
  ZUVO_SDK_EXPORTS(ZUVO_SDK_RESOLVE)
#undef ZUVO_SDK_RESOLVE
  return true;
}

// The thread that constructs the recorder counts as the host thread, against which Record compares
// the calling thread.
CallbackRecorder::CallbackRecorder() : host_thread_(base::PlatformThread::CurrentId()) {
  g_recorder = this;
}

CallbackRecorder::~CallbackRecorder() { g_recorder = nullptr; }

void CallbackRecorder::Install(const SdkApi& api) {
  api.SetLoginCallback(&CallbackRecorder::Login);
  api.SetEventListener(&CallbackRecorder::Event);
  api.SetRequestTicketCallback(&CallbackRecorder::Ticket);
}

// Leaves *call untouched on timeout. The lock is not held during the wait, so Record can add a
// call meanwhile.
bool CallbackRecorder::Next(CallbackCall* call, int timeout_ms) {
  const uint64_t deadline = platform::TickCount64() + timeout_ms;
  for (;;) {
    {
      base::AutoLock hold(lock_);
      if (!calls_.empty()) {
        *call = std::move(calls_.front());
        calls_.pop_front();
        return true;
      }
    }
    const uint64_t now = platform::TickCount64();
    if (now >= deadline ||
        !arrived_.TimedWait(TimeSpan::FromMilliseconds(static_cast<int64_t>(deadline - now)))) {
      // A call may have been queued just as the wait ran out, so the queue is checked once more
      // before giving up; if it has one, the next turn takes it.
      base::AutoLock hold(lock_);
      if (calls_.empty()) return false;
    }
  }
}

void CallbackRecorder::SetHook(Hook hook, void* context) {
  // Function and context change under one lock, so Record does not pair a new hook with an old
  // context.
  base::AutoLock hold(lock_);
  hook_ = hook;
  hook_context_ = context;
}

void CallbackRecorder::set_login_result(int result) {
  base::AutoLock hold(lock_);
  login_result_ = result;
}

CallbackRecorder* CallbackRecorder::Current() { return g_recorder; }

int CallbackRecorder::Record(CallbackCall call) {
  call.on_host_thread = base::PlatformThread::CurrentId() == host_thread_;
  Hook hook;
  void* context;
  int result;
  {
    base::AutoLock hold(lock_);
    hook = hook_;
    context = hook_context_;
    // Read before the hook runs, so a result set from inside the hook counts from the next call
    // on.
    result = login_result_;
  }
  // The hook runs before the call is published, so a test that sees the
  // call knows that the hook's work is done.
  if (hook != nullptr) hook(call, context);
  {
    base::AutoLock hold(lock_);
    calls_.push_back(std::move(call));
  }
  arrived_.Signal();
  return result;
}

int CallbackRecorder::Login(const ZuvoChar* content) {
  CallbackCall call{CallbackCall::kLogin, ZUVOGAME_LOGIN_MESSAGE_ID,
                    reinterpret_cast<const char16_t*>(content)};
  return g_recorder != nullptr ? g_recorder->Record(std::move(call)) : 0;
}

bool CallbackRecorder::Event(int message_id, const ZuvoChar* content) {
  CallbackCall call{CallbackCall::kEvent, message_id,
                    reinterpret_cast<const char16_t*>(content)};
  // The login result also decides the answer here: nonzero becomes true.
  return g_recorder != nullptr && g_recorder->Record(std::move(call)) != 0;
}

void CallbackRecorder::Ticket() {
  if (g_recorder != nullptr) g_recorder->Record(CallbackCall{CallbackCall::kTicket, 0, u""});
}

std::vector<std::string> PrivateRuntimeDir::ListAll() const {
  std::vector<std::string> out;
  std::error_code error;
  // A failure to open the root gives the end iterator and thus an empty list; a failure on the way
  // ends the walk with the entries found so far.
  for (auto it = std::filesystem::recursive_directory_iterator(root(), error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    out.push_back(it->path().lexically_relative(root()).string());  // entries may vanish meanwhile
  }
  return out;
}

TempFolder::TempFolder(const std::string& tag) : path_(MakeTempFolder(tag)) {}

TempFolder::~TempFolder() {
  std::error_code error;
  // The error_code overload reports file system errors in error instead of throwing out of the
  // destructor.
  std::filesystem::remove_all(path_, error);
}

std::u16string U16(const std::string& utf8) { return sdk::Utf8ToUtf16(utf8); }
std::string U8(const std::u16string& text) { return sdk::Utf16ToUtf8(text); }

}  // namespace zuvo_test
