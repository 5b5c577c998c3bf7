// UTF-8 <-> UTF-16 for the Win32 calls of this port (code page 65001; each
// ill-formed sequence becomes U+FFFD). Internal to Modules/Platform/win/.
#ifndef ZUVO_PLATFORM_WIN_TEXT_H_
#define ZUVO_PLATFORM_WIN_TEXT_H_

#include <string>

namespace platform {
namespace internal {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const wchar_t* utf16, size_t length);
inline std::string Narrow(const std::wstring& utf16) {
  return Narrow(utf16.data(), utf16.size());
}

// GetModuleFileNameW of `module` (null: the executable), however long; empty
// on failure.
std::wstring ModuleFileName(void* module);

}  // namespace internal
}  // namespace platform

#endif  // ZUVO_PLATFORM_WIN_TEXT_H_
