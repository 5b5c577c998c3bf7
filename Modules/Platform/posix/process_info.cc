/*
 * Answers questions about the running process from /proc/self and wraps the calls that stop it or
 * trap into a debugger. The last-error pair reads and writes errno, which is separate for each
 * thread.
 */
#include "Platform/process_info.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace platform {

std::string ExecutableDirectory() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::string();
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  // The slash stays, so a file name can be appended directly: /opt/app/bin gives /opt/app/.
  path.resize(slash + 1);
  return path;
}

bool IsDebuggerAttached() {
  // Restored at the end, so that this check does not disturb the caller's last error code.
  int saved_errno = errno;
  bool attached = false;
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[4096];
    size_t used = 0;
    ssize_t n;
    // Reads until end of file or a full buffer, keeping one byte for the terminator strstr needs.
    while (used < sizeof(buffer) - 1 &&
           (n = read(fd, buffer + used, sizeof(buffer) - 1 - used)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      used += static_cast<size_t>(n);
    }
    close(fd);
    buffer[used] = '\0';
    const char* field = strstr(buffer, "TracerPid:");
    if (field != nullptr)
      attached = strtol(field + sizeof("TracerPid:") - 1, nullptr, 10) != 0;
  }
  errno = saved_errno;
  return attached;
}

void BreakIntoDebugger() { raise(SIGTRAP); }

// Skips atexit handlers, static destructors and the flushing of stdio buffers.
void TerminateProcessNow(int status) { _exit(status); }

uint32_t GetLastErrorCode() { return static_cast<uint32_t>(errno); }

void SetLastErrorCode(uint32_t code) { errno = static_cast<int>(code); }

}  // namespace platform
