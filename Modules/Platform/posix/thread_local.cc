/*
 * Thin wrappers over pthread keys: a TlsKey is the pthread key itself, cast back on each use, so
 * it must come from TlsAlloc and not be used after TlsFree.
 */
#include "Platform/thread_local.h"

#include <pthread.h>

#include <type_traits>

namespace platform {

static_assert(std::is_integral<pthread_key_t>::value &&
                  sizeof(pthread_key_t) <= sizeof(TlsKey),
              "TlsKey holds a pthread_key_t");

bool TlsAlloc(TlsKey* key) {
  pthread_key_t k;
  // On failure *key keeps its previous value.
  if (pthread_key_create(&k, nullptr) != 0) return false;
  *key = static_cast<TlsKey>(k);
  return true;
}

void* TlsGet(TlsKey key) { return pthread_getspecific(static_cast<pthread_key_t>(key)); }

bool TlsSet(TlsKey key, void* value) {
  return pthread_setspecific(static_cast<pthread_key_t>(key), value) == 0;
}

void TlsFree(TlsKey key) { pthread_key_delete(static_cast<pthread_key_t>(key)); }

}  // namespace platform
