// The thread message queue and hidden message-only windows that the UI message
// pump runs on: posted window messages, timers, the quit message, waits for
// input, a message-filter hook and dispatch to a window procedure.
//
// Model. Every thread has one message queue, created on the thread's first call
// into this header and destroyed (with every window still alive on it) when the
// thread ends. A window belongs to the thread that created it; its messages go
// to that thread's queue. PostWindowMessage may be called from any thread;
// every other function acts on the calling thread's own queue and windows, and
// fails (or does nothing) for a window of another thread.
//
// Delivery order of PeekWindowMessage and GetWindowMessage: posted messages in
// the order they were posted; then the quit message, once no posted message
// matching the filter is left; then due timers, earliest first. Timers are not
// queued: a due timer yields one WM_TIMER however many periods have passed,
// and only when nothing posted is ahead of it.
//
// A Windows port maps these one to one onto RegisterClassExW, CreateWindowExW
// (HWND_MESSAGE), PostMessageW, PeekMessageW, GetMessageW, GetQueueStatus,
// MsgWaitForMultipleObjectsEx, WaitMessage, SetTimer, KillTimer,
// PostQuitMessage, TranslateMessage, DispatchMessageW, DefWindowProcW,
// SetWindowsHookExW (WH_MSGFILTER) and CallMsgFilterW.
#ifndef ZUVO_PLATFORM_MESSAGE_WINDOW_H_
#define ZUVO_PLATFORM_MESSAGE_WINDOW_H_

#include <cstdint>
#include <functional>

