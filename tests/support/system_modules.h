// What a self-contained Windows binary of this project may import: Windows'
// own DLLs and the C runtime, never the compiler's runtime DLLs
// (libstdc++-6.dll, libgcc_s_*.dll, libwinpthread-1.dll).
#ifndef ZUVO_TESTS_SUPPORT_SYSTEM_MODULES_H_
#define ZUVO_TESTS_SUPPORT_SYSTEM_MODULES_H_

#include <algorithm>
#include <cctype>
#include <string>

namespace zuvo_test {

inline bool IsWindowsSystemModule(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const char* const kAllowed[] = {"kernel32.dll", "user32.dll", "advapi32.dll",
                                         "shlwapi.dll",  "winmm.dll",  "msvcrt.dll"};
  for (const char* allowed : kAllowed) {
    if (name == allowed) return true;
  }
  return name.rfind("api-ms-win-", 0) == 0;
}

}  // namespace zuvo_test

#endif  // ZUVO_TESTS_SUPPORT_SYSTEM_MODULES_H_
