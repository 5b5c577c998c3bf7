#include "sdk/support/process_census.h"

#include <windows.h>

#include <tlhelp32.h>

namespace zuvo_test {

ProcessCensus TakeProcessCensus() {
  ProcessCensus census;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more;
         more = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++census.threads;
    }
    CloseHandle(snapshot);
  }
  DWORD handles = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &handles)) census.handles = static_cast<int>(handles);
  return census;
}

bool ModuleIsLoaded(const std::string& file_name) {
  return GetModuleHandleA(file_name.c_str()) != nullptr;
}

}  // namespace zuvo_test