namespace platform {

// Opaque handle of a window; null is "no window".
struct MessageWindow;
using WindowHandle = MessageWindow*;
using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;

// Message ids (the Win32 values).
constexpr uint32_t kWmNull = 0x0000;
constexpr uint32_t kWmQuit = 0x0012;
constexpr uint32_t kWmTimer = 0x0113;
constexpr uint32_t kWmMouseFirst = 0x0200;
constexpr uint32_t kWmMouseLast = 0x020E;
constexpr uint32_t kWmUser = 0x0400;

// PeekWindowMessage flags.
constexpr uint32_t kPeekNoRemove = 0x0000;
constexpr uint32_t kPeekRemove = 0x0001;

// Queue status bits (GetQueueStatusBits, WaitForQueueInput). Only posted
// messages (the quit message included) and timers ever occur here; the input,
// paint and sent-message kinds exist so that callers can ask for them.
constexpr uint32_t kQsKey = 0x0001;
constexpr uint32_t kQsMouseMove = 0x0002;
constexpr uint32_t kQsMouseButton = 0x0004;
constexpr uint32_t kQsPostMessage = 0x0008;
constexpr uint32_t kQsTimer = 0x0010;
constexpr uint32_t kQsPaint = 0x0020;
constexpr uint32_t kQsSendMessage = 0x0040;
constexpr uint32_t kQsHotKey = 0x0080;
constexpr uint32_t kQsAllPostMessage = 0x0100;
constexpr uint32_t kQsRawInput = 0x0400;
constexpr uint32_t kQsMouse = kQsMouseMove | kQsMouseButton;
constexpr uint32_t kQsAllInput = 0x04FF;

// WaitForQueueInput flags and results.
constexpr uint32_t kWaitInputAvailable = 0x0004;  // count input already seen
constexpr uint32_t kWaitObject0 = 0x0000;         // input is available
constexpr uint32_t kWaitTimeout = 0x0102;
constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
constexpr uint32_t kInfinite = 0xFFFFFFFF;

// A queue holds at most this many posted messages; further posts fail.
constexpr size_t kMaxPostedMessages = 10000;
// Timer periods below this are raised to it.
constexpr uint32_t kMinTimerPeriodMs = 10;

// One message as taken from the queue.
struct WindowMessage {
  WindowHandle window = nullptr;  // null for the quit message
  uint32_t message = kWmNull;
  WParam wparam = 0;
  LParam lparam = 0;
};

// Window procedure: called on the window's thread by DispatchWindowMessage,
// with no lock of this layer held (it may post, peek, set timers, dispatch
// nested messages or destroy its own window).
using WindowProc = LResult (*)(WindowHandle window, uint32_t message,
                               WParam wparam, LParam lparam);

// What windows of one kind share. The name is recorded only; on Windows it
// names the registered class.
struct WindowClass {
  const char* name = nullptr;
  WindowProc proc = nullptr;
};

// Registers `window_class` for CreateMessageWindow. Any thread. False when
// the class has no name or no procedure (on Windows also when the OS refuses
// the class); registering the same class twice is harmless. On Linux nothing
// else happens.
bool RegisterWindowClass(const WindowClass& window_class);

// Undoes RegisterWindowClass. Any thread. Reports whether the class is well
// formed; on Windows the class stays while windows of it live.
bool UnregisterWindowClass(const WindowClass& window_class);

// Creates a hidden message-only window of `window_class` owned by the calling
// thread, carrying `user_data` (see GetWindowUserData). Null when the class
// has no procedure.
WindowHandle CreateMessageWindow(const WindowClass& window_class,
                                 void* user_data);

// Destroys `window` with its pending posted messages and its timers.
// REQUIRES: called on the window's thread (false otherwise, as on Windows:
// the window then lives on until its thread ends).
// REQUIRES: no other thread posts to the window during or after the call.
bool DestroyMessageWindow(WindowHandle window);

// The user pointer given at creation. Owning thread.
void* GetWindowUserData(WindowHandle window);

// Any thread: appends a message for `window` to its thread's queue and wakes
// that thread if it waits. False when the window is null or the queue already
// holds kMaxPostedMessages messages.
// REQUIRES: `window` is alive (not destroyed, its thread not ended) for the
// whole call.
bool PostWindowMessage(WindowHandle window, uint32_t message, WParam wparam,
                       LParam lparam);

// Owning thread: asks for the quit message (WM_QUIT, wparam = exit_code, no
// window) to be delivered once no posted message is ahead of it. A second call
// before delivery only replaces the exit code.
void PostQuitMessageToThread(int exit_code);

// Owning thread: looks for the next message in delivery order for `window`
// (null: any window of this thread and the quit message) with an id in
// [min_message, max_message] (0, 0: every id). The quit message is delivered
// whatever the range, as on Windows. With kPeekRemove the message is taken
// (a timer restarts its period); with kPeekNoRemove it stays. True when
// `*message` was filled. Never blocks; false for a window of another thread.
bool PeekWindowMessage(WindowMessage* message, WindowHandle window,
                       uint32_t min_message, uint32_t max_message,
                       uint32_t flags);

// Owning thread: like PeekWindowMessage with kPeekRemove, but waits without a
// time limit until a matching message is there. 1 for an ordinary message,
// 0 for the quit message, -1 for a window of another thread.
int GetWindowMessage(WindowMessage* message, WindowHandle window,
                     uint32_t min_message, uint32_t max_message);

// Owning thread: high 16 bits = kinds of message present now (posted, timer
// due), low 16 bits = kinds that arrived since the last call of this, of
// PeekWindowMessage or of GetWindowMessage and are still present; both masked
// by `flags`. Clears the "arrived" state.
uint32_t GetQueueStatusBits(uint32_t flags);

// Owning thread: sleeps until input of a kind in `wake_mask` arrives, or
// `timeout_ms` passes (kInfinite: no limit, 0: just look). With
// kWaitInputAvailable in `flags`, input already present (also seen by an
// earlier peek) ends the wait at once; without it only input that arrived
// since the last status check or peek does. A timer counts as input when it
// becomes due, so the sleep never outlasts the next due timer. kWaitObject0
// when input is available, kWaitTimeout otherwise.
uint32_t WaitForQueueInput(uint32_t timeout_ms, uint32_t wake_mask,
                           uint32_t flags);

// Owning thread: sleeps until a message arrives that came after the last
// status check, peek or get (one already seen does not count). True on return.
bool WaitForNewMessage();

// Owning thread: starts or restarts timer `id` of `window` with a period of
// `period_ms` (raised to kMinTimerPeriodMs); it becomes due one period from
// now. Returns `id`, or 0 when `window` is null or of another thread or `id`
// is 0.
uintptr_t SetWindowTimer(WindowHandle window, uintptr_t id, uint32_t period_ms);

// Owning thread: stops timer `id` of `window`; no WM_TIMER for it is
// delivered afterwards. False when there is no such timer.
bool KillWindowTimer(WindowHandle window, uintptr_t id);

// Owning thread: keyboard translation; message-only windows get no keyboard
// input, so for them it does nothing and returns false.
bool TranslateWindowMessage(const WindowMessage& message);

// Owning thread: calls the procedure of `message.window` and returns its
// result. 0 without a call when the message has no window or its window is
// not a live window of this thread.
LResult DispatchWindowMessage(const WindowMessage& message);

// Default handling of a message a window procedure does not handle: 0.
LResult DefaultWindowProc(WindowHandle window, uint32_t message, WParam wparam,
                          LParam lparam);

// Message-filter hook: sees a message (with the caller's code) before it is
// dispatched; returning true consumes it.
using MessageFilterHook =
    std::function<bool(int code, const WindowMessage& message)>;
using MessageFilterHookId = uintptr_t;

// Owning thread: adds `hook` to the calling thread's hooks, ahead of those
// already there. Returns a non-zero id for RemoveMessageFilterHook; 0 for an
// empty hook.
MessageFilterHookId InstallMessageFilterHook(MessageFilterHook hook);

// Owning thread: removes the hook; safe from inside the hook itself. False
// for an unknown id.
bool RemoveMessageFilterHook(MessageFilterHookId id);

// Owning thread: offers `message` to the thread's hooks, newest first, until
// one consumes it. True when one did.
bool CallMessageFilter(const WindowMessage& message, int code);

}  // namespace platform

#endif  // ZUVO_PLATFORM_MESSAGE_WINDOW_H_
