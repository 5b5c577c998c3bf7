// base::ExitCallbackRegistry: a stack of (function, parameter) callbacks run
// newest first when the registry is drained or destroyed. Registries nest:
// the newest live one is the top, and RegisterCallback always adds to the
// top. The IPC module creates one when its first user arrives and destroys
// it when the last leaves; lazily created singletons with an exit hook
// register here.
//
// Create and destroy a registry on one thread, while no other thread uses
// it. RegisterCallback and ProcessCallbacksNow may be called from any
// thread; lock_ guards stack_ and is held for the whole drain (it is
// recursive, so a callback may register another one, which runs next). A
// callback must therefore not wait for another thread that registers a
// callback.
#ifndef BASE_EXIT_CALLBACK_REGISTRY_H_
#define BASE_EXIT_CALLBACK_REGISTRY_H_

#include <utility>
#include <vector>

#include "base/synchronization/lock.h"

namespace base {

class ExitCallbackRegistry {
 public:
  using Callback = void (*)(void* parameter);

  // Becomes the top registry.
  ExitCallbackRegistry();
  // When this is the top registry: drains it, then the previous one becomes
  // the top again.
  ~ExitCallbackRegistry();
  ExitCallbackRegistry(const ExitCallbackRegistry&) = delete;
  ExitCallbackRegistry& operator=(const ExitCallbackRegistry&) = delete;

  // Pushes callback(parameter) onto the top registry; dropped silently when
  // there is no registry. REQUIRES: callback != nullptr.
  static void RegisterCallback(Callback callback, void* parameter);

  // Runs and removes the top registry's callbacks, newest first, until its
  // stack is empty. Nothing when there is no registry.
  static void ProcessCallbacksNow();

 private:
  Lock lock_;
  std::vector<std::pair<Callback, void*>> stack_ GUARDED_BY(lock_);
  ExitCallbackRegistry* previous_;
};

}  // namespace base

#endif  // BASE_EXIT_CALLBACK_REGISTRY_H_
