// Thread-safe reference counting for objects shared between threads, and
// scoped_refptr, the smart pointer that holds one reference.
//
// A class derives from base::RefCountedThreadSafe<T> (optionally with a traits
// class that decides how the object is destroyed). The count starts at 0; the
// first scoped_refptr (or bound callback) that takes the object brings it to 1.
// Whichever thread drops the last reference destroys the object through
// Traits::Destruct. A class may keep its destructor private or protected:
//
//   class Foo : public base::RefCountedThreadSafe<Foo> {
//    private:
//     friend class base::RefCountedThreadSafe<Foo>;
//     ~Foo();
//   };
//
// Counts change only by atomic adds, so AddRef/Release may be called from any
// thread. scoped_refptr itself is not synchronised: one instance is used by one
// thread at a time, like any other value.
#ifndef ZUVO_BASE_MEMORY_REF_COUNTED_H_
#define ZUVO_BASE_MEMORY_REF_COUNTED_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace base {

namespace subtle {

// The count itself. Not for direct use; derive from RefCountedThreadSafe.
class RefCountedThreadSafeBase {
 public:
  RefCountedThreadSafeBase(const RefCountedThreadSafeBase&) = delete;
  RefCountedThreadSafeBase& operator=(const RefCountedThreadSafeBase&) = delete;

  // True when exactly one reference exists. Only meaningful when the caller
  // holds that reference (otherwise the answer may be stale at once).
  bool HasOneRef() const;

 protected:
  RefCountedThreadSafeBase() = default;
  ~RefCountedThreadSafeBase() = default;

  void AddRef() const;
  // Returns true when this call released the last reference; the caller must
  // then destroy the object.
  bool Release() const;

 private:
  mutable std::atomic<int32_t> ref_count_{0};
};

}  // namespace subtle

template <class T>
struct DefaultRefCountedThreadSafeTraits;

// Base of every reference-counted class. T is the derived class; Traits has a
// static Destruct(const T*) called by the thread that drops the last reference.
template <class T, typename Traits = DefaultRefCountedThreadSafeTraits<T>>
class RefCountedThreadSafe : public subtle::RefCountedThreadSafeBase {
 public:
  void AddRef() const { subtle::RefCountedThreadSafeBase::AddRef(); }

  void Release() const {
    if (subtle::RefCountedThreadSafeBase::Release())
      Traits::Destruct(static_cast<const T*>(this));
  }

 protected:
  RefCountedThreadSafe() = default;
  ~RefCountedThreadSafe() = default;

 private:
  friend struct DefaultRefCountedThreadSafeTraits<T>;
  // Deletes through T's destructor (virtual when T declares it so). Lives here
  // so that a T befriending RefCountedThreadSafe<T> may hide its destructor.
  static void DeleteInternal(const T* x) { delete x; }
};

// Destroys with delete.
template <class T>
struct DefaultRefCountedThreadSafeTraits {
  static void Destruct(const T* x) {
    RefCountedThreadSafe<T, DefaultRefCountedThreadSafeTraits>::DeleteInternal(x);
  }
};

}  // namespace base

// Holds one reference to a T (any class with AddRef/Release): adds it when
// the pointer is taken, releases it when the pointer is dropped. Converts
// implicitly to T*, so it can be tested and compared like a raw pointer.
template <class T>
class scoped_refptr {
 public:
  typedef T element_type;

  scoped_refptr() : ptr_(nullptr) {}
  scoped_refptr(T* p) : ptr_(p) {  // NOLINT: implicit by design
    if (ptr_) ptr_->AddRef();
  }
  scoped_refptr(const scoped_refptr& r) : ptr_(r.ptr_) {
    if (ptr_) ptr_->AddRef();
  }
  template <typename U>
  scoped_refptr(const scoped_refptr<U>& r) : ptr_(r.get()) {  // NOLINT
    if (ptr_) ptr_->AddRef();
  }
  scoped_refptr(scoped_refptr&& r) noexcept : ptr_(r.ptr_) { r.ptr_ = nullptr; }
  template <typename U>
  scoped_refptr(scoped_refptr<U>&& r) noexcept : ptr_(r.ptr_) {  // NOLINT
    r.ptr_ = nullptr;
  }

  ~scoped_refptr() {
    if (ptr_) ptr_->Release();
  }

  T* get() const { return ptr_; }
  operator T*() const { return ptr_; }  // NOLINT: implicit by design
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }

  scoped_refptr& operator=(T* p) {
    // AddRef first, so that self-assignment is safe.
    if (p) p->AddRef();
    T* old = ptr_;
    ptr_ = p;
    if (old) old->Release();
    return *this;
  }
  scoped_refptr& operator=(const scoped_refptr& r) { return *this = r.ptr_; }
  template <typename U>
  scoped_refptr& operator=(const scoped_refptr<U>& r) {
    return *this = r.get();
  }
  scoped_refptr& operator=(scoped_refptr&& r) noexcept {
    // The old object is released after this holds the new one, and only once
    // the temporary dies, so a destructor that reaches back here sees a
    // consistent pointer.
    scoped_refptr(std::move(r)).swap(*this);
    return *this;
  }
  template <typename U>
  scoped_refptr& operator=(scoped_refptr<U>&& r) noexcept {
    scoped_refptr(std::move(r)).swap(*this);
    return *this;
  }

  void swap(T** pp) {
    T* p = ptr_;
    ptr_ = *pp;
    *pp = p;
  }
  void swap(scoped_refptr& r) { swap(&r.ptr_); }

 protected:
  T* ptr_;

 private:
  template <typename U>
  friend class scoped_refptr;
};

// Deduces the type: make_scoped_refptr(new Foo(...)).
template <typename T>
scoped_refptr<T> make_scoped_refptr(T* t) {
  return scoped_refptr<T>(t);
}

#endif  // ZUVO_BASE_MEMORY_REF_COUNTED_H_
