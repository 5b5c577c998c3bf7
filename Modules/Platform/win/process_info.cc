/*
 * Small wrappers over Win32 process calls: finding the executable's folder, checking for and
 * breaking into a debugger, ending the process, and the calling thread's last-error value.
 */
#include "Platform/process_info.h"

#include <windows.h>

#include "Platform/win/text.h"

namespace platform {

std::string ExecutableDirectory() {
  const std::wstring path = internal::ModuleFileName(nullptr);
  const size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return std::string();
  // The separator is kept, so "C:\bin\app.exe" gives "C:\bin\" and a file name can be appended
  // directly.
  return internal::Narrow(path.substr(0, separator + 1));
}

bool IsDebuggerAttached() { return IsDebuggerPresent() != FALSE; }

void BreakIntoDebugger() { DebugBreak(); }

void TerminateProcessNow(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  // TerminateProcess does not return for the calling process.
  ExitProcess(static_cast<UINT>(status));
}

uint32_t GetLastErrorCode() { return GetLastError(); }

void SetLastErrorCode(uint32_t code) { SetLastError(code); }

}  // namespace platform
