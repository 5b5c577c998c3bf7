/*
 * Builds one log line per LogMessage object and delivers it when the object is destroyed.
 * Construction saves the platform's last error code and starts the stream with a prefix of time,
 * severity, file and line; text streamed in afterwards collects until the destructor writes the
 * finished line to stderr, the log file or both. The threshold comes from an environment variable,
 * and fatal messages ignore it and end the process. All threads share one lazily opened log file
 * behind a lock. The stream operators at the end turn wide and UTF-16 text into UTF-8.
 */
#include "base/logging.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "Platform/log_file.h"
#include "Platform/process_info.h"
#include "Platform/thread.h"
#include "Platform/tick.h"
#include "base/lazy_singleton.h"
#include "base/synchronization/lock.h"

namespace logging {
namespace {

// Indexed by the severity's numeric value, so the order must match the constants. A new severity
// without a name here would leave a null entry, which FormatLogPrefix would append.
const char* const kSeverityNames[LOG_NUM_SEVERITIES] = {"INFO", "WARNING", "ERROR",
                                                        "ERROR_REPORT", "FATAL"};

// The process's log file, opened at the first message that needs it and
// kept open for the life of the process. lock serialises the threads of
// this process; the file's own lock serialises processes.
struct LogState {
  base::Lock lock;
  std::string path GUARDED_BY(lock);  // computed once
  platform::LogFile file GUARDED_BY(lock);
};

// Uses the default leaky traits, so no destructor takes the lock or path away from threads that
// log during exit.
base::LazySingleton<LogState> g_log_state;

// The file goes with a library that unloads for real, when no thread of it
// runs (Platform/thread.h); at process exit threads may still log, and it
// stays open.
struct CloseLogFileAtUnload {
  ~CloseLogFileAtUnload() {
    // IsCreated comes first because Get would otherwise construct the state merely to close a file
    // that was never opened.
    if (!g_log_state.IsCreated() || platform::RunningThreadCount() != 0) return;
    LogState* state = g_log_state.Get();
    base::AutoLock hold(state->lock);
    state->file.Close();
  }
} g_close_log_file_at_unload;

void WriteToLogFile(const std::string& line) {
  LogState* state = g_log_state.Get();
  base::AutoLock hold(state->lock);
  if (!state->file.is_open()) {
    // The path is kept when opening fails, so a later message tries it again before the fallback.
    // Once the fallback is open, it stays in use.
    if (state->path.empty()) state->path = platform::DefaultLogFilePath();
    // Both failing loses this line; the next message tries again.
    if (!state->file.Open(state->path)) state->file.Open(platform::kFallbackLogFilePath);
  }
  if (state->file.is_open()) state->file.Append(line.data(), line.size());
}

void AppendTwoDigits(std::string* out, int value) {
  // Out-of-range values become 00, which keeps the field two characters wide.
  if (value < 0 || value > 99) value = 0;
  out->push_back(static_cast<char>('0' + value / 10));
  out->push_back(static_cast<char>('0' + value % 10));
}

// Writes one code point as one to four bytes; 0x20AC, for example, gives E2 82 AC. Surrogates and
// values above 0x10FFFF are replaced first, and WriteUtf16 relies on this for unpaired units.
void AppendUtf8(std::ostream& out, uint32_t code_point) {
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
    code_point = 0xFFFD;
  char bytes[4];
  size_t n;
  if (code_point < 0x80) {
    bytes[0] = static_cast<char>(code_point);
    n = 1;
  } else if (code_point < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (code_point >> 6));
    bytes[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    n = 2;
  } else if (code_point < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (code_point >> 12));
    bytes[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (code_point >> 18));
    bytes[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    n = 4;
  }
  out.write(bytes, static_cast<std::streamsize>(n));
}

// UTF-16 units; an unpaired surrogate becomes U+FFFD.
template <typename Unit>
void WriteUtf16(std::ostream& out, const Unit* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    uint32_t unit = static_cast<uint16_t>(text[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length) {
      uint32_t next = static_cast<uint16_t>(text[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // For D83D DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment skips the
        // low half, which would otherwise be written again as U+FFFD.
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, unit);
  }
}

void WriteWide(std::ostream& out, const wchar_t* text, size_t length) {
  if constexpr (sizeof(wchar_t) == 2) {
    WriteUtf16(out, text, length);
  } else {
    // Each wider wchar_t is taken as a whole code point, so surrogate pairs are not joined here.
    for (size_t i = 0; i < length; ++i) AppendUtf8(out, static_cast<uint32_t>(text[i]));
  }
}

// Only `text` is folded, so `lower` must already be lowercase.
bool EqualsIgnoringCase(const char* text, const char* lower) {
  for (; *text != '\0' && *lower != '\0'; ++text, ++lower) {
    if (std::tolower(static_cast<unsigned char>(*text)) != *lower) return false;
  }
  // Equal only if both strings ended together: "err" against "error" stops at '\0' versus 'o'.
  return *text == *lower;
}

}  // namespace

// Null and unrecognised text, "fatal" included, give LOG_WARNING.
LogSeverity ParseLogLevel(const char* text) {
  if (text != nullptr) {
    if (EqualsIgnoringCase(text, "error")) return LOG_ERROR;
    if (EqualsIgnoringCase(text, "info")) return LOG_INFO;
  }
  return LOG_WARNING;
}

LogSeverity GetMinLogLevel() {
  // Read once; a race between two first readers reads the same value twice.
  static std::atomic<int> level{-1};
  int value = level.load(std::memory_order_acquire);
  if (value < 0) {
    value = ParseLogLevel(std::getenv("ZUVOGAME_LOG_LEVEL"));
    level.store(value, std::memory_order_release);
  }
  return value;
}

const char* SeverityName(LogSeverity severity) {
  if (severity < 0 || severity >= LOG_NUM_SEVERITIES) return "UNKNOWN";
  return kSeverityNames[severity];
}

// The result points into `path` and lives only as long as it does; a path ending in a separator
// gives an empty name.
const char* BaseFileName(const char* path) {
  if (path == nullptr) return "";
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

std::string FormatLogPrefix(const std::tm& local_time, LogSeverity severity,
                            const char* file, int line) {
  std::string prefix;
  prefix.reserve(64);
  prefix.push_back('[');
  AppendTwoDigits(&prefix, local_time.tm_mon + 1);
  AppendTwoDigits(&prefix, local_time.tm_mday);
  prefix.push_back('/');
  AppendTwoDigits(&prefix, local_time.tm_hour);
  AppendTwoDigits(&prefix, local_time.tm_min);
  AppendTwoDigits(&prefix, local_time.tm_sec);
  prefix.push_back(':');
  prefix.append(SeverityName(severity));
  prefix.push_back(':');
  prefix.append(BaseFileName(file));
  prefix.push_back('(');
  prefix.append(std::to_string(line));
  prefix.append(")] ");
  return prefix;
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity)
    : saved_last_error_(platform::GetLastErrorCode()), severity_(severity) {
  Init(file, line);
}

LogMessage::LogMessage(const char* file, int line, const std::string& check_text)
    : saved_last_error_(platform::GetLastErrorCode()), severity_(LOG_FATAL) {
  Init(file, line);
  stream_ << "Check failed: " << check_text;
}

void LogMessage::Init(const char* file, int line) {
  file_ = file;
  line_ = line;
  std::tm now;
  platform::LocalTimeNow(&now);
  stream_ << FormatLogPrefix(now, severity_, file_, line_);
}

LogMessage::~LogMessage() {
  stream_ << '\n';
  const std::string line = stream_.str();
  // Also a message composed without LOG's test of the level.
  if (severity_ >= LOG_FATAL || severity_ >= GetMinLogLevel()) {
    if (severity_ >= LOG_ERROR) {
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    }
    WriteToLogFile(line);
  }
  // Comes after the output, since the process does not survive this block.
  if (severity_ >= LOG_FATAL) {
    if (platform::IsDebuggerAttached()) platform::BreakIntoDebugger();
    platform::TerminateProcessNow(1);
  }
  // Logging may itself change the error code; restoring it lets code after a log statement still
  // read the earlier failure.
  platform::SetLastErrorCode(saved_last_error_);
}

}  // namespace logging

std::ostream& operator<<(std::ostream& out, const wchar_t* text) {
  if (text == nullptr) return out;
  logging::WriteWide(out, text, std::wcslen(text));
  return out;
}

std::ostream& operator<<(std::ostream& out, const std::wstring& text) {
  // Uses the stored size, so embedded zero characters do not cut the text short as they do for
  // plain pointers.
  logging::WriteWide(out, text.data(), text.size());
  return out;
}

std::ostream& operator<<(std::ostream& out, const char16_t* text) {
  if (text == nullptr) return out;
  size_t length = 0;
  while (text[length] != 0) ++length;
  logging::WriteUtf16(out, text, length);
  return out;
}

std::ostream& operator<<(std::ostream& out, const std::u16string& text) {
  logging::WriteUtf16(out, text.data(), text.size());
  return out;
}
