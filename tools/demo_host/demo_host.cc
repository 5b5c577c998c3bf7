// zuvogame_demo_host: a small host application that drives the SDK the way a
// chat client does, and prints what happens:
//
//   - loads the SDK at run time, as a chat client loads it (dlopen /
//     LoadLibraryW), and looks its exports up by name; on Windows each is
//     looked up by its ordinal too, which must give the same function;
//   - tells the SDK who it is (OEM id 7) and signs a user in with a cookie;
//   - registers the login callback, the event listener and the ticket
//     request callback;
//   - opens a game: the SDK starts ZuvoLauncher beside the library, which
//     joins the SDK's service and sends a login message and an event, both
//     printed here as they arrive on the SDK's EVENT thread;
//   - opens a second game at once: the running launcher holds its mutex, so
//     the SDK skips its 3000 ms throttle and starts another launcher, which
//     hands the request to the running one;
//   - passes the running launcher the message "exit" (not created: it skips
//     the throttle and the ticket), waits for its goodbye, unloads and
//     closes the library.
//
// usage: zuvogame_demo_host [SDK_FILE]
// SDK_FILE defaults to the SDK where the install puts it, relative to this
// program (ZUVO_DEMO_SDK_FILE).
//
// Exits 0 when every step happened within its time, 1 otherwise.
//
// Threads: main runs the steps and waits; the callbacks run on the SDK's
// EVENT thread and hand what they get to main through a locked queue.
#include <cstdio>
#include <deque>
#include <string>
#include <type_traits>

#include "Platform/dynamic_library.h"
#include "Platform/event.h"
#include "Platform/lock.h"
#include "Platform/process_info.h"
#include "Platform/tick.h"
#include "sdk/text_util.h"
#include "zuvogame/sdk.h"

