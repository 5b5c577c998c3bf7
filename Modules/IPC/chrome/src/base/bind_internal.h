// Machinery behind base::Bind (base/bind.h): the functor adapters, the bind
// state that owns the bound arguments, the storage rules per argument and the
// invoker that performs the call. Nothing here is for direct use.
#ifndef ZUVO_BASE_BIND_INTERNAL_H_
#define ZUVO_BASE_BIND_INTERNAL_H_

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/callback.h"
#include "base/logging.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_ptr.h"

namespace base {
namespace internal {

template <typename... T>
struct TypeList {};

template <typename T>
struct AlwaysFalse : std::false_type {};

// What a bindable functor takes and returns. A method's receiver is its first
// parameter.
template <typename Functor>
struct FunctorTraits {
  static_assert(AlwaysFalse<Functor>::value,
                "base::Bind takes a function pointer or a member-function "
                "pointer");
  typedef void ReturnType;
  typedef std::tuple<> Params;
  static constexpr bool kIsMethod = false;
};

#define ZUVO_BIND_FUNCTION_TRAITS(qualifiers)                   \
  template <typename R, typename... P>                          \
  struct FunctorTraits<R (*)(P...) qualifiers> {                \
    typedef R ReturnType;                                       \
    typedef std::tuple<P...> Params;                            \
    static constexpr bool kIsMethod = false;                    \
  };
#define ZUVO_BIND_METHOD_TRAITS(receiver, qualifiers)           \
  template <typename R, typename C, typename... P>              \
  struct FunctorTraits<R (C::*)(P...) qualifiers> {             \
    typedef R ReturnType;                                       \
    typedef std::tuple<receiver*, P...> Params;                 \
    static constexpr bool kIsMethod = true;                     \
  };
ZUVO_BIND_FUNCTION_TRAITS()
ZUVO_BIND_FUNCTION_TRAITS(noexcept)
ZUVO_BIND_METHOD_TRAITS(C, )
ZUVO_BIND_METHOD_TRAITS(C, noexcept)
ZUVO_BIND_METHOD_TRAITS(const C, const)
ZUVO_BIND_METHOD_TRAITS(const C, const noexcept)
#undef ZUVO_BIND_FUNCTION_TRAITS
#undef ZUVO_BIND_METHOD_TRAITS

// Holds a plain function pointer or a member-function pointer and calls it.
template <typename Functor, bool IsMethod = FunctorTraits<Functor>::kIsMethod>
class RunnableAdapter;

template <typename Functor>
class RunnableAdapter<Functor, false> {
 public:
  typedef typename FunctorTraits<Functor>::ReturnType ReturnType;

  explicit RunnableAdapter(Functor function) : function_(function) {}

  template <typename... A>
  ReturnType Run(A&&... args) const {
    return function_(std::forward<A>(args)...);
  }

 private:
  Functor function_;
};

template <typename Functor>
class RunnableAdapter<Functor, true> {
 public:
  typedef typename FunctorTraits<Functor>::ReturnType ReturnType;

  explicit RunnableAdapter(Functor method) : method_(method) {}

  // `receiver` is a pointer to the object.
  template <typename Receiver, typename... A>
  ReturnType Run(Receiver&& receiver, A&&... args) const {
    return ((*receiver).*method_)(std::forward<A>(args)...);
  }

 private:
  Functor method_;
};

// base::Unretained: a pointer that the callback neither owns nor references.
template <typename T>
class UnretainedWrapper {
 public:
  explicit UnretainedWrapper(T* o) : ptr_(o) {}
  T* get() const { return ptr_; }

 private:
  T* ptr_;
};

// base::Passed: an owned object that the first run moves out to the callee.
// The bind state is shared by every copy of the callback, so the wrapper is
// moved, never copied.
template <typename T>
class PassedWrapper {
 public:
  explicit PassedWrapper(T&& scoper)
      : is_valid_(true), scoper_(std::move(scoper)) {}
  PassedWrapper(PassedWrapper&& other)
      : is_valid_(other.is_valid_), scoper_(std::move(other.scoper_)) {
    other.is_valid_ = false;
  }
  PassedWrapper(const PassedWrapper&) = delete;
  PassedWrapper& operator=(const PassedWrapper&) = delete;

