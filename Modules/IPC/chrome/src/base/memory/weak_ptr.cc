// The owner side of weak references.
#include "base/memory/weak_ptr.h"

namespace base {
namespace internal {

WeakReferenceOwner::~WeakReferenceOwner() { Invalidate(); }

scoped_refptr<WeakReferenceFlag> WeakReferenceOwner::GetFlag() const {
  // A flag that only the owner references can be replaced without anyone
  // noticing; replacing it keeps one owner from accumulating flags.
  if (!flag_ || flag_->HasOneRef()) flag_ = new WeakReferenceFlag();
  return flag_;
}

bool WeakReferenceOwner::HasRefs() const { return flag_ && !flag_->HasOneRef(); }

void WeakReferenceOwner::Invalidate() {
  if (flag_) {
    flag_->Invalidate();
    flag_ = nullptr;
  }
}

}  // namespace internal
}  // namespace base
