// Message bodies on their way from IO to a host's delegate on EVENT, in
// batches. IO stages the bodies of one read without a lock and hands them on
// together (Flush): one lock per read, not per message. Only a flush into an
// empty queue asks its caller to post the task that takes them, and that
// task takes everything flushed by the time it runs, in order (as
// ipc/ipc_batch_queue.h).
//
// Storage: the bodies of a batch are copied into a few 32 KiB chunks rather
// than a heap block each, and a delivered batch gives its chunks and lists
// back (Recycle) for the next ones, so that a steady stream costs neither
// thread an allocation or a free; blocks that one thread allocates and
// another frees would contend on the allocator's lock.
//
// Flow control: each body keeps the receive charge it was staged with until
// it was delivered; a batch gives a charge back as soon as the last body that
// carried it is done, and a body of its own chunk (a large one) frees that
// chunk as soon as it was delivered.
//
// Threads: Stage and Flush on one thread (IO; Push is both), TakeAll,
// Recycle and DeliverFlushed on another (EVENT, or the application's thread
// that dispatches; one at a time); a leaf lock guards the queue and its spare
// storage. A taken batch belongs to its taker.
#ifndef ZUVO_IPC_CHANNEL_IPC_DELIVERYQUEUE_H_
#define ZUVO_IPC_CHANNEL_IPC_DELIVERYQUEUE_H_

#include <cstddef>
#include <utility>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/synchronization/lock.h"
#include "base/thread_annotations.h"
#include "ipc/ipc_byte_budget.h"

class IPC_DeliveryBatch {
 public:
  // Bodies up to this size share chunks of this size; a larger one gets a
  // chunk of its own, so that it is copied once.
  static constexpr size_t kChunkSize = 32 * 1024;
  // What an emptied batch keeps for reuse: this many chunks, and its body
  // list while it holds no more than kKeptItems entries.
  static constexpr size_t kKeptChunks = 4;
  static constexpr size_t kKeptItems = 4096;

  IPC_DeliveryBatch();
  ~IPC_DeliveryBatch();
  IPC_DeliveryBatch(IPC_DeliveryBatch&&) noexcept;
  IPC_DeliveryBatch& operator=(IPC_DeliveryBatch&&) noexcept;

  bool empty() const { return items_.empty(); }
  // Whether bodies are left that no Deliver has handed on yet.
  bool pending() const { return next_ < items_.size(); }

  // Copies `size` bytes in, holding `charge` (null allowed) until delivered.
  void Add(int sender, const char* data, size_t size, int tag, IPC::ByteCharge* charge);

  // Moves every body of `other` behind this batch's, in order, and leaves
  // `other` empty; chunk storage is exchanged, not copied.
  void Append(IPC_DeliveryBatch* other);

  // Drops every body and charge, keeping storage for reuse (see kKeptChunks).
  void Clear();

  // Calls deliver(sender, data, size, tag) for each body not yet delivered,
  // in order, while more() says so (asked before each); `data` is writable
  // and valid during the call only. What was delivered is given back as the
  // walk goes on. `deliver` returns false to stop after that body. A later
  // call goes on with the next body; Clear drops the rest. True when no body
  // is left.
  template <typename More, typename Fn>
  bool DeliverWhile(More more, Fn deliver) {
    size_t charge = 0;
    while (next_ < items_.size()) {
      if (!more()) return false;
      const Item& item = items_[next_++];
      std::vector<char>& chunk = chunks_[item.chunk];
      const bool go_on = deliver(item.sender, chunk.data() + item.offset, item.size, item.tag);
      // A chunk of its own is not kept for reuse: freed at once.
      if (chunk.capacity() != kChunkSize) std::vector<char>().swap(chunk);
      while (charge < charges_.size() && charges_[charge].end <= next_)
        charges_[charge++].charge = nullptr;
      if (!go_on) break;
    }
    return !pending();
  }
  template <typename Fn>
  bool Deliver(Fn deliver) {
    return DeliverWhile([] { return true; }, deliver);
  }

