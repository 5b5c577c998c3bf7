#include "base/exit_callback_registry.h"

#include "base/logging.h"

namespace base {
namespace {

// The newest live registry; null when there is none.
ExitCallbackRegistry* g_top_registry = nullptr;

ExitCallbackRegistry* Top() { return __atomic_load_n(&g_top_registry, __ATOMIC_ACQUIRE); }

}  // namespace

ExitCallbackRegistry::ExitCallbackRegistry() : previous_(Top()) {
  __atomic_store_n(&g_top_registry, this, __ATOMIC_RELEASE);
}

ExitCallbackRegistry::~ExitCallbackRegistry() {
  if (Top() != this) return;
  ProcessCallbacksNow();
  __atomic_store_n(&g_top_registry, previous_, __ATOMIC_RELEASE);
}

void ExitCallbackRegistry::RegisterCallback(Callback callback, void* parameter) {
  CHECK(callback);
  ExitCallbackRegistry* top = Top();
  if (top == nullptr) return;
  AutoLock hold(top->lock_);
  top->stack_.emplace_back(callback, parameter);
}

void ExitCallbackRegistry::ProcessCallbacksNow() {
  ExitCallbackRegistry* top = Top();
  if (top == nullptr) return;
  AutoLock hold(top->lock_);
  while (!top->stack_.empty()) {
    // Popped before it runs: a callback that registers another one must see
    // that one run next, not have it removed in its own place.
    std::pair<Callback, void*> entry = top->stack_.back();
    top->stack_.pop_back();
    entry.first(entry.second);
  }
}

}  // namespace base