  // Hands the object out; a second call is a fatal check failure, since the
  // object has already gone to the first callee.
  T Take() const {
    CHECK(is_valid_);
    is_valid_ = false;
    return std::move(scoper_);
  }

 private:
  mutable bool is_valid_;
  mutable T scoper_;
};

template <typename T>
struct IsWeakPtr : std::false_type {};
template <typename T>
struct IsWeakPtr<WeakPtr<T>> : std::true_type {};

// True for classes with AddRef/Release (RefCountedThreadSafe and the like).
template <typename T>
struct IsRefCountedType {
 private:
  template <typename U>
  static auto Test(int) -> decltype(std::declval<U&>().AddRef(),
                                    std::declval<U&>().Release(),
                                    std::true_type());
  template <typename U>
  static std::false_type Test(...);

 public:
  static constexpr bool value = decltype(Test<T>(0))::value;
};

// How a bound argument of (decayed) type A is stored. Only the receiver of a
// method, given as a raw pointer to a reference-counted object, is special:
// the bind state holds a reference to it. Every other raw pointer is stored
// as is; values are copied; wrappers and smart pointers hold what they hold.
template <bool IsReceiver, typename A>
struct BoundStorage {
  typedef A Type;
};
template <typename T>
struct BoundStorage<true, T*> {
  typedef typename std::conditional<IsRefCountedType<T>::value,
                                    scoped_refptr<T>, T*>::type Type;
};

// What the callee receives for each kind of stored argument.
template <typename T>
const T& Unwrap(const T& o) {
  return o;
}
template <typename T>
T* Unwrap(const UnretainedWrapper<T>& unretained) {
  return unretained.get();
}
template <typename T>
T* Unwrap(const scoped_refptr<T>& p) {
  return p.get();
}
template <typename T>
T Unwrap(const PassedWrapper<T>& passed) {
  return passed.Take();
}

// The concrete bind state: the functor and the stored bound arguments.
template <typename Functor, bool IsWeakCall, typename... Bound>
class BindState final : public BindStateBase {
 public:
  static constexpr size_t kNumBound = sizeof...(Bound);
  static constexpr bool kIsWeakCall = IsWeakCall;

  template <typename... A>
  explicit BindState(Functor functor, A&&... args)
      : runnable_(functor), bound_args_(std::forward<A>(args)...) {}

  bool IsCancelled() const override {
    if constexpr (IsWeakCall) {
      return !std::get<0>(bound_args_).get();
    } else {
      return false;
    }
  }

  RunnableAdapter<Functor> runnable_;
  std::tuple<Bound...> bound_args_;

 private:
  ~BindState() override = default;
};

// The invoke function of a Callback made from a StateType bind state.
template <typename StateType, typename R, typename UnboundList>
struct Invoker;

template <typename StateType, typename R, typename... Unbound>
struct Invoker<StateType, R, TypeList<Unbound...>> {
  // A weak receiver is tested before any other bound argument is unwrapped,
  // so a skipped call leaves a Passed argument in place, to be released with
  // the bind state.
  static constexpr size_t kFirstPlain = StateType::kIsWeakCall ? 1 : 0;

  static R Run(BindStateBase* base, Unbound&&... unbound) {
    const StateType* state = static_cast<const StateType*>(base);
    return RunImpl(
        *state,
        std::make_index_sequence<StateType::kNumBound - kFirstPlain>(),
        std::forward<Unbound>(unbound)...);
  }

