// zuvogame_example_host [SDK_FILE]: a host application on the zuvogame SDK.
//
//   1. Loads the SDK at run time (dlopen / LoadLibraryW) and looks up the
//      exports it calls by name (dlsym / GetProcAddress). The header gives
//      their types; nothing links against the library.
//   2. Tells the SDK who it is (OEM id 42) and signs a user in with a cookie.
//   3. Registers the login callback, the event listener and the ticket
//      request callback.
//   4. Opens a game: the SDK starts the launcher beside the library, which
//      joins the SDK's service and sends a login message (65537).
//   5. Passes the launcher the message "exit" and waits for its goodbye, the
//      event 1009, then unloads the SDK. Ids other than the SDK's own (65537,
//      65551) mean what host and launcher agree on; 1009 is the goodbye of
//      the sample launcher and of examples/launcher.
//
// SDK_FILE defaults to the SDK of the install this was built against.
// Exits 0 when the login and the goodbye came within 15 s each, else 1.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "zuvogame/sdk.h"

namespace {

// --- Loading the library: the only part that differs between systems. ---

#if defined(_WIN32)
using Library = HMODULE;
Library Load(const std::string& utf8_path) {
  std::wstring path(utf8_path.size() + 1, L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8_path.c_str(), -1, &path[0],
                                         static_cast<int>(path.size()));
  return length > 0 ? LoadLibraryW(path.c_str()) : nullptr;
}
void* Find(Library library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(library, name));
}
void Unload(Library library) { FreeLibrary(library); }
#else
using Library = void*;
Library Load(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* Find(Library library, const char* name) { return dlsym(library, name); }
void Unload(Library library) { dlclose(library); }
#endif

// The exports this host calls, typed from the header's declarations.
struct Sdk {
  decltype(&::OnLoad) OnLoad;
  decltype(&::OnUnload) OnUnload;
  decltype(&::SetOemId) SetOemId;
  decltype(&::SetUserLoginInfo) SetUserLoginInfo;
  decltype(&::SetLoginCallback) SetLoginCallback;
  decltype(&::SetEventListener) SetEventListener;
  decltype(&::SetRequestTicketCallback) SetRequestTicketCallback;
  decltype(&::SetTicket) SetTicket;
  decltype(&::OpenGame) OpenGame;
  decltype(&::SendMsgToZuvoGame) SendMsgToZuvoGame;
};
Sdk g_sdk;  // filled before the first call; the ticket callback uses it

template <typename Function>
bool Resolve(Library library, const char* name, Function* slot) {
  *slot = reinterpret_cast<Function>(Find(library, name));
  if (*slot == nullptr) std::fprintf(stderr, "host: the SDK lacks %s\n", name);
  return *slot != nullptr;
}

bool ResolveAll(Library library) {
  return Resolve(library, "OnLoad", &g_sdk.OnLoad) &&
         Resolve(library, "OnUnload", &g_sdk.OnUnload) &&
         Resolve(library, "SetOemId", &g_sdk.SetOemId) &&
         Resolve(library, "SetUserLoginInfo", &g_sdk.SetUserLoginInfo) &&
         Resolve(library, "SetLoginCallback", &g_sdk.SetLoginCallback) &&
         Resolve(library, "SetEventListener", &g_sdk.SetEventListener) &&
         Resolve(library, "SetRequestTicketCallback", &g_sdk.SetRequestTicketCallback) &&
         Resolve(library, "SetTicket", &g_sdk.SetTicket) &&
         Resolve(library, "OpenGame", &g_sdk.OpenGame) &&
         Resolve(library, "SendMsgToZuvoGame", &g_sdk.SendMsgToZuvoGame);
}

// UTF-16 from the SDK to UTF-8 for printing (unpaired surrogates become U+FFFD).
std::string Utf8(const ZuvoChar* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) {
    char32_t c = static_cast<char16_t>(*text);
    if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(*++text) - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// --- The callbacks. They run on the SDK's EVENT thread, not on main: they
// record what came, wake main and return at once. ---

constexpr int kGoodbyeEventId = 1009;

std::mutex g_lock;
std::condition_variable g_changed;
bool g_login = false;    // guarded by g_lock
bool g_goodbye = false;  // guarded by g_lock

void Note(bool* flag) {
  std::lock_guard<std::mutex> hold(g_lock);
  *flag = true;
  g_changed.notify_all();
}

int ZUVOGAME_SDK_CALLBACK OnLogin(const ZuvoChar* content) {
  std::printf("host: login from the launcher: \"%s\"\n", Utf8(content).c_str());
  std::fflush(stdout);
  Note(&g_login);
  return 1;
}

bool ZUVOGAME_SDK_CALLBACK OnEvent(int message_id, const ZuvoChar* content) {
  std::printf("host: event %d from the launcher: \"%s\"\n", message_id, Utf8(content).c_str());
  std::fflush(stdout);
  if (message_id == kGoodbyeEventId) Note(&g_goodbye);
  return true;
}

// Called when a request needs a ticket (a user without credentials). This
// host signs in with a cookie, so it does not come; a real host fetches a
// ticket from its server here and answers, now or later.
void ZUVOGAME_SDK_CALLBACK OnTicketRequest() { g_sdk.SetTicket(ZUVOGAME_TEXT("ticket-1")); }

// Waits up to 15 s for `*flag`.
bool WaitFor(const bool* flag, const char* what) {
  std::unique_lock<std::mutex> hold(g_lock);
  if (g_changed.wait_for(hold, std::chrono::seconds(15), [&] { return *flag; })) return true;
  std::fprintf(stderr, "host: no %s from the launcher\n", what);
  return false;
}

int Run(const Sdk& sdk) {
  sdk.OnLoad();
  sdk.SetOemId(ZUVOGAME_TEXT("42"));
  if (sdk.SetUserLoginInfo(ZUVOGAME_TEXT("alice"), 1001, 0, ZUVOGAME_TEXT("cookie-1"), 0, 0) !=
      1) {
    std::fprintf(stderr, "host: sign-in refused\n");
    return 1;
  }
  sdk.SetLoginCallback(&OnLogin);
  sdk.SetEventListener(&OnEvent);
  sdk.SetRequestTicketCallback(&OnTicketRequest);

  if (sdk.OpenGame(ZUVOGAME_TEXT("1001"), ZUVOGAME_TEXT("s1"), 0, 0) != 1) {
    std::fprintf(stderr, "host: no launcher started\n");
    return 1;
  }
  std::printf("host: opened game 1001\n");
  if (!WaitFor(&g_login, "login")) return 1;

  // Not created (0): only a running launcher is to get it.
  if (sdk.SendMsgToZuvoGame(1, ZUVOGAME_TEXT("exit"), 0, ZUVOGAME_TEXT("example")) != 1) {
    std::fprintf(stderr, "host: the message was not passed on\n");
    return 1;
  }
  return WaitFor(&g_goodbye, "goodbye") ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: zuvogame_example_host [SDK_FILE]\n");
    return 2;
  }
  const std::string sdk_file = argc == 2 ? argv[1] : EXAMPLE_SDK_FILE;
  Library library = Load(sdk_file);
  if (library == nullptr) {
    std::fprintf(stderr, "host: cannot load %s\n", sdk_file.c_str());
    return 1;
  }
  if (!ResolveAll(library)) return 1;
  std::printf("host: loaded %s\n", sdk_file.c_str());
  const int status = Run(g_sdk);
  // Stops the SDK's threads and clears the callbacks before the library goes.
  g_sdk.OnUnload();
  Unload(library);
  std::printf(status == 0 ? "host: done\n" : "host: FAILED\n");
  return status;
}
