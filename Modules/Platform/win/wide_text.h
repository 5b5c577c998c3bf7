// UTF-8 names to the UTF-16 that the wide Win32 calls take. Ill-formed input
// becomes U+FFFD, as MultiByteToWideChar does.
#ifndef ZUVO_PLATFORM_WIN_WIDE_TEXT_H_
#define ZUVO_PLATFORM_WIN_WIDE_TEXT_H_

#include <windows.h>

#include <string>

namespace platform {
namespace internal {

inline std::wstring WideFromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                 nullptr, 0);
  std::wstring wide(size > 0 ? size : 0, L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                        size);
  return wide;
}

}  // namespace internal
}  // namespace platform

#endif  // ZUVO_PLATFORM_WIN_WIDE_TEXT_H_
