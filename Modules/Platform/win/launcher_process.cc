// The launcher is started with CreateProcessW and never waited for: both
// handles are closed at once.
#include "Platform/launcher_process.h"

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "Platform/win/text.h"

namespace platform {
namespace {

bool SameName(const std::wstring& a, const wchar_t* b, size_t b_length) {
  return a.size() == b_length &&
         CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b,
                              static_cast<int>(b_length), /*bIgnoreCase=*/TRUE) == CSTR_EQUAL;
}

// The caller's environment block with `changes` applied (names compare
// without regard to case, as Windows' do), double-NUL terminated.
std::vector<wchar_t> ChangedEnvironmentBlock(const std::vector<EnvironmentChange>& changes) {
  std::vector<std::wstring> names, values;
  std::vector<bool> removes;
  for (const EnvironmentChange& change : changes) {
    names.push_back(internal::Widen(change.name));
    values.push_back(internal::Widen(change.value));
    removes.push_back(change.remove);
  }
  std::vector<wchar_t> block;
  if (wchar_t* current = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = current; *entry != L'\0'; entry += wcslen(entry) + 1) {
      // Entries such as "=C:=C:\\" have a name that starts with "=".
      const wchar_t* equals = wcschr(entry + 1, L'=');
      const size_t name_length = equals != nullptr ? static_cast<size_t>(equals - entry)
                                                   : wcslen(entry);
      bool changed = false;
      for (const std::wstring& name : names) changed = changed || SameName(name, entry, name_length);
      if (!changed) block.insert(block.end(), entry, entry + wcslen(entry) + 1);
    }
    FreeEnvironmentStringsW(current);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (removes[i]) continue;
    bool superseded = false;
    for (size_t j = i + 1; j < names.size(); ++j) {
      superseded = superseded || SameName(names[j], names[i].c_str(), names[i].size());
    }
    if (superseded) continue;
    const std::wstring entry = names[i] + L"=" + values[i];
    block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
  }
  block.push_back(L'\0');
  if (block.size() == 1) block.push_back(L'\0');
  return block;
}

bool ValidChange(const EnvironmentChange& change) {
  return !change.name.empty() &&
         change.name.find_first_of(std::string("=\0", 2)) == std::string::npos &&
         change.value.find('\0') == std::string::npos;
}

}  // namespace

// Command lines there are readable only by those who may read the process.
bool LauncherSecretsInEnvironment() { return false; }

size_t Utf16Length(const std::string& text) {
  size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++units;  // one unit per lead byte
    if ((c & 0xF8) == 0xF0) ++units;  // and a second for four-byte sequences
  }
  return units;
}

bool StartDetachedProcess(const std::string& path, const std::string& command_line,
                          const std::vector<EnvironmentChange>& changes) {
  if (path.empty() || path.find('\0') != std::string::npos ||
      command_line.find('\0') != std::string::npos ||
      Utf16Length(command_line) >= kLauncherCommandLineLimit) {
    return false;
  }
  for (const EnvironmentChange& change : changes) {
    if (!ValidChange(change)) return false;
  }
  std::vector<wchar_t> environment;
  if (!changes.empty()) environment = ChangedEnvironmentBlock(changes);
  const std::wstring application = internal::Widen(path);
  const std::wstring line = internal::Widen(command_line);
  // CreateProcessW may write into the command line: a buffer of its own.
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(application.c_str(), buffer.data(), nullptr, nullptr,
                      /*bInheritHandles=*/FALSE,
                      changes.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
                      changes.empty() ? nullptr : environment.data(), nullptr, &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

std::string LauncherCommandLine(int /*argc*/, char** /*argv*/, bool* well_formed) {
  const wchar_t* line = GetCommandLineW();
  const std::wstring text = line != nullptr ? std::wstring(line) : std::wstring();
  if (well_formed != nullptr) {
    *well_formed = true;
    for (size_t i = 0; i < text.size(); ++i) {
      const bool high = text[i] >= 0xD800 && text[i] <= 0xDBFF;
      const bool low = text[i] >= 0xDC00 && text[i] <= 0xDFFF;
      if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        ++i;
      } else if (high || low) {
        *well_formed = false;
      }
    }
  }
  return internal::Narrow(text);
}

}  // namespace platform
