// Thread message queues on Win32: the thread's own user32 queue, message-only
// windows (HWND_MESSAGE) of a class whose window procedure forwards to the
// procedure given at creation, SetTimer, PostQuitMessage, and one WH_MSGFILTER
// hook per thread that offers messages to the thread's filter hooks.
//
// Each thread's state (its windows, hooks and the count of messages posted to
// it) is made on its first call and freed when it ends, with every window
// still alive on it. Handles are checked against the calling thread's own
// windows before use, so a destroyed window or one of another thread is
// refused without being touched.
//
// The queue limit: Windows caps a queue at 10000 posted messages, some
// emulations do not. Posts through PostWindowMessage are counted per thread
// and refused beyond kMaxPostedMessages; the count goes down when a posted
// message is taken here or dispatched by someone else's loop, and is reset
// whenever an unfiltered look finds the queue empty, so that messages that
// left the queue some other way (with a destroyed window) cannot keep it full.
#include "Platform/message_window.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "Platform/win/text.h"

namespace platform {

class ThreadWindows;

struct MessageWindow {
  HWND hwnd;
  WindowProc proc;
  void* user_data;
  ThreadWindows* owner;  // the creating thread's; fixed for the window's life
};

namespace {

struct HookEntry {
  MessageFilterHookId id;
  MessageFilterHook hook;
  bool removed = false;
};

LRESULT CALLBACK ForwardingWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK MessageFilterProc(int code, WPARAM wparam, LPARAM lparam);

// The module holding the window procedure, for the class registration.
HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ForwardingWindowProc), &module);
  return module;
}

MSG ToMsg(const WindowMessage& message) {
  MSG msg = {};
  msg.hwnd = message.window ? message.window->hwnd : nullptr;
  msg.message = message.message;
  msg.wParam = message.wparam;
  msg.lParam = message.lparam;
  return msg;
}

// True while DispatchWindowMessage runs on this thread: the message it
// dispatches was counted off when it was taken.
thread_local int t_dispatch_depth = 0;

}  // namespace

class ThreadWindows {
 public:
  ThreadWindows() = default;
  ThreadWindows(const ThreadWindows&) = delete;
  ThreadWindows& operator=(const ThreadWindows&) = delete;

  ~ThreadWindows() {
    for (auto& window : windows_) {
      SetWindowLongPtrW(window->hwnd, GWLP_USERDATA, 0);
      DestroyWindow(window->hwnd);
    }
    if (os_hook_) UnhookWindowsHookEx(os_hook_);
  }

  MessageWindow* Find(HWND hwnd) const {
    if (!hwnd) return nullptr;
    for (const auto& window : windows_)
      if (window->hwnd == hwnd) return window.get();
    return nullptr;
  }

  bool Owns(WindowHandle window) const {
    if (!window) return false;
    for (const auto& owned : windows_)
      if (owned.get() == window) return true;
    return false;
  }

  WindowHandle Add(HWND hwnd, WindowProc proc, void* user_data) {
    windows_.push_back(std::unique_ptr<MessageWindow>(
        new MessageWindow{hwnd, proc, user_data, this}));
    MessageWindow* window = windows_.back().get();
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    return window;
  }

