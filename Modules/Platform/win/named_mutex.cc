// Named mutexes are kernel mutexes in the global namespace.
#include "Platform/named_mutex.h"

#include <windows.h>

#include <utility>

#include "Platform/win/text.h"
#include "Platform/win_error.h"

namespace platform {
namespace {

void SetError(uint32_t* error, uint32_t code) {
  if (error) *error = code;
}

std::wstring GlobalName(const std::string& name) {
  return L"Global\\" + internal::Widen(name);
}

}  // namespace

void NamedMutex::Close() {
  if (native_ != kNoHandle) {
    CloseHandle(reinterpret_cast<HANDLE>(native_));
    native_ = kNoHandle;
  }
  already_existed_ = false;
}

NamedMutex NamedMutex::CreateOrOpen(const std::string& name, uint32_t* error,
                                    const std::string& /*runtime_root*/) {
  if (name.empty()) {
    SetError(error, kErrorInvalidName);
    return NamedMutex();
  }
  // Not owned, no security attributes; the last error tells new from old.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, GlobalName(name).c_str());
  const DWORD last_error = GetLastError();
  if (mutex == nullptr) {
    SetError(error, last_error != 0 ? last_error : kErrorGenFailure);
    return NamedMutex();
  }
  const bool existed = last_error == ERROR_ALREADY_EXISTS;
  SetError(error, existed ? kErrorAlreadyExists : kErrorSuccess);
  return NamedMutex(reinterpret_cast<intptr_t>(mutex), existed);
}

bool NamedMutexExists(const std::string& name, uint32_t* error,
                      const std::string& /*runtime_root*/) {
  if (name.empty()) {
    SetError(error, kErrorInvalidName);
    return false;
  }
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, GlobalName(name).c_str());
  if (mutex != nullptr) {
    CloseHandle(mutex);
    SetError(error, kErrorSuccess);
    return true;
  }
  switch (const DWORD last_error = GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
      SetError(error, kErrorSuccess);
      return false;
    case ERROR_ACCESS_DENIED:
      // Held by a process of another user that keeps us out: it exists.
      SetError(error, kErrorSuccess);
      return true;
    default:
      SetError(error, last_error != 0 ? last_error : kErrorGenFailure);
      return false;
  }
}

}  // namespace platform
