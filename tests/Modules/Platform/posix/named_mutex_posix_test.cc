/*
 * Checks that a named mutex lives as long as some handle holds a lock on its file, and not as long
 * as the file exists. Each test works under a temporary directory, with `root_` passed as the
 * runtime directory to every create and query. Tests that need other processes start HoldMutex
 * children, which take the mutex, report one byte on a FIFO and stay until killed. The FIFO has to
 * be made before the children start, and their reports read before the test relies on the mutex
 * being held.
 */
#include "Platform/named_mutex.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/posix/file_name.h"
#include "Platform/win_error.h"
#include "support/child.h"

namespace fs = std::filesystem;

namespace {

// Covers a whole ReadReports call, however many bytes it waits for.
constexpr int kReportTimeoutMs = 30000;

// Children report how their create-or-open went with one byte on a FIFO.
constexpr char kReportNew = 'n';
constexpr char kReportExisted = 'e';
constexpr char kReportFailed = 'f';

// Holds mutex args[1] in runtime directory args[0], reports on FIFO args[2],
// then waits to be killed.
ZUVO_TEST_CHILD(HoldMutex) {
  // Not outlive a test program that died before it could kill us.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  uint32_t error = 0;
  platform::NamedMutex mutex = platform::NamedMutex::CreateOrOpen(args.at(1), &error, args.at(0));
  // Validity is asked first, so a failed create is reported as failed and not as new.
  char report = !mutex.is_valid() ? kReportFailed
                : mutex.already_existed() ? kReportExisted
                                          : kReportNew;
  // Opened after the mutex, so a report that arrives means that this process already holds it. The
  // test has the FIFO open by then, so this does not wait for a reader.
  int fd = open(args.at(2).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || write(fd, &report, 1) != 1) return 2;
  // Keeps `mutex` in scope and never returns, so its release comes from the death of the process
  // and not from a destructor.
  for (;;) pause();
}

class NamedMutexTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zuvo-mutex-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    base_ = pattern;
    // Named but not created: the first CreateOrOpen has to make it, and ExistsQueryCreatesNothing
    // relies on its absence.
    root_ = base_ + "/zuvogame";
  }
  void TearDown() override {
    if (report_fd_ >= 0) close(report_fd_);
    std::error_code ec;
    // The error code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(base_, ec);
  }

  // Makes the FIFO that children report on. The read end is opened for
  // writing too, so that it never sees end-of-file and never blocks opening.
  std::string MakeReportFifo() {
    const std::string path = base_ + "/report";
    EXPECT_EQ(0, mkfifo(path.c_str(), 0600));
    report_fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(report_fd_, 0);
    return path;
  }

  // Waits for `count` report bytes; returns those that came in time.
  std::string ReadReports(size_t count) {
    std::string reports;
    // One fixed deadline for the loop. Each poll gets just the time left, so early reports or
    // interrupted waits do not extend the total.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReportTimeoutMs);
    while (reports.size() < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p = {report_fd_, POLLIN, 0};
      int rc = poll(&p, 1, static_cast<int>(left.count()));
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) break;
      char buf[16];
      // Takes no more than is still wanted, so with one report missing at most one byte is read
      // and later ones stay in the FIFO for the next call.
      ssize_t n = read(report_fd_, buf, std::min(sizeof(buf), count - reports.size()));
      if (n > 0) reports.append(buf, static_cast<size_t>(n));
    }
    return reports;
  }

  bool Exists(const std::string& name) {
    // Starts at a value other than success, so the check below shows that the query writes the
    // error even when the answer is no.
    uint32_t error = 12345;
    bool exists = platform::NamedMutexExists(name, &error, root_);
    EXPECT_EQ(platform::kErrorSuccess, error);
    return exists;
  }

  std::string MutexPath(const std::string& name) {
    return root_ + "/mutexes/" + platform::MutexFileName(name);
  }

  std::string base_;
  std::string root_;
  int report_fd_ = -1;
};

