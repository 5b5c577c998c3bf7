// Child processes that the caller waits for: the test programs' helpers and the
// tools. (Starting the launcher, which is never waited for, is launcher_process.h.)
#ifndef ZUVO_PLATFORM_PROCESS_H_
#define ZUVO_PLATFORM_PROCESS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Full path of the running executable (/proc/self/exe); empty when unknown.
std::string CurrentExecutablePath();

// The OS id of the calling process.
uint32_t CurrentProcessId();

// A child process started with an argument vector; the owner waits for it.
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

  // Sends SIGKILL (or `signal_number`) to the child; it still has to be waited for.
  void Kill(int signal_number = 9);

 private:
  int pid_ = -1;
};

}  // namespace platform

#endif  // ZUVO_PLATFORM_PROCESS_H_
