// The per-user runtime directory in which pipes (pipes/) and named mutexes
// (mutexes/) live:
//   - "$XDG_RUNTIME_DIR/zuvogame" when XDG_RUNTIME_DIR is an absolute path,
//     otherwise "/tmp/zuvogame-<effective uid>";
//   - created with mode 0700 when missing (XDG_RUNTIME_DIR itself never is),
//     and so are its pipes/ and mutexes/ folders;
//   - used only when it and the folder are real directories (not symlinks)
//     owned by the effective user with no group or other permission bits.
//     Otherwise opening fails and so does every pipe and mutex operation.
//
// The checks are made on open descriptors (O_DIRECTORY|O_NOFOLLOW, then
// fstat), and the folder is reached from the checked root's descriptor, so a
// name swapped between check and use cannot redirect the caller. Callers work
// relative to the folder's descriptor (openat etc.) where the OS allows it.
//
// Nothing is cached: each Open looks at the file system and the environment
// again, so a test can prepare a directory and pass it as `root`.
//
// Thread rules: any thread may call the free functions and Open; a RuntimeDir
// object belongs to whoever holds it (not shared without outside locking).
#ifndef ZUVO_PLATFORM_POSIX_RUNTIME_DIR_H_
#define ZUVO_PLATFORM_POSIX_RUNTIME_DIR_H_

#include <cstdint>
#include <string>
#include <utility>

namespace platform {

// The folders of the runtime directory.
enum class RuntimeArea {
  kPipes,    // "pipes": the sockets standing in for named pipes
  kMutexes,  // "mutexes": the files of named mutexes
  kPipeLocks,  // "pipe-locks": instance locks of pipe names, apart from the sockets
};

// Name of the folder of `area` ("pipes", "mutexes" or "pipe-locks").
const char* RuntimeAreaName(RuntimeArea area);

// The runtime directory that this process would use, from the environment and
// the effective uid, without trailing slash. Creates and checks nothing.
std::string DefaultRuntimeDirPath();

// An open, checked folder of the runtime directory. Move-only; destroying it
// closes its descriptor.
class RuntimeDir {
 public:
  enum class Mode {
    kCreate,        // create the directory and folder 0700 when missing
    kOpenExisting,  // create nothing; a missing one fails (kErrorFileNotFound
                    // or kErrorPathNotFound)
  };

  RuntimeDir() = default;  // not valid
  ~RuntimeDir();
  RuntimeDir(RuntimeDir&& other) noexcept;
  RuntimeDir& operator=(RuntimeDir&& other) noexcept;
  RuntimeDir(const RuntimeDir&) = delete;
  RuntimeDir& operator=(const RuntimeDir&) = delete;

  // Opens the folder of `area` inside the runtime directory `root` (empty:
  // DefaultRuntimeDirPath()). The parent of `root` must exist; `root` and the
  // folder are created per `mode`. Returns a valid object, or an invalid one
  // with `*error` (may be null) set to a win_error.h code:
  //   kErrorAccessDenied   root or folder is a symlink, not owned by the
  //                        effective user, or open to group or others
  //   kErrorDirectory      root or folder exists but is not a directory
  //   kErrorPathNotFound   the parent of root is missing
  //   kErrorFileNotFound   kOpenExisting and root or folder is missing
  //   other                the OS error, through TranslateErrno
  static RuntimeDir Open(RuntimeArea area, Mode mode, uint32_t* error,
                         const std::string& root = std::string());

  bool is_valid() const { return fd_ >= 0; }

  // Full path of the folder, e.g. "/run/user/1000/zuvogame/pipes".
  // REQUIRES: is_valid().
  const std::string& path() const { return path_; }

  // path() + "/" + file_name. REQUIRES: is_valid().
  std::string PathOf(const std::string& file_name) const;

  // The folder's directory descriptor, for *at() calls. Owned by this object;
  // valid until it is destroyed or moved from. -1 when not valid.
  int fd() const { return fd_; }

 private:
  RuntimeDir(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::string path_;
};

}  // namespace platform

#endif  // ZUVO_PLATFORM_POSIX_RUNTIME_DIR_H_
