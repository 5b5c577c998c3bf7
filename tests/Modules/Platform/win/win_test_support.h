// What the Windows platform tests share: children report to the test through
// a named semaphore (released once per report) and a file each, so that the
// test waits on a kernel object instead of polling.
#ifndef ZUVO_TESTS_PLATFORM_WIN_TEST_SUPPORT_H_
#define ZUVO_TESTS_PLATFORM_WIN_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "Platform/process.h"

namespace zuvo_test {

inline std::wstring Wide(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                              nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
  return out;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(Wide(path).c_str(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

// A private folder and a named semaphore for one test; removed afterwards.
class ReportChannel {
 public:
  ReportChannel()
      : dir_(platform::CreatePrivateTempDirectory("zuvo-win-")),
        name_("zuvo-report-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(reinterpret_cast<uintptr_t>(this))),
        semaphore_(CreateSemaphoreW(nullptr, 0, 1000, Wide(name_).c_str())) {
    EXPECT_FALSE(dir_.empty());
    EXPECT_NE(nullptr, semaphore_);
  }
  ~ReportChannel() {
    if (semaphore_ != nullptr) CloseHandle(semaphore_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ReportChannel(const ReportChannel&) = delete;
  ReportChannel& operator=(const ReportChannel&) = delete;

  const std::string& dir() const { return dir_; }
  const std::string& name() const { return name_; }

  // Waits up to timeout_ms for one more report.
  bool WaitForReport(DWORD timeout_ms = 30000) {
    return WaitForSingleObject(semaphore_, timeout_ms) == WAIT_OBJECT_0;
  }

  // In a child: writes `text` to `file` in the folder, then reports.
  static bool Report(const std::string& channel_name, const std::string& dir,
                     const std::string& file, const std::string& text) {
    {
      std::ofstream out(Wide(dir + "\\" + file).c_str(), std::ios::binary);
      out << text;
      if (!out) return false;
    }
    HANDLE semaphore =
        OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, Wide(channel_name).c_str());
    if (semaphore == nullptr) return false;
    const bool ok = ReleaseSemaphore(semaphore, 1, nullptr) != FALSE;
    CloseHandle(semaphore);
    return ok;
  }

 private:
  std::string dir_;
  std::string name_;
  HANDLE semaphore_;
};

}  // namespace zuvo_test

#endif  // ZUVO_TESTS_PLATFORM_WIN_TEST_SUPPORT_H_
