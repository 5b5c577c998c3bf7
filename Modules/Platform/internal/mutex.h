// A std::mutex that the compiler's lock analysis knows (see
// Platform/thread_annotations.h), for the platform's own implementations:
// data it guards can say so with GUARDED_BY, helpers that expect it held
// with REQUIRES. Not recursive. MutexHold holds it for a scope; a holder
// waits on a condition variable through Wait, which releases the mutex for
// the wait.
#ifndef ZUVO_PLATFORM_INTERNAL_MUTEX_H_
#define ZUVO_PLATFORM_INTERNAL_MUTEX_H_

#include <condition_variable>
#include <mutex>

#include "Platform/thread_annotations.h"

namespace platform {
namespace internal {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Acquire() ACQUIRE() { mutex_.lock(); }
  void Release() RELEASE() { mutex_.unlock(); }

  // Waits for a notification of `cv` (or a spurious wake-up). The mutex is
  // released meanwhile and held again on return, so to the analysis it
  // stays held.
  void Wait(std::condition_variable& cv) REQUIRES(this) {
    std::unique_lock<std::mutex> held(mutex_, std::adopt_lock);
    cv.wait(held);
    held.release();
  }
  // The same, giving up at `deadline`.
  template <typename TimePoint>
  void WaitUntil(std::condition_variable& cv, const TimePoint& deadline) REQUIRES(this) {
    std::unique_lock<std::mutex> held(mutex_, std::adopt_lock);
    cv.wait_until(held, deadline);
    held.release();
  }

 private:
  std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexHold {
 public:
  explicit MutexHold(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Acquire(); }
  ~MutexHold() RELEASE() { mutex_.Release(); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace internal
}  // namespace platform

#endif  // ZUVO_PLATFORM_INTERNAL_MUTEX_H_
