// What the Win32 UI pump is to the OS: its message-only window and its
// private wake-up message, seen with the OS's own calls.
#include "base/message_pump_ui.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "Modules/IPC/chrome/src/base/runtime_test_support.h"
#include "base/bind.h"
#include "base/message_loop.h"
#include "base/message_pump_win.h"

namespace {

using base::MessagePumpWin;
using runtime_test::Counter;

TaskLocation Here() { return TASK_LOCATION("MessagePumpWinTest", __LINE__); }

MessagePumpWin* NativePump(MessageLoop* loop) {
  return static_cast<MessagePumpWin*>(loop->pump_for_testing());
}

// The message-only windows of the pump's class that this thread owns.
// Message-only windows of every process are listed together, and other test
// programs running beside this one have windows of the class too.
int CountThisThreadsPumpWindows(HWND* last) {
  int count = 0;
  for (HWND found = FindWindowExW(HWND_MESSAGE, nullptr, L"Chrome_MessagePumpWindow", nullptr);
       found != nullptr;
       found = FindWindowExW(HWND_MESSAGE, found, L"Chrome_MessagePumpWindow", nullptr)) {
    if (GetWindowThreadProcessId(found, nullptr) != GetCurrentThreadId()) continue;
    *last = found;
    ++count;
  }
  return count;
}

// The UI pump's window and wake-up as the OS sees them: a message-only window
// of class "Chrome_MessagePumpWindow" on the loop's thread, and one private
// message 0x0401 carrying the pump's address, with lParam 0.
TEST(MessagePumpWinTest, UiPumpWakesItsMessageOnlyWindowWithMessage0x0401) {
  HWND window = nullptr;
  {
    MessageLoop loop(MessageLoop::UI);
    MessagePumpWin* pump = NativePump(&loop);
    ASSERT_EQ(CountThisThreadsPumpWindows(&window), 1);

    for (int i = 0; i < 3; ++i) pump->ScheduleWork();
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, 0x0401u);
    EXPECT_EQ(msg.wParam, reinterpret_cast<WPARAM>(pump));
    EXPECT_EQ(msg.lParam, 0);
    EXPECT_FALSE(PeekMessageW(&msg, window, 0, 0, PM_NOREMOVE)) << "one wake-up in flight";

    // Dispatched by a loop that is not the pump's (the pump is not running):
    // the wake-up is consumed, so the next post sends a new one, which the
    // pump's own run then takes with its task.
    DispatchMessageW(&msg);
    Counter ran;
    loop.PostTask(Here(), base::Bind(&runtime_test::Bump, &ran));
    ASSERT_TRUE(PeekMessageW(&msg, window, 0x0401, 0x0401, PM_NOREMOVE));
    runtime_test::RunUntilIdle(&loop);
    EXPECT_EQ(ran.value(), 1);
    EXPECT_FALSE(PeekMessageW(&msg, window, 0, 0, PM_NOREMOVE));
  }
  EXPECT_FALSE(IsWindow(window)) << "the window goes with its pump";
  HWND left = nullptr;
  EXPECT_EQ(CountThisThreadsPumpWindows(&left), 0);
  EXPECT_EQ(MessageLoop::current(), nullptr);
}

}  // namespace
