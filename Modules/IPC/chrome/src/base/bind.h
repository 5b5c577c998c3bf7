// base::Bind: makes a base::Callback from a function or method pointer and
// some leading arguments; the rest are given to Run.
//
//   void Log(int level, const std::string& text);
//   base::Callback<void(const std::string&)> log = base::Bind(&Log, 2);
//   base::Closure task = base::Bind(&Channel::Send, channel, message);
//
// How each bound argument is held by the callback's bind state:
//   - values (int, std::string, a message...): copied at bind, destroyed with
//     the bind state, given to the callee as const references (or copies).
//     A const T& parameter gets a reference to the bind state's copy.
//     Binding to a non-const reference parameter does not compile.
//   - the receiver of a method as a raw pointer to a reference-counted object:
//     one reference added at bind and released with the bind state, so the
//     callback keeps its target alive (do not bind `this` in a constructor,
//     before anyone holds a reference).
//   - scoped_refptr<T>: one reference held; the callee gets the raw pointer.
//   - base::Unretained(p): nothing held; the caller guarantees p outlives
//     every run.
//   - base::Passed(std::move(owned)): ownership moved into the bind state and
//     out to the callee on the first run; a second run is a fatal check.
//   - base::WeakPtr<T> as the receiver of a method returning void: the call is
//     skipped silently once the weak pointer is invalid.
//   - any other raw pointer (arguments of plain functions, later arguments of
//     methods): stored and passed as is, nothing held.
//
// Bind works with plain functions and with member functions (const ones too);
// lambdas and other function objects are not bindable.
#ifndef ZUVO_BASE_BIND_H_
#define ZUVO_BASE_BIND_H_

#include <type_traits>
#include <utility>

#include "base/bind_internal.h"
#include "base/callback.h"
#include "base/memory/scoped_ptr.h"

namespace base {

// Binds `args` as the leading arguments of `functor` (see the table above).
// The result takes the remaining parameters and holds the only reference to
// a new bind state.
template <typename Functor, typename... Args>
typename internal::BindHelper<Functor, Args...>::CallbackType Bind(
    Functor functor, Args&&... args) {
  typedef internal::BindHelper<Functor, Args...> Helper;
  return internal::CallbackFactory::Make<typename Helper::CallbackType>(
      new typename Helper::StateType(functor, std::forward<Args>(args)...),
      &Helper::InvokerType::Run);
}

// A pointer that the callback does not hold; see the table above.
template <typename T>
internal::UnretainedWrapper<T> Unretained(T* o) {
  return internal::UnretainedWrapper<T>(o);
}

// Moves an owned object (a scoped_ptr) into the callback and on to the callee
// at the first run. Takes an rvalue, base::Passed(std::move(p)), or a pointer
// to the owner, base::Passed(&p), which is emptied at once.
template <typename T>
internal::PassedWrapper<typename std::decay<T>::type> Passed(T&& scoper) {
  static_assert(!std::is_lvalue_reference<T>::value,
                "base::Passed takes std::move(owner) or &owner");
  return internal::PassedWrapper<typename std::decay<T>::type>(
      std::move(scoper));
}
template <typename T>
internal::PassedWrapper<T> Passed(T* scoper) {
  return internal::PassedWrapper<T>(std::move(*scoper));
}

}  // namespace base

#endif  // ZUVO_BASE_BIND_H_
