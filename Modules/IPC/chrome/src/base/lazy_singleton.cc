#include "base/lazy_singleton.h"

#include "base/exit_callback_registry.h"
#include "base/threading/platform_thread.h"

namespace base {
namespace internal {

uintptr_t WaitForSingletonCreation(SingletonState* state) {
  // The creator holds the word at 1 only while one constructor runs.
  uintptr_t value;
  while ((value = state->load(std::memory_order_acquire)) == kSingletonBeingCreated)
    PlatformThread::YieldCurrentThread();
  return value;
}

void RegisterSingletonExitHook(void (*hook)(void*), SingletonState* state) {
  ExitCallbackRegistry::RegisterCallback(hook, state);
}

}  // namespace internal
}  // namespace base
