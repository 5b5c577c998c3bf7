// base::LazySingleton<T, Traits>: a process-wide object in static storage,
// created on first Get() by exactly one thread, also when several threads
// race for it. Declare it at namespace scope (or as a function-local static);
// it is constant-initialised and has a trivial destructor, so it is usable
// before and after static construction and never runs an exit-time
// destructor:
//
//   static base::LazySingleton<Registry> g_registry;             // leaky
//   static base::LazySingleton<Runner, base::DestroyAtExitSingletonTraits<Runner>>
//   g_runner; g_registry.Get()->Add(...);
//
// One pointer-sized state word: 0 = not created, 1 = being created, any
// other value = the object's address. Once created, Get() is one acquire
// load. Kinds with an exit hook (Traits::kHasExitHook) register it with the
// top base::ExitCallbackRegistry when the object is created; the hook
// destroys the object and sets the state word back to 0, so the next Get()
// creates a new one. Without a registry the hook is dropped and the object
// lives until the process ends.
#ifndef BASE_LAZY_SINGLETON_H_
#define BASE_LAZY_SINGLETON_H_

#include <atomic>
#include <cstdint>
#include <new>

namespace base {

// Created on first use, never destroyed.
template <typename T>
struct LeakySingletonTraits {
  static constexpr bool kHasExitHook = false;
  static T* New(void* storage) { return new (storage) T(); }
  static void Delete(T*) {}
};

// Created on first use, destroyed by the exit hook.
template <typename T>
struct DestroyAtExitSingletonTraits {
  static constexpr bool kHasExitHook = true;
  static T* New(void* storage) { return new (storage) T(); }
  static void Delete(T* object) { object->~T(); }
};

namespace internal {

constexpr uintptr_t kSingletonNotCreated = 0;
constexpr uintptr_t kSingletonBeingCreated = 1;

// The state word: a plain lock-free word, so that a singleton stays
// constant-initialised and costs one load once created.
using SingletonState = std::atomic<uintptr_t>;
static_assert(sizeof(SingletonState) == sizeof(uintptr_t) &&
                  SingletonState::is_always_lock_free,
              "the state word must be a plain lock-free word");

// Yields until *state is no longer kSingletonBeingCreated; returns it.
uintptr_t WaitForSingletonCreation(SingletonState* state);

// Registers `hook` (called with `state`) with the top exit-callback registry.
void RegisterSingletonExitHook(void (*hook)(void*), SingletonState* state);

}  // namespace internal

template <typename T, typename Traits = LeakySingletonTraits<T>>
class LazySingleton {
 public:
  constexpr LazySingleton() : state_(internal::kSingletonNotCreated), storage_{} {}
  LazySingleton(const LazySingleton&) = delete;
  LazySingleton& operator=(const LazySingleton&) = delete;

  // The object, created on the first call. Any thread.
  T* Get() {
    uintptr_t value = state_.load(std::memory_order_acquire);
    if (value > internal::kSingletonBeingCreated) return reinterpret_cast<T*>(value);
    uintptr_t expected = internal::kSingletonNotCreated;
    if (state_.compare_exchange_strong(expected, internal::kSingletonBeingCreated,
                                       std::memory_order_acquire,
                                       std::memory_order_acquire)) {
      T* object = Traits::New(storage_);
      // Published only once fully constructed.
      state_.store(reinterpret_cast<uintptr_t>(object), std::memory_order_release);
      if (Traits::kHasExitHook) internal::RegisterSingletonExitHook(&OnExit, &state_);
      return object;
    }
    return reinterpret_cast<T*>(internal::WaitForSingletonCreation(&state_));
  }
  T* Pointer() { return Get(); }
  T& operator*() { return *Get(); }
  T* operator->() { return Get(); }

  // True when the object exists now (it may be destroyed by the exit hook
  // right after; only meaningful to the thread that runs the hooks).
  bool IsCreated() const {
    return state_.load(std::memory_order_acquire) > internal::kSingletonBeingCreated;
  }

 private:
  static void OnExit(void* state) {
    internal::SingletonState* word = static_cast<internal::SingletonState*>(state);
    uintptr_t value = word->load(std::memory_order_acquire);
    if (value <= internal::kSingletonBeingCreated) return;
    Traits::Delete(reinterpret_cast<T*>(value));
    word->store(internal::kSingletonNotCreated, std::memory_order_release);
  }

  internal::SingletonState state_;
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace base

#endif  // BASE_LAZY_SINGLETON_H_
