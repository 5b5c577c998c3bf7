// Child processes that the caller waits for: the test programs' helpers and the
// tools. (Starting the launcher, which is never waited for, is launcher_process.h.)
#ifndef ZUVO_PLATFORM_PROCESS_H_
#define ZUVO_PLATFORM_PROCESS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Full path of the running executable (/proc/self/exe, GetModuleFileNameW);
// empty when unknown.
std::string CurrentExecutablePath();

// The OS id of the calling process.
uint32_t CurrentProcessId();

// main's arguments as UTF-8, argv[0] first: argv itself on Linux; on Windows
// the wide command line split by the C runtime's rules (argv there is in the
// ANSI code page and loses what it cannot hold).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The process's environment variable `name` (UTF-8) into `*value`; false, with
// `*value` untouched, when it is not set. Not safe while another thread
// changes the environment.
bool GetEnvironmentValue(const std::string& name, std::string* value);

// Sets the process's environment variable `name` to `value`, or removes it
// when `value` is null; children started afterwards inherit the change. Not
// safe while another thread reads the environment. False on failure.
bool SetEnvironmentValue(const std::string& name, const char* value);

// Creates a new directory only the current user may use (mode 0700 on
// Linux), named `prefix` + a unique suffix, in the system's temporary
// directory. Its full path, or empty on failure.
std::string CreatePrivateTempDirectory(const std::string& prefix);

// A child process started with an argument vector (posix_spawn on Linux;
// CreateProcessW with the arguments quoted by the C runtime's rules on
// Windows); the owner waits for it.
// Destroying a ChildProcess that still runs kills it and reaps it, so that a
// failing test never leaves a helper behind.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `path` with `args` (argv[0] is `path`). Standard streams are
  // inherited, other descriptors are not. False when the program cannot run.
  bool Start(const std::string& path, const std::vector<std::string>& args);

  bool running() const { return pid_ > 0; }
  int pid() const { return pid_; }

  // Waits up to timeout_ms (-1: no limit). True once the child has ended;
  // `*status` then receives its exit status, or 128 + signal when killed.
  bool Wait(int64_t timeout_ms, int* status);

  // Sends SIGKILL (or `signal_number`) to the child; it still has to be waited
  // for. Windows has no signals: the child is terminated with the status
  // 128 + `signal_number`, as a killed child reports on Linux.
  void Kill(int signal_number = 9);

 private:
  int pid_ = -1;
  // The OS's handle on the child where it has one (Windows).
  [[maybe_unused]] void* process_ = nullptr;
};

}  // namespace platform

#endif  // ZUVO_PLATFORM_PROCESS_H_
