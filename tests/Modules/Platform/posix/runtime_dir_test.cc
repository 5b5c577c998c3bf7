/*
 * Checks how the per-user runtime directory is created, opened and refused, and that named mutexes
 * stored in it fail under the same conditions. The fixture gives each of its tests a private
 * scratch folder, and most checks pass an explicit root inside it instead of using the default
 * directory. Checks that change XDG_RUNTIME_DIR or the user id run in child processes, because
 * both are process-wide and would carry over into later tests. A child reports only through its
 * exit code: 0 is success, and other values tell which check failed.
 */
#include "Platform/posix/runtime_dir.h"

#include <stdlib.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "Platform/named_mutex.h"
#include "Platform/posix/users.h"
#include "Platform/win_error.h"
#include "support/child.h"

namespace fs = std::filesystem;

namespace {

// Serves as both user id and group id. SwitchUserAndProbe spells the same number out in the path
// it expects, so the two must change together.
constexpr uint32_t kOtherUid = 65534;

// A private scratch folder, removed with everything in it.
class RuntimeDirTest : public testing::Test {
 protected:
  // mkdtemp replaces the X characters in place, so the pattern must be a writable string and is
  // copied to base_ only afterwards. On failure base_ stays empty and TearDown removes nothing.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zuvo-rtdir-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    base_ = pattern;
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // Uses lstat so that a symlink is not followed to its target. The mask keeps the setuid, setgid
  // and sticky bits too, so comparing with 0700 also requires those to be clear.
  static mode_t ModeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return st.st_mode & 07777;
  }

  // Without the chmod, a umask of 077 would turn 0750 into 0700, and a case meant to be open to
  // the group would be private. A failed assertion returns from this helper only, not from the
  // calling test.
  static void MakeDir(const std::string& path, mode_t mode) {
    ASSERT_EQ(0, mkdir(path.c_str(), mode)) << path;
    ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;  // past the umask
  }

  std::string base_;
};

TEST_F(RuntimeDirTest, CreatesPrivateDirectoryAndFolders) {
  // Only the parent exists at first, so the first Open must make both the root and the area
  // folder; later rounds find the root already there.
  const std::string root = base_ + "/zuvogame";
  for (platform::RuntimeArea area :
       {platform::RuntimeArea::kPipes, platform::RuntimeArea::kMutexes,
        platform::RuntimeArea::kPipeLocks}) {
    SCOPED_TRACE(platform::RuntimeAreaName(area));
    // A junk start value shows that Open writes the success code itself.
    uint32_t error = 12345;
    platform::RuntimeDir dir =
        platform::RuntimeDir::Open(area, platform::RuntimeDir::Mode::kCreate, &error, root);
    ASSERT_TRUE(dir.is_valid());
    EXPECT_EQ(platform::kErrorSuccess, error);
    const std::string expected = root + "/" + platform::RuntimeAreaName(area);
    EXPECT_EQ(expected, dir.path());
    EXPECT_EQ(expected + "/f", dir.PathOf("f"));
    EXPECT_EQ(0700u, ModeOf(root));
    EXPECT_EQ(0700u, ModeOf(expected));
    // The descriptor is the folder itself.
    struct stat by_fd, by_path;
    ASSERT_EQ(0, fstat(dir.fd(), &by_fd));
    ASSERT_EQ(0, stat(expected.c_str(), &by_path));
    EXPECT_EQ(by_path.st_ino, by_fd.st_ino);
  }
  // Trailing slashes name the same directory.
  platform::RuntimeDir again = platform::RuntimeDir::Open(
      platform::RuntimeArea::kPipes, platform::RuntimeDir::Mode::kOpenExisting, nullptr,
      root + "//");
  // Open also accepts a null error pointer, and the slashes are dropped from the path it reports.
  ASSERT_TRUE(again.is_valid());
  EXPECT_EQ(root + "/pipes", again.path());

  // The move must leave its source invalid, so that two objects never claim the same descriptor.
  platform::RuntimeDir moved(std::move(again));
  EXPECT_TRUE(moved.is_valid());
  EXPECT_FALSE(again.is_valid());  // NOLINT(bugprone-use-after-move)
}

