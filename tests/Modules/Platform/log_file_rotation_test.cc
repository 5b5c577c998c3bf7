// Rotation of the log file on Linux: past the size limit the writer that
// finds it so renames it to PATH.1 (one kept), and every writer, also one
// that had the old file open, goes on in the new file; lines stay whole and
// none is lost while two processes write across the limit.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Platform/log_file.h"
#include "Platform/posix/log_file_posix.h"
#include "Platform/process.h"
#include "Platform/process_info.h"
#include "support/child.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Makes `path` `size` bytes long without writing them (a sparse file).
void Resize(const std::string& path, uint64_t size) {
  ASSERT_EQ(0, truncate(path.c_str(), static_cast<off_t>(size))) << path;
}

std::string Line(const std::string& tag, int i) {
  return tag + " " + std::to_string(i) + " " + std::string(i % 40, '.') + "\n";
}

// Appends args[2] lines "TAG I ...." to the file args[0], TAG = args[1].
ZUVO_TEST_CHILD(AppendCountedLines) {
  platform::LogFile file;
  if (!file.Open(args.at(0))) return 2;
  const int count = std::stoi(args.at(2));
  for (int i = 0; i < count; ++i) {
    const std::string line = Line(args.at(1), i);
    if (!file.Append(line.data(), line.size())) return 3;
  }
  return 0;
}

class LogFileRotationTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = platform::ExecutableDirectory() + "log_rotation_test_" +
           std::to_string(platform::CurrentProcessId());
    fs::remove_all(dir_);
    ASSERT_TRUE(fs::create_directory(dir_));
    path_ = dir_ + "/debug.log";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_;
  std::string path_;
};

TEST_F(LogFileRotationTest, FullFileIsRenamedAndEveryWriterFollows) {
  platform::LogFile mine;
  ASSERT_TRUE(mine.Open(path_));
  ASSERT_TRUE(mine.Append("mine 1\n", 7));
  Resize(path_, platform::kLogFileRotationSize);

  // Another process finds the file full and rotates it.
  platform::ChildProcess other = zuvo_test::StartChild("AppendCountedLines", {path_, "other", "1"});
  ASSERT_EQ(0, zuvo_test::WaitChild(other));
  // This one still had the old file open; its next line goes to the new one.
  ASSERT_TRUE(mine.Append("mine 2\n", 7));
  EXPECT_EQ(Line("other", 0) + "mine 2\n", ReadAll(path_));
  const std::string kept = ReadAll(path_ + ".1");
  EXPECT_EQ(platform::kLogFileRotationSize, kept.size()) << "nothing written after the rename";
  EXPECT_EQ("mine 1\n", kept.substr(0, 7));

  // Full again: this writer rotates, and only one old file is kept.
  Resize(path_, platform::kLogFileRotationSize + 1);
  ASSERT_TRUE(mine.Append("mine 3\n", 7));
  EXPECT_EQ("mine 3\n", ReadAll(path_));
  EXPECT_EQ(Line("other", 0), ReadAll(path_ + ".1").substr(0, Line("other", 0).size()));
  EXPECT_FALSE(fs::exists(path_ + ".2"));
}

TEST_F(LogFileRotationTest, TwoWritersAcrossTheLimitKeepEveryLineWhole) {
  constexpr int kLines = 3000;  // about 160 KB per writer, past the limit once
  constexpr uint64_t kRoom = 64 * 1024;
  { std::ofstream create(path_); }
  Resize(path_, platform::kLogFileRotationSize - kRoom);
  platform::ChildProcess a =
      zuvo_test::StartChild("AppendCountedLines", {path_, "a", std::to_string(kLines)});
  platform::ChildProcess b =
      zuvo_test::StartChild("AppendCountedLines", {path_, "b", std::to_string(kLines)});
  ASSERT_EQ(0, zuvo_test::WaitChild(a));
  ASSERT_EQ(0, zuvo_test::WaitChild(b));

  std::string kept = ReadAll(path_ + ".1");
  ASSERT_GE(kept.size(), platform::kLogFileRotationSize) << "rotated once full";
  EXPECT_LT(kept.size(), platform::kLogFileRotationSize + Line("a", 9999).size())
      << "no writer went on in the renamed file";
  ASSERT_EQ(std::string(platform::kLogFileRotationSize - kRoom, '\0'),
            kept.substr(0, platform::kLogFileRotationSize - kRoom));
  const std::string text = kept.substr(platform::kLogFileRotationSize - kRoom) + ReadAll(path_);

  // Each writer's lines, whole and in order, across both files.
  std::map<std::string, int> next = {{"a", 0}, {"b", 0}};
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    ASSERT_NE(std::string::npos, end) << "a cut line at the end";
    const std::string line = text.substr(start, end + 1 - start);
    const std::string tag = line.substr(0, line.find(' '));
    ASSERT_EQ(1u, next.count(tag)) << line;
    ASSERT_EQ(Line(tag, next[tag]), line);
    ++next[tag];
    start = end + 1;
  }
  EXPECT_EQ(kLines, next["a"]);
  EXPECT_EQ(kLines, next["b"]);
}

}  // namespace

#endif  // _WIN32
