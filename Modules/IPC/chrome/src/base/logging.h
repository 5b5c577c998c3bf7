// Diagnostic log lines and fatal checks.
//
//   LOG(WARNING) << "pipe " << name << " failed";
//   CHECK(resized);                  // "Check failed: resized. "
//   CHECK_EQ(rc, 0) << "extra";      // "Check failed: rc == 0 (22 vs. 0)extra"
//   NOTREACHED();
//
// Each message becomes one line in the shared log file (the platform's
// DefaultLogFilePath: debug.log beside the executable on Windows, a per-user
// state directory on Linux; see Platform/log_file.h), whole even when several
// threads and processes log at once:
//   [MMDD/HHMMSS:SEVERITY:file.cc(123)] text\n
// ERROR and above also go to standard error. A FATAL message (every failed
// check) ends the process with status 1 once written, without destructors
// or exit callbacks, breaking into an attached debugger first. Logging never
// changes the caller's errno. The only setting is the level (GetMinLogLevel);
// any thread may log.
#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

namespace logging {

using LogSeverity = int;
// Named as the LOG(severity) macro pastes them.
constexpr LogSeverity LOG_INFO = 0;
constexpr LogSeverity LOG_WARNING = 1;
constexpr LogSeverity LOG_ERROR = 2;
constexpr LogSeverity LOG_ERROR_REPORT = 3;
constexpr LogSeverity LOG_FATAL = 4;
constexpr LogSeverity LOG_NUM_SEVERITIES = 5;

// Messages below this severity are not composed. Chosen once per process by
// ZUVOGAME_LOG_LEVEL: "error", "warning" (also when unset or anything else)
// or "info", in any case. FATAL messages are always written.
LogSeverity GetMinLogLevel();
// The level that ZUVOGAME_LOG_LEVEL's value `text` (null: unset) selects.
LogSeverity ParseLogLevel(const char* text);

// "INFO", "WARNING", "ERROR", "ERROR_REPORT", "FATAL"; "UNKNOWN" otherwise.
const char* SeverityName(LogSeverity severity);

// What follows the last '/' or '\' of `path`; the whole path without one.
const char* BaseFileName(const char* path);

// The line prefix "[MMDD/HHMMSS:SEVERITY:file(line)] " for a message begun at
// `local_time`. LogMessage formats the current local time with it.
std::string FormatLogPrefix(const std::tm& local_time, LogSeverity severity,
                            const char* file, int line);

// One message being composed; the destructor writes it out. Use the macros.
class LogMessage {
 public:
  LogMessage(const char* file, int line, LogSeverity severity);
  // A failed comparison check: FATAL, text "Check failed: " + `check_text`.
  LogMessage(const char* file, int line, const std::string& check_text);
  // Writes the line, then restores errno; a FATAL message ends the process.
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }

 private:
  void Init(const char* file, int line);

  // Declared first: taken before anything else can touch errno.
  uint32_t saved_last_error_;
  LogSeverity severity_;
  std::ostringstream stream_;
  const char* file_;
  int line_;
};

// Turns the stream expression into void for the ?: in LAZY_STREAM.
class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

// Result of a comparison check: empty when it held, otherwise the text
// "a == b (1 vs. 2)".
class CheckOpResult {
 public:
  CheckOpResult() = default;
  explicit CheckOpResult(std::string message)
      : message_(new std::string(std::move(message))) {}
  explicit operator bool() const { return !message_; }  // true: check held
  const std::string& message() const { return *message_; }

 private:
  std::unique_ptr<std::string> message_;
};

namespace internal {

template <typename T>
void PrintCheckValue(std::ostream& os, const T& value) {
  if constexpr (std::is_enum<T>::value) {
    os << static_cast<typename std::underlying_type<T>::type>(value);
  } else if constexpr (std::is_same<T, std::nullptr_t>::value) {
    os << "nullptr";
  } else {
    os << value;
  }
}

template <typename T1, typename T2>
CheckOpResult MakeCheckOpResult(const T1& v1, const T2& v2, const char* names) {
  std::ostringstream ss;
  ss << names << " (";
  PrintCheckValue(ss, v1);
  ss << " vs. ";
  PrintCheckValue(ss, v2);
  ss << ")";
  return CheckOpResult(ss.str());
}

// Integers compare by value whatever their signedness (-1 != UINT_MAX);
// everything else with its own operators.
template <typename T1, typename T2>
constexpr bool SafeEq(const T1& a, const T2& b) {
  if constexpr (std::is_integral<T1>::value && std::is_integral<T2>::value &&
                !std::is_same<T1, bool>::value && !std::is_same<T2, bool>::value &&
                std::is_signed<T1>::value != std::is_signed<T2>::value) {
    if constexpr (std::is_signed<T1>::value)
      return a >= 0 && static_cast<std::make_unsigned_t<T1>>(a) == b;
    else
      return b >= 0 && a == static_cast<std::make_unsigned_t<T2>>(b);
  } else {
    return a == b;
  }
}

template <typename T1, typename T2>
constexpr bool SafeLt(const T1& a, const T2& b) {
  if constexpr (std::is_integral<T1>::value && std::is_integral<T2>::value &&
                !std::is_same<T1, bool>::value && !std::is_same<T2, bool>::value &&
                std::is_signed<T1>::value != std::is_signed<T2>::value) {
    if constexpr (std::is_signed<T1>::value)
      return a < 0 || static_cast<std::make_unsigned_t<T1>>(a) < b;
    else
      return b >= 0 && a < static_cast<std::make_unsigned_t<T2>>(b);
  } else {
    return a < b;
  }
}

}  // namespace internal

