// The lock is a critical section: recursive, with a spin count.
#include "Platform/lock.h"

#include <windows.h>

#include <new>

namespace platform {
namespace {

static_assert(sizeof(CRITICAL_SECTION) <= 64 && alignof(CRITICAL_SECTION) <= 8,
              "the lock's storage holds a critical section");

// The section is built in raw bytes by placement new, so the cast pointer needs std::launder
// before it may be used to reach that object.
CRITICAL_SECTION* Section(unsigned char* storage) {
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

}  // namespace

Lock::Lock(uint32_t spin_count) : spin_count_(spin_count) {
  InitializeCriticalSectionAndSpinCount(new (storage_) CRITICAL_SECTION, spin_count_);
}

// No thread may still hold the lock or wait for it here.
Lock::~Lock() { DeleteCriticalSection(Section(storage_)); }

void Lock::Acquire() { EnterCriticalSection(Section(storage_)); }

// Recursion is counted: a thread that acquired twice must release twice before another can enter.
void Lock::Release() { LeaveCriticalSection(Section(storage_)); }

}  // namespace platform
