// Atomic reference counts. The count is touched only here, with the
// compiler's atomic builtins: increments need no ordering, the decrement that
// may reach zero orders every earlier use of the object before its
// destruction.
#include "base/memory/ref_counted.h"

namespace base {
namespace subtle {

bool RefCountedThreadSafeBase::HasOneRef() const {
  return __atomic_load_n(&ref_count_, __ATOMIC_ACQUIRE) == 1;
}

void RefCountedThreadSafeBase::AddRef() const {
  __atomic_add_fetch(&ref_count_, 1, __ATOMIC_RELAXED);
}

bool RefCountedThreadSafeBase::Release() const {
  return __atomic_add_fetch(&ref_count_, -1, __ATOMIC_ACQ_REL) == 0;
}

}  // namespace subtle
}  // namespace base
