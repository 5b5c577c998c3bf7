// Flow control counts (see ipc_byte_budget.h).
#include "ipc/ipc_byte_budget.h"

#include <algorithm>

#include "base/synchronization/waitable_event.h"

namespace IPC {

// Counts bytes under one lock: the four charging calls go through Add, and Refund takes bytes
// back, retires finished messages and wakes whoever waits. WaitUntilEmpty blocks on an event that
// Refund signals, while WaitForRoom leaves a closure that Refund runs after unlocking. A
// ByteCharge gives its share back through Refund in its destructor.
ByteBudget::ByteBudget(size_t limit)
    : limit_(limit), used_(0), full_(false), charged_total_(0), refunded_total_(0) {}

ByteBudget::~ByteBudget() = default;

size_t ByteBudget::used() const {
  base::AutoLock hold(lock_);
  return used_;
}

bool ByteBudget::full() const {
  base::AutoLock hold(lock_);
  return full_;
}

void ByteBudget::UpdateFullLocked() {
  // With a limit of 100, full_ is set at 100, stays set at 50 and clears at 49.
  if (used_ >= limit_)
    full_ = true;
  else if (used_ < limit_ / 2)
    full_ = false;
}

void ByteBudget::AddLocked(size_t bytes, bool message) {
  used_ += bytes;
  charged_total_ += bytes;
  // A message of no bytes would never be seen to go.
  if (message && bytes > 0) message_ends_.push_back(charged_total_);
  UpdateFullLocked();
}

bool ByteBudget::Add(size_t bytes, bool message, bool unless_full) {
  base::AutoLock hold(lock_);
  if (unless_full && full_) return false;
  AddLocked(bytes, message);
  return true;
}

bool ByteBudget::TryCharge(size_t bytes) { return Add(bytes, false, true); }

void ByteBudget::Charge(size_t bytes) { Add(bytes, false, false); }

bool ByteBudget::TryChargeMessage(size_t bytes) { return Add(bytes, true, true); }

void ByteBudget::ChargeMessage(size_t bytes) { Add(bytes, true, false); }

void ByteBudget::Unsent(size_t* messages, size_t* bytes) const {
  base::AutoLock hold(lock_);
  *messages = message_ends_.size();
  *bytes = used_;
}

bool ByteBudget::WaitUntilEmpty(TimeSpan max_time) {
  base::WaitableEvent empty(true, false);
  {
    base::AutoLock hold(lock_);
    if (used_ == 0) return true;
    empty_waiters_.push_back(&empty);
  }
  empty.TimedWait(max_time);
  base::AutoLock hold(lock_);
  // Signalled or not, the event goes with this frame.
  empty_waiters_.erase(std::find(empty_waiters_.begin(), empty_waiters_.end(), &empty));
  // Read again under the lock, since a new charge may have arrived after the signal.
  return used_ == 0;
}

void ByteBudget::Refund(size_t bytes) {
  base::Closure on_room;
  {
    base::AutoLock hold(lock_);
    // A refund larger than the count stops at zero, as the unsigned subtraction would wrap.
    used_ = bytes < used_ ? used_ - bytes : 0;
    refunded_total_ += bytes;
    // Messages of 10 and 20 bytes end at 10 and 30, so a refund of 15 removes just the first.
    while (!message_ends_.empty() && message_ends_.front() <= refunded_total_)
      message_ends_.pop_front();
    if (used_ == 0) {
      // Nothing held: counting starts afresh, so that an early refund leaves
      // no trace.
      message_ends_.clear();
      charged_total_ = 0;
      refunded_total_ = 0;
      // Signalled under the lock: a waiter needs it to remove its event, so the pointers stay
      // valid here.
      for (base::WaitableEvent* waiter : empty_waiters_) waiter->Signal();
    }
    UpdateFullLocked();
    if (!full_ && !on_room_.is_null()) {
      on_room = on_room_;
      on_room_.Reset();
    }
  }
  // Outside the lock; dropping the closure may release what it holds.
  if (!on_room.is_null()) on_room.Run();
}

bool ByteBudget::WaitForRoom(const base::Closure& on_room) {
  // Declared before the lock, so the old closure is released only after the unlock.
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

ByteCharge::ByteCharge(ByteBudget* budget, size_t bytes, AdoptTag)
    : budget_(budget), bytes_(bytes) {}

ByteCharge* ByteCharge::Adopt(ByteBudget* budget, size_t bytes) {
  return new ByteCharge(budget, bytes, AdoptTag());
}

// The amount includes what Grow added; the reference in budget_ keeps the budget alive for this
// call.
ByteCharge::~ByteCharge() { budget_->Refund(bytes_); }

}  // namespace IPC
