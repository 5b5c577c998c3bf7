// Process facts on Windows: the last error is GetLastError's, the debugger is
// IsDebuggerPresent's, and the log's cross-process lock is a named mutex.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "Modules/Platform/win/win_test_support.h"
#include "Platform/event.h"
#include "Platform/log_file.h"
#include "Platform/process.h"
#include "Platform/process_info.h"
#include "Platform/thread.h"

namespace {

TEST(WinProcessInfoTest, LastErrorIsTheThreadsWin32Error) {
  platform::SetLastErrorCode(ERROR_PIPE_BUSY);
  EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_BUSY), GetLastError());
  SetLastError(ERROR_BROKEN_PIPE);
  EXPECT_EQ(static_cast<uint32_t>(ERROR_BROKEN_PIPE), platform::GetLastErrorCode());
  SetLastError(ERROR_NO_DATA);
  EXPECT_FALSE(platform::IsDebuggerAttached());
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_DATA), GetLastError())
      << "asking keeps the error";
}

TEST(WinProcessInfoTest, LogFileIsBesideTheExeAndLockedByItsNamedMutex) {
  EXPECT_STREQ(".\\debug.log", platform::kFallbackLogFilePath);
  const std::string exe = platform::CurrentExecutablePath();
  EXPECT_EQ(exe.substr(0, exe.rfind('\\') + 1) + "debug.log",
            platform::DefaultLogFilePath());

  const std::string path = platform::ExecutableDirectory() + "log_lock_" +
                           std::to_string(GetCurrentProcessId()) + ".log";
  std::wstring slashed = zuvo_test::Wide(path);
  for (wchar_t& c : slashed) {
    if (c == L'\\') c = L'/';
  }
  const std::wstring lock_name = L"Global\\" + slashed;
  {
    platform::LogFile file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_TRUE(file.Append("one\n", 4));
    // Every process logging to this path takes this very mutex around a write.
    HANDLE lock = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, lock_name.c_str());
    ASSERT_NE(nullptr, lock);
    // While another process holds it, nothing is written: hold it, let a
    // thread append, and see the line only after giving it back.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(lock, 0));
    struct Writer {
      platform::LogFile* file;
      platform::Event done{true, false};
    } writer{&file};
    platform::ThreadHandle thread;
    ASSERT_TRUE(platform::CreateThread(
        0,
        [](void* raw) {
          auto* w = static_cast<Writer*>(raw);
          w->file->Append("two\n", 4);
          w->done.Signal();
        },
        &writer, &thread));
    EXPECT_FALSE(writer.done.Wait(200));
    EXPECT_EQ("one\n", zuvo_test::ReadWholeFile(path));
    ReleaseMutex(lock);
    EXPECT_TRUE(writer.done.Wait(30000));
    platform::JoinThread(thread);
    CloseHandle(lock);
  }
  EXPECT_EQ("one\ntwo\n", zuvo_test::ReadWholeFile(path));
  DeleteFileW(zuvo_test::Wide(path).c_str());
}

}  // namespace
