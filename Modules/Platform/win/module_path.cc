#include "Platform/module_path.h"

#include <windows.h>

#include <io.h>
#include <shlwapi.h>
#include <wchar.h>

#include <vector>

#include "Platform/win/text.h"

namespace platform {
namespace {

// The reference count stays unchanged, so callers must not free the handle.
HMODULE ModuleOf(const void* address) {
  HMODULE module = nullptr;
  if (address == nullptr ||
      !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return nullptr;
  }
  return module;
}

// The folder of `path` as PathRemoveFileSpecW leaves it.
std::string DirectoryOf(const std::wstring& path) {
  if (path.empty()) return std::string();
  // PathRemoveFileSpecW cuts the string in place and needs a writable, terminated copy.
  std::vector<wchar_t> buffer(path.begin(), path.end());
  buffer.push_back(L'\0');
  PathRemoveFileSpecW(buffer.data());
  return internal::Narrow(std::wstring(buffer.data()));
}

}  // namespace

std::string ModulePathForAddress(const void* address) {
  HMODULE module = ModuleOf(address);
  if (module == nullptr) return std::string();
  return internal::Narrow(internal::ModuleFileName(module));
}

// The address decides only if its module's file is module_name plus ".dll", ignoring case: "core"
// matches C:\app\Core.dll and gives C:\app, while code inside C:\app\tool.exe takes the fallback.
std::string ModuleDirectory(const std::string& module_name, const void* code_address) {
  HMODULE module = ModuleOf(code_address);
  if (module != nullptr) {
    const std::wstring path = internal::ModuleFileName(module);
    const size_t separator = path.find_last_of(L"\\/");
    const std::wstring file =
        separator == std::wstring::npos ? path : path.substr(separator + 1);
    if (_wcsicmp(file.c_str(), (internal::Widen(module_name) + L".dll").c_str()) == 0)
      return DirectoryOf(path);
  }
  return DirectoryOf(internal::ModuleFileName(nullptr));
}

std::string ProgramPathIn(const std::string& directory, const std::string& program_name) {
  if (!directory.empty() && (directory.back() == '\\' || directory.back() == '/'))
    return directory + program_name + ".exe";
  return directory + "\\" + program_name + ".exe";
}

void* AcquireModuleReference(const void* code_address) {
  HMODULE module = ModuleOf(code_address);
  if (module == nullptr || module == GetModuleHandleW(nullptr)) return nullptr;
  // Asked again, this time counting a reference.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          static_cast<LPCWSTR>(code_address), &module)) {
    return nullptr;
  }
  return module;
}

void ReleaseModuleReference(void* module) {
  if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

bool FileExists(const std::string& path) {
  // An embedded null would end the path early and test a different, shorter one.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  return _waccess(internal::Widen(path).c_str(), 0) == 0;
}

}  // namespace platform
