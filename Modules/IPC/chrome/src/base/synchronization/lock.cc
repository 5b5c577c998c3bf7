/*
 * Forwards to the platform lock, which gets kSpinCount at construction.
 */
#include "base/synchronization/lock.h"

namespace base {

Lock::Lock() : lock_(kSpinCount) {}
Lock::~Lock() = default;
void Lock::Acquire() { lock_.Acquire(); }
void Lock::Release() { lock_.Release(); }

}  // namespace base
