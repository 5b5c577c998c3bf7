// The per-user runtime directory: locating, creating and checking it.
#include "Platform/posix/runtime_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "Platform/posix/translate_errno.h"
#include "Platform/win_error.h"

namespace platform {

namespace {

constexpr mode_t kPrivateDirMode = 0700;

void SetError(uint32_t* error, uint32_t code) {
  if (error) *error = code;
}

// A lone "/" is kept, since removing it would turn the root into an empty path.
void StripTrailingSlashes(std::string* path) {
  while (path->size() > 1 && path->back() == '/') path->pop_back();
}

// Opens `name` below `parent_fd` as a private directory of the effective user,
// creating it first when `create`. Returns the descriptor or -1 with *error.
int OpenPrivateDir(int parent_fd, const char* name, bool create, uint32_t* error) {
  // EEXIST is no failure: whatever already has the name must pass the same checks below as a new
  // directory. The umask can only take bits away from 0700.
  if (create && mkdirat(parent_fd, name, kPrivateDirMode) != 0 && errno != EEXIST) {
    SetError(error, errno == ENOENT ? kErrorPathNotFound : TranslateErrno(errno));
    return -1;
  }
  int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved because the fstatat below may overwrite errno.
    int open_errno = errno;
    // Only to pick the error code: the check that counts is the fstat below.
    struct stat st;
    if (fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) {
        SetError(error, kErrorAccessDenied);
      } else if (!S_ISDIR(st.st_mode)) {
        SetError(error, kErrorDirectory);
      } else {
        SetError(error, TranslateErrno(open_errno));
      }
    } else {
      SetError(error, TranslateErrno(open_errno));
    }
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SetError(error, TranslateErrno(errno));
    close(fd);
    return -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetError(error, kErrorDirectory);
    close(fd);
    return -1;
  }
  // Any group or other bit fails: 0750 & 077 is 050 and is refused, 0700 & 077 is 0 and passes.
  // Checking the open descriptor ties the answer to the directory that is returned.
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    SetError(error, kErrorAccessDenied);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

const char* RuntimeAreaName(RuntimeArea area) {
  switch (area) {
    case RuntimeArea::kPipes:
      return "pipes";
    case RuntimeArea::kMutexes:
      return "mutexes";
    case RuntimeArea::kPipeLocks:
      return "pipe-locks";
  }
  return "";
}

std::string DefaultRuntimeDirPath() {
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') {
    std::string path(xdg);
    StripTrailingSlashes(&path);
    // Without this, a root of "/" would give "//zuvogame".
    if (path == "/") path.clear();
    return path + "/zuvogame";
  }
  // /tmp is shared, so the uid in the name keeps the directories of different users apart.
  return "/tmp/zuvogame-" + std::to_string(geteuid());
}

RuntimeDir::~RuntimeDir() {
  if (fd_ >= 0) close(fd_);
}

// The source is left with -1, so only one of the two objects closes the descriptor.
RuntimeDir::RuntimeDir(RuntimeDir&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

RuntimeDir& RuntimeDir::operator=(RuntimeDir&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

RuntimeDir RuntimeDir::Open(RuntimeArea area, Mode mode, uint32_t* error,
                            const std::string& root) {
  std::string root_path = root.empty() ? DefaultRuntimeDirPath() : root;
  StripTrailingSlashes(&root_path);
  size_t slash = root_path.rfind('/');
  std::string parent;
  std::string base;
  // Splits the root into the parent, which must exist, and the last component, which may be
  // created: "rt" gives "." and "rt", "/rt" gives "/" and "rt", "/run/u/rt" gives "/run/u" and
  // "rt".
  if (slash == std::string::npos) {
    parent = ".";
    base = root_path;
  } else {
    parent = slash == 0 ? "/" : root_path.substr(0, slash);
    base = root_path.substr(slash + 1);
  }
  // Happens for the root "/", which has no last component to create or check.
  if (base.empty()) {
    SetError(error, kErrorInvalidName);
    return RuntimeDir();
  }

  // The parent is the user's or the system's (XDG_RUNTIME_DIR, /tmp): it may
  // be reached through symlinks and is never created.
  int parent_fd = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) {
    SetError(error, errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound
                                                        : TranslateErrno(errno));
    return RuntimeDir();
  }
  bool create = mode == Mode::kCreate;
  // An O_PATH descriptor is enough as the base of the *at() calls and needs no read permission on
  // the parent. On failure OpenPrivateDir has already set *error.
  int root_fd = OpenPrivateDir(parent_fd, base.c_str(), create, error);
  close(parent_fd);
  if (root_fd < 0) return RuntimeDir();
  const char* area_name = RuntimeAreaName(area);
  // Resolved from the checked root's descriptor rather than by path, so renaming the root in
  // between cannot lead elsewhere.
  int area_fd = OpenPrivateDir(root_fd, area_name, create, error);
  close(root_fd);
  if (area_fd < 0) return RuntimeDir();
  SetError(error, kErrorSuccess);
  return RuntimeDir(area_fd, root_path + "/" + area_name);
}

std::string RuntimeDir::PathOf(const std::string& file_name) const {
  return path_ + "/" + file_name;
}

}  // namespace platform
