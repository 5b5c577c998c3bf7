/*
 * Runs a gtest test again in a child process, with an environment variable that tells the child to
 * execute the body itself.
 */
#include "sdk/support/isolation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Platform/process.h"
#include "support/child.h"

namespace zuvo_test {
namespace {

// Names the one test that the process runs for real.
constexpr char kIsolatedEnv[] = "ZUVO_SDK_ISOLATED_TEST";

std::string CurrentTestName() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return info == nullptr ? std::string()
                         : std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace

bool InIsolatedProcess() {
  const char* isolated = std::getenv(kIsolatedEnv);
  return isolated != nullptr && CurrentTestName() == isolated;
}

void RunCurrentTestIsolated() {
  const std::string name = CurrentTestName();
  // Set before the start so that the child inherits it; without it the child would start a child
  // of its own in turn.
  platform::SetEnvironmentValue(kIsolatedEnv, name.c_str());
  platform::ChildProcess child;
  const bool started =
      child.Start(platform::CurrentExecutablePath(), {"--gtest_filter=" + name});
  // Cleared whether or not the start worked, so that processes started later do not inherit it.
  platform::SetEnvironmentValue(kIsolatedEnv, nullptr);
  ASSERT_TRUE(started) << "cannot start " << name << " in a process of its own";
  EXPECT_EQ(0, WaitChild(child, 110000)) << name << " failed in its own process";
}

}  // namespace zuvo_test