// The mutex is a plain 0600 file in mutexes/; the file left behind when the
// last handle goes does not make a new mutex look old.
TEST_F(NamedMutexTest, MutexIsAPrivateFileThatOutlivesItsHandles) {
  uint32_t error = 12345;
  platform::NamedMutex first = platform::NamedMutex::CreateOrOpen("zuvogame-7-guest", &error, root_);
  ASSERT_TRUE(first.is_valid());
  struct stat st;
  // lstat does not follow links, so a symlink in this place would fail the regular file check.
  ASSERT_EQ(0, lstat(MutexPath("zuvogame-7-guest").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  first.Close();
  // The file is still there, as the next check shows, but no handle holds it, so the mutex does
  // not exist.
  EXPECT_FALSE(Exists("zuvogame-7-guest"));
  ASSERT_EQ(0, lstat(MutexPath("zuvogame-7-guest").c_str(), &st));
  platform::NamedMutex again = platform::NamedMutex::CreateOrOpen("zuvogame-7-guest", &error, root_);
  ASSERT_TRUE(again.is_valid());
  EXPECT_EQ(platform::kErrorSuccess, error);
  EXPECT_FALSE(again.already_existed());
}

// Probes the lock from a second open of the file. Open file description locks belong to the open
// and not to the process, so the two conflict even inside one process.
TEST_F(NamedMutexTest, HolderKeepsAWholeFileReadLock) {
  platform::NamedMutex mutex = platform::NamedMutex::CreateOrOpen("m", nullptr, root_);
  ASSERT_TRUE(mutex.is_valid());
  int fd = open(MutexPath("m").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct Case {
    short probe;
    off_t start;
    short expected;
  };
  // F_OFD_GETLK places no lock. It sets the type to F_UNLCK when the probe would succeed and
  // otherwise describes the lock in the way. A read probe passes beside a read lock, a write probe
  // does not, and the one at offset 1048576 shows that the lock reaches beyond the first bytes.
  const Case kCases[] = {
      {F_RDLCK, 0, F_UNLCK},         // no write lock left behind
      {F_WRLCK, 0, F_RDLCK},         // but a read lock held
      {F_WRLCK, 1 << 20, F_RDLCK},   // covering the whole file
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.probe);
    // Zeroed because the open file description commands require `l_pid` to be 0.
    struct flock lock = {};
    lock.l_type = c.probe;
    lock.l_whence = SEEK_SET;
    lock.l_start = c.start;
    lock.l_len = 1;
    ASSERT_EQ(0, fcntl(fd, F_OFD_GETLK, &lock));
    EXPECT_EQ(c.expected, lock.l_type);
  }
  close(fd);
}

TEST_F(NamedMutexTest, NamesMapToFilesInsideTheFolder) {
  struct Case {
    std::string name;
    std::string file_name;
  };
  const Case kCases[] = {
      {"zuvogame-sdk-7-123", "zuvogame-sdk-7-123"},
      {"../escape", "..%2Fescape"},
      {"a/b", "a%2Fb"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {std::string(300, 'x'), std::string(40, 'x') + "~e78ddf9f1ba85555"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file_name);
    platform::NamedMutex mutex = platform::NamedMutex::CreateOrOpen(c.name, nullptr, root_);
    ASSERT_TRUE(mutex.is_valid());
    EXPECT_TRUE(fs::is_regular_file(root_ + "/mutexes/" + c.file_name));
    // `mutex` is still open here; once it is closed at the end of the pass, this would be false.
    EXPECT_TRUE(Exists(c.name));
  }
  // Nothing landed beside the folder.
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(root_)) {
    entries.push_back(entry.path().filename().string());
  }
  // An unescaped "../escape" would leave mutexes/ and show up here as a second entry. The check
  // after it covers the same name resolved from `root_` itself.
  EXPECT_EQ(std::vector<std::string>{"mutexes"}, entries);
  EXPECT_FALSE(fs::exists(base_ + "/escape"));
}

TEST_F(NamedMutexTest, RefusesWhatIsNotAMutexFile) {
  struct Case {
    const char* label;
    std::string name;
    // Puts the obstacle in place before the mutex is opened; null where the name alone is refused.
    void (*prepare)(const std::string& path);
    uint32_t expected;
  };
  const Case kCases[] = {
      {"empty name", "", nullptr, platform::kErrorInvalidName},
      {"dot", ".", nullptr, platform::kErrorInvalidName},
      {"dot dot", "..", nullptr, platform::kErrorInvalidName},
      {"FIFO under the name", "fifo",
       [](const std::string& path) { ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); },
       platform::kErrorAccessDenied},
      {"directory under the name", "dir",
       [](const std::string& path) { ASSERT_EQ(0, mkdir(path.c_str(), 0700)); },
       platform::kErrorAccessDenied},
      {"symlink under the name", "link",
       [](const std::string& path) {
         // Relative to mutexes/, this points to `root_`/target. That file is missing, so an open
         // that followed the link and created it would be caught by the check after the loop.
         ASSERT_EQ(0, symlink("../target", path.c_str()));
       },
       platform::kErrorCantResolveFilename},
  };
  // Make the folder exist so that the cases can put things into it.
  ASSERT_TRUE(platform::NamedMutex::CreateOrOpen("setup", nullptr, root_).is_valid());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    if (c.prepare) c.prepare(MutexPath(c.name));
    uint32_t error = 0;
    platform::NamedMutex mutex = platform::NamedMutex::CreateOrOpen(c.name, &error, root_);
    EXPECT_FALSE(mutex.is_valid());
    EXPECT_EQ(c.expected, error);
    // Cleared so that the code left by CreateOrOpen cannot pass for the answer of the query, which
    // has to refuse with the same one.
    error = 0;
    EXPECT_FALSE(platform::NamedMutexExists(c.name, &error, root_));
    EXPECT_EQ(c.expected, error);
  }
  EXPECT_FALSE(fs::exists(root_ + "/target"));
}

