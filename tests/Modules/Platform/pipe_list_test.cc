// Listing live pipes: every name with a live server instance, plain, escaped
// and hashed alike, and nothing for a lock file that nobody holds. (Linux:
// the Windows listing is not written yet.)
#ifndef _WIN32

#include "Platform/pipe_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/file_name.h"
#include "Platform/named_pipe.h"
#include "Platform/runtime_dir.h"
#include "support/scoped_runtime_dir.h"

namespace platform {
namespace {

std::vector<std::string> Live() {
  std::vector<std::string> names;
  uint32_t error = 0;
  EXPECT_TRUE(ListLivePipeNames(&names, &error)) << error;
  return names;
}

TEST(PipeListTest, ListsTheNamesOfLiveInstancesOnly) {
  zuvo_test::ScopedRuntimeDir runtime;
  ASSERT_TRUE(runtime.valid());
  EXPECT_EQ(std::vector<std::string>{}, Live()) << "no runtime directory yet";

  const std::vector<std::string> names = {
      "chrome.list-plain",
      "chrome.list with spaces/and \xc3\xa9",
      "chrome.list-" + std::string(80, 'x') + " long enough to be hashed",
  };
  ASSERT_NE(std::string::npos, PipeFileName(names[2]).find('~'));
  std::vector<std::unique_ptr<NamedPipe>> servers;
  for (const std::string& name : names) {
    servers.push_back(NamedPipe::CreateServer("\\\\.\\pipe\\" + name));
    ASSERT_TRUE(servers.back()) << name;
  }
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, Live());

  // A lock file that nobody holds (a dead process's leftover), and a held
  // hashed one whose stored name does not belong to its file name.
  RuntimeDir locks =
      RuntimeDir::Open(RuntimeArea::kPipeLocks, RuntimeDir::Mode::kOpenExisting, nullptr);
  ASSERT_TRUE(locks.is_valid());
  std::ofstream(locks.PathOf(PipeFileName("chrome.dead"))) << "chrome.dead";
  const std::string foreign = locks.PathOf(PipeFileName("chrome." + std::string(90, 'd')));
  std::ofstream(foreign) << "chrome.other";
  const int held = open(foreign.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(0, fcntl(held, F_OFD_SETLK, &lock));
  EXPECT_EQ(sorted, Live());
  close(held);

  servers[0].reset();
  sorted.erase(std::find(sorted.begin(), sorted.end(), names[0]));
  EXPECT_EQ(sorted, Live()) << "a closed instance is no longer live";
}

}  // namespace
}  // namespace platform

#endif  // _WIN32
