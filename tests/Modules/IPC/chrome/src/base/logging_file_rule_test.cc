// Where the log goes on Linux, seen from a logging process: ZUVOGAME_LOG_FILE;
// otherwise under $XDG_STATE_HOME or ~/.local/state, created 0700; and in no
// case beside the executable or in the working directory.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/process.h"
#include "Platform/process_info.h"
#include "base/logging.h"
#include "support/child.h"

namespace {

namespace fs = std::filesystem;

// Gives an empty string when the file cannot be opened, so a missing log fails the marker search
// instead of throwing.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// args: working directory, marker, then NAME=VALUE to set or NAME to unset.
ZUVO_TEST_CHILD(LogUnderEnvironment) {
  // Splits at the first '=' only, so a value may contain more of them. The environment is changed
  // before the LOG below so that it is in force when the line is written.
  for (size_t i = 2; i < args.size(); ++i) {
    const size_t equals = args[i].find('=');
    if (equals == std::string::npos) {
      unsetenv(args[i].c_str());
    } else {
      setenv(args[i].substr(0, equals).c_str(), args[i].c_str() + equals + 1, 1);
    }
  }
  fs::current_path(args.at(0));
  LOG(WARNING) << args.at(1);
  return 0;
}

// Returns 0 when the path does not exist, which can never equal the expected 0700. The mask drops
// the file type but keeps the setuid, setgid and sticky bits, so a stray one of those would be
// noticed.
mode_t ModeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(LogFileRuleTest, EachCaseFindsItsPlaceAndNeverBesideTheExecutable) {
  const std::string root = platform::ExecutableDirectory() + "log_rule_test_" +
                           std::to_string(platform::CurrentProcessId());
  fs::remove_all(root);
  // Each case runs a copy of this program from a writable folder of its own,
  // where the log could go but must not.
  struct Case {
    const char* what;
    std::vector<std::string> environment;  // relative values are made absolute under the case
    const char* expected;                  // below the case's folder; null: nowhere
    std::vector<const char*> created_0700;
  } cases[] = {
      {"named by ZUVOGAME_LOG_FILE",
       {"ZUVOGAME_LOG_FILE=elsewhere/chosen.log", "XDG_STATE_HOME=state"},
       "elsewhere/chosen.log", {}},
      {"XDG_STATE_HOME", {"ZUVOGAME_LOG_FILE", "XDG_STATE_HOME=state/deeper"},
       "state/deeper/zuvogame/debug.log", {"state", "state/deeper", "state/deeper/zuvogame"}},
      {"~/.local/state without XDG_STATE_HOME",
       {"ZUVOGAME_LOG_FILE", "XDG_STATE_HOME", "HOME=home"},
       "home/.local/state/zuvogame/debug.log",
       {"home/.local", "home/.local/state", "home/.local/state/zuvogame"}},
      {"~/.local/state for a relative XDG_STATE_HOME",
       {"ZUVOGAME_LOG_FILE", "XDG_STATE_HOME=relative/state", "HOME=home"},
       "home/.local/state/zuvogame/debug.log", {}},
      {"nowhere when the home directory is missing",
       {"ZUVOGAME_LOG_FILE", "XDG_STATE_HOME", "HOME=missing-home"}, nullptr, {}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = root + "/case" + std::to_string(++number) + "/";
    ASSERT_TRUE(fs::create_directories(dir + "bin"));
    ASSERT_TRUE(fs::create_directories(dir + "cwd"));
    ASSERT_TRUE(fs::create_directories(dir + "elsewhere"));
    ASSERT_TRUE(fs::create_directories(dir + "home"));
    const std::string exe = dir + "bin/copy_of_tests";
    fs::copy_file(platform::CurrentExecutablePath(), exe);
    fs::permissions(exe, fs::perms::owner_all);

    const std::string marker = "rule-" + std::to_string(number) + "-" +
                               std::to_string(platform::CurrentProcessId());
    std::vector<std::string> args = {"--zuvo-child=LogUnderEnvironment", dir + "cwd", marker};
    for (std::string setting : c.environment) {
      const size_t equals = setting.find('=');
      if (equals != std::string::npos && setting.compare(equals + 1, 8, "relative") != 0)
        setting.insert(equals + 1, dir);
      args.push_back(setting);
    }
    platform::ChildProcess child;
    ASSERT_TRUE(child.Start(exe, args));
    ASSERT_EQ(0, zuvo_test::WaitChild(child));

    if (c.expected != nullptr) {
      EXPECT_NE(std::string::npos, ReadAll(dir + c.expected).find(marker)) << c.expected;
    } else {
      EXPECT_FALSE(fs::exists(dir + "missing-home")) << "a home directory is never made";
    }
    EXPECT_FALSE(fs::exists(dir + "cwd/debug.log")) << "the working directory";
    EXPECT_FALSE(fs::exists(dir + "bin/debug.log")) << "beside the executable";
    for (const char* created : c.created_0700) EXPECT_EQ(0700u, ModeOf(dir + created)) << created;
  }
  fs::remove_all(root);
}

}  // namespace

#endif  // _WIN32