 private:
  struct Item {
    int sender;
    int tag;
    size_t chunk;
    size_t offset;
    unsigned int size;
  };
  // A charge and the index one past the last body that carries it.
  struct Held {
    size_t end;
    scoped_refptr<IPC::ByteCharge> charge;
  };

  // The index of a chunk in use with room for `size` more bytes; a spare
  // one, or a new one, when the last in use has none.
  size_t ChunkFor(size_t size);
  void Hold(IPC::ByteCharge* charge);

  std::vector<Item> items_;
  // The first body that no Deliver has handed on.
  size_t next_ = 0;
  // chunks_[0, used_chunks_) hold bodies; the rest are empty chunks of
  // kChunkSize capacity kept for reuse.
  std::vector<std::vector<char>> chunks_;
  size_t used_chunks_ = 0;
  std::vector<Held> charges_;
};

class IPC_DeliveryQueue {
 public:
  IPC_DeliveryQueue() = default;
  IPC_DeliveryQueue(const IPC_DeliveryQueue&) = delete;
  IPC_DeliveryQueue& operator=(const IPC_DeliveryQueue&) = delete;

  // Stage thread: keeps a copy of the body for the next Flush. No lock.
  void Stage(int sender, const char* data, size_t size, int tag, IPC::ByteCharge* charge);
  // Stage thread: hands everything staged on, behind what was flushed
  // before; true when the caller has to post the task that calls TakeAll.
  // Nothing staged: false.
  bool Flush() EXCLUDES(lock_);
  // Stage and Flush in one.
  bool Push(int sender, const char* data, size_t size, int tag, IPC::ByteCharge* charge);

  // Take thread: delivers everything flushed so far, in order, while more()
  // says so (see IPC_DeliveryBatch::DeliverWhile); a call that stopped early
  // keeps the rest, and the next call delivers it first. True when nothing
  // taken is left.
  template <typename More, typename Fn>
  bool DeliverFlushed(More more, Fn deliver) {
    if (taken_.pending()) {
      // This is the task posted for the rest: a Flush from now on posts the
      // next (TakeAll does the same for a fresh start).
      RearmDrain();
      if (!taken_.DeliverWhile(more, deliver)) return false;
    }
    if (!taken_.empty()) Recycle(std::exchange(taken_, IPC_DeliveryBatch()));
    taken_ = TakeAll();
    if (!taken_.DeliverWhile(more, deliver)) return false;
    Recycle(std::exchange(taken_, IPC_DeliveryBatch()));
    return true;
  }

  // Take thread, after DeliverFlushed stopped early: true when the caller
  // has to post the task that goes on, false when a Flush has posted one
  // since; either way the next Flush posts nothing more. So a taker that
  // stays behind never has more than one task waiting.
  bool ClaimDrain() EXCLUDES(lock_);

  // Everything flushed so far; the next Flush posts again.
  IPC_DeliveryBatch TakeAll() EXCLUDES(lock_);
  // Gives a batch that TakeAll returned back once it was delivered (or
  // given up): its storage serves the next batches.
  void Recycle(IPC_DeliveryBatch&& batch) EXCLUDES(lock_);

 private:
  void RearmDrain() EXCLUDES(lock_);

  // Stage thread only.
  IPC_DeliveryBatch staged_;
  // Take thread only: the batch DeliverFlushed delivers.
  IPC_DeliveryBatch taken_;

  base::Lock lock_;
  IPC_DeliveryBatch queued_ GUARDED_BY(lock_);
  // Emptied storage for the next TakeAll to leave in queued_'s place, or
  // for the stage thread to take when it flushed into a busy queue.
  IPC_DeliveryBatch spare_ GUARDED_BY(lock_);
  bool drain_posted_ GUARDED_BY(lock_) = false;
};

#endif  // ZUVO_IPC_CHANNEL_IPC_DELIVERYQUEUE_H_
