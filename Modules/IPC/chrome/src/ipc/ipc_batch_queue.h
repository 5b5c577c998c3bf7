// A hand-off between threads in batches: producers push items, and only a
// push into an empty queue asks its caller to post the task that takes them;
// that task takes everything pushed by the time it runs, in order. Many
// items then cost one posted task and one wake-up of the consuming thread.
//
// Order: a task posted by a producer after a push runs after the drain that
// takes that push, because the drain was posted at or before the push.
//
// Threads: any; a leaf lock guards the items and the posted flag.
#ifndef ZUVO_IPC_IPC_BATCH_QUEUE_H_
#define ZUVO_IPC_IPC_BATCH_QUEUE_H_

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

#include "base/synchronization/lock.h"
#include "ipc/ipc_byte_budget.h"
#include "ipc/ipc_message.h"

namespace IPC {

template <typename T>
class BatchQueue {
 public:
  BatchQueue() = default;
  BatchQueue(const BatchQueue&) = delete;
  BatchQueue& operator=(const BatchQueue&) = delete;

  // True when the caller has to post the task that calls TakeAll.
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

  // Everything pushed so far, oldest first; the next Push posts again.
  std::deque<T> TakeAll() {
    std::deque<T> items;
    base::AutoLock hold(lock_);
    items.swap(items_);
    drain_posted_ = false;
    return items;
  }

 private:
  base::Lock lock_;
  std::deque<T> items_;      // guarded by lock_
  bool drain_posted_ = false;  // guarded by lock_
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
inline bool PushPacked(BatchQueue<std::unique_ptr<Message>>* queue,
                       const PackableMessage& message, ByteBudget* budget, size_t charge) {
  const size_t bytes = message.wire_size();
  // A run that filled up is followed by one twice its size: a sender that
  // outpaces the IO thread gets few large runs, one that does not gets small
  // ones, whose buffers it does not leave mostly empty.
  size_t capacity = kFirstRunCapacity;
  const bool packed = queue->WithLast([&](std::unique_ptr<Message>& last) {
    if (char* room = last->AppendPacked(bytes, budget, charge)) {
      message.WriteTo(room);
      return true;
    }
    capacity = std::min(2 * last->capacity(), Message::kMaxPackedRun);
    return false;
  });
  if (packed) return false;
  std::unique_ptr<Message> run(message.Build(std::max(capacity, bytes)));
  if (budget) run->set_owned_charge(budget, charge);
  // Not packed into the last one either: it had no room.
  return queue->Push(std::move(run));
}

}  // namespace IPC

#endif  // ZUVO_IPC_IPC_BATCH_QUEUE_H_
