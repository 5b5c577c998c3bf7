#include "base/exit_callback_registry.h"

#include <atomic>

#include "base/logging.h"

namespace base {
namespace {

// The newest live registry; null when there is none.
std::atomic<ExitCallbackRegistry*> g_top_registry{nullptr};

ExitCallbackRegistry* Top() { return g_top_registry.load(std::memory_order_acquire); }

}  // namespace

ExitCallbackRegistry::ExitCallbackRegistry() : previous_(Top()) {
  g_top_registry.store(this, std::memory_order_release);
}

ExitCallbackRegistry::~ExitCallbackRegistry() {
  if (Top() != this) return;
  ProcessCallbacksNow();
  g_top_registry.store(previous_, std::memory_order_release);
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
