// A recursive in-process lock (a recursive pthread mutex on Linux, a critical
// section on Windows). The owning thread may acquire it again and must
// release it as often. Storage is inline so that a lock costs no allocation.
#ifndef ZUVO_PLATFORM_LOCK_H_
#define ZUVO_PLATFORM_LOCK_H_

#include <cstddef>
#include <cstdint>

namespace platform {

class Lock {
 public:
  // A contended Acquire retries up to `spin_count` times before it blocks.
  explicit Lock(uint32_t spin_count = 0);
  // REQUIRES: not held by any thread.
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // Blocks until the calling thread holds the lock; recursive.
  void Acquire();
  // REQUIRES: the calling thread holds the lock.
  void Release();

 private:
  static constexpr size_t kStorageSize = 64;
  // A fixed value: alignof(std::max_align_t) differs between translation
  // units with mingw-w64 (8 or 16 by include order), which would give the
  // class two layouts.
  static constexpr size_t kStorageAlignment = 8;
  alignas(kStorageAlignment) unsigned char storage_[kStorageSize];
  uint32_t spin_count_;
};

}  // namespace platform

#endif  // ZUVO_PLATFORM_LOCK_H_