  bool Destroy(WindowHandle window) {
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [window](const std::unique_ptr<MessageWindow>& owned) {
                             return owned.get() == window;
                           });
    if (it == windows_.end()) return false;
    // Unhooked first: what DestroyWindow sends goes to the default procedure.
    std::unique_ptr<MessageWindow> gone = std::move(*it);
    windows_.erase(it);
    SetWindowLongPtrW(gone->hwnd, GWLP_USERDATA, 0);
    DestroyWindow(gone->hwnd);
    return true;
  }

  // Any thread: reserves a place for one posted message.
  bool ReservePost() {
    size_t count = posted_.load(std::memory_order_relaxed);
    do {
      if (count >= kMaxPostedMessages) return false;
    } while (!posted_.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
    return true;
  }

  // Any thread: one posted message left the queue (or was never queued).
  void ReleasePost() {
    size_t count = posted_.load(std::memory_order_relaxed);
    while (count > 0 &&
           !posted_.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
    }
  }

  void ResetPosts() { posted_.store(0, std::memory_order_relaxed); }

  // Owning thread: turns a message taken from the queue into ours. A message
  // of a window this layer did not make is handled the ordinary way.
  // Returns false for such a message.
  bool Accept(const MSG& msg, bool removed, WindowMessage* message) {
    MessageWindow* window = Find(msg.hwnd);
    if (msg.hwnd && !window) {
      if (removed) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      return !removed;
    }
    if (removed && window && msg.message != WM_TIMER) ReleasePost();
    *message = WindowMessage{window, msg.message, msg.wParam, msg.lParam};
    return true;
  }

  MessageFilterHookId AddHook(MessageFilterHook hook) {
    if (!os_hook_) {
      os_hook_ = SetWindowsHookExW(WH_MSGFILTER, &MessageFilterProc, nullptr,
                                   GetCurrentThreadId());
      if (!os_hook_) return 0;
    }
    auto entry = std::make_shared<HookEntry>();
    entry->id = next_hook_id_++;
    entry->hook = std::move(hook);
    hooks_.insert(hooks_.begin(), std::move(entry));
    return hooks_.front()->id;
  }

  bool RemoveHook(MessageFilterHookId id) {
    for (auto it = hooks_.begin(); it != hooks_.end(); ++it) {
      if ((*it)->id == id && !(*it)->removed) {
        (*it)->removed = true;
        hooks_.erase(it);
        return true;
      }
    }
    return false;
  }

  // Inside the OS hook: newest first, until one consumes the message. Works
  // on a copy, so that a hook may add or remove hooks.
  bool RunHooks(int code, const MSG& msg) {
    WindowMessage message{Find(msg.hwnd), msg.message, msg.wParam, msg.lParam};
    std::vector<std::shared_ptr<HookEntry>> hooks = hooks_;
    for (const auto& entry : hooks) {
      if (!entry->removed && entry->hook(code, message)) return true;
    }
    return false;
  }

  HHOOK os_hook() const { return os_hook_; }

 private:
  std::vector<std::unique_ptr<MessageWindow>> windows_;
  std::vector<std::shared_ptr<HookEntry>> hooks_;  // newest first
  MessageFilterHookId next_hook_id_ = 1;
  HHOOK os_hook_ = nullptr;
  // Messages posted through PostWindowMessage and not yet taken; any thread.
  std::atomic<size_t> posted_{0};
};

namespace {

// The calling thread's state, made on first use and freed at thread end by
// a fiber-local slot's callback. (A C++ thread_local with a destructor is not
// used: with this runtime's emulated TLS its storage can be gone before its
// destructor runs.)
void WINAPI FreeThreadWindows(void* windows) { delete static_cast<ThreadWindows*>(windows); }

DWORD ThreadWindowsSlot() {
  static const DWORD slot = FlsAlloc(&FreeThreadWindows);
  return slot;
}

// Where the state lives when no slot is left: kept past the thread's end.
thread_local ThreadWindows* t_unslotted_windows = nullptr;

// Null when the calling thread has made none yet.
ThreadWindows* Existing() {
  DWORD slot = ThreadWindowsSlot();
  if (slot == FLS_OUT_OF_INDEXES) return t_unslotted_windows;
  return static_cast<ThreadWindows*>(FlsGetValue(slot));
}

ThreadWindows* Current() {
  ThreadWindows* windows = Existing();
  if (windows) return windows;
  windows = new ThreadWindows;
  if (ThreadWindowsSlot() == FLS_OUT_OF_INDEXES)
    t_unslotted_windows = windows;
  else
    FlsSetValue(ThreadWindowsSlot(), windows);
  return windows;
}

LRESULT CALLBACK ForwardingWindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                      LPARAM lparam) {
  auto* window = reinterpret_cast<MessageWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!window) return DefWindowProcW(hwnd, message, wparam, lparam);
  // A posted message that someone else's loop took and dispatched.
  if (t_dispatch_depth == 0 && message != WM_TIMER && !InSendMessage())
    window->owner->ReleasePost();
  // The procedure may destroy its own window, and `window` with it.
  return window->proc(window, message, wparam, lparam);
}

LRESULT CALLBACK MessageFilterProc(int code, WPARAM wparam, LPARAM lparam) {
  ThreadWindows* windows = Existing();
  if (code >= 0 && windows && lparam &&
      windows->RunHooks(code, *reinterpret_cast<const MSG*>(lparam)))
    return 1;
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

bool WellFormed(const WindowClass& window_class) {
  return window_class.name != nullptr && window_class.proc != nullptr;
}

}  // namespace

bool RegisterWindowClass(const WindowClass& window_class) {
  if (!WellFormed(window_class)) return false;
  std::wstring name = internal::Widen(window_class.name);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &ForwardingWindowProc;
  wc.hInstance = ThisModule();
  wc.lpszClassName = name.c_str();
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool UnregisterWindowClass(const WindowClass& window_class) {
  if (!WellFormed(window_class)) return false;
  // Fails harmlessly while windows of the class live on other threads.
  UnregisterClassW(internal::Widen(window_class.name).c_str(), ThisModule());
  return true;
}

WindowHandle CreateMessageWindow(const WindowClass& window_class, void* user_data) {
  if (!RegisterWindowClass(window_class)) return nullptr;
  ThreadWindows* windows = Current();
  HWND hwnd = CreateWindowExW(0, internal::Widen(window_class.name).c_str(), L"", 0,
                              0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), nullptr);
  if (!hwnd) return nullptr;
  return windows->Add(hwnd, window_class.proc, user_data);
}

