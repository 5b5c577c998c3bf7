// Thread-local storage keys (pthread keys on Linux, TLS indexes on Windows):
// one pointer per thread and key, null on every thread that has not set it. Values have no destructor. All functions may
// be called from any thread.
#ifndef ZUVO_PLATFORM_THREAD_LOCAL_H_
#define ZUVO_PLATFORM_THREAD_LOCAL_H_

#include <cstdint>

namespace platform {

using TlsKey = uint32_t;

// Allocates a key and stores it in *key. False when the process has run out
// of keys.
bool TlsAlloc(TlsKey* key);

// The calling thread's value for `key`; null until TlsSet on this thread.
// REQUIRES: `key` is allocated.
void* TlsGet(TlsKey key);

// Sets the calling thread's value for `key`. False on failure (out of memory).
// REQUIRES: `key` is allocated.
bool TlsSet(TlsKey key, void* value);

// Releases `key`; values stored under it are forgotten, not destroyed.
// REQUIRES: `key` is allocated and no thread uses it any more.
void TlsFree(TlsKey key);

}  // namespace platform

#endif  // ZUVO_PLATFORM_THREAD_LOCAL_H_
