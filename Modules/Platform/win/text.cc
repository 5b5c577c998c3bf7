/*
 * Converts strings between UTF-8 and UTF-16 by measuring first and then filling a string of that
 * size, and fetches module paths by growing a buffer until the path fits; failures give an empty
 * string.
 */
#include "Platform/win/text.h"

#include <windows.h>

#include <vector>

namespace platform {
namespace internal {

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  // The explicit length means no terminator is counted and embedded NULs are converted too.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, &out[0], n);
  return out;
}

std::string Narrow(const wchar_t* utf16, size_t length) {
  if (length == 0) return std::string();
  const int size = static_cast<int>(length);
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, utf16, size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16, size, &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring ModuleFileName(void* module) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(module), buffer.data(),
                                       static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::wstring();
    // A result equal to the buffer size means the path was cut off, so only a smaller one is
    // accepted. The buffer doubles from 260 up to 33280 characters before giving up.
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    if (buffer.size() >= 32768) return std::wstring();
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace internal
}  // namespace platform
