// Flow control of one channel direction: a count of the bytes that are on
// their way through a process (accepted for sending but not yet written, or
// read but not yet handed to whoever consumes them), bounded so that a slow
// end slows the other one down instead of growing the process in between.
//
// A ByteBudget is the count. A ByteCharge is one share of it, taken when the
// bytes enter and given back when its last reference goes (a message that is
// written or destroyed, a delivery task that has run); charges ride on
// messages (IPC::Message::set_charge) and on what carries their bodies.
//
// Hysteresis: once the count reached the limit, a budget counts as full until
// it has drained below half of the limit, so that senders and readers resume
// in large steps rather than one message at a time.
//
// Messages: a send budget also counts the messages whose bytes it holds
// (TryChargeMessage, ChargeMessage), so that a flush can say how many are
// left. Bytes go back in the order they were charged (a channel writes in
// order), so a message counts as gone once the bytes given back reach its
// end; a refund out of order (a send that failed) only makes the count
// early, and an empty budget counts no message.
//
// Threads: any; a leaf lock guards the count. Closures given to WaitForRoom
// run on the thread that releases the bytes, with no lock held, and must
// only post. WaitUntilEmpty blocks its caller, never the releasing thread.
#ifndef ZUVO_IPC_IPC_BYTE_BUDGET_H_
#define ZUVO_IPC_IPC_BYTE_BUDGET_H_

#include <cstddef>
#include <deque>
#include <vector>

#include "base/callback.h"
#include "base/memory/ref_counted.h"
#include "base/synchronization/lock.h"
#include "base/time.h"

namespace base {
class WaitableEvent;
}

namespace IPC {

class ByteBudget : public base::RefCountedThreadSafe<ByteBudget> {
 public:
  explicit ByteBudget(size_t limit);
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  size_t limit() const { return limit_; }
  size_t used() const;
  // Reached the limit and not yet drained below half of it.
  bool full() const;

  // Adds `bytes` unless the budget is full (then false, nothing added). A
  // budget that is not full takes any amount, so one message larger than
  // the limit still passes when it comes alone.
  bool TryCharge(size_t bytes);
  // Adds `bytes` in any case.
  void Charge(size_t bytes);
  void Refund(size_t bytes);

  // TryCharge and Charge for the `bytes` of one message, which the message
  // count then includes until they are given back.
  bool TryChargeMessage(size_t bytes);
  void ChargeMessage(size_t bytes);

  // The messages (see above) and bytes held now.
  void Unsent(size_t* messages, size_t* bytes) const;

  // Blocks until nothing is held, at most `max_time`; true when nothing is.
  bool WaitUntilEmpty(TimeSpan max_time);

  // When full: keeps `on_room` to be run once, on the releasing thread, as
  // soon as the budget is no longer full, and returns true. Otherwise false
  // (and `on_room` is dropped). A later call replaces a kept closure.
  bool WaitForRoom(const base::Closure& on_room);

 private:
  friend class base::RefCountedThreadSafe<ByteBudget>;
  ~ByteBudget();

  void UpdateFullLocked() REQUIRES(lock_);
  void AddLocked(size_t bytes, bool message) REQUIRES(lock_);
  // Charges `bytes` (as a message's when `message`); refused, false, when
  // `unless_full` and the budget is full.
  bool Add(size_t bytes, bool message, bool unless_full) EXCLUDES(lock_);

  const size_t limit_;
  mutable base::Lock lock_;
  size_t used_ GUARDED_BY(lock_);
  bool full_ GUARDED_BY(lock_);
  base::Closure on_room_ GUARDED_BY(lock_);
  // Bytes charged and given back since the budget was last empty, and where
  // each counted message ends in that count (ascending).
  size_t charged_total_ GUARDED_BY(lock_);
  size_t refunded_total_ GUARDED_BY(lock_);
  std::deque<size_t> message_ends_ GUARDED_BY(lock_);
  // Callers of WaitUntilEmpty, woken when it empties.
  std::vector<base::WaitableEvent*> empty_waiters_ GUARDED_BY(lock_);
};

// One share of a budget: charged by whoever creates it, released when the
// last reference goes.
class ByteCharge : public base::RefCountedThreadSafe<ByteCharge> {
 public:
  // Charges `bytes` to `budget` unconditionally (see ByteBudget::Charge).
  ByteCharge(ByteBudget* budget, size_t bytes);
  // Takes over `bytes` that the caller already charged (TryCharge).
  static ByteCharge* Adopt(ByteBudget* budget, size_t bytes);
  ByteCharge(const ByteCharge&) = delete;
  ByteCharge& operator=(const ByteCharge&) = delete;

  size_t bytes() const { return bytes_; }

  // Takes over `bytes` more that the caller has charged to the budget.
  // REQUIRES: the caller holds a reference, so this charge cannot be given
  // back meanwhile.
  void Grow(size_t bytes) { bytes_ += bytes; }

 private:
  friend class base::RefCountedThreadSafe<ByteCharge>;
  struct AdoptTag {};
  ByteCharge(ByteBudget* budget, size_t bytes, AdoptTag);
  ~ByteCharge();

  const scoped_refptr<ByteBudget> budget_;
  size_t bytes_;
};

}  // namespace IPC

#endif  // ZUVO_IPC_IPC_BYTE_BUDGET_H_
