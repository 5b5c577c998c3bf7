// A hand-off between threads in batches: producers push items, and only a
// push into an empty queue asks its caller to post the task that drains it;
// the drain takes everything pushed by the time it runs, in order. Many
// items then cost one posted task and one wake-up of the consuming thread.
//
// Order: a task posted by a producer after a push runs after the drain that
// takes that push, because the drain was posted at or before the push. While
// a drain runs, what it took may not have reached its destination yet, so
// the queue counts as busy until the drain has ended (IfIdle).
//
// Threads: any; a lock guards the items and the flags, taken before a
// channel's direct-writer lock when IfIdle writes (PushPacked).
#ifndef ZUVO_IPC_IPC_BATCH_QUEUE_H_
#define ZUVO_IPC_IPC_BATCH_QUEUE_H_

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "base/synchronization/lock.h"
#include "ipc/ipc_byte_budget.h"
#include "ipc/ipc_direct_writer.h"
#include "ipc/ipc_message.h"

namespace IPC {

template <typename T>
class BatchQueue {
 public:
  BatchQueue() = default;
  BatchQueue(const BatchQueue&) = delete;
  BatchQueue& operator=(const BatchQueue&) = delete;

  // True when the caller has to post the task that calls Drain.
  bool Push(T item) {
    base::AutoLock hold(lock_);
    items_.push_back(std::move(item));
    return !std::exchange(drain_posted_, true);
  }

  // The same, unless merge(last queued item, item) takes the item into the
  // last one (then false: the drain is posted already). What merge leaves
  // of the item goes after the lock is released.
  template <typename Merge>
  bool Push(T item, Merge merge) {
    bool post;
    {
      base::AutoLock hold(lock_);
      if (!items_.empty() && merge(items_.back(), item)) return false;
      items_.push_back(std::move(item));
      post = !std::exchange(drain_posted_, true);
    }
    return post;
  }

  // Calls `f` with the last queued item under the lock, when there is one:
  // what it returns (false for an empty queue). `f` must not block.
  template <typename F>
  bool WithLast(F f) {
    base::AutoLock hold(lock_);
    return !items_.empty() && f(items_.back());
  }

  // Runs `f` under the lock when nothing is queued and no drain is posted or
  // running: its result; false otherwise. `f` must not use this queue.
  template <typename F>
  bool IfIdle(F f) {
    base::AutoLock hold(lock_);
    return items_.empty() && !drain_posted_ && !draining_ && f();
  }

  // The drain: `f` for everything pushed so far, oldest first. The next Push
  // posts again; until `f` has seen every item the queue counts as busy.
  template <typename F>
  void Drain(F f) {
    std::deque<T> items;
    {
      base::AutoLock hold(lock_);
      items.swap(items_);
      drain_posted_ = false;
      draining_ = true;
    }
    for (T& item : items) f(item);
    base::AutoLock hold(lock_);
    draining_ = false;
  }

 private:
  base::Lock lock_ ACQUIRED_BEFORE(internal::DirectWriter::lock_);
  std::deque<T> items_ GUARDED_BY(lock_);
  bool drain_posted_ GUARDED_BY(lock_) = false;
  // A drain is handing items on.
  bool draining_ GUARDED_BY(lock_) = false;
};

// The merge of outgoing message queues: small one-way messages ride in the
// bytes of the one queued before them (Message::Pack), so that IO takes a
// run of them as one message and the thread that built them frees them.
inline bool PackInto(std::unique_ptr<Message>& last, std::unique_ptr<Message>& next) {
  return last->Pack(next.get());
}

// The buffer of a new run of messages packed in place: the smallest, which
// doubles while the runs before it fill up (up to Message::kMaxPackedRun).
constexpr size_t kFirstRunCapacity = 2 * 1024;

// Queues a small one-way message on an outgoing queue without building it
// when it can: written in place behind the last queued message when that one
// has room (Message::AppendPacked: no allocation), otherwise as a new run
// built by `message` with room for more behind it. `charge` bytes charged to
// `budget` (null allowed) go with it. True when the caller has to post the
// task that takes the queue.
//
// With `direct` (null allowed), a message that finds the queue idle may be
// written to the channel's pipe by this thread instead (DirectWriter: only
// when the channel is quiet); its charge then goes back at once.
inline bool PushPacked(BatchQueue<std::unique_ptr<Message>>* queue,
                       const PackableMessage& message, ByteBudget* budget, size_t charge,
                       internal::DirectWriter* direct = nullptr) {
  const size_t bytes = message.wire_size();
  // A run that filled up is followed by one twice its size: a sender that
  // outpaces the IO thread gets few large runs, one that does not gets small
  // ones, whose buffers it does not leave mostly empty.
  size_t capacity = kFirstRunCapacity;
  bool queued_before = false;
  const bool packed = queue->WithLast([&](std::unique_ptr<Message>& last) {
    queued_before = true;
    if (char* room = last->AppendPacked(bytes, budget, charge)) {
      message.WriteTo(room);
      return true;
    }
    capacity = std::min(2 * last->capacity(), Message::kMaxPackedRun);
    return false;
  });
  if (packed) return false;
  if (direct && !queued_before && bytes <= Message::kMaxPackedMessage) {
    const bool written = queue->IfIdle([&] {
      char small[256];
      std::vector<char> large;
      char* out = small;
      if (bytes > sizeof(small)) {
        large.resize(bytes);
        out = large.data();
      }
      message.WriteTo(out);
      return direct->TryWrite(out, bytes);
    });
    if (written) {
      if (budget) budget->Refund(charge);
      return false;
    }
  }
  std::unique_ptr<Message> run(message.Build(std::max(capacity, bytes)));
  if (budget) run->set_owned_charge(budget, charge);
  // Not packed into the last one either: it had no room.
  return queue->Push(std::move(run));
}

}  // namespace IPC

#endif  // ZUVO_IPC_IPC_BATCH_QUEUE_H_
