// What the Win32 message windows are to the OS: a message-only window of the
// class it was made with, owned by the creating thread, whose messages posted
// with the OS's own call come out of the thread's queue addressed to it.
#include "Platform/message_window.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

namespace platform {
namespace {

struct Seen {
  std::vector<uint32_t> messages;
};

LResult SeeingProc(WindowHandle window, uint32_t message, WParam wparam, LParam) {
  static_cast<Seen*>(GetWindowUserData(window))->messages.push_back(message);
  return static_cast<LResult>(wparam) + 1;
}

TEST(MessageWindowWinTest, WindowIsAMessageOnlyWindowOfItsClass) {
  const WindowClass kClass = {"Chrome_MessagePumpWindow", &SeeingProc};
  ASSERT_TRUE(RegisterWindowClass(kClass));
  Seen seen;
  WindowHandle window = CreateMessageWindow(kClass, &seen);
  ASSERT_NE(window, nullptr);

  // Message-only windows of every process are listed together (test programs
  // run side by side): the ones of this thread count.
  HWND hwnd = nullptr;
  int of_this_thread = 0;
  for (HWND found = FindWindowExW(HWND_MESSAGE, nullptr, L"Chrome_MessagePumpWindow", nullptr);
       found != nullptr;
       found = FindWindowExW(HWND_MESSAGE, found, L"Chrome_MessagePumpWindow", nullptr)) {
    if (GetWindowThreadProcessId(found, nullptr) != GetCurrentThreadId()) continue;
    hwnd = found;
    ++of_this_thread;
  }
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(1, of_this_thread) << "one window of the class";
  EXPECT_FALSE(IsWindowVisible(hwnd));
  wchar_t name[64] = {};
  ASSERT_GT(GetClassNameW(hwnd, name, 64), 0);
  EXPECT_STREQ(name, L"Chrome_MessagePumpWindow");

  ASSERT_TRUE(PostMessageW(hwnd, 0x0401, 7, 0));
  WindowMessage message;
  ASSERT_TRUE(PeekWindowMessage(&message, nullptr, 0, 0, kPeekRemove));
  EXPECT_EQ(message.window, window);
  EXPECT_EQ(message.message, 0x0401u);
  EXPECT_EQ(DispatchWindowMessage(message), 8);
  EXPECT_EQ(seen.messages, std::vector<uint32_t>{0x0401u});
  EXPECT_FALSE(PeekWindowMessage(&message, nullptr, 0, 0, kPeekRemove));

  ASSERT_TRUE(DestroyMessageWindow(window));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(UnregisterWindowClass(kClass));
}

}  // namespace
}  // namespace platform
