#include "Platform/log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "Platform/posix/log_file_posix.h"

namespace platform {

const char kFallbackLogFilePath[] = "";

namespace {

constexpr char kLogFileName[] = "debug.log";

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return std::string();
}

// Creates the missing directories of the absolute `path` below `existing`
// (a directory that must be there already), each 0700.
bool MakeDirectories(const std::string& existing, const std::string& path) {
  struct stat info;
  if (stat(existing.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  for (size_t end = existing.size() + 1; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '/') continue;
    const std::string part = path.substr(0, end);
    if (mkdir(part.c_str(), 0700) == 0) {
      if (chmod(part.c_str(), 0700) != 0) return false;  // whatever the umask
    } else if (errno != EEXIST) {
      return false;
    }
  }
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string StateLogFilePath() {
  // $XDG_STATE_HOME is created when missing; a home directory must exist.
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string existing = "/";
  std::string base;
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else {
    existing = HomeDirectory();
    if (existing.empty()) return std::string();
    base = existing + "/.local/state";
  }
  const std::string directory = base + "/zuvogame";
  if (!MakeDirectories(existing, directory)) return std::string();
  return directory + "/" + kLogFileName;
}

int OpenForAppending(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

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

std::string DefaultLogFilePath() {
  const char* chosen = std::getenv("ZUVOGAME_LOG_FILE");
  if (chosen != nullptr && chosen[0] != '\0') return chosen;
  // Never beside the executable: a program under /usr run as root would
  // write into system directories.
  return StateLogFilePath();
}

LogFile::~LogFile() { Close(); }

void LogFile::Close() {
  if (file_ != kNoFile) close(static_cast<int>(file_));
  file_ = kNoFile;
}

bool LogFile::Open(const std::string& path) {
  if (file_ != kNoFile || path.empty()) return false;
  int fd = OpenForAppending(path);
  if (fd < 0) return false;
  file_ = fd;
  path_ = path;
  return true;
}

namespace {

// With the lock on *fd held: makes *fd the file now at `path`, renaming that
// file to PATH.1 first when it is full, and moves the lock along. Files only
// ever come to `path` after the one held, so a writer waits for a newer
// file's lock while holding an older one's and never the other way round.
void FollowCurrentFile(const std::string& path, int* fd) {
  for (int step = 0; step < 8; ++step) {
    struct stat held;
    struct stat named;
    if (fstat(*fd, &held) != 0) return;
    if (stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      if (static_cast<uint64_t>(held.st_size) < kLogFileRotationSize) return;
      // Ours to rotate: whoever renames holds this file's lock. Where it
      // cannot be renamed, writing goes on here.
      if (rename(path.c_str(), (path + ".1").c_str()) != 0) return;
    }
    const int next = OpenForAppending(path);
    if (next < 0) return;  // the line goes to the file held
    if (!LockWholeFile(next, F_WRLCK)) {
      close(next);
      return;
    }
    LockWholeFile(*fd, F_UNLCK);
    close(*fd);
    *fd = next;
  }
}

}  // namespace

bool LogFile::Append(const char* data, size_t size) {
  if (file_ == kNoFile) return false;
  int fd = static_cast<int>(file_);
  // The lock is per open file description, so it serialises processes (and
  // other openers in this one); O_APPEND puts each write at the current end.
  // Without lock support the write still goes ahead, and the file is not
  // rotated.
  bool locked = LockWholeFile(fd, F_WRLCK);
  if (locked) {
    FollowCurrentFile(path_, &fd);
    file_ = fd;
  }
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