TEST_F(RuntimeDirTest, OpenExistingCreatesNothing) {
  const std::string root = base_ + "/zuvogame";
  uint32_t error = 0;
  // Two stages give the same code: first the root is missing, then the root exists but the area
  // folder does not.
  EXPECT_FALSE(platform::RuntimeDir::Open(platform::RuntimeArea::kMutexes,
                                          platform::RuntimeDir::Mode::kOpenExisting,
                                          &error, root)
                   .is_valid());
  EXPECT_EQ(platform::kErrorFileNotFound, error);
  EXPECT_FALSE(fs::exists(root));

  MakeDir(root, 0700);
  EXPECT_FALSE(platform::RuntimeDir::Open(platform::RuntimeArea::kMutexes,
                                          platform::RuntimeDir::Mode::kOpenExisting,
                                          &error, root)
                   .is_valid());
  EXPECT_EQ(platform::kErrorFileNotFound, error);
  EXPECT_FALSE(fs::exists(root + "/mutexes"));
}

// Every unusable directory makes every mutex operation fail cleanly, and
// nothing is created through it.
TEST_F(RuntimeDirTest, UnusableDirectoriesFailEveryMutexOperation) {
  // One bad layout. Open and CreateOrOpen must both report the expected code for it.
  struct Case {
    const char* label;
    // Giving a folder to another user takes root, so these cases are skipped for ordinary users.
    bool needs_root;
    // Prepares the scratch folder; returns the runtime root to use.
    std::function<std::string(const std::string& base)> prepare;
    uint32_t expected;
  };
  const Case kCases[] = {
      {"root is a symlink to a private directory", false,
       [](const std::string& base) {
         MakeDir(base + "/real", 0700);
         // The relative target resolves beside the link, to base/real. That folder is private and
         // owned by the caller, so the link itself is the only ground for refusal.
         EXPECT_EQ(0, symlink("real", (base + "/zuvogame").c_str()));
         return base + "/zuvogame";
       },
       platform::kErrorAccessDenied},
      {"root is a dangling symlink", false,
       [](const std::string& base) {
         // The answer is access denied, not "not found": the link is judged, not its absent
         // target.
         EXPECT_EQ(0, symlink("missing", (base + "/zuvogame").c_str()));
         return base + "/zuvogame";
       },
       platform::kErrorAccessDenied},
      {"root owned by another user", true,
       [](const std::string& base) {
         MakeDir(base + "/zuvogame", 0700);
         EXPECT_EQ(0, chown((base + "/zuvogame").c_str(), kOtherUid, kOtherUid));
         return base + "/zuvogame";
       },
       platform::kErrorAccessDenied},
      {"root open to the group", false,
       [](const std::string& base) {
         MakeDir(base + "/zuvogame", 0750);
         return base + "/zuvogame";
       },
       platform::kErrorAccessDenied},
      {"root open to others", false,
       [](const std::string& base) {
         // 0701 gives others search permission only; that single bit is enough for a refusal.
         MakeDir(base + "/zuvogame", 0701);
         return base + "/zuvogame";
       },
       platform::kErrorAccessDenied},
      {"root is a file", false,
       [](const std::string& base) {
         std::ofstream(base + "/zuvogame") << "x";
         return base + "/zuvogame";
       },
       platform::kErrorDirectory},
      {"parent of root missing", false,
       [](const std::string& base) { return base + "/nothing/zuvogame"; },
       platform::kErrorPathNotFound},
      {"mutexes folder is a symlink", false,
       [](const std::string& base) {
         // The root is acceptable here, so the refusal has to come from checking the folder inside
         // it.
         MakeDir(base + "/zuvogame", 0700);
         MakeDir(base + "/real", 0700);
         EXPECT_EQ(0, symlink("../real", (base + "/zuvogame/mutexes").c_str()));
         return base + "/zuvogame";
       },
       platform::kErrorAccessDenied},
      {"mutexes folder open to others", false,
       [](const std::string& base) {
         MakeDir(base + "/zuvogame", 0700);
         MakeDir(base + "/zuvogame/mutexes", 0755);
         return base + "/zuvogame";
       },
       platform::kErrorAccessDenied},
      {"mutexes folder owned by another user", true,
       [](const std::string& base) {
         MakeDir(base + "/zuvogame", 0700);
         MakeDir(base + "/zuvogame/mutexes", 0700);
         EXPECT_EQ(0, chown((base + "/zuvogame/mutexes").c_str(), kOtherUid, kOtherUid));
         return base + "/zuvogame";
       },
       platform::kErrorAccessDenied},
      {"mutexes folder is a file", false,
       [](const std::string& base) {
         MakeDir(base + "/zuvogame", 0700);
         std::ofstream(base + "/zuvogame/mutexes") << "x";
         return base + "/zuvogame";
       },
       platform::kErrorDirectory},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    if (c.needs_root && geteuid() != 0) {
      std::printf("skipped without root: %s\n", c.label);
      continue;
    }
    // Every case reuses this path, so the removal at the end of the loop is needed for the next
    // mkdir to succeed.
    const std::string scratch = base_ + "/case";
    MakeDir(scratch, 0700);
    const std::string root = c.prepare(scratch);

    uint32_t error = 0;
    platform::RuntimeDir dir = platform::RuntimeDir::Open(
        platform::RuntimeArea::kMutexes, platform::RuntimeDir::Mode::kCreate, &error, root);
    EXPECT_FALSE(dir.is_valid());
    EXPECT_EQ(c.expected, error);

    // Cleared so that the code left by Open cannot satisfy the check on the mutex.
    error = 0;
    platform::NamedMutex mutex = platform::NamedMutex::CreateOrOpen("m", &error, root);
    EXPECT_FALSE(mutex.is_valid());
    EXPECT_EQ(c.expected, error);
    // Failing again gives the same answer, not a half-made state.
    EXPECT_FALSE(platform::NamedMutex::CreateOrOpen("m", nullptr, root).is_valid());

    error = 0;
    // False alone could also mean that the mutex is merely absent, so the error must show a
    // failure; the exact code is left open.
    EXPECT_FALSE(platform::NamedMutexExists("m", &error, root));
    EXPECT_NE(platform::kErrorSuccess, error);

    // Nothing appeared through a symlink.
    if (fs::exists(scratch + "/real")) {
      // A folder or mutex file made by following the link would show up here.
      EXPECT_TRUE(fs::is_empty(scratch + "/real"));
    }
    EXPECT_FALSE(fs::exists(scratch + "/missing"));

    std::error_code ec;
    fs::remove_all(scratch, ec);
  }
}

