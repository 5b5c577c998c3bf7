// Weak pointers: references that become null once their target is destroyed
// or has invalidated them, so that a callback bound to one turns harmless.
//
// The target owns the weak references, either by deriving from
// base::SupportsWeakPtr<T> or through a base::WeakPtrFactory<T> member
// (declare the factory last, so that it invalidates before other members die):
//
//   class Watcher : public base::SupportsWeakPtr<Watcher> { ... };
//   base::Bind(&Watcher::OnSignal, watcher->GetWeakPtr())  // skipped once
//                                                          // the watcher is gone
//
// Threads: weak pointers may be copied and destroyed on any thread (the flag is
// reference counted), but a weak pointer must be dereferenced on the thread
// where its owner invalidates it or is destroyed, typically the thread whose
// loop runs the callback. The validity bit itself is not synchronised.
#ifndef ZUVO_BASE_MEMORY_WEAK_PTR_H_
#define ZUVO_BASE_MEMORY_WEAK_PTR_H_

#include <cstddef>

#include "base/memory/ref_counted.h"

namespace base {

template <typename T>
class SupportsWeakPtr;
template <typename T>
class WeakPtrFactory;
template <typename T>
class WeakPtr;

namespace internal {

// Shared between an owner and its weak pointers; valid until the owner
// invalidates it. An invalidated flag is never made valid again.
class WeakReferenceFlag : public RefCountedThreadSafe<WeakReferenceFlag> {
 public:
  WeakReferenceFlag() = default;

  bool IsValid() const { return is_valid_; }
  void Invalidate() { is_valid_ = false; }

 private:
  friend class RefCountedThreadSafe<WeakReferenceFlag>;
  ~WeakReferenceFlag() = default;

  bool is_valid_ = true;
};

// The owner's side: one reference to the current flag, null until first use.
class WeakReferenceOwner {
 public:
  WeakReferenceOwner() = default;
  WeakReferenceOwner(const WeakReferenceOwner&) = delete;
  WeakReferenceOwner& operator=(const WeakReferenceOwner&) = delete;
  // Invalidates every weak pointer handed out.
  ~WeakReferenceOwner();

  // The flag for a new weak pointer. Starts a new valid flag when there is
  // none yet or when no weak pointer still references the current one.
  scoped_refptr<WeakReferenceFlag> GetFlag() const;

  // True while some weak pointer references the current flag.
  bool HasRefs() const;

  // Marks the current flag invalid and drops it; the next GetFlag starts a
  // new one, so pointers handed out later are valid again.
  void Invalidate();

 private:
  mutable scoped_refptr<WeakReferenceFlag> flag_;
};

}  // namespace internal

// Yields the target while its flag is valid, null afterwards (and when
// default-constructed). Cheap to copy; converts to a WeakPtr of a base class.
template <typename T>
class WeakPtr {
 public:
  WeakPtr() : ptr_(nullptr) {}
  WeakPtr(std::nullptr_t) : ptr_(nullptr) {}  // NOLINT: implicit by design
  template <typename U>
  WeakPtr(const WeakPtr<U>& other)  // NOLINT: implicit upcast
      : flag_(other.flag_), ptr_(other.ptr_) {}

  T* get() const { return (flag_ && flag_->IsValid()) ? ptr_ : nullptr; }
  T& operator*() const { return *get(); }
  T* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

  // Drops the reference; get() returns null from then on.
  void reset() {
    flag_ = nullptr;
    ptr_ = nullptr;
  }

 private:
  template <typename U>
  friend class WeakPtr;
  friend class SupportsWeakPtr<T>;
  friend class WeakPtrFactory<T>;

  WeakPtr(scoped_refptr<internal::WeakReferenceFlag> flag, T* ptr)
      : flag_(std::move(flag)), ptr_(ptr) {}

  scoped_refptr<internal::WeakReferenceFlag> flag_;
  T* ptr_;
};

// Base of a class that hands out weak pointers to itself. Its weak pointers
// are invalidated when this base is destroyed, that is after the derived
// destructor has run; use a WeakPtrFactory member when callbacks must stop
// earlier.
template <typename T>
class SupportsWeakPtr {
 public:
  SupportsWeakPtr() = default;
  SupportsWeakPtr(const SupportsWeakPtr&) = delete;
  SupportsWeakPtr& operator=(const SupportsWeakPtr&) = delete;

  WeakPtr<T> GetWeakPtr() {
    return WeakPtr<T>(weak_reference_owner_.GetFlag(), static_cast<T*>(this));
  }
  // The same as GetWeakPtr.
  WeakPtr<T> AsWeakPtr() { return GetWeakPtr(); }

  // Every weak pointer handed out so far becomes null; later GetWeakPtr calls
  // return valid pointers again.
  void InvalidateWeakPtrs() { weak_reference_owner_.Invalidate(); }
  bool HasWeakPtrs() const { return weak_reference_owner_.HasRefs(); }

 protected:
  ~SupportsWeakPtr() = default;

 private:
  internal::WeakReferenceOwner weak_reference_owner_;
};

// Hands out weak pointers to an object that it does not own; a member of that
// object. Destroying the factory invalidates them.
template <typename T>
class WeakPtrFactory {
 public:
  explicit WeakPtrFactory(T* ptr) : ptr_(ptr) {}
  WeakPtrFactory(const WeakPtrFactory&) = delete;
  WeakPtrFactory& operator=(const WeakPtrFactory&) = delete;
  ~WeakPtrFactory() = default;

  WeakPtr<T> GetWeakPtr() {
    return WeakPtr<T>(weak_reference_owner_.GetFlag(), ptr_);
  }

  // As SupportsWeakPtr::InvalidateWeakPtrs.
  void InvalidateWeakPtrs() { weak_reference_owner_.Invalidate(); }
  bool HasWeakPtrs() const { return weak_reference_owner_.HasRefs(); }

 private:
  internal::WeakReferenceOwner weak_reference_owner_;
  T* ptr_;
};

}  // namespace base

#endif  // ZUVO_BASE_MEMORY_WEAK_PTR_H_
