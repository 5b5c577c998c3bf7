// Starting the launcher on Windows: CreateProcessW with the given command
// line as the whole command line, nothing inherited, nobody waiting.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Modules/Platform/win/win_test_support.h"
#include "Platform/launcher_process.h"
#include "Platform/process.h"

namespace {

// Starts a probe program through StartDetachedProcess and checks what the probe reports about
// itself. The fixture hands over a report path, an event name and a handle value in environment
// variables, so these must be set before the launch; the test then waits on the event and parses
// the report file. The command line and the directory come back as hex and are decoded before they
// are compared. The refusal test uses the same event the other way round: it must stay unsignaled.
constexpr char kProbe[] = ZUVO_LAUNCHER_PROBE;

std::string Unhex(const std::string& hex) {
  std::string out;
  // Two digits make one byte, so a trailing odd digit is dropped: "c3a" gives the single byte
  // 0xC3.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string Native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The probe reports to a file and a named event of the test's own; an
// inheritable handle lets it say whether handles leaked into it.
class WinLauncherProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = platform::CreatePrivateTempDirectory("zuvo-launch-");
    ASSERT_FALSE(dir_.empty());
    report_ = dir_ + "\\report";
    const std::string event_name = "zuvo-probe-" + std::to_string(GetCurrentProcessId());
    // Auto-reset and unsignaled at first: each successful wait uses up the signal, so one event
    // serves several launches in a row.
    done_ = CreateEventW(nullptr, FALSE, FALSE, zuvo_test::Wide(event_name).c_str());
    ASSERT_NE(nullptr, done_);
    // The TRUE makes the handle inheritable. Without it the probe could not receive the handle in
    // any case, and a "0" for handle_inherited would prove nothing.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    inheritable_ = CreateEventW(&inherit, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, inheritable_);
    platform::SetEnvironmentValue("ZUVO_PROBE_REPORT", report_.c_str());
    platform::SetEnvironmentValue("ZUVO_PROBE_EVENT", event_name.c_str());
    platform::SetEnvironmentValue(
        "ZUVO_PROBE_HANDLE",
        std::to_string(reinterpret_cast<uintptr_t>(inheritable_)).c_str());
  }
  // gtest calls this even when an assertion in SetUp failed, hence the null checks on the handles.
  // The report goes first because RemoveDirectoryW removes only an empty directory.
  void TearDown() override {
    for (const char* name :
         {"ZUVO_PROBE_REPORT", "ZUVO_PROBE_EVENT", "ZUVO_PROBE_HANDLE"})
      platform::SetEnvironmentValue(name, nullptr);
    if (done_) CloseHandle(done_);
    if (inheritable_) CloseHandle(inheritable_);
    DeleteFileW(zuvo_test::Wide(report_).c_str());
    RemoveDirectoryW(zuvo_test::Wide(dir_).c_str());
  }

  std::map<std::string, std::string> ReadReport() {
    // On a timeout the caller gets an empty map, so its lookups yield empty strings.
    if (WaitForSingleObject(done_, 30000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "no report from the probe";
      return {};
    }
    std::map<std::string, std::string> fields;
    std::istringstream lines(zuvo_test::ReadWholeFile(report_));
    std::string line;
    while (std::getline(lines, line)) {
      // Splits at the first blank only, so a value may hold blanks itself; a line without one
      // becomes a key with an empty value.
      size_t blank = line.find(' ');
      fields[line.substr(0, blank)] =
          blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    EXPECT_EQ("1", fields["end"]) << "incomplete report";
    return fields;
  }

  std::string dir_;
  std::string report_;
  HANDLE done_ = nullptr;
  HANDLE inheritable_ = nullptr;
};

TEST_F(WinLauncherProcessTest, CommandLineArrivesWholeAndNothingIsInherited) {
  const std::string kLines[] = {
      " \"-scmd\" \"vud-s1\" \"\" \"123456\" \"-uid\" \"guest\" \"-oemid\" \"0\"",
      " \"-scmd\" \"default\" \"\" \"\" \"-uid\" \"\" \"-msg\" "
      "\"{\\\"a\\\":\\\"\xC3\xA9\xF0\x9F\x98\x80\\\"}\"",
      " " + std::string(30000, 'x'),
  };
  for (const std::string& line : kLines) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(platform::StartDetachedProcess(Native(kProbe), line));
    std::map<std::string, std::string> report = ReadReport();
    EXPECT_EQ(line, Unhex(report["cmdline"]));
    EXPECT_EQ("0", report["handle_inherited"]);
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    char utf8[MAX_PATH * 3];
    // With -1 as the input length, the result counts the terminating NUL, hence n - 1 below. Three
    // bytes per UTF-16 unit are enough for UTF-8.
    int n =
        WideCharToMultiByte(CP_UTF8, 0, cwd, -1, utf8, sizeof(utf8), nullptr, nullptr);
    EXPECT_EQ(std::string(utf8, n - 1), Unhex(report["cwd"])) << "the host's directory";
  }
}

TEST_F(WinLauncherProcessTest, RefusesWhatCannotStart) {
  // Exactly the limit in length, which must already be refused.
  const std::string too_long(platform::kLauncherCommandLineLimit, 'x');
  const struct {
    const char* name;
    std::string path;
    std::string line;
  } kCases[] = {
      {"empty path", "", " x"},
      {"missing program", dir_ + "\\missing.exe", " x"},
      {"not a program", dir_, " x"},
      {"NUL in the path", Native(kProbe) + std::string(1, '\0'), " x"},
      {"NUL in the line", Native(kProbe), std::string(" a\0b", 4)},
      {"line at the limit", Native(kProbe), too_long},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(platform::StartDetachedProcess(c.path, c.line));
  }
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(done_, 0))
      << "nothing ran";
}

// The program's environment is the host's with the changes applied; names
// compare without regard to case, as Windows' do.
TEST_F(WinLauncherProcessTest, EnvironmentChangesReachOnlyTheProgram) {
  using Change = platform::EnvironmentChange;
  platform::SetEnvironmentValue("ZUVO_PROBE_MARK", "host");
  const struct {
    const char* name;
    std::vector<Change> changes;
    bool starts;
    const char* mark;  // null: absent in the program
  } kCases[] = {
      {"none", {}, true, "host"},
      {"replaced", {{"ZUVO_PROBE_MARK", "secret \xC3\xA9"}}, true, "secret \xC3\xA9"},
      {"replaced in other case", {{"zuvo_probe_mark", "x"}}, true, "x"},
      {"taken out", {{"Zuvo_Probe_Mark", "", /*remove=*/true}}, true, nullptr},
      {"last change wins", {{"ZUVO_PROBE_MARK", "a"}, {"ZUVO_PROBE_MARK", "b"}}, true, "b"},
      {"name with =", {{"ZUVO_PROBE_MARK=x", "v"}}, false, nullptr},
      {"empty name", {{"", "v"}}, false, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.starts, platform::StartDetachedProcess(Native(kProbe), " x", c.changes));
    if (c.starts) {
      std::map<std::string, std::string> report = ReadReport();
      EXPECT_EQ(c.mark != nullptr, report.count("mark") == 1);
      if (c.mark != nullptr) {
        EXPECT_EQ(c.mark, Unhex(report["mark"]));
      }
      // The probe still found what the host gave it.
      EXPECT_EQ("1", report["end"]);
    }
  }
  std::string host;
  EXPECT_TRUE(platform::GetEnvironmentValue("ZUVO_PROBE_MARK", &host));
  EXPECT_EQ("host", host);
  platform::SetEnvironmentValue("ZUVO_PROBE_MARK", nullptr);
}

}  // namespace
