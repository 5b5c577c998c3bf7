// The log file is opened for writing with read and write sharing; each line
// is a seek to the end and one write under a named mutex that every process
// logging to the same path computes alike.
#include "Platform/log_file.h"

#include <windows.h>

#include "Platform/process_info.h"
#include "Platform/win/text.h"

namespace platform {

const char kFallbackLogFilePath[] = ".\\debug.log";

std::string DefaultLogFilePath() {
  std::string directory = ExecutableDirectory();
  if (directory.empty()) return kFallbackLogFilePath;
  return directory + "debug.log";
}

namespace {

// "Global\" and the path with every backslash made a slash: backslashes
// would be namespace separators in an object name.
std::wstring LockName(const std::string& path) {
  std::wstring name = internal::Widen(path);
  for (wchar_t& c : name) {
    if (c == L'\\') c = L'/';
  }
  return L"Global\\" + name;
}

}  // namespace

LogFile::~LogFile() { Close(); }

void LogFile::Close() {
  if (file_ != kNoFile) CloseHandle(reinterpret_cast<HANDLE>(file_));
  if (lock_ != 0) CloseHandle(reinterpret_cast<HANDLE>(lock_));
  file_ = kNoFile;
  lock_ = 0;
}

bool LogFile::Open(const std::string& path) {
  if (file_ != kNoFile) return false;
  HANDLE file = CreateFileW(internal::Widen(path).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  file_ = reinterpret_cast<intptr_t>(file);
  path_ = path;
  return true;
}

bool LogFile::Append(const char* data, size_t size) {
  if (file_ == kNoFile) return false;
  if (lock_ == 0) {
    // Not owned; a failure leaves the write unlocked and retries next time.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, LockName(path_).c_str());
    if (mutex != nullptr) lock_ = reinterpret_cast<intptr_t>(mutex);
  }
  HANDLE lock = reinterpret_cast<HANDLE>(lock_);
  bool locked = false;
  if (lock != nullptr) {
    const DWORD r = WaitForSingleObject(lock, INFINITE);
    // An abandoned mutex is ours now: its holder died mid-line.
    locked = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
  }
  HANDLE file = reinterpret_cast<HANDLE>(file_);
  bool ok = SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER ||
            GetLastError() == NO_ERROR;
  while (ok && size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    ok = WriteFile(file, data, chunk, &written, nullptr) != FALSE && written > 0;
    data += written;
    size -= written;
  }
  if (locked) ReleaseMutex(lock);
  return ok;
}

}  // namespace platform