#define ZUVO_DEFINE_CHECK_OP_IMPL(name, expr)                                      \
  template <typename T1, typename T2>                                              \
  CheckOpResult Check##name##Impl(const T1& v1, const T2& v2, const char* names) { \
    if (expr) return CheckOpResult();                                              \
    return internal::MakeCheckOpResult(v1, v2, names);                             \
  }
ZUVO_DEFINE_CHECK_OP_IMPL(EQ, internal::SafeEq(v1, v2))
ZUVO_DEFINE_CHECK_OP_IMPL(NE, !internal::SafeEq(v1, v2))
ZUVO_DEFINE_CHECK_OP_IMPL(LT, internal::SafeLt(v1, v2))
ZUVO_DEFINE_CHECK_OP_IMPL(LE, !internal::SafeLt(v2, v1))
ZUVO_DEFINE_CHECK_OP_IMPL(GT, internal::SafeLt(v2, v1))
ZUVO_DEFINE_CHECK_OP_IMPL(GE, !internal::SafeLt(v1, v2))
#undef ZUVO_DEFINE_CHECK_OP_IMPL

}  // namespace logging

// Wide strings streamed into a message are written as UTF-8 (wchar_t as
// UTF-32 on Linux, char16_t as UTF-16; ill-formed units become U+FFFD).
std::ostream& operator<<(std::ostream& out, const wchar_t* text);
std::ostream& operator<<(std::ostream& out, const std::wstring& text);
std::ostream& operator<<(std::ostream& out, const char16_t* text);
std::ostream& operator<<(std::ostream& out, const std::u16string& text);

#define LOG_IS_ON(severity) (::logging::LOG_##severity >= ::logging::GetMinLogLevel())

// Evaluates `stream` (and everything streamed after it) only if `condition`.
#define LAZY_STREAM(stream, condition) \
  !(condition) ? (void)0 : ::logging::LogMessageVoidify() & (stream)

#define LOG_STREAM(severity) \
  ::logging::LogMessage(__FILE__, __LINE__, ::logging::LOG_##severity).stream()

#define LOG(severity) LAZY_STREAM(LOG_STREAM(severity), LOG_IS_ON(severity))

#define CHECK(condition) \
  LAZY_STREAM(LOG_STREAM(FATAL), !(condition)) << "Check failed: " #condition ". "

// The operands are evaluated once each. The for form binds no `else` of the
// caller's (and draws no warning about one); its body ends the process, so
// it never loops.
#define CHECK_OP(name, op, val1, val2)                                            \
  for (::logging::CheckOpResult zuvo_check_result =                               \
           ::logging::Check##name##Impl((val1), (val2), #val1 " " #op " " #val2); \
       !zuvo_check_result;)                                                       \
  ::logging::LogMessage(__FILE__, __LINE__, zuvo_check_result.message()).stream()

#define CHECK_EQ(val1, val2) CHECK_OP(EQ, ==, val1, val2)
#define CHECK_NE(val1, val2) CHECK_OP(NE, !=, val1, val2)
#define CHECK_LT(val1, val2) CHECK_OP(LT, <, val1, val2)
#define CHECK_LE(val1, val2) CHECK_OP(LE, <=, val1, val2)
#define CHECK_GT(val1, val2) CHECK_OP(GT, >, val1, val2)
#define CHECK_GE(val1, val2) CHECK_OP(GE, >=, val1, val2)

// Marks code that must never run; reaching it is a fatal check failure.
#define NOTREACHED() LOG_STREAM(FATAL) << "Check failed: NOTREACHED(). "

#endif  // BASE_LOGGING_H_
