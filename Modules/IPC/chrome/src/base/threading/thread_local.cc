/*
 * Ties one OS thread-local key to the slot's lifetime; allocation and store failures are fatal
 * checks, so Get and Set report no errors.
 */
#include "base/threading/thread_local.h"

#include "base/logging.h"

namespace base {

ThreadLocalSlot::ThreadLocalSlot() : key_(0) {
  bool allocated = platform::TlsAlloc(&key_);
  CHECK(allocated) << "out of thread-local keys";
}

ThreadLocalSlot::~ThreadLocalSlot() { platform::TlsFree(key_); }

void* ThreadLocalSlot::Get() const { return platform::TlsGet(key_); }

void ThreadLocalSlot::Set(void* value) {
  bool stored = platform::TlsSet(key_, value);
  CHECK(stored);
}

}  // namespace base
