// ObserverList<T>: the observers of one object (a loop's destruction
// observers), safe against observers that add or remove observers, or destroy
// the list, while they are being notified.
//
//   list.AddObserver(&o);
//   list.Notify([](T* o) { o->OnSomething(); });
//
// Rules: adding an observer that is present does nothing; removing one during
// a notification nulls its entry (erased when the outermost notification
// ends), so that indices stay stable; a notification visits observers added
// while it runs; it stops at once when a callback destroys the list.
//
// Threads: not synchronised; one thread (the owner's) uses a list.
#ifndef ZUVO_BASE_OBSERVER_LIST_H_
#define ZUVO_BASE_OBSERVER_LIST_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/memory/weak_ptr.h"

namespace base {

template <class ObserverType>
class ObserverList {
 public:
  ObserverList() : notify_depth_(0), weak_factory_(this) {}
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;

  void AddObserver(ObserverType* observer) {
    if (std::find(observers_.begin(), observers_.end(), observer) !=
        observers_.end())
      return;
    observers_.push_back(observer);
  }

  void RemoveObserver(ObserverType* observer) {
    auto it = std::find(observers_.begin(), observers_.end(), observer);
    if (it == observers_.end()) return;
    if (notify_depth_ > 0)
      *it = nullptr;
    else
      observers_.erase(it);
  }

  bool HasObserver(const ObserverType* observer) const {
    return observer != nullptr &&
           std::find(observers_.begin(), observers_.end(), observer) !=
               observers_.end();
  }

  // Calls `fn(observer)` for every observer in order. `fn` may add or remove
  // observers or destroy this list.
  template <class Fn>
  void Notify(Fn fn) {
    WeakPtr<ObserverList> self = weak_factory_.GetWeakPtr();
    ++notify_depth_;
    for (size_t i = 0; i < observers_.size(); ++i) {
      ObserverType* observer = observers_[i];
      if (observer == nullptr) continue;
      fn(observer);
      if (!self.get()) return;  // Destroyed by the callback.
    }
    if (--notify_depth_ == 0) Compact();
  }

  size_t size_for_testing() const { return observers_.size(); }

 private:
  void Compact() {
    observers_.erase(std::remove(observers_.begin(), observers_.end(),
                                 static_cast<ObserverType*>(nullptr)),
                     observers_.end());
  }

  std::vector<ObserverType*> observers_;
  int32_t notify_depth_;
  WeakPtrFactory<ObserverList> weak_factory_;
};

}  // namespace base

#endif  // ZUVO_BASE_OBSERVER_LIST_H_
