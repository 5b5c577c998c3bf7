// base::ThreadLocalSlot: one OS thread-local key holding one pointer per
// thread, null on threads that never set it. The slot object may be used
// from any thread; each thread sees only its own value.
//
// The runtime's slots live in a LazyThreadLocalSlot: created on first use,
// and its exit hook frees the key and resets the singleton, so that the
// next use after an exit-callback drain allocates a new key.
#ifndef BASE_THREADING_THREAD_LOCAL_H_
#define BASE_THREADING_THREAD_LOCAL_H_

#include "Platform/thread_local.h"
#include "base/lazy_singleton.h"

namespace base {

class ThreadLocalSlot {
 public:
  // Allocates the key; running out of keys is a fatal check failure.
  ThreadLocalSlot();
  // Frees the key. REQUIRES: no thread uses the slot any more.
  ~ThreadLocalSlot();
  ThreadLocalSlot(const ThreadLocalSlot&) = delete;
  ThreadLocalSlot& operator=(const ThreadLocalSlot&) = delete;

  void* Get() const;
  void Set(void* value);

 private:
  platform::TlsKey key_;
};

// A process-wide lazily created slot with the exit hook described above:
//   static base::LazyThreadLocalSlot g_current_thing;
//   g_current_thing.Get()->Set(p);
using LazyThreadLocalSlot =
    LazySingleton<ThreadLocalSlot, DestroyAtExitSingletonTraits<ThreadLocalSlot>>;

}  // namespace base

#endif  // BASE_THREADING_THREAD_LOCAL_H_
