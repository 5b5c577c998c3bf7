// The launcher is started with CreateProcessW and never waited for: both
// handles are closed at once.
#include "Platform/launcher_process.h"

#include <windows.h>

#include <vector>

#include "Platform/win/text.h"

namespace platform {

size_t Utf16Length(const std::string& text) {
  size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++units;  // one unit per lead byte
    if ((c & 0xF8) == 0xF0) ++units;  // and a second for four-byte sequences
  }
  return units;
}

bool StartDetachedProcess(const std::string& path, const std::string& command_line) {
  if (path.empty() || path.find('\0') != std::string::npos ||
      command_line.find('\0') != std::string::npos ||
      Utf16Length(command_line) >= kLauncherCommandLineLimit) {
    return false;
  }
  const std::wstring application = internal::Widen(path);
  const std::wstring line = internal::Widen(command_line);
  // CreateProcessW may write into the command line: a buffer of its own.
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(application.c_str(), buffer.data(), nullptr, nullptr,
                      /*bInheritHandles=*/FALSE, /*dwCreationFlags=*/0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

std::string LauncherCommandLine(int /*argc*/, char** /*argv*/) {
  const wchar_t* line = GetCommandLineW();
  return line == nullptr ? std::string() : internal::Narrow(std::wstring(line));
}

}  // namespace platform
