// Named mutexes on OFD locks in the runtime directory's mutexes/ folder.
#include "Platform/named_mutex.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <utility>

#include "Platform/posix/file_name.h"
#include "Platform/posix/runtime_dir.h"
#include "Platform/posix/translate_errno.h"
#include "Platform/win_error.h"

namespace platform {

namespace {

void SetError(uint32_t* error, uint32_t code) {
  if (error) *error = code;
}

struct flock WholeFileLock(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however long the file grows
  lock.l_pid = 0;  // required for OFD locks
  return lock;
}

// Opens the mutex file `name` in its folder; -1 with *error when it cannot.
int OpenMutexFile(const std::string& name, bool create, uint32_t* error,
                  const std::string& runtime_root) {
  std::string file_name = MutexFileName(name);
  if (!IsUsableFileName(file_name)) {
    SetError(error, kErrorInvalidName);
    return -1;
  }
  RuntimeDir dir = RuntimeDir::Open(
      RuntimeArea::kMutexes,
      create ? RuntimeDir::Mode::kCreate : RuntimeDir::Mode::kOpenExisting, error,
      runtime_root);
  if (!dir.is_valid()) return -1;
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  int fd = openat(dir.fd(), file_name.c_str(), flags, 0600);
  if (fd < 0) {
    SetError(error, TranslateErrno(errno));
    return -1;
  }
  // Something other than a plain file under a mutex's name (a FIFO, a
  // device) is not a mutex of ours; locking it could block or do worse.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    SetError(error, kErrorAccessDenied);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void NamedMutex::Close() {
  if (native_ != kNoHandle) {
    close(static_cast<int>(native_));
    native_ = kNoHandle;
  }
  already_existed_ = false;
}

NamedMutex NamedMutex::CreateOrOpen(const std::string& name, uint32_t* error,
                                    const std::string& runtime_root) {
  int fd = OpenMutexFile(name, /*create=*/true, error, runtime_root);
  if (fd < 0) return NamedMutex();

  struct flock lock = WholeFileLock(F_WRLCK);
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) {
    // Turning one's own write lock into a read lock never conflicts, and the
    // kernel does it without a moment in which the file is unlocked.
    lock = WholeFileLock(F_RDLCK);
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      SetError(error, TranslateErrno(errno));
      close(fd);
      return NamedMutex();
    }
    SetError(error, kErrorSuccess);
    return NamedMutex(fd, /*already_existed=*/false);
  }
  if (errno != EAGAIN && errno != EACCES) {
    SetError(error, TranslateErrno(errno));
    close(fd);
    return NamedMutex();
  }
  // Held already. Only a creator between its two steps holds a write lock,
  // so this wait is short.
  lock = WholeFileLock(F_RDLCK);
  int rc;
  do {
    rc = fcntl(fd, F_OFD_SETLKW, &lock);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    SetError(error, TranslateErrno(errno));
    close(fd);
    return NamedMutex();
  }
  SetError(error, kErrorAlreadyExists);
  return NamedMutex(fd, /*already_existed=*/true);
}

bool NamedMutexExists(const std::string& name, uint32_t* error,
                      const std::string& runtime_root) {
  uint32_t open_error = kErrorSuccess;
  int fd = OpenMutexFile(name, /*create=*/false, &open_error, runtime_root);
  if (fd < 0) {
    // Without its folder or its file no handle can hold the mutex.
    if (open_error == kErrorFileNotFound) open_error = kErrorSuccess;
    SetError(error, open_error);
    return false;
  }
  struct flock lock = WholeFileLock(F_WRLCK);
  bool exists = false;
  uint32_t result = kErrorSuccess;
  if (fcntl(fd, F_OFD_GETLK, &lock) == 0) {
    // This fresh description holds no lock, so any lock reported is another's.
    exists = lock.l_type != F_UNLCK;
  } else {
    result = TranslateErrno(errno);
  }
  close(fd);
  SetError(error, result);
  return exists;
}

}  // namespace platform
