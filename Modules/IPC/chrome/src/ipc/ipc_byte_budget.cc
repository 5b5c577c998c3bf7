// Flow control counts (see ipc_byte_budget.h).
#include "ipc/ipc_byte_budget.h"

namespace IPC {

ByteBudget::ByteBudget(size_t limit) : limit_(limit), used_(0), full_(false) {}

ByteBudget::~ByteBudget() = default;

size_t ByteBudget::used() const {
  base::AutoLock hold(lock_);
  return used_;
}

bool ByteBudget::full() const {
  base::AutoLock hold(lock_);
  return full_;
}

// Between half the limit and the limit, full_ keeps its value: with limit 100, a count of 100 sets
// it, 50 leaves it set, 49 clears it.
void ByteBudget::UpdateFullLocked() {
  if (used_ >= limit_)
    full_ = true;
  else if (used_ < limit_ / 2)
    full_ = false;
}

bool ByteBudget::TryCharge(size_t bytes) {
  base::AutoLock hold(lock_);
  if (full_) return false;
  used_ += bytes;
  UpdateFullLocked();
  return true;
}

void ByteBudget::Charge(size_t bytes) {
  base::AutoLock hold(lock_);
  used_ += bytes;
  UpdateFullLocked();
}

void ByteBudget::Refund(size_t bytes) {
  base::Closure on_room;
  {
    base::AutoLock hold(lock_);
    // A refund larger than the count stops at 0 instead of wrapping.
    used_ = bytes < used_ ? used_ - bytes : 0;
    UpdateFullLocked();
    if (!full_ && !on_room_.is_null()) {
      // Taken out under the lock, so that only one refund runs it.
      on_room = on_room_;
      on_room_.Reset();
    }
  }
  // Outside the lock; dropping the closure may release what it holds.
  if (!on_room.is_null()) on_room.Run();
}

bool ByteBudget::WaitForRoom(const base::Closure& on_room) {
  // Declared before the lock, so the old closure is destroyed after the unlock.
  base::Closure replaced;
  base::AutoLock hold(lock_);
  if (!full_) return false;
  replaced = on_room_;
  on_room_ = on_room;
  return true;
}

ByteCharge::ByteCharge(ByteBudget* budget, size_t bytes) : budget_(budget), bytes_(bytes) {
  budget_->Charge(bytes_);
}

// Charges nothing: the caller's bytes are already counted, and the destructor refunds them only
// once.
ByteCharge::ByteCharge(ByteBudget* budget, size_t bytes, AdoptTag)
    : budget_(budget), bytes_(bytes) {}

ByteCharge* ByteCharge::Adopt(ByteBudget* budget, size_t bytes) {
  return new ByteCharge(budget, bytes, AdoptTag());
}

// Gives back bytes_ as it stands now, including what Grow added.
ByteCharge::~ByteCharge() { budget_->Refund(bytes_); }

}  // namespace IPC