  template <size_t... I>
  static R RunImpl(const StateType& state, std::index_sequence<I...>,
                   Unbound&&... unbound) {
    if constexpr (StateType::kIsWeakCall) {
      const auto& weak_receiver = std::get<0>(state.bound_args_);
      if (!weak_receiver.get()) return;
      state.runnable_.Run(
          weak_receiver.get(),
          Unwrap(std::get<I + kFirstPlain>(state.bound_args_))...,
          std::forward<Unbound>(unbound)...);
    } else {
      return state.runnable_.Run(Unwrap(std::get<I>(state.bound_args_))...,
                                 std::forward<Unbound>(unbound)...);
    }
  }
};

// Builds Callbacks; the only code allowed to pair a bind state with its
// invoke function.
struct CallbackFactory {
  template <typename CallbackType, typename InvokeFunction>
  static CallbackType Make(BindStateBase* state, InvokeFunction invoke) {
    return CallbackType(state, invoke);
  }
};

template <typename P>
struct IsNonConstLvalueRef
    : std::integral_constant<
          bool, std::is_lvalue_reference<P>::value &&
                    !std::is_const<typename std::remove_reference<P>::type>::value> {};

template <typename Params, size_t Offset, typename IndexSequence>
struct SliceParams;
template <typename Params, size_t Offset, size_t... I>
struct SliceParams<Params, Offset, std::index_sequence<I...>> {
  typedef TypeList<typename std::tuple_element<Offset + I, Params>::type...>
      Type;
};

template <bool IsMethod, typename IndexSequence, typename... Args>
struct StorageFor;
template <bool IsMethod, size_t... I, typename... Args>
struct StorageFor<IsMethod, std::index_sequence<I...>, Args...> {
  template <typename Functor, bool IsWeakCall>
  using State = BindState<
      Functor, IsWeakCall,
      typename BoundStorage<IsMethod && I == 0,
                            typename std::decay<Args>::type>::Type...>;
};

template <typename R, typename UnboundList>
struct CallbackTypeFor;
template <typename R, typename... Unbound>
struct CallbackTypeFor<R, TypeList<Unbound...>> {
  typedef Callback<R(Unbound...)> Type;
};

template <typename... Args>
struct FirstIsWeakPtr : std::false_type {};
template <typename First, typename... Rest>
struct FirstIsWeakPtr<First, Rest...>
    : IsWeakPtr<typename std::decay<First>::type> {};

// Everything Bind decides at compile time for one functor and its bound
// argument types.
template <typename Functor, typename... Args>
struct BindHelper {
  typedef FunctorTraits<Functor> Traits;
  typedef typename Traits::ReturnType ReturnType;
  typedef typename Traits::Params Params;

  static constexpr size_t kNumParams = std::tuple_size<Params>::value;
  static constexpr size_t kNumBound = sizeof...(Args);
  static_assert(kNumBound <= kNumParams,
                "more arguments bound than the function takes");
  static constexpr size_t kNumChecked =
      kNumBound <= kNumParams ? kNumBound : kNumParams;

  template <size_t... I>
  static constexpr bool NoNonConstRefBound(std::index_sequence<I...>) {
    return (true && ... &&
            !IsNonConstLvalueRef<
                typename std::tuple_element<I, Params>::type>::value);
  }
  static_assert(NoNonConstRefBound(std::make_index_sequence<kNumChecked>()),
                "a bound argument would be a copy passed to a non-const "
                "reference parameter; bind a pointer instead");

  static constexpr bool kIsWeakCall =
      Traits::kIsMethod && FirstIsWeakPtr<Args...>::value;
  static_assert(!kIsWeakCall || std::is_void<ReturnType>::value,
                "a method bound to a weak pointer must return void, since "
                "the call may be skipped");

  typedef typename SliceParams<
      Params, kNumChecked,
      std::make_index_sequence<kNumParams - kNumChecked>>::Type UnboundList;

  typedef typename StorageFor<Traits::kIsMethod,
                              std::index_sequence_for<Args...>,
                              Args...>::template State<Functor, kIsWeakCall>
      StateType;
  typedef Invoker<StateType, ReturnType, UnboundList> InvokerType;
  typedef typename CallbackTypeFor<ReturnType, UnboundList>::Type CallbackType;
};

}  // namespace internal
}  // namespace base

#endif  // ZUVO_BASE_BIND_INTERNAL_H_
