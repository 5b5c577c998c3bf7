// base::Callback<R(Args...)>: a bound function call, made by base::Bind
// (base/bind.h), that is run later, often on another thread. A Closure is a
// Callback without arguments and without result; it is what tasks are.
//
//   base::Callback<void(int)> cb = base::Bind(&Foo::OnValue, foo, "name");
//   cb.Run(42);  // foo->OnValue("name", 42)
//
// Ownership: a callback holds one reference to its bind state, which owns the
// bound arguments (see base/bind.h for how each kind of argument is held).
// Copies share the bind state; the bound objects are released on the thread
// that drops the last copy. Copying, destroying and running distinct Callback
// objects that share a bind state is safe from several threads; one Callback
// object is used by one thread at a time.
//
// Running a null callback is a caller error: test is_null() where a callback
// may be empty.
#ifndef ZUVO_BASE_CALLBACK_H_
#define ZUVO_BASE_CALLBACK_H_

#include <utility>

#include "base/memory/ref_counted.h"

namespace base {

namespace internal {

// Type-erased owner of a function and its bound arguments. Concrete states
// (BindState in base/bind_internal.h) derive from it; it holds nothing else.
class BindStateBase : public RefCountedThreadSafe<BindStateBase> {
 public:
  // True when running it would do nothing: a method bound to a weak pointer
  // whose target is gone. Call on the thread that the weak pointer's rules
  // name (the one that runs the callback).
  virtual bool IsCancelled() const { return false; }

 protected:
  friend class RefCountedThreadSafe<BindStateBase>;
  BindStateBase() = default;
  virtual ~BindStateBase() = default;
};

struct CallbackFactory;

}  // namespace internal

template <typename Signature>
class Callback;

template <typename R, typename... Args>
class Callback<R(Args...)> {
 public:
  typedef R RunType(Args...);

  // A null callback.
  Callback() : invoke_(nullptr) {}

  // Copies share the bind state; a moved-from callback is null.
  Callback(const Callback& other) = default;
  Callback& operator=(const Callback& other) = default;
  Callback(Callback&& other) noexcept
      : bind_state_(std::move(other.bind_state_)), invoke_(other.invoke_) {
    other.invoke_ = nullptr;
  }
  Callback& operator=(Callback&& other) noexcept {
    if (this != &other) {
      bind_state_ = std::move(other.bind_state_);
      invoke_ = other.invoke_;
      other.invoke_ = nullptr;
    }
    return *this;
  }

  // Calls the bound function with the bound arguments followed by `args`.
  // REQUIRES: !is_null().
  R Run(Args... args) const {
    return invoke_(bind_state_.get(), std::forward<Args>(args)...);
  }

  // True when both refer to the same bind state through the same invoker:
  // copies of one callback, not two binds of the same function and arguments.
  bool Equals(const Callback& other) const {
    return bind_state_.get() == other.bind_state_.get() &&
           invoke_ == other.invoke_;
  }

  bool is_null() const { return bind_state_.get() == nullptr; }

  // True for a method bound to a weak pointer whose target is gone, which a
  // run would skip; a loop drops such a delayed task without waking for it.
  // On the thread that runs the callback.
  bool IsCancelled() const { return bind_state_ && bind_state_->IsCancelled(); }

  // Releases the bind state (possibly destroying bound objects right here)
  // and makes the callback null.
  void Reset() {
    invoke_ = nullptr;
    bind_state_ = nullptr;
  }

 private:
  friend struct internal::CallbackFactory;

  // Performs the call for one particular kind of bind state.
  typedef R (*InvokeFunction)(internal::BindStateBase*, Args&&...);

  Callback(internal::BindStateBase* bind_state, InvokeFunction invoke)
      : bind_state_(bind_state), invoke_(invoke) {}

  scoped_refptr<internal::BindStateBase> bind_state_;
  InvokeFunction invoke_;
};

typedef Callback<void()> Closure;

}  // namespace base

#endif  // ZUVO_BASE_CALLBACK_H_
