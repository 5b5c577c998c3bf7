/*
 * Checks the log file on disk: where its default path lies, how opening and appending behave, and
 * whether lines survive two processes writing at once. Each test works in its own fresh directory,
 * which the fixture makes before the test and deletes after it. The two-process test starts this
 * program's AppendLines child twice on one path, then rebuilds each expected line from its number
 * and compares.
 */
#include "Platform/log_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/process.h"
#include "Platform/process_info.h"
#include "support/child.h"

namespace {

// Binary mode keeps line endings as they are on disk. A file that cannot be opened reads as an
// empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

// A scratch directory beside the test executable, removed afterwards.
class LogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = platform::ExecutableDirectory() + "log_file_test_" +
           std::to_string(platform::CurrentProcessId());
    // Clears what an earlier run with the same process id may have left; create_directory returns
    // false for an existing directory, which would fail the assertion below.
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(std::filesystem::create_directory(dir_));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  std::string dir_;
};

#ifdef _WIN32
TEST_F(LogFileTest, DefaultPathIsBesideTheExecutable) {
  EXPECT_EQ(platform::ExecutableDirectory() + "debug.log",
            platform::DefaultLogFilePath());
  EXPECT_STREQ(".\\debug.log", platform::kFallbackLogFilePath);
}
#else
// (The whole Linux rule, seen from logging processes: logging_file_rule_test.cc.)
TEST_F(LogFileTest, DefaultPathIsInTheStateDirectoryNeverBesideTheExecutable) {
  const char* chosen = std::getenv("ZUVOGAME_LOG_FILE");
  // Copied, since changing the environment can invalidate the pointer from getenv. Afterwards the
  // pointer serves only to tell an unset variable from an empty one.
  const std::string saved = chosen != nullptr ? chosen : "";
  unsetenv("ZUVOGAME_LOG_FILE");
  const char* state = std::getenv("XDG_STATE_HOME");
  const std::string saved_state = state != nullptr ? state : "";
  setenv("XDG_STATE_HOME", Path("state").c_str(), 1);
  const std::string path = platform::DefaultLogFilePath();
  if (chosen != nullptr) setenv("ZUVOGAME_LOG_FILE", saved.c_str(), 1);
  if (state != nullptr) {
    setenv("XDG_STATE_HOME", saved_state.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
  EXPECT_EQ(Path("state") + "/zuvogame/debug.log", path);
  EXPECT_NE(platform::ExecutableDirectory() + "debug.log", path);
  EXPECT_EQ(std::filesystem::perms::owner_all,
            std::filesystem::status(Path("state") + "/zuvogame").permissions());
  EXPECT_STREQ("", platform::kFallbackLogFilePath) << "never the working directory";
}
#endif

TEST_F(LogFileTest, OpenAlwaysCreatesOrKeepsAndAppends) {
  std::string path = Path("a.log");
  {
    platform::LogFile file;
    EXPECT_FALSE(file.Append("x", 1)) << "not open";
    ASSERT_TRUE(file.Open(path));
    EXPECT_TRUE(file.Append("one\n", 4));
  }
  {
    // A second object on the same path: the first line must survive this open, and the next append
    // must land after it.
    platform::LogFile file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_FALSE(file.Open(path)) << "already open";
    EXPECT_TRUE(file.Append("two\n", 4));
  }
  EXPECT_EQ("one\ntwo\n", ReadAll(path));
}

TEST_F(LogFileTest, OpenFailsWhereNoFileCanBe) {
  platform::LogFile file;
  EXPECT_FALSE(file.Open(dir_));  // a directory
  // The parent directory does not exist, and Open is expected not to create it.
  EXPECT_FALSE(file.Open(Path("missing/sub.log")));
  EXPECT_FALSE(file.is_open());
}

constexpr int kLinesPerProcess = 10000;

// Appends numbered lines of varying length, each in one Append.
ZUVO_TEST_CHILD(AppendLines) {
  platform::LogFile file;
  if (!file.Open(args.at(0))) return 2;
  const std::string tag = args.at(1);
  for (int i = 0; i < kLinesPerProcess; ++i) {
    std::string line =
        tag + " " + std::to_string(i) + " " + std::string(i % 200, tag[0]) + "\n";
    if (!file.Append(line.data(), line.size())) return 3;
  }
  return 0;
}

TEST_F(LogFileTest, TwoProcessesLeaveOnlyWholeLines) {
  std::string path = Path("shared.log");
  platform::ChildProcess a = zuvo_test::StartChild("AppendLines", {path, "a"});
  platform::ChildProcess b = zuvo_test::StartChild("AppendLines", {path, "b"});
  EXPECT_EQ(0, zuvo_test::WaitChild(a));
  EXPECT_EQ(0, zuvo_test::WaitChild(b));

  std::ifstream in(path);
  std::string line;
  // Next line number due from each writer. The two may interleave in any order, but each one's own
  // lines must come in sequence, so a lost, repeated or torn line fails the comparison.
  std::vector<int> next(2, 0);
  int total = 0;
  while (std::getline(in, line)) {
    ++total;
    ASSERT_GE(line.size(), 3u);
    int who = line[0] == 'a' ? 0 : 1;
    std::string tag(1, line[0]);
    std::string expected = tag + " " + std::to_string(next[who]) + " " +
                           std::string(next[who] % 200, line[0]);
    ASSERT_EQ(expected, line) << "line " << total;
    ++next[who];
  }
  EXPECT_EQ(2 * kLinesPerProcess, total);
  EXPECT_EQ(kLinesPerProcess, next[0]);
  EXPECT_EQ(kLinesPerProcess, next[1]);
}

}  // namespace
