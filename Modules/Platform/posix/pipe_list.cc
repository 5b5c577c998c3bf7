// Live pipes are the entries of pipe-locks/ whose instance lock is held. The
// name comes back from the file name (the encoding is undone); a long name
// whose file name is hashed is read from the lock file, where its holder
// wrote it, and taken only when it encodes to that file name.
#include "Platform/pipe_list.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "Platform/file_name.h"
#include "Platform/runtime_dir.h"
#include "Platform/win_error.h"

namespace platform {
namespace {

// The longest pipe name a lock file is read for.
constexpr size_t kMaxStoredNameLength = 4096;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the %XX escapes of a file name that is not hashed; false when it is
// hashed or no file name of the rule.
bool DecodeFileName(const std::string& file_name, std::string* name) {
  name->clear();
  for (size_t i = 0; i < file_name.size(); ++i) {
    if (file_name[i] == '~') return false;
    if (file_name[i] != '%') {
      name->push_back(file_name[i]);
      continue;
    }
    if (i + 2 >= file_name.size()) return false;
    const int high = HexValue(file_name[i + 1]);
    const int low = HexValue(file_name[i + 2]);
    if (high < 0 || low < 0) return false;
    name->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

// Whether someone holds a lock on the file open as `fd`; looking takes none.
bool IsLockHeld(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

std::string ReadStoredName(int fd) {
  std::string text(kMaxStoredNameLength, '\0');
  ssize_t n;
  do {
    n = pread(fd, &text[0], text.size(), 0);
  } while (n < 0 && errno == EINTR);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

// The name of the live pipe whose lock file is `file_name`; false when it is
// not live or its name cannot be told.
bool LivePipeName(int dir_fd, const std::string& file_name, std::string* name) {
  if (!IsUsableFileName(file_name)) return false;
  const int fd = openat(dir_fd, file_name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;  // gone meanwhile, or no file of ours
  struct stat info;
  bool live = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && IsLockHeld(fd);
  if (live && !DecodeFileName(file_name, name)) *name = ReadStoredName(fd);
  close(fd);
  return live && PipeFileName(*name) == file_name;
}

}  // namespace

bool ListLivePipeNames(std::vector<std::string>* names, uint32_t* error) {
  names->clear();
  uint32_t open_error = kErrorSuccess;
  RuntimeDir locks =
      RuntimeDir::Open(RuntimeArea::kPipeLocks, RuntimeDir::Mode::kOpenExisting, &open_error);
  if (!locks.is_valid()) {
    if (open_error == kErrorFileNotFound || open_error == kErrorPathNotFound) return true;
    *error = open_error;
    return false;
  }
  const int dir_fd = fcntl(locks.fd(), F_DUPFD_CLOEXEC, 0);
  DIR* dir = dir_fd >= 0 ? fdopendir(dir_fd) : nullptr;
  if (dir == nullptr) {
    *error = TranslateErrno(errno);
    if (dir_fd >= 0) close(dir_fd);
    return false;
  }
  while (const dirent* entry = readdir(dir)) {
    std::string name;
    if (LivePipeName(locks.fd(), entry->d_name, &name)) names->push_back(name);
  }
  closedir(dir);
  std::sort(names->begin(), names->end());
  names->erase(std::unique(names->begin(), names->end()), names->end());
  return true;
}

}  // namespace platform
