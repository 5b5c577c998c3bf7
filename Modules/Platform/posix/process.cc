#include "Platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <utility>

extern char** environ;

namespace platform {

std::string CurrentExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool GetEnvironmentValue(const std::string& name, std::string* value) {
  const char* found = getenv(name.c_str());
  if (found == nullptr) return false;
  *value = found;
  return true;
}

bool SetEnvironmentValue(const std::string& name, const char* value) {
  // A null value removes the variable, while an empty one sets it to the empty string. The 1
  // overwrites an existing value.
  return (value != nullptr ? setenv(name.c_str(), value, 1) : unsetenv(name.c_str())) == 0;
}

std::string CreatePrivateTempDirectory(const std::string& prefix) {
  const char* tmp = getenv("TMPDIR");
  // A relative or empty TMPDIR is ignored. With TMPDIR=/var/tmp and prefix "job-" the pattern is
  // /var/tmp/job-XXXXXX; mkdtemp replaces the X's in place, hence the writable, terminated copy
  // below.
  std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/" +
                        prefix + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return std::string();
  return buffer.data();
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    Kill();
    int status;
    Wait(-1, &status);
  }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // `old` takes over the current child and, at the end of this block, kills and reaps it.
    ChildProcess old(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

bool ChildProcess::Start(const std::string& path, const std::vector<std::string>& args) {
  if (pid_ > 0) return false;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Descriptors the parent opened without O_CLOEXEC must not leak into
  // helpers: close everything above stderr in the child.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  long max_fd = sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 4096) max_fd = 4096;
  for (int fd = 3; fd < max_fd; ++fd) {
    // A descriptor with FD_CLOEXEC is closed by exec itself, so only open ones without the flag
    // need an action.
    if (fcntl(fd, F_GETFD) != -1 && !(fcntl(fd, F_GETFD) & FD_CLOEXEC))
      posix_spawn_file_actions_addclose(&actions, fd);
  }
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  pid_ = pid;
  return true;
}

bool ChildProcess::Wait(int64_t timeout_ms, int* status) {
  if (pid_ <= 0) return false;
  if (timeout_ms >= 0) {
    // A pidfd becomes readable when the child ends: wait on it, no polling.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0) {
      struct pollfd p = {pidfd, POLLIN, 0};
      int r;
      do {
        r = poll(&p, 1, timeout_ms > INT_MAX ? INT_MAX : static_cast<int>(timeout_ms));
      } while (r < 0 && errno == EINTR);
      close(pidfd);
      // On timeout pid_ is kept, so the caller can wait again or kill the child.
      if (r == 0) return false;
    }
  }
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, 0);
    // An exit code is passed on as it is; death by a signal gives 128 plus its number, so SIGKILL
    // (9) reads as 137.
    if (r == pid_) {
      *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid_ = -1;
      return true;
    }
    // The child cannot be waited for, for example because it was already reaped elsewhere: it
    // counts as ended, with status -1.
    if (r < 0 && errno != EINTR) {
      pid_ = -1;
      *status = -1;
      return true;
    }
  }
}

void ChildProcess::Kill(int signal_number) {
  // The guard matters: kill() with 0 or -1 would signal a whole process group or every process it
  // may reach.
  if (pid_ > 0) kill(pid_, signal_number);
}

}  // namespace platform
