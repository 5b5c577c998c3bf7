/*
 * Constructs a recursive pthread mutex in the Lock object's own byte storage, and acquires it by
 * trying a bounded number of times before blocking in pthread_mutex_lock. Each Acquire needs its
 * own Release on the same thread.
 */
#include "Platform/lock.h"

#include <errno.h>
#include <pthread.h>

#include <new>

namespace platform {
namespace {

pthread_mutex_t* Mutex(unsigned char* storage) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

Lock::Lock(uint32_t spin_count) : spin_count_(spin_count) {
  static_assert(sizeof(pthread_mutex_t) <= kStorageSize, "storage too small");
  static_assert(alignof(pthread_mutex_t) <= kStorageAlignment, "storage misaligned");
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_t* mutex = new (storage_) pthread_mutex_t;
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

Lock::~Lock() { pthread_mutex_destroy(Mutex(storage_)); }

void Lock::Acquire() {
  pthread_mutex_t* mutex = Mutex(storage_);
  // Bounded spinning before the kernel wait: holders keep these locks for a
  // few instructions only.
  for (uint32_t i = 0; i < spin_count_; ++i) {
    // Succeeds at once for a thread that already holds the mutex, since it is recursive. With
    // spin_count_ 0 the loop is skipped and the call goes straight to the blocking lock.
    if (pthread_mutex_trylock(mutex) == 0) return;
    CpuRelax();
  }
  pthread_mutex_lock(mutex);
}

void Lock::Release() { pthread_mutex_unlock(Mutex(storage_)); }

}  // namespace platform
