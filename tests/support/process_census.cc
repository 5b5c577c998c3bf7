/*
 * Counts the threads and open handles of the calling process and looks up loaded modules, through
 * the Win32 API or Linux's /proc. Each census is a fresh reading, and a source that cannot be
 * opened counts as 0.
 */
#include "support/process_census.h"

#ifdef _WIN32
#include <windows.h>

#include <tlhelp32.h>
#else
#include <filesystem>
#include <fstream>
#endif

namespace zuvo_test {

#ifdef _WIN32
ProcessCensus TakeProcessCensus() {
  ProcessCensus census;
  // The snapshot covers the threads of the whole system, whatever process id is passed, hence the
  // owner test in the loop.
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
  if (GetProcessHandleCount(GetCurrentProcess(), &handles))
    census.handles = static_cast<int>(handles);
  return census;
}

bool ModuleIsLoaded(const std::string& file_name) {
  return GetModuleHandleA(file_name.c_str()) != nullptr;
}

#else
namespace {

int EntriesIn(const char* folder) {
  int count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

}  // namespace

ProcessCensus TakeProcessCensus() {
  ProcessCensus census;
  census.threads = EntriesIn("/proc/self/task");
  // The iterator's own descriptor for the folder is part of this count, the same one extra in each
  // census.
  census.handles = EntriesIn("/proc/self/fd");
  return census;
}

bool ModuleIsLoaded(const std::string& file_name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t slash = line.rfind('/');
    // The whole name after the last slash has to match: "libx.so" does not find "libx.so.1".
    if (slash != std::string::npos && line.compare(slash + 1, std::string::npos, file_name) == 0)
      return true;
  }
  return false;
}

#endif

}  // namespace zuvo_test
