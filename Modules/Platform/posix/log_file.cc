#include "Platform/log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "Platform/process_info.h"

namespace platform {

const char kFallbackLogFilePath[] = "./debug.log";

std::string DefaultLogFilePath() {
  std::string directory = ExecutableDirectory();
  if (directory.empty()) return kFallbackLogFilePath;
  return directory + "debug.log";
}

LogFile::~LogFile() {
  if (file_ != kNoFile) close(static_cast<int>(file_));
}

bool LogFile::Open(const std::string& path) {
  if (file_ != kNoFile) return false;
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  file_ = fd;
  return true;
}

namespace {

bool LockWholeFile(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  int rc;
  do {
    rc = fcntl(fd, F_OFD_SETLKW, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

bool LogFile::Append(const char* data, size_t size) {
  if (file_ == kNoFile) return false;
  const int fd = static_cast<int>(file_);
  // The lock is per open file description, so it serialises processes (and
  // other openers in this one); O_APPEND puts each write at the current end.
  // Without lock support the write still goes ahead.
  bool locked = LockWholeFile(fd, F_WRLCK);
  bool ok = true;
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) {
      ok = false;
      break;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  if (locked) LockWholeFile(fd, F_UNLCK);
  return ok;
}

}  // namespace platform
