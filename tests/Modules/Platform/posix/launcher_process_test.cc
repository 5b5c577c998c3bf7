#include "Platform/launcher_process.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "Platform/process.h"
#include "support/child.h"

namespace {

constexpr char kProbe[] = ZUVO_LAUNCHER_PROBE;
constexpr int kReportTimeoutMs = 30000;

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ReadLink(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buf, sizeof(buf));
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// True when the process has no child at all, ended or running, left to reap.
bool HasNoChildren() {
  siginfo_t info;
  std::memset(&info, 0, sizeof(info));
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// Whether child `pid` has ended and is still waiting to be reaped.
bool IsUnreaped(pid_t pid) {
  siginfo_t info;
  std::memset(&info, 0, sizeof(info));
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

volatile sig_atomic_t g_sigchld_count = 0;
void CountSigchld(int) { g_sigchld_count = g_sigchld_count + 1; }
void ReapEverything(int) {
  int saved = errno;
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

ZUVO_TEST_CHILD(ExitAt42) { return 42; }

// Each test gets a private directory with a FIFO that the probe reports to,
// named in the environment the probe inherits; the host state a test
// changes (signals, directory, descriptors) is put back afterwards.
class LauncherProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvo-launch-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    fifo_ = dir_ + "/report";
    ASSERT_EQ(0, mkfifo(fifo_.c_str(), 0600));
    ASSERT_EQ(0, setenv("ZUVO_PROBE_REPORT", fifo_.c_str(), 1));
    ASSERT_EQ(0, sigaction(SIGCHLD, nullptr, &saved_sigchld_));
  }

  void TearDown() override {
    sigaction(SIGCHLD, &saved_sigchld_, nullptr);
    unsetenv("ZUVO_PROBE_REPORT");
    if (fifo_fd_ >= 0) close(fifo_fd_);
    for (const std::string& f : files_) unlink(f.c_str());
    unlink(fifo_.c_str());
    rmdir(dir_.c_str());
  }

  // Starts the probe (or `path`) with `command_line`, ready for its report.
  bool Start(const std::string& command_line, const std::string& path = kProbe,
             const std::vector<platform::EnvironmentChange>& changes = {}) {
    // A fresh reader per run: once a writer has come and gone, a FIFO reader
    // may report end of file for good.
    if (fifo_fd_ >= 0) close(fifo_fd_);
    // Non-blocking so that opening does not wait for the writer.
    fifo_fd_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fifo_fd_, 0);
    return platform::StartDetachedProcess(path, command_line, changes);
  }

  // Reads one report of the probe: its fields, keyed by name. Empty when
  // none arrived in time.
  std::map<std::string, std::string> ReadReport() {
    std::string text;
    for (;;) {
      struct pollfd p = {fifo_fd_, POLLIN, 0};
      int r = poll(&p, 1, kReportTimeoutMs);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        ADD_FAILURE() << "no report from the probe";
        return {};
      }
      char buf[65536];
      ssize_t n = read(fifo_fd_, buf, sizeof(buf));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;  // the probe closed its end
      text.append(buf, static_cast<size_t>(n));
    }
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      size_t blank = line.find(' ');
      fields[line.substr(0, blank)] =
          blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    EXPECT_EQ("1", fields["end"]) << "incomplete report";
    return fields;
  }

  // A file in the test's directory, removed at the end.
  std::string MakeFile(const std::string& name, const std::string& content, mode_t mode) {
    std::string path = dir_ + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
      EXPECT_EQ(static_cast<ssize_t>(content.size()),
                write(fd, content.data(), content.size()));
      close(fd);
    }
    files_.push_back(path);
    return path;
  }

  std::string dir_;
  std::string fifo_;
  int fifo_fd_ = -1;
  std::vector<std::string> files_;
  struct sigaction saved_sigchld_;
};

