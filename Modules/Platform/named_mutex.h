// Named, system-wide mutexes as the SDK and its launcher use them: a token
// that some process holds under a name, and that others can ask about. The
// SDK never waits on one; it creates it, learns whether it existed, and holds
// or closes the handle.
//
// A mutex named N (the text after "Global\", UTF-8) is the file
// MutexFileName(N) in the runtime directory's mutexes/ folder (runtime_dir.h).
// It exists while some open file description holds an OFD lock on that file.
// Create-or-open opens the file (O_CREAT|O_RDWR|O_CLOEXEC|O_NOFOLLOW, 0600),
// tries a write lock without waiting: granted means the mutex is new, and the
// lock becomes a read lock at once (atomically); refused means it already
// existed, and the handle waits for its read lock (the creator holds the write
// lock only for that instant). Locks cover the whole file. Closing the handle
// closes the descriptor and releases the lock; a process that dies releases
// its locks with it. The files themselves stay: removing one could split the
// name between two files while another process is opening it.
//
// Locks belong to the open file description, not to the process, so two
// handles of one process behave as two processes would.
//
// Thread rules: any thread may call the functions; a NamedMutex object belongs
// to whoever holds it.
#ifndef ZUVO_PLATFORM_NAMED_MUTEX_H_
#define ZUVO_PLATFORM_NAMED_MUTEX_H_

#include <cstdint>
#include <string>

namespace platform {

// A handle on a named mutex. Move-only; destroying it closes it.
class NamedMutex {
 public:
  NamedMutex() = default;  // not valid
  ~NamedMutex();
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates the mutex `name` or opens it when it exists, in the runtime
  // directory `runtime_root` (empty: DefaultRuntimeDirPath()). On success the
  // handle is valid and `*error` (may be null) is kErrorSuccess for a new
  // mutex or kErrorAlreadyExists for one that existed. On failure the handle
  // is not valid and `*error` says why: kErrorInvalidName for a name without
  // a file of its own ("", ".", ".."), the runtime directory's error
  // (RuntimeDir::Open), or the OS error. May block while another process is
  // between the two steps of its own create-or-open.
  static NamedMutex CreateOrOpen(const std::string& name, uint32_t* error,
                                 const std::string& runtime_root = std::string());

  bool is_valid() const { return fd_ >= 0; }

  // Whether the mutex existed when this handle was made. REQUIRES: is_valid().
  bool already_existed() const { return already_existed_; }

  // Releases the handle; the mutex ends when its last handle anywhere does.
  // Harmless on a handle that is not valid.
  void Close();

 private:
  NamedMutex(int fd, bool already_existed)
      : fd_(fd), already_existed_(already_existed) {}

  int fd_ = -1;
  bool already_existed_ = false;
};

// Whether some handle anywhere holds the mutex `name`, as of the call. Creates
// nothing: neither the runtime directory nor the mutex file. `*error` (may be
// null) is kErrorSuccess when the answer is known (a missing runtime directory
// or mutex file means false); otherwise the result is false and `*error` says
// why the question could not be asked (an unusable runtime directory, a name
// that is not valid, an OS error), as for CreateOrOpen.
bool NamedMutexExists(const std::string& name, uint32_t* error = nullptr,
                      const std::string& runtime_root = std::string());

}  // namespace platform

#endif  // ZUVO_PLATFORM_NAMED_MUTEX_H_
