#include "Platform/thread_local.h"

#include <windows.h>

namespace platform {

bool TlsAlloc(TlsKey* key) {
  const DWORD index = ::TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) return false;
  *key = index;
  return true;
}

void* TlsGet(TlsKey key) {
  // TlsGetValue leaves the last error set to 0 on success; keep the caller's.
  const DWORD saved = GetLastError();
  void* value = TlsGetValue(key);
  SetLastError(saved);
  return value;
}

bool TlsSet(TlsKey key, void* value) { return TlsSetValue(key, value) != FALSE; }

void TlsFree(TlsKey key) { ::TlsFree(key); }

}  // namespace platform