TEST_F(NamedMutexTest, ExistsQueryCreatesNothing) {
  uint32_t error = 12345;
  EXPECT_FALSE(platform::NamedMutexExists("zuvogame-7-guest", &error, root_));
  EXPECT_EQ(platform::kErrorSuccess, error);
  // Not even the runtime directory may appear because of a query.
  EXPECT_FALSE(fs::exists(root_));

  ASSERT_TRUE(platform::NamedMutex::CreateOrOpen("other", nullptr, root_).is_valid());
  EXPECT_FALSE(Exists("zuvogame-7-guest"));
  EXPECT_FALSE(fs::exists(MutexPath("zuvogame-7-guest")));
}

TEST_F(NamedMutexTest, KilledHolderReleasesTheMutex) {
  const std::string fifo = MakeReportFifo();
  platform::ChildProcess holder = zuvo_test::StartChild("HoldMutex", {root_, "held", fifo});
  // Waits until the child holds the mutex; 'n' also shows that the child created it and did not
  // find it.
  ASSERT_EQ(std::string(1, kReportNew), ReadReports(1));
  EXPECT_TRUE(Exists("held"));

  uint32_t error = 0;
  platform::NamedMutex opened = platform::NamedMutex::CreateOrOpen("held", &error, root_);
  ASSERT_TRUE(opened.is_valid());
  // Opening a held mutex succeeds and still sets an error code, so callers tell the two cases
  // apart by validity first.
  EXPECT_EQ(platform::kErrorAlreadyExists, error);

  holder.Kill(SIGKILL);
  // Waiting for the child ensures that its descriptors are closed before the next query. A death
  // by signal is reported as 128 plus its number, here 128 + 9 = 137.
  EXPECT_EQ(128 + SIGKILL, zuvo_test::WaitChild(holder));
  // Our own handle still holds it.
  EXPECT_TRUE(Exists("held"));
  opened.Close();
  EXPECT_FALSE(Exists("held"));

  platform::NamedMutex fresh = platform::NamedMutex::CreateOrOpen("held", &error, root_);
  ASSERT_TRUE(fresh.is_valid());
  // `error` still held kErrorAlreadyExists from the earlier open, so this shows that a new mutex
  // overwrites it.
  EXPECT_EQ(platform::kErrorSuccess, error);
}

// The creators stay alive after reporting, so whoever comes later finds a holder. With four of
// them the reports have to be one 'n' and three 'e', in whatever order they arrive.
TEST_F(NamedMutexTest, RacingCreatorsAgreeOnOneNewMutex) {
  constexpr size_t kCreators = 4;
  const std::string fifo = MakeReportFifo();
  std::vector<platform::ChildProcess> creators;
  for (size_t i = 0; i < kCreators; ++i) {
    creators.push_back(zuvo_test::StartChild("HoldMutex", {root_, "race", fifo}));
  }
  std::string reports = ReadReports(kCreators);
  ASSERT_EQ(kCreators, reports.size()) << reports;
  EXPECT_EQ(1, std::count(reports.begin(), reports.end(), kReportNew)) << reports;
  EXPECT_EQ(static_cast<long>(kCreators - 1),
            std::count(reports.begin(), reports.end(), kReportExisted))
      << reports;
  for (platform::ChildProcess& creator : creators) {
    creator.Kill(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, zuvo_test::WaitChild(creator));
  }
  // Asked after the last creator has been reaped, since one surviving holder would keep the mutex
  // alive.
  EXPECT_FALSE(Exists("race"));
}

}  // namespace
