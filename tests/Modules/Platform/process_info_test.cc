#include "Platform/process_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "Platform/process.h"
#include "support/child.h"

namespace {

TEST(ProcessInfoTest, ExecutableDirectoryHoldsTheExecutable) {
  std::string directory = platform::ExecutableDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_TRUE(directory.back() == '/' || directory.back() == '\\') << directory;
  std::string exe = platform::CurrentExecutablePath();
  EXPECT_EQ(directory, exe.substr(0, exe.find_last_of("/\\") + 1));
}

std::string g_marker_path;

struct WritesOnDestruction {
  ~WritesOnDestruction() {
    if (!g_marker_path.empty()) std::ofstream(g_marker_path) << "destructor ran";
  }
};

// Ends with TerminateProcessNow: neither a static destructor nor an atexit
// handler nor buffered stdio output may reach the marker file.
ZUVO_TEST_CHILD(TerminateNow) {
  g_marker_path = args.at(0);
  static WritesOnDestruction on_destruction;
  atexit([] { std::ofstream(g_marker_path) << "atexit ran"; });
  FILE* f = std::fopen(g_marker_path.c_str(), "w");
  std::fputs("buffered", f);  // not flushed
  platform::TerminateProcessNow(37);
}

TEST(ProcessInfoTest, TerminateProcessNowSkipsDestructorsAndExitHandlers) {
  std::string marker = platform::ExecutableDirectory() + "terminate_marker_" +
                       std::to_string(platform::CurrentProcessId());
  platform::ChildProcess child = zuvo_test::StartChild("TerminateNow", {marker});
  EXPECT_EQ(37, zuvo_test::WaitChild(child));
  std::ifstream in(marker);
  std::string content((std::istreambuf_iterator<char>(in)),
                      std::istreambuf_iterator<char>());
  EXPECT_EQ("", content);
  // The child's handle on the file may close a moment after its end.
  std::error_code ignored;
  std::filesystem::remove(marker, ignored);
}

}  // namespace
