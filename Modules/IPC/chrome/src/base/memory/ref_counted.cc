// Atomic reference counts. The count is touched only here: increments need
// no ordering, the decrement that may reach zero orders every earlier use of
// the object before its destruction.
#include "base/memory/ref_counted.h"

namespace base {
namespace subtle {

bool RefCountedThreadSafeBase::HasOneRef() const {
  return ref_count_.load(std::memory_order_acquire) == 1;
}

void RefCountedThreadSafeBase::AddRef() const {
  ref_count_.fetch_add(1, std::memory_order_relaxed);
}

bool RefCountedThreadSafeBase::Release() const {
  return ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

}  // namespace subtle
}  // namespace base
