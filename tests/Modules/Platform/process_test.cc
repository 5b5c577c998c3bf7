/*
 * Checks that a child's exit code reaches its parent and that starting a missing program fails.
 */
#include "Platform/process.h"

#include <gtest/gtest.h>

#include "support/child.h"

namespace {

// With the offset, 42 shows that both arguments arrived and is unlikely to be an ordinary failure
// code.
ZUVO_TEST_CHILD(ExitWithArgCount) { return static_cast<int>(args.size()) + 40; }

TEST(ChildProcessTest, ReportsExitStatusOfChild) {
  platform::ChildProcess child = zuvo_test::StartChild("ExitWithArgCount", {"a", "b"});
  ASSERT_TRUE(child.running());
  EXPECT_EQ(42, zuvo_test::WaitChild(child));
  EXPECT_FALSE(child.running());
}

TEST(ChildProcessTest, MissingProgramFailsToStart) {
  platform::ChildProcess child;
  EXPECT_FALSE(child.Start("/nonexistent/program", {}));
}

}  // namespace
