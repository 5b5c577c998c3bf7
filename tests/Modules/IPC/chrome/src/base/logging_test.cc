/*
 * Tests the logging library from two sides. Prefix format, check operators, wide text and
 * last-error handling are called directly in this process, while whatever writes to the log, ends
 * the process or depends on the environment runs in child processes. A test of the shared log
 * notes the file's size, starts a child with a unique marker, waits for it, then reads from that
 * offset and keeps the lines holding the marker. The offset must be taken before the child starts,
 * or its first lines could be missed. Tests of standard error give the child a scratch file to
 * redirect it to.
 */
#include "base/logging.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/log_file.h"
#include "Platform/process.h"
#include "Platform/process_info.h"
#include "base/rand_util.h"
#include "support/child.h"

namespace {

namespace fs = std::filesystem;

// Length of the prefix "[MMDD/HHMMSS:SEVERITY:file(line)] " that `line`
// starts with, or 0 when it does not start with one.
size_t PrefixLength(const std::string& line) {
  // The cursor shared by the three lambdas below. Each moves it forward over what it accepts, so
  // they must be called in the order of the prefix's parts.
  size_t i = 0;
  // Steps past the character even on a mismatch; that does no harm, because a failed match returns
  // 0 and the cursor is dropped.
  auto expect = [&](char c) { return i < line.size() && line[i++] == c; };
  auto digits = [&](size_t n) {
    for (size_t k = 0; k < n; ++k, ++i)
      if (i >= line.size() || line[i] < '0' || line[i] > '9') return false;
    return true;
  };
  // Takes the longest stretch of allowed characters and fails on an empty one. A prefix with an
  // empty file name, such as "(7)" after the severity, therefore does not count as a prefix here.
  auto run = [&](auto allowed) {
    size_t start = i;
    while (i < line.size() && allowed(line[i])) ++i;
    return i > start;
  };
  // The && chain stops at the first part that fails. For "[0314/090503:INFO:f.cc(5)] x" the cursor
  // is at 13 after the second colon-ended part, at 18 after "INFO:", and ends at 27, the index of
  // "x".
  bool ok = expect('[') && digits(4) && expect('/') && digits(6) && expect(':') &&
            run([](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }) &&
            expect(':') && run([](char c) { return c != ':' && c != '(' && c != ')'; }) &&
            expect('(') && run([](char c) { return c >= '0' && c <= '9'; }) &&
            expect(')') && expect(']') && expect(' ');
  return ok ? i : 0;
}

// The text after a valid prefix; "<no prefix>" when there is none.
std::string TextAfterPrefix(const std::string& line) {
  size_t n = PrefixLength(line);
  return n == 0 ? "<no prefix>" : line.substr(n);
}

// Binary mode keeps `offset` in the same bytes that FileSize counts. A file that cannot be opened
// reads as an empty string.
std::string ReadFrom(const std::string& path, std::streamoff offset = 0) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

// Standard error as a text stream gives it back: where the C runtime writes
// text streams with CRLF line ends (Windows), reading in text mode undoes
// exactly that, so any other carriage return still shows.
std::string ReadStandardError(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

std::streamoff FileSize(const std::string& path) {
  std::error_code ec;
  // The error_code overload does not throw for a missing file. A log that does not exist yet
  // counts as size 0, so everything later written to it is read.
  auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::streamoff>(size);
}

std::vector<std::string> LinesContaining(const std::string& text,
                                         const std::string& marker) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  // getline removes only the '\n', so a stray carriage return would stay in the returned line and
  // fail an exact comparison.
  while (std::getline(in, line)) {
    if (line.find(marker) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// A text no other test run writes, to find our lines in the shared log.
std::string UniqueMarker(const char* what) {
  // The process id separates runs going on at the same time; the random number separates repeated
  // calls in one process and later runs that get the same id.
  return std::string(what) + "-" + std::to_string(platform::CurrentProcessId()) + "-" +
         std::to_string(base::RandomUint32());
}

// Scratch directory beside the test executable, removed afterwards.
class ScratchDir {
 public:
  explicit ScratchDir(const char* name)
      : path_(platform::ExecutableDirectory() + name + "_" +
              std::to_string(platform::CurrentProcessId())) {
    // Clears what an earlier run with the same process id may have left behind, so each test
    // starts with an empty directory.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() { fs::remove_all(path_); }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Checks that fields are padded with zeros, that tm_mon counts from 0 (2 prints as "03"), and that
// the file name starts after the last slash of either kind: "/a/b\\c/d.cc" gives "d.cc". A path
// ending in a slash gives an empty name, and a severity without a name prints UNKNOWN.
TEST(LogPrefixTest, FixedLocalTimeSeverityAndFileName) {
  std::tm t = {};
  t.tm_mon = 2;  // March
  t.tm_mday = 14;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  struct Case {
    logging::LogSeverity severity;
    const char* file;
    int line;
    const char* expected;
  } cases[] = {
      {logging::LOG_WARNING, "ipc_channel_win.cc", 123,
       "[0314/090503:WARNING:ipc_channel_win.cc(123)] "},
      {logging::LOG_INFO, "C:\\src/ipc\\chan.cc", 1, "[0314/090503:INFO:chan.cc(1)] "},
      {logging::LOG_ERROR, "/a/b\\c/d.cc", 42, "[0314/090503:ERROR:d.cc(42)] "},
      {logging::LOG_ERROR_REPORT, "x.cc", 0, "[0314/090503:ERROR_REPORT:x.cc(0)] "},
      {logging::LOG_FATAL, "dir/", 7, "[0314/090503:FATAL:(7)] "},
      {9, "x.cc", 7, "[0314/090503:UNKNOWN:x.cc(7)] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.expected, logging::FormatLogPrefix(t, c.severity, c.file, c.line));
  }
  // The largest ordinary value of every field, where an off-by-one in the month would show as "11"
  // or "13".
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 59;
  EXPECT_EQ("[1231/235959:INFO:f.cc(5)] ", logging::FormatLogPrefix(t, 0, "f.cc", 5));
}

TEST(LogMessageTest, CheckOperatorsCompareByValueAndPrintBothSides) {
  // A scoped enum has no stream operator of its own, so the expected text shows its underlying
  // value, 3.
  enum class Color { kRed = 3 };
  EXPECT_TRUE(logging::CheckEQImpl(1, 1u, "a == b"));
  // The built-in -1 < 0u is false, since -1 is first converted to 4294967295. The helpers must
  // compare the mathematical values, which is also why -1 and UINT_MAX differ below.
  EXPECT_TRUE(logging::CheckLTImpl(-1, 0u, "a < b"));
  EXPECT_TRUE(logging::CheckGEImpl(size_t{5}, 5, "a >= b"));
  EXPECT_TRUE(logging::CheckNEImpl(-1, UINT_MAX, "a != b"));
  struct Case {
    logging::CheckOpResult result;
    const char* expected;
  } cases[] = {
      {logging::CheckEQImpl(22, 0, "value == 0"), "value == 0 (22 vs. 0)"},
      {logging::CheckEQImpl(-1, UINT_MAX, "a == b"), "a == b (-1 vs. 4294967295)"},
      {logging::CheckGTImpl(-1, 0u, "a > b"), "a > b (-1 vs. 0)"},
      {logging::CheckLEImpl(std::string("b"), std::string("a"), "s <= t"),
       "s <= t (b vs. a)"},
      {logging::CheckNEImpl(Color::kRed, Color::kRed, "c != d"), "c != d (3 vs. 3)"},
      {logging::CheckNEImpl(nullptr, nullptr, "p != q"), "p != q (nullptr vs. nullptr)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // A result converts to true when the check passed. The message is read only for a failed one,
    // so this has to stop the test first.
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.expected, c.result.message());
  }
}

int g_evaluations = 0;
int Evaluate() { return ++g_evaluations; }

TEST(LogMessageTest, OperandsAreEvaluatedOnceAndPassingChecksStreamNothing) {
  // Reset here because the counter is global and would keep its value if the test were repeated in
  // one process.
  g_evaluations = 0;
  CHECK(true) << Evaluate();
  // The first operand raises the counter to 1, which is the value compared. The streamed call must
  // not run, as the check passes.
  CHECK_EQ(Evaluate(), 1) << Evaluate();
  CHECK_LT(0, 1) << Evaluate();
  EXPECT_EQ(1, g_evaluations);
  LOG(WARNING) << "evaluated " << Evaluate();
  EXPECT_EQ(2, g_evaluations);
  // Below the level (warning, unless ZUVOGAME_LOG_LEVEL says otherwise)
  // nothing is composed.
  LOG(INFO) << "evaluated only at info " << Evaluate();
  // Lower levels let more through: at info the line above is composed and the count reaches 3,
  // otherwise it stays at 2.
  EXPECT_EQ(logging::GetMinLogLevel() <= logging::LOG_INFO ? 3 : 2, g_evaluations);
  // The checks must not capture a following else.
  bool taken = false;
  // Left without braces on purpose. The counter is at least 2 here, so the else branch must run;
  // if the macro expanded to a bare if, the else would attach to that one and `taken` would stay
  // false.
  if (g_evaluations == 0)
    CHECK_EQ(1, 1);
  else
    taken = true;
  EXPECT_TRUE(taken);
}

TEST(LogMessageTest, WideStringsBecomeUtf8) {
  struct Case {
    std::u16string u16;
    std::wstring wide;
    const char* utf8;
  } cases[] = {
      {u"plain", L"plain", "plain"},
      {u"\u00e9\u4e2d", L"\u00e9\u4e2d", "\xC3\xA9\xE4\xB8\xAD"},
      {u"\U0001F600", L"\U0001F600", "\xF0\x9F\x98\x80"},
      // Ill-formed: a lone surrogate, and for a 32-bit wchar_t a value past
      // U+10FFFF (a 16-bit one holds UTF-16 units, so a lone surrogate too).
      {std::u16string(1, char16_t(0xD800)) + u"x",
       std::wstring(1, static_cast<wchar_t>(sizeof(wchar_t) == 2 ? 0xD800 : 0x110000)) + L"x",
       "\xEF\xBF\xBDx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    // One stream for each form, UTF-16 and wchar_t, as string object and as pointer, because each
    // goes through its own overload. Ill-formed input must turn into U+FFFD (EF BF BD) without
    // losing the "x" after it.
    std::ostringstream a, b, d, e;
    a << c.u16;
    b << c.wide;
    d << c.u16.c_str();
    e << c.wide.c_str();
    EXPECT_EQ(c.utf8, a.str());
    EXPECT_EQ(c.utf8, b.str());
    EXPECT_EQ(c.utf8, d.str());
    EXPECT_EQ(c.utf8, e.str());
  }
}

// The thread's last error (errno on Linux, GetLastError on Windows) is what
// the code that logged saw before, whatever happened while it logged.
TEST(LogMessageTest, LoggingKeepsTheLastError) {
  for (logging::LogSeverity severity :
       {logging::LOG_INFO, logging::LOG_WARNING, logging::LOG_ERROR}) {
    SCOPED_TRACE(severity);
    // Set before the message object exists, so 33 is the value its constructor finds.
    platform::SetLastErrorCode(33);
    // The streamed operand changes the last error to 9 while the message is being composed. The
    // temporary is destroyed at the end of this statement, and by then 33 must be back.
    logging::LogMessage(__FILE__, __LINE__, severity).stream()
        << "last error test " << (platform::SetLastErrorCode(9), 9);
    EXPECT_EQ(33u, platform::GetLastErrorCode());
  }
}

// Logs a WARNING and an ERROR line with standard error sent to args[0].
ZUVO_TEST_CHILD(LogBothSeverities) {
  // Status 2 tells a failed redirection apart from the statuses the tests expect.
  if (std::freopen(args.at(0).c_str(), "w", stderr) == nullptr) return 2;
  LOG(WARNING) << args.at(1) << " warning";
  LOG(ERROR) << args.at(1) << " error " << L"\u00e9";
  return 0;
}

TEST(LogMessageTest, LinesReachTheLogFileAndErrorsAlsoStandardError) {
  ScratchDir dir("logging_stderr");
  const std::string log = platform::DefaultLogFilePath();
  const std::streamoff offset = FileSize(log);
  const std::string marker = UniqueMarker("both");
  platform::ChildProcess child =
      zuvo_test::StartChild("LogBothSeverities", {dir.Path("stderr"), marker});
  ASSERT_EQ(0, zuvo_test::WaitChild(child));

  // Other processes may append to the same log meanwhile, so the marker, not the position, decides
  // which lines are ours.
  std::vector<std::string> in_file = LinesContaining(ReadFrom(log, offset), marker);
  ASSERT_EQ(2u, in_file.size());
  EXPECT_EQ(marker + " warning", TextAfterPrefix(in_file[0]));
  EXPECT_NE(std::string::npos, in_file[0].find(":WARNING:logging_test.cc("));
  EXPECT_EQ(marker + " error \xC3\xA9", TextAfterPrefix(in_file[1]));

  std::string err = ReadStandardError(dir.Path("stderr"));
  ASSERT_FALSE(err.empty());
  EXPECT_EQ('\n', err.back());
  EXPECT_EQ(std::string::npos, err.find("\r"));
  // Comparing the whole text shows both that the WARNING line is absent and that the ERROR line is
  // the same in both places, prefix included.
  EXPECT_EQ(in_file[1] + "\n", err) << "only the ERROR line goes to standard error";
}

// args: a ZUVOGAME_LOG_LEVEL value ("-": unset), marker. Logs one line of
// each severity below FATAL, the level read at the first.
ZUVO_TEST_CHILD(LogAtLevel) {
  const char* value = args.at(0) == "-" ? nullptr : args.at(0).c_str();
#ifdef _WIN32
  // On Windows, setting a variable to an empty string removes it, which matches unsetenv below.
  _putenv_s("ZUVOGAME_LOG_LEVEL", value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv("ZUVOGAME_LOG_LEVEL", value, 1);
  } else {
    unsetenv("ZUVOGAME_LOG_LEVEL");
  }
#endif
  LOG(INFO) << args.at(1) << " INFO";
  LOG(WARNING) << args.at(1) << " WARNING";
  // Goes around the LOG macro. The "error" case expects this line to be missing, so the level has
  // to be applied to the message object as well.
  logging::LogMessage(__FILE__, __LINE__, logging::LOG_WARNING).stream() << args.at(1) << " direct";
  LOG(ERROR) << args.at(1) << " ERROR";
  return 0;
}

TEST(LogMessageTest, TheLevelChoosesWhatIsWritten) {
  const struct {
    const char* level;
    std::vector<std::string> written;
  } kCases[] = {
      {"-", {"WARNING", "direct", "ERROR"}},
      {"warning", {"WARNING", "direct", "ERROR"}},
      {"something else", {"WARNING", "direct", "ERROR"}},
      {"info", {"INFO", "WARNING", "direct", "ERROR"}},
      {"INFO", {"INFO", "WARNING", "direct", "ERROR"}},
      {"error", {"ERROR"}},
  };
  const std::string log = platform::DefaultLogFilePath();
  // The level is read at a process's first log line, so each case needs a child of its own. An
  // unknown value acts like an unset one, and names work in either letter case.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.level);
    const std::streamoff offset = FileSize(log);
    const std::string marker = UniqueMarker("level");
    platform::ChildProcess child = zuvo_test::StartChild("LogAtLevel", {c.level, marker});
    ASSERT_EQ(0, zuvo_test::WaitChild(child));
    std::vector<std::string> written;
    // Cuts off the marker and the space after it, leaving just the word to compare, such as
    // "WARNING" or "direct".
    for (const std::string& line : LinesContaining(ReadFrom(log, offset), marker))
      written.push_back(TextAfterPrefix(line).substr(marker.size() + 1));
    EXPECT_EQ(c.written, written);
  }
}

// Ends in a failed check of the kind named by args[1].
ZUVO_TEST_CHILD(FailCheck) {
  if (std::freopen(args.at(0).c_str(), "w", stderr) == nullptr) return 2;
  const std::string kind = args.at(1);
  int value = 22;
  bool resized = false;
  if (kind == "eq") CHECK_EQ(value, 0);
  if (kind == "cond") CHECK(resized) << "more";
  if (kind == "fatal") LOG(FATAL) << "fatal text";
  if (kind == "notreached") NOTREACHED();
  return 0;  // a check that did not end the process
}

TEST(LogMessageTest, FailedChecksPrintTheirTextAndEndWithStatusOne) {
  // The expected texts show how a message is joined: ". " follows the condition, then whatever was
  // streamed. NOTREACHED streams nothing and so ends in ". ".
  struct Case {
    const char* kind;
    const char* text;
  } cases[] = {
      {"eq", "Check failed: value == 0 (22 vs. 0)"},
      {"cond", "Check failed: resized. more"},
      {"fatal", "fatal text"},
      {"notreached", "Check failed: NOTREACHED(). "},
  };
  ScratchDir dir("logging_check");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    platform::ChildProcess child =
        zuvo_test::StartChild("FailCheck", {dir.Path(c.kind), c.kind});
    EXPECT_EQ(1, zuvo_test::WaitChild(child));
    std::string err = ReadStandardError(dir.Path(c.kind));
    // The whole of standard error is compared after one prefix, so any second line would fail the
    // test.
    EXPECT_EQ(std::string(c.text) + "\n", TextAfterPrefix(err));
    EXPECT_NE(std::string::npos, err.find(":FATAL:logging_test.cc(")) << err;
  }
}

constexpr int kLinesPerProcess = 10000;

ZUVO_TEST_CHILD(LogManyLines) {
  // The tail grows from 0 to 15 dots and starts over (i = 17 gives one), so lines differ in length
  // and a cut or mixed line does not match its expected text.
  for (int i = 0; i < kLinesPerProcess; ++i)
    LOG(WARNING) << args.at(0) << " " << i << " " << std::string(i % 16, '.');
  return 0;
}

TEST(LogMessageTest, TwoProcessesLeaveWholeLines) {
  const std::string log = platform::DefaultLogFilePath();
  const std::streamoff offset = FileSize(log);
  const std::string marker_a = UniqueMarker("many-a"), marker_b = UniqueMarker("many-b");
  platform::ChildProcess a = zuvo_test::StartChild("LogManyLines", {marker_a});
  // Started before the first child is waited for, so that the two can write at the same time.
  platform::ChildProcess b = zuvo_test::StartChild("LogManyLines", {marker_b});
  ASSERT_EQ(0, zuvo_test::WaitChild(a));
  ASSERT_EQ(0, zuvo_test::WaitChild(b));

  const std::string text = ReadFrom(log, offset);
  for (const std::string& marker : {marker_a, marker_b}) {
    SCOPED_TRACE(marker);
    std::vector<std::string> lines = LinesContaining(text, marker);
    ASSERT_EQ(static_cast<size_t>(kLinesPerProcess), lines.size());
    // Line i must carry number i: besides being whole, the lines of one process must be in the
    // order it wrote them, with none lost or doubled.
    for (int i = 0; i < kLinesPerProcess; ++i) {
      std::string tail =
          marker + " " + std::to_string(i) + " " + std::string(i % 16, '.');
      const std::string& line = lines[i];
      ASSERT_EQ(tail, TextAfterPrefix(line));
      ASSERT_NE(std::string::npos, line.find(":WARNING:logging_test.cc(")) << line;
    }
  }
}

#ifdef _WIN32
// (Linux never logs to the working directory: logging_file_rule_test.cc.)

// Logs from a copy of this program whose directory cannot hold debug.log,
// with the current directory set to args[0].
ZUVO_TEST_CHILD(LogToFallback) {
  // Has to come before the first log line, since the fallback location depends on the current
  // directory.
  fs::current_path(args.at(0));
  LOG(WARNING) << args.at(1);
  return 0;
}

TEST(LogMessageTest, UnwritableExecutableDirectoryFallsBackToCurrentDirectory) {
  ScratchDir dir("logging_fallback");
  const std::string exe_copy = dir.Path("copy_of_tests");
  fs::copy_file(platform::CurrentExecutablePath(), exe_copy);
  fs::permissions(exe_copy, fs::perms::owner_all);
  fs::create_directory(dir.Path("debug.log"));  // not openable as a file
  fs::create_directory(dir.Path("cwd"));
  const std::string marker = UniqueMarker("fallback");
  platform::ChildProcess child;
  // Started directly, not through StartChild, because the copy has to be the running program: its
  // own folder is the one where debug.log is blocked.
  ASSERT_TRUE(
      child.Start(exe_copy, {"--zuvo-child=LogToFallback", dir.Path("cwd"), marker}));
  ASSERT_EQ(0, zuvo_test::WaitChild(child));
  // Read from the start, as this log lies in a directory made just for this test.
  std::vector<std::string> lines =
      LinesContaining(ReadFrom(dir.Path("cwd/debug.log")), marker);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(marker, TextAfterPrefix(lines[0]));
}
#endif  // _WIN32

}  // namespace
