// Named, system-wide mutexes as the SDK and its launcher use them: a token
// that some process holds under a name, and that others can ask about. The
// SDK never waits on one; it creates it, learns whether it existed, and holds
// or closes the handle. A name N is the text after "Global\" (UTF-8).
//
// Windows: the kernel mutex "Global\" + N (CreateMutexW, not owned, no
// security attributes; OpenMutexW to ask). Linux: an OFD lock on a file in
// the runtime directory's mutexes/ folder (posix/runtime_dir.h,
// docs/platform.md); two handles of one process behave as two processes
// would. Either way a mutex exists while some handle anywhere holds it, and a
// process that dies releases its handles.
//
// Thread rules: any thread may call the functions; a NamedMutex object belongs
// to whoever holds it.
#ifndef ZUVO_PLATFORM_NAMED_MUTEX_H_
#define ZUVO_PLATFORM_NAMED_MUTEX_H_

#include <cstdint>
#include <string>
#include <utility>

namespace platform {

// A handle on a named mutex. Move-only; destroying it closes it.
class NamedMutex {
 public:
  NamedMutex() = default;  // not valid
  ~NamedMutex() { Close(); }
  NamedMutex(NamedMutex&& other) noexcept
      : native_(std::exchange(other.native_, kNoHandle)),
        already_existed_(std::exchange(other.already_existed_, false)) {}
  NamedMutex& operator=(NamedMutex&& other) noexcept {
    if (this != &other) {
      Close();
      native_ = std::exchange(other.native_, kNoHandle);
      already_existed_ = std::exchange(other.already_existed_, false);
    }
    return *this;
  }
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates the mutex `name` or opens it when it exists. `runtime_root` names
  // a private namespace where the platform has one (Linux: the runtime
  // directory, empty for the default one; Windows has one global namespace
  // and ignores it). On success the handle is valid and `*error` (may be
  // null) is kErrorSuccess for a new mutex or kErrorAlreadyExists for one
  // that existed. On failure the handle is not valid and `*error` says why:
  // kErrorInvalidName for "" (and on Linux "." and "..", which have no file of
  // their own), the runtime directory's error, or the OS error. May block
  // while another process is between the two steps of its own create-or-open.
  static NamedMutex CreateOrOpen(const std::string& name, uint32_t* error,
                                 const std::string& runtime_root = std::string());

  bool is_valid() const { return native_ != kNoHandle; }

  // Whether the mutex existed when this handle was made. REQUIRES: is_valid().
  bool already_existed() const { return already_existed_; }

  // Releases the handle; the mutex ends when its last handle anywhere does.
  // Harmless on a handle that is not valid.
  void Close();

 private:
  static constexpr intptr_t kNoHandle = -1;

  NamedMutex(intptr_t native, bool already_existed)
      : native_(native), already_existed_(already_existed) {}

  intptr_t native_ = kNoHandle;  // descriptor or handle
  bool already_existed_ = false;
};

// Whether some handle anywhere holds the mutex `name`, as of the call. Creates
// nothing (on Linux neither the runtime directory nor the mutex file; on
// Windows no transient handle that a starting launcher could mistake for a
// running one: a mutex that exists but may not be opened by this user counts
// as existing). `*error` (may be null) is kErrorSuccess when the answer is
// known (a missing mutex means false); otherwise the result is false and
// `*error` says why the question could not be asked, as for CreateOrOpen.
bool NamedMutexExists(const std::string& name, uint32_t* error = nullptr,
                      const std::string& runtime_root = std::string());

}  // namespace platform

#endif  // ZUVO_PLATFORM_NAMED_MUTEX_H_
