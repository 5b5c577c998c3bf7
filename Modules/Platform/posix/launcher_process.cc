// Detached start by double fork: the host forks a short-lived intermediate
// process, which forks the program's process and exits at once; the host
// reaps the intermediate by pid, and the program, orphaned, is adopted and
// reaped by init (or a subreaper). Exec failure comes back through a
// close-on-exec pipe: end of file means the exec happened, an errno value
// means it did not.
//
// Everything the children need (argv, descriptors, the descriptor limit) is
// prepared before forking; between fork and exec only async-signal-safe calls
// run, since the host may have other threads holding locks.
#include "Platform/launcher_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace platform {
namespace {

// Upper bound of descriptor numbers, for kernels without close_range.
int DescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > (1u << 20)) {
    return 1 << 20;  // the kernel's default ceiling (fs.nr_open)
  }
  return static_cast<int>(limit.rlim_cur);
}

struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  int null_fd;    // /dev/null, close-on-exec
  int report_fd;  // write end of the report pipe, close-on-exec
  int fd_limit;
};

// Async-signal-safe from here to the end of RunProgram.
[[noreturn]] void ReportAndExit(int report_fd, int error, int status) {
  while (write(report_fd, &error, sizeof(error)) < 0 && errno == EINTR) {
  }
  _exit(status);
}

[[noreturn]] void RunProgram(const ChildPlan& plan) {
  setsid();

  // Caught handlers are reset by exec anyway; ignored signals would not be.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }

  if (plan.null_fd == 0) {
    if (fcntl(0, F_SETFD, 0) != 0) ReportAndExit(plan.report_fd, errno, 127);
  } else if (dup2(plan.null_fd, 0) < 0) {
    ReportAndExit(plan.report_fd, errno, 127);
  }

  // Everything above stderr goes at exec; the report pipe stays open until then.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < plan.fd_limit; ++fd) {
      if (fd != plan.report_fd) close(fd);
    }
  }

  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  execve(plan.path, plan.argv, plan.envp);
  ReportAndExit(plan.report_fd, errno, 127);
}

void ReapByPid(pid_t pid) {
  int status;
  // ECHILD: a host that ignores SIGCHLD or reaps every child got there first.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// True when a child reported an error, false at end of file.
bool ReadReport(int fd) {
  int error = 0;
  ssize_t n;
  do {
    n = read(fd, &error, sizeof(error));
  } while (n < 0 && errno == EINTR);
  return n != 0;
}

// The environment `changes` make of the caller's. The entries point into
// `environ` and `storage`, which must outlive the result.
std::vector<char*> ChangedEnvironment(const std::vector<EnvironmentChange>& changes,
                                      std::vector<std::string>* storage) {
  std::vector<char*> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    const size_t name_length = equals != nullptr ? static_cast<size_t>(equals - *entry)
                                                 : std::strlen(*entry);
    bool changed = false;
    for (const EnvironmentChange& change : changes) {
      changed = changed || (change.name.size() == name_length &&
                            std::memcmp(change.name.data(), *entry, name_length) == 0);
    }
    if (!changed) out.push_back(*entry);
  }
  storage->reserve(changes.size());
  for (const EnvironmentChange& change : changes) {
    if (change.remove) continue;
    // A later change of the same name wins.
    bool superseded = false;
    for (const EnvironmentChange& later : changes) {
      if (&later > &change && later.name == change.name) superseded = true;
    }
    if (superseded) continue;
    storage->push_back(change.name + "=" + change.value);
    out.push_back(&storage->back()[0]);
  }
  out.push_back(nullptr);
  return out;
}

bool ValidChange(const EnvironmentChange& change) {
  return !change.name.empty() && change.name.find_first_of(std::string("=\0", 2)) ==
                                     std::string::npos &&
         change.value.find('\0') == std::string::npos;
}

}  // namespace

bool LauncherSecretsInEnvironment() { return true; }

size_t Utf16Length(const std::string& text) {
  size_t units = 0;
  for (char ch : text) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if ((b & 0xC0) != 0x80) ++units;  // each lead byte starts one character
    if (b >= 0xF0) ++units;           // four-byte forms need a surrogate pair
  }
  return units;
}

bool StartDetachedProcess(const std::string& path, const std::string& command_line,
                          const std::vector<EnvironmentChange>& changes) {
  if (path.empty() || path.find('\0') != std::string::npos ||
      command_line.find('\0') != std::string::npos ||
      Utf16Length(command_line) >= kLauncherCommandLineLimit) {
    return false;
  }
  for (const EnvironmentChange& change : changes) {
    if (!ValidChange(change)) return false;
  }
  std::vector<std::string> env_storage;
  const std::vector<char*> envp = ChangedEnvironment(changes, &env_storage);

  // Opened first: if the host closed descriptor 0, /dev/null takes it.
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) return false;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(null_fd);
    return false;
  }

  char* const argv[] = {const_cast<char*>(path.c_str()),
                        const_cast<char*>(command_line.c_str()), nullptr};
  const ChildPlan plan = {path.c_str(), argv, envp.data(), null_fd, report[1],
                          DescriptorLimit()};

  // No host signal handler may run in the children before they reset them.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t middle = fork();
  if (middle == 0) {
    const pid_t pid = fork();
    if (pid < 0) ReportAndExit(plan.report_fd, errno, 1);
    if (pid > 0) _exit(0);
    RunProgram(plan);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);

  close(report[1]);
  close(null_fd);
  bool failed = middle < 0;
  if (!failed) {
    ReapByPid(middle);
    failed = ReadReport(report[0]);
  }
  close(report[0]);
  return !failed;
}

std::string LauncherCommandLine(int argc, char** argv, bool* well_formed) {
  if (well_formed != nullptr) *well_formed = true;
  return argc == 2 && argv[1] != nullptr ? std::string(argv[1]) : std::string();
}

}  // namespace platform