// Runs with the environment variable set (or unset) as given, in a process of
// its own: args are "set" VALUE EXPECTED, or "unset" EXPECTED.
ZUVO_TEST_CHILD(CheckDefaultRuntimeDir) {
  std::string expected;
  if (args.size() == 3 && args[0] == "set") {
    setenv("XDG_RUNTIME_DIR", args[1].c_str(), 1);
    expected = args[2];
  } else if (args.size() == 2 && args[0] == "unset") {
    unsetenv("XDG_RUNTIME_DIR");
    expected = args[1];
  } else {
    // A wrong argument list gets its own code, apart from 1 for a wrong path.
    return 2;
  }
  std::string actual = platform::DefaultRuntimeDirPath();
  if (actual != expected) {
    std::fprintf(stderr, "expected \"%s\", got \"%s\"\n", expected.c_str(), actual.c_str());
    return 1;
  }
  return 0;
}

TEST(DefaultRuntimeDirTest, FollowsTheEnvironment) {
  // The fallback carries the effective user id: user 1000 gets /tmp/zuvogame-1000.
  const std::string fallback = "/tmp/zuvogame-" + std::to_string(geteuid());
  struct Case {
    std::vector<std::string> args;
  };
  // Only an absolute value counts. A trailing slash is not doubled, so "/" gives /zuvogame, while
  // a relative, empty or unset value leads to the fallback.
  const Case kCases[] = {
      {{"set", "/run/user/1000", "/run/user/1000/zuvogame"}},
      {{"set", "/run/user/1000/", "/run/user/1000/zuvogame"}},
      {{"set", "/", "/zuvogame"}},
      {{"set", "relative/dir", fallback}},
      {{"set", "", fallback}},
      {{"unset", fallback}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[1]);
    platform::ChildProcess child = zuvo_test::StartChild("CheckDefaultRuntimeDir", c.args);
    EXPECT_EQ(0, zuvo_test::WaitChild(child));
  }
}