bool DestroyMessageWindow(WindowHandle window) { return Current()->Destroy(window); }

void* GetWindowUserData(WindowHandle window) {
  return Current()->Owns(window) ? window->user_data : nullptr;
}

bool PostWindowMessage(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  if (!window) return false;
  ThreadWindows* owner = window->owner;
  if (!owner->ReservePost()) return false;
  if (PostMessageW(window->hwnd, message, wparam, lparam)) return true;
  owner->ReleasePost();
  return false;
}

void PostQuitMessageToThread(int exit_code) {
  Current();
  PostQuitMessage(exit_code);
}

bool PeekWindowMessage(WindowMessage* message, WindowHandle window, uint32_t min_message,
                       uint32_t max_message, uint32_t flags) {
  ThreadWindows* windows = Current();
  if (window && !windows->Owns(window)) return false;
  const bool remove = (flags & kPeekRemove) != 0;
  for (;;) {
    MSG msg;
    if (!PeekMessageW(&msg, window ? window->hwnd : nullptr, min_message, max_message,
                      remove ? PM_REMOVE : PM_NOREMOVE)) {
      if (remove && !window && min_message == 0 && max_message == 0) windows->ResetPosts();
      return false;
    }
    if (windows->Accept(msg, remove, message)) return true;
  }
}

int GetWindowMessage(WindowMessage* message, WindowHandle window, uint32_t min_message,
                     uint32_t max_message) {
  ThreadWindows* windows = Current();
  if (window && !windows->Owns(window)) return -1;
  for (;;) {
    MSG msg;
    BOOL result = GetMessageW(&msg, window ? window->hwnd : nullptr, min_message, max_message);
    if (result == -1) return -1;
    if (!windows->Accept(msg, true, message)) continue;
    return result == 0 ? 0 : 1;
  }
}

uint32_t GetQueueStatusBits(uint32_t flags) {
  Current();
  return GetQueueStatus(flags);
}

uint32_t WaitForQueueInput(uint32_t timeout_ms, uint32_t wake_mask, uint32_t flags) {
  Current();
  DWORD result = MsgWaitForMultipleObjectsEx(0, nullptr, timeout_ms, wake_mask, flags);
  if (result == WAIT_OBJECT_0) return kWaitObject0;
  return result == WAIT_TIMEOUT ? kWaitTimeout : kWaitFailed;
}

bool WaitForNewMessage() {
  Current();
  return WaitMessage() != 0;
}

uintptr_t SetWindowTimer(WindowHandle window, uintptr_t id, uint32_t period_ms) {
  if (!Current()->Owns(window) || id == 0) return 0;
  return SetTimer(window->hwnd, id, std::max(period_ms, kMinTimerPeriodMs), nullptr) ? id : 0;
}

bool KillWindowTimer(WindowHandle window, uintptr_t id) {
  return Current()->Owns(window) && KillTimer(window->hwnd, id);
}

bool TranslateWindowMessage(const WindowMessage& message) {
  MSG msg = ToMsg(message);
  return TranslateMessage(&msg) != 0;
}

LResult DispatchWindowMessage(const WindowMessage& message) {
  if (!Current()->Owns(message.window)) return 0;
  // A timer message's lParam would be called as a timer procedure; ours
  // never carry one, a posted look-alike goes straight to the procedure.
  if (message.message == WM_TIMER && message.lparam != 0) {
    return message.window->proc(message.window, message.message, message.wparam,
                                message.lparam);
  }
  MSG msg = ToMsg(message);
  ++t_dispatch_depth;
  LRESULT result = DispatchMessageW(&msg);
  --t_dispatch_depth;
  return result;
}

LResult DefaultWindowProc(WindowHandle window, uint32_t message, WParam wparam,
                          LParam lparam) {
  if (!Current()->Owns(window)) return 0;
  return DefWindowProcW(window->hwnd, message, wparam, lparam);
}

MessageFilterHookId InstallMessageFilterHook(MessageFilterHook hook) {
  if (!hook) return 0;
  return Current()->AddHook(std::move(hook));
}

bool RemoveMessageFilterHook(MessageFilterHookId id) { return Current()->RemoveHook(id); }

bool CallMessageFilter(const WindowMessage& message, int code) {
  Current();
  MSG msg = ToMsg(message);
  return CallMsgFilterW(&msg, code) != 0;
}

}  // namespace platform