namespace {

constexpr uint32_t kStepTimeoutMs = 10000;
constexpr int kGameStartedEventId = 1001;
constexpr int kHandoverEventId = 1002;
constexpr int kClosingEventId = 1009;

// The exports the demo calls, with their ordinals. The header's declarations
// give the types only: nothing links against the library.
#define ZUVO_DEMO_EXPORTS(X) \
  X(OnLoad, 1)                \
  X(OnUnload, 2)              \
  X(SetOemId, 4)              \
  X(SetUserLoginInfo, 8)      \
  X(SetRequestTicketCallback, 9) \
  X(SetTicket, 11)            \
  X(OpenGame, 12)             \
  X(SendMsgToZuvoGame, 19)    \
  X(SetLoginCallback, 22)     \
  X(SetEventListener, 23)

// The loaded SDK's exports; written by LoadSdk before any call, read only
// afterwards (the callbacks use SetTicket).
struct Sdk {
#define ZUVO_DEMO_FIELD(name, ordinal) decltype(&::name) name = nullptr;
  ZUVO_DEMO_EXPORTS(ZUVO_DEMO_FIELD)
#undef ZUVO_DEMO_FIELD
};
Sdk g_sdk;

// Loads the SDK at `path` and resolves the exports; false (with the reason
// printed) when the file does not load or lacks one of them.
bool LoadSdk(const std::string& path, platform::DynamicLibrary* library) {
  std::string error;
  *library = platform::DynamicLibrary::Open(path, &error);
  if (!library->is_valid()) {
    std::printf("[host] FAILED: cannot load the SDK: %s\n", error.c_str());
    return false;
  }
  bool ok = true;
  auto resolve = [&](const char* name, uint16_t ordinal, auto* slot) {
    void* by_name = library->Symbol(name);
#if defined(_WIN32)
    // A host may bind by ordinal; the table must agree with the names.
    if (library->SymbolByOrdinal(ordinal) != by_name) {
      std::printf("[host] FAILED: the SDK's ordinal %u is not %s\n", ordinal, name);
      ok = false;
    }
#else
    (void)ordinal;
#endif
    if (by_name == nullptr) {
      std::printf("[host] FAILED: the SDK does not export %s\n", name);
      ok = false;
    }
    *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(by_name);
  };
#define ZUVO_DEMO_RESOLVE(name, ordinal) resolve(#name, ordinal, &g_sdk.name);
  ZUVO_DEMO_EXPORTS(ZUVO_DEMO_RESOLVE)
#undef ZUVO_DEMO_RESOLVE
  std::printf("[host] loaded %s%s\n", path.c_str(),
#if defined(_WIN32)
              ", its exports found by name and by ordinal"
#else
              ", its exports found by name"
#endif
  );
  return ok;
}

std::string Utf8(const ZuvoChar* text) {
  return text == nullptr ? std::string()
                         : sdk::Utf16ToUtf8(reinterpret_cast<const char16_t*>(text));
}

// What the callbacks saw, for main. Guarded by g_lock.
struct Seen {
  bool login = false;
  int event_id = 0;
  std::string content;
};
platform::Lock g_lock;
std::deque<Seen> g_seen;
platform::Event g_arrived(/*manual_reset=*/false, /*initially_signaled=*/false);

void Publish(Seen seen) {
  g_lock.Acquire();
  g_seen.push_back(std::move(seen));
  g_lock.Release();
  g_arrived.Signal();
}

// --- Callbacks: they run on the SDK's EVENT thread and return at once. ---

int ZUVOGAME_SDK_CALLBACK OnLogin(const ZuvoChar* content) {
  std::printf("[host] login callback (EVENT thread): \"%s\"\n", Utf8(content).c_str());
  std::fflush(stdout);
  Publish({true, ZUVOGAME_LOGIN_MESSAGE_ID, Utf8(content)});
  return 1;
}

bool ZUVOGAME_SDK_CALLBACK OnEvent(int message_id, const ZuvoChar* content) {
  std::printf("[host] event listener (EVENT thread): %d \"%s\"\n", message_id,
              Utf8(content).c_str());
  std::fflush(stdout);
  Publish({false, message_id, Utf8(content)});
  return true;
}

void ZUVOGAME_SDK_CALLBACK OnTicketRequest() {
  // The demo's user signs in with a cookie, so this is never needed; a host
  // fetches a ticket here and answers with SetTicket.
  std::printf("[host] ticket requested: answering\n");
  g_sdk.SetTicket(ZUVOGAME_TEXT("demo-ticket"));
}

// Waits until a callback call matching `login`/`event_id` arrived.
bool WaitFor(bool login, int event_id, const char* what) {
  const uint64_t deadline = platform::TickCount64() + kStepTimeoutMs;
  for (;;) {
    g_lock.Acquire();
    while (!g_seen.empty()) {
      const Seen seen = g_seen.front();
      g_seen.pop_front();
      if (seen.login == login && (login || seen.event_id == event_id)) {
        g_lock.Release();
        return true;
      }
    }
    g_lock.Release();
    const uint64_t now = platform::TickCount64();
    if (now >= deadline || !g_arrived.Wait(static_cast<uint32_t>(deadline - now))) {
      std::printf("[host] FAILED: no %s within %u ms\n", what, kStepTimeoutMs);
      return false;
    }
  }
}

// Prints the outcome of a step; returns whether it succeeded.
bool Step(bool ok, const char* what) {
  std::printf("[host] %s: %s\n", what, ok ? "ok" : "FAILED");
  std::fflush(stdout);
  return ok;
}

int Run(const std::string& sdk_file) {
  const uint64_t start = platform::TickCount64();
  std::printf("[host] zuvogame demo host: OEM id 7, user demo (uid 12345)\n");
  platform::DynamicLibrary library;
  if (!LoadSdk(sdk_file, &library)) return 1;
  const Sdk& sdk = g_sdk;
  if (!Step(sdk.OnLoad() == 1, "OnLoad")) return 1;
  if (!Step(sdk.SetOemId(ZUVOGAME_TEXT("7")) == 1,
            "SetOemId(\"7\") starts the SDK's service zuvogame_sdk-7"))
    return 1;
  if (!Step(sdk.SetUserLoginInfo(ZUVOGAME_TEXT("demo"), 12345, 0, ZUVOGAME_TEXT("cookie-abc"),
                             0, 0) == 1,
            "SetUserLoginInfo signs the user in with a cookie")) {
    return 1;
  }
  sdk.SetLoginCallback(&OnLogin);
  sdk.SetEventListener(&OnEvent);
  sdk.SetRequestTicketCallback(&OnTicketRequest);

  if (!Step(sdk.OpenGame(ZUVOGAME_TEXT("demo-game"), ZUVOGAME_TEXT("s1"), 0, 0) == 1,
            "OpenGame(\"demo-game\") started a launcher"))
    return 1;
  if (!WaitFor(true, 0, "login callback") ||
      !WaitFor(false, kGameStartedEventId, "event from the launcher")) {
    return 1;
  }

  // Well within 3000 ms of the first launch: without a running launcher this
  // open would be held back; the launcher's mutex lets it through.
  if (!Step(sdk.OpenGame(ZUVOGAME_TEXT("demo-game-2"), ZUVOGAME_TEXT(""), 0, 0) == 1,
            "second OpenGame started a launcher at once (a running launcher skips the "
            "throttle)")) {
    return 1;
  }
  if (!WaitFor(false, kHandoverEventId, "handover report")) return 1;

  if (!Step(sdk.SendMsgToZuvoGame(2001, ZUVOGAME_TEXT("exit"), 0, ZUVOGAME_TEXT("demo")) == 1,
            "SendMsgToZuvoGame(\"exit\", create 0) passed the message on")) {
    return 1;
  }
  if (!WaitFor(false, kClosingEventId, "goodbye from the launcher")) return 1;

  sdk.OnUnload();
  library.Close();
  std::printf("[host] unloaded; done in %llu ms\n",
              static_cast<unsigned long long>(platform::TickCount64() - start));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: zuvogame_demo_host [SDK_FILE]\n");
    return 2;
  }
  return Run(argc == 2 ? std::string(argv[1])
                       : platform::ExecutableDirectory() + ZUVO_DEMO_SDK_FILE);
}