// Creates mutex "m" under the default runtime directory of XDG_RUNTIME_DIR=args[0].
ZUVO_TEST_CHILD(CreateMutexUnderXdg) {
  // Must precede CreateOrOpen, which is given no root here and so works out the default from the
  // environment.
  setenv("XDG_RUNTIME_DIR", args.at(0).c_str(), 1);
  platform::NamedMutex mutex = platform::NamedMutex::CreateOrOpen("m", nullptr);
  if (!mutex.is_valid()) return 1;
  struct stat st;
  // lstat makes sure the mutex is itself a regular file and not a link to one.
  if (lstat((args[0] + "/zuvogame/mutexes/m").c_str(), &st) != 0) return 2;
  return S_ISREG(st.st_mode) ? 0 : 3;
}

TEST_F(RuntimeDirTest, MutexesUseTheDefaultDirectory) {
  platform::ChildProcess child = zuvo_test::StartChild("CreateMutexUnderXdg", {base_});
  EXPECT_EQ(0, zuvo_test::WaitChild(child));
  // The folder outlives the child, so its mode can still be checked from here.
  EXPECT_EQ(0700u, ModeOf(base_ + "/zuvogame"));
}

// Drops to kOtherUid, then checks that it is that user for good and that the
// runtime directory args[0] of the user it was is closed to it.
ZUVO_TEST_CHILD(SwitchUserAndProbe) {
  if (!platform::SwitchToUid(kOtherUid)) return 1;
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  // The saved id matters as much as the other two: if it stayed 0, the process could take root
  // back.
  if (getresuid(&ruid, &euid, &suid) != 0 || ruid != kOtherUid || euid != kOtherUid ||
      suid != kOtherUid)
    return 2;
  if (getresgid(&rgid, &egid, &sgid) != 0 || rgid != kOtherUid || egid != kOtherUid ||
      sgid != kOtherUid)
    return 3;
  // With a size of 0, getgroups only returns the number of supplementary groups. Any left over
  // from the former user could still grant access.
  if (getgroups(0, nullptr) != 0) return 4;
  if (setresuid(0, 0, 0) == 0) return 5;  // no way back
  // With the variable gone, the default path depends on the new user id alone.
  unsetenv("XDG_RUNTIME_DIR");
  if (platform::DefaultRuntimeDirPath() != "/tmp/zuvogame-65534") return 6;
  uint32_t error = 0;
  if (platform::NamedMutex::CreateOrOpen("m", &error, args.at(0)).is_valid()) return 7;
  if (error != platform::kErrorAccessDenied) return 8;
  return 0;
}

TEST_F(RuntimeDirTest, SwitchedUserCannotUseAnotherUsersDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change users";
  const std::string root = base_ + "/zuvogame";
  // The mutex object is a temporary, but the directory it made stays behind, owned by root, for
  // the child to be refused.
  ASSERT_TRUE(platform::NamedMutex::CreateOrOpen("m", nullptr, root).is_valid());
  platform::ChildProcess child = zuvo_test::StartChild("SwitchUserAndProbe", {root});
  EXPECT_EQ(0, zuvo_test::WaitChild(child));
}

}  // namespace