TEST_F(LauncherProcessTest, ProgramGetsExactArgumentsAndAFreshState) {
  // Host state that must not reach the program, and state that must.
  const int leaked_fd = open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(leaked_fd, 0);
  sigset_t usr2, saved_mask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &usr2, &saved_mask));
  struct sigaction ignore, saved_usr1;
  std::memset(&ignore, 0, sizeof(ignore));
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(0, sigaction(SIGUSR1, &ignore, &saved_usr1));
  ASSERT_EQ(0, setenv("ZUVO_PROBE_MARK", "mark \"value\"", 1));
  char old_cwd[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(old_cwd, sizeof(old_cwd)));
  ASSERT_EQ(0, chdir(dir_.c_str()));

  const struct {
    const char* name;
    std::string command_line;
  } kCases[] = {
      {"launcher command line",
       " \"-scmd\" \"vud-s1\" \"\" \"123456\" \"-uid\" \"guest\""},
      {"empty", ""},
      {"only blanks", "   "},
      {"non-ASCII", " \"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\""},
      {"shell and quoting characters", " a\\\"b\\\\ $HOME `id` ; | * \t\n\r'x'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Start(c.command_line));
    std::map<std::string, std::string> report = ReadReport();
    EXPECT_EQ("2", report["argc"]);
    EXPECT_EQ(kProbe, Unhex(report["arg0"]));
    EXPECT_EQ(c.command_line, Unhex(report["arg1"]));
    // A session (and so a process group) of its own.
    EXPECT_EQ(report["pid"], report["sid"]);
    EXPECT_EQ(report["pid"], report["pgid"]);
    EXPECT_NE(std::to_string(getsid(0)), report["sid"]);
    EXPECT_EQ("0,1,2", report["fds"]);
    EXPECT_EQ("/dev/null", Unhex(report["fd0"]));
    EXPECT_EQ(ReadLink("/proc/self/fd/1"), Unhex(report["fd1"]));
    EXPECT_EQ(ReadLink("/proc/self/fd/2"), Unhex(report["fd2"]));
    EXPECT_EQ(dir_, Unhex(report["cwd"]));
    EXPECT_EQ("mark \"value\"", Unhex(report["mark"]));
    EXPECT_EQ("", report["blocked"]);
    EXPECT_EQ("", report["handled"]);
    EXPECT_TRUE(HasNoChildren());
  }

  EXPECT_EQ(0, chdir(old_cwd));
  unsetenv("ZUVO_PROBE_MARK");
  sigaction(SIGUSR1, &saved_usr1, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  close(leaked_fd);
}

TEST_F(LauncherProcessTest, LeavesTheHostsChildrenAndSigchldHandlerAlone) {
  struct sigaction counting;
  std::memset(&counting, 0, sizeof(counting));
  counting.sa_handler = CountSigchld;
  counting.sa_flags = SA_RESTART;
  ASSERT_EQ(0, sigaction(SIGCHLD, &counting, nullptr));

  // Another child that has ended and that only its owner may reap.
  platform::ChildProcess other = zuvo_test::StartChild("ExitAt42");
  ASSERT_TRUE(other.running());
  siginfo_t info;
  std::memset(&info, 0, sizeof(info));
  int r;
  do {
    r = waitid(P_PID, static_cast<id_t>(other.pid()), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  ASSERT_EQ(0, r);

  ASSERT_TRUE(Start(" \"-scmd\""));
  EXPECT_FALSE(ReadReport().empty());

  struct sigaction now;
  ASSERT_EQ(0, sigaction(SIGCHLD, nullptr, &now));
  EXPECT_EQ(reinterpret_cast<void*>(&CountSigchld),
            reinterpret_cast<void*>(now.sa_handler));
  EXPECT_TRUE(now.sa_flags & SA_RESTART);
  EXPECT_TRUE(IsUnreaped(other.pid()));
  EXPECT_EQ(42, zuvo_test::WaitChild(other));
  // The intermediate process is gone, the program is not the host's child.
  EXPECT_TRUE(HasNoChildren());
}

TEST_F(LauncherProcessTest, StartsWhenTheHostIgnoresOrReapsEveryChild) {
  const struct {
    const char* name;
    void (*handler)(int);
  } kCases[] = {{"SIGCHLD ignored", SIG_IGN},
                {"handler reaps every child", ReapEverything}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = c.handler;
    action.sa_flags = SA_RESTART;
    ASSERT_EQ(0, sigaction(SIGCHLD, &action, nullptr));
    EXPECT_TRUE(Start(" \"-scmd\""));
    std::map<std::string, std::string> report = ReadReport();
    EXPECT_EQ(" \"-scmd\"", Unhex(report["arg1"]));
    EXPECT_TRUE(HasNoChildren());
  }
}

TEST_F(LauncherProcessTest, FailsWhenTheProgramCannotRun) {
  const std::string not_executable = MakeFile("plain", "#!/bin/sh\nexit 0\n", 0644);
  const std::string not_a_program = MakeFile("garbage", "\x01\x02garbage", 0755);
  const struct {
    const char* name;
    std::string path;
  } kCases[] = {
      {"missing", dir_ + "/missing"},
      {"missing directory", "/nonexistent-zuvo/ZuvoLauncher"},
      {"a directory", dir_},
      {"not executable", not_executable},
      {"no program format", not_a_program},
      {"empty path", ""},
      {"NUL in path", std::string(kProbe) + std::string(1, '\0') + "x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Start(" \"-scmd\"", c.path));
    EXPECT_TRUE(HasNoChildren());
  }
}

TEST_F(LauncherProcessTest, RefusesCommandLinesTooLongOrWithNul) {
  const std::string kEmoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  std::string emoji_32766;
  for (int i = 0; i < 16383; ++i) emoji_32766 += kEmoji;
  const std::string kThreeByte = "\xE4\xB8\xAD";  // one unit in three bytes
  std::string three_byte_32767;
  for (int i = 0; i < 32767; ++i) three_byte_32767 += kThreeByte;
  const struct {
    const char* name;
    std::string command_line;
    bool starts;
  } kCases[] = {
      {"32767 ASCII units", std::string(32767, 'a'), true},
      {"32768 ASCII units", std::string(32768, 'a'), false},
      {"pairs, 32767 units", emoji_32766 + "a", true},
      {"pairs, 32768 units", emoji_32766 + kEmoji, false},
      {"three-byte characters, 32767 units", three_byte_32767, true},
      {"NUL inside", std::string(" \"a") + std::string(1, '\0') + "b\"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.starts, Start(c.command_line));
    if (c.starts) {
      EXPECT_EQ(c.command_line, Unhex(ReadReport()["arg1"]));
    }
    EXPECT_TRUE(HasNoChildren());
  }
}

// The program's environment is the host's with the changes applied: a value
// set, replaced or taken out, the last change of a name winning; a change that
// cannot be an environment entry refuses the start. The host's own
// environment stays as it was.
TEST_F(LauncherProcessTest, EnvironmentChangesReachOnlyTheProgram) {
  using Change = platform::EnvironmentChange;
  ASSERT_EQ(0, setenv("ZUVO_PROBE_MARK", "host", 1));
  const struct {
    const char* name;
    std::vector<Change> changes;
    bool starts;
    const char* mark;  // null: absent in the program
  } kCases[] = {
      {"none", {}, true, "host"},
      {"replaced", {{"ZUVO_PROBE_MARK", "secret \"x\" = y"}}, true, "secret \"x\" = y"},
      {"taken out", {{"ZUVO_PROBE_MARK", "", /*remove=*/true}}, true, nullptr},
      {"set empty", {{"ZUVO_PROBE_MARK", ""}}, true, ""},
      {"last change wins",
       {{"ZUVO_PROBE_MARK", "a"}, {"ZUVO_PROBE_MARK", "", true}, {"ZUVO_PROBE_MARK", "b"}},
       true, "b"},
      {"other names only", {{"ZUVO_PROBE_OTHER", "1"}, {"ZUVO_PROBE_MISSING", "", true}}, true,
       "host"},
      {"empty name", {{"", "v"}}, false, nullptr},
      {"name with =", {{"ZUVO_PROBE_MARK=x", "v"}}, false, nullptr},
      {"name with NUL", {{std::string("ZUVO\0MARK", 9), "v"}}, false, nullptr},
      {"value with NUL", {{"ZUVO_PROBE_MARK", std::string("a\0b", 3)}}, false, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.starts, Start(" x", kProbe, c.changes));
    if (c.starts) {
      std::map<std::string, std::string> report = ReadReport();
      EXPECT_EQ(c.mark != nullptr, report.count("mark") == 1);
      if (c.mark != nullptr) {
        EXPECT_EQ(c.mark, Unhex(report["mark"]));
      }
    }
    EXPECT_STREQ("host", getenv("ZUVO_PROBE_MARK"));
    EXPECT_TRUE(HasNoChildren());
  }
  unsetenv("ZUVO_PROBE_MARK");
}

}  // namespace
