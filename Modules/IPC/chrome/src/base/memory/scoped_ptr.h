// scoped_ptr<T>: sole ownership of a heap object, deleted when the owner goes
// away. It is std::unique_ptr under its traditional name; move it to hand the
// object on (into a callback: base::Passed(std::move(p))).
#ifndef ZUVO_BASE_MEMORY_SCOPED_PTR_H_
#define ZUVO_BASE_MEMORY_SCOPED_PTR_H_

#include <memory>

template <class T, class D = std::default_delete<T>>
using scoped_ptr = std::unique_ptr<T, D>;

#endif  // ZUVO_BASE_MEMORY_SCOPED_PTR_H_
