#include "base/lazy_singleton.h"

#include "base/exit_callback_registry.h"
#include "base/threading/platform_thread.h"

namespace base {
namespace internal {

uintptr_t WaitForSingletonCreation(uintptr_t* state) {
  // The creator holds the word at 1 only while one constructor runs.
  uintptr_t value;
  while ((value = __atomic_load_n(state, __ATOMIC_ACQUIRE)) == kSingletonBeingCreated)
    PlatformThread::YieldCurrentThread();
  return value;
}

void RegisterSingletonExitHook(void (*hook)(void*), uintptr_t* state) {
  ExitCallbackRegistry::RegisterCallback(hook, state);
}

}  // namespace internal
}  // namespace base
