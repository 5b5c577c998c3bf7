// Child processes for tests and tools: CreateProcessW with a command line
// that the child's C runtime splits back into the same arguments.
#define _CRT_RAND_S
#include "Platform/process.h"

#include <windows.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "Platform/win/text.h"

namespace platform {
namespace {

// Quotes one argument so that CommandLineToArgvW and the C runtime give it
// back unchanged: backslashes are literal except before a quote.
void AppendQuoted(const std::wstring& arg, std::wstring* line) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line->append(arg);
    return;
  }
  line->push_back(L'"');
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      line->append(backslashes * 2 + 1, L'\\');
    else
      line->append(backslashes, L'\\');
    backslashes = 0;
    line->push_back(c);
  }
  line->append(backslashes * 2, L'\\');
  line->push_back(L'"');
}

// Splits a command line as the C runtime does for argv: blanks separate
// arguments outside quotes; 2n backslashes before a quote give n and the
// quote toggles quoting, 2n+1 give n and a literal quote; other backslashes
// are literal; "" inside quotes is a literal quote.
std::vector<std::wstring> SplitCommandLine(const wchar_t* line) {
  std::vector<std::wstring> args;
  const wchar_t* p = line;
  // The program name: up to the next blank, or between quotes, no escapes.
  std::wstring program;
  bool quoted = false;
  for (; *p != L'\0' && (quoted || (*p != L' ' && *p != L'\t')); ++p) {
    if (*p == L'"') {
      quoted = !quoted;
    } else {
      program.push_back(*p);
    }
  }
  args.push_back(program);
  for (;;) {
    while (*p == L' ' || *p == L'\t') ++p;
    if (*p == L'\0') break;
    std::wstring arg;
    quoted = false;
    while (*p != L'\0' && (quoted || (*p != L' ' && *p != L'\t'))) {
      size_t backslashes = 0;
      while (*p == L'\\') {
        ++backslashes;
        ++p;
      }
      if (*p == L'"') {
        arg.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          arg.push_back(L'"');
        } else if (quoted && p[1] == L'"') {
          arg.push_back(L'"');
          ++p;
        } else {
          quoted = !quoted;
        }
        ++p;
      } else {
        arg.append(backslashes, L'\\');
        if (*p != L'\0' && (quoted || (*p != L' ' && *p != L'\t'))) arg.push_back(*p++);
      }
    }
    args.push_back(arg);
  }
  return args;
}

}  // namespace

std::vector<std::string> ProgramArguments(int /*argc*/, char** /*argv*/) {
  std::vector<std::string> args;
  for (const std::wstring& arg : SplitCommandLine(GetCommandLineW()))
    args.push_back(internal::Narrow(arg));
  return args;
}

std::string CurrentExecutablePath() {
  return internal::Narrow(internal::ModuleFileName(nullptr));
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

bool GetEnvironmentValue(const std::string& name, std::string* value) {
  const std::wstring wide_name = internal::Widen(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                            static_cast<DWORD>(buffer.size()));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    if (n < buffer.size()) {
      *value = internal::Narrow(buffer.data(), n);
      return true;
    }
    buffer.resize(n);  // n counts the terminating NUL here
  }
}

bool SetEnvironmentValue(const std::string& name, const char* value) {
  // The C runtime's copy (getenv) and the process block that children get.
  const std::wstring wide_name = internal::Widen(name);
  const std::wstring wide_value =
      value != nullptr ? internal::Widen(value) : std::wstring();
  const bool crt = _wputenv_s(wide_name.c_str(), wide_value.c_str()) == 0;
  const bool os =
      SetEnvironmentVariableW(wide_name.c_str(),
                              value != nullptr ? wide_value.c_str() : nullptr) != FALSE ||
      (value == nullptr && GetLastError() == ERROR_ENVVAR_NOT_FOUND);
  return crt && os;
}

std::string CreatePrivateTempDirectory(const std::string& prefix) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return std::string();
  // The user's temporary folder is the user's own; a random suffix, and a
  // name that exists already is tried again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned int random = 0;
    rand_s(&random);
    const std::wstring path = std::wstring(temp, n) + internal::Widen(prefix) +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(random);
    if (CreateDirectoryW(path.c_str(), nullptr)) return internal::Narrow(path);
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
  }
  return std::string();
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    Kill();
    int status;
    Wait(-1, &status);
  }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      process_(std::exchange(other.process_, nullptr)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    ChildProcess old(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    process_ = std::exchange(other.process_, nullptr);
  }
  return *this;
}

bool ChildProcess::Start(const std::string& path, const std::vector<std::string>& args) {
  if (pid_ > 0) return false;
  const std::wstring application = internal::Widen(path);
  std::wstring line;
  AppendQuoted(application, &line);
  for (const std::string& arg : args) {
    line.push_back(L' ');
    AppendQuoted(internal::Widen(arg), &line);
  }
  // Only the standard handles are passed on; the handles this process makes
  // itself are not inheritable.
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(application.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  process_ = process.hProcess;
  pid_ = static_cast<int>(process.dwProcessId);
  return true;
}

bool ChildProcess::Wait(int64_t timeout_ms, int* status) {
  if (pid_ <= 0) return false;
  const DWORD timeout = timeout_ms < 0 ? INFINITE
                        : timeout_ms >= int64_t{INFINITE}
                            ? INFINITE - 1
                            : static_cast<DWORD>(timeout_ms);
  const DWORD r = WaitForSingleObject(process_, timeout);
  if (r == WAIT_TIMEOUT) return false;
  DWORD code = 0;
  *status = r == WAIT_OBJECT_0 && GetExitCodeProcess(process_, &code)
                ? static_cast<int>(code)
                : -1;
  CloseHandle(process_);
  process_ = nullptr;
  pid_ = -1;
  return true;
}

void ChildProcess::Kill(int signal_number) {
  if (pid_ > 0) TerminateProcess(process_, static_cast<UINT>(128 + signal_number));
}

}  // namespace platform
