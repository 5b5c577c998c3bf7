// base::Lock, the task runtime's lock, and its scoped holders. The lock is
// recursive: the holder may acquire it again and must release it as often
// (the exit-callback registry relies on this). A contended Acquire spins
// briefly (the runtime's locks are held for a few instructions) and then
// blocks. There is no try-acquire. Any thread.
#ifndef BASE_SYNCHRONIZATION_LOCK_H_
#define BASE_SYNCHRONIZATION_LOCK_H_

#include <cstdint>

#include "Platform/lock.h"
#include "base/thread_annotations.h"

namespace base {

class CAPABILITY("mutex") Lock {
 public:
  // Tries this many times on a contended lock before blocking.
  static constexpr uint32_t kSpinCount = 2000;

  Lock();
  // REQUIRES: not held.
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Acquire() ACQUIRE();
  // REQUIRES: the calling thread holds the lock.
  void Release() RELEASE();

 private:
  platform::Lock lock_;
};

// Holds `lock` for its own lifetime.
class SCOPED_CAPABILITY AutoLock {
 public:
  explicit AutoLock(Lock& lock) ACQUIRE(lock) : lock_(lock) { lock_.Acquire(); }
  ~AutoLock() RELEASE() { lock_.Release(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  Lock& lock_;
};

// Releases a held `lock` for its own lifetime and takes it back at the end.
// REQUIRES: the calling thread holds `lock` exactly once.
class SCOPED_CAPABILITY AutoUnlock {
 public:
  explicit AutoUnlock(Lock& lock) RELEASE(lock) : lock_(lock) { lock_.Release(); }
  ~AutoUnlock() RELEASE() { lock_.Acquire(); }
  AutoUnlock(const AutoUnlock&) = delete;
  AutoUnlock& operator=(const AutoUnlock&) = delete;

 private:
  Lock& lock_;
};

}  // namespace base

#endif  // BASE_SYNCHRONIZATION_LOCK_H_
