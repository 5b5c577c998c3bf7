// Message bodies on their way from IO to a host's delegate on EVENT, in
// batches: only a push into an empty queue asks its caller to post the task
// that takes them, and that task takes everything pushed by the time it runs,
// in order (as ipc/ipc_batch_queue.h). The bodies of a batch are copied into
// a few large chunks rather than a heap block each, so that a stream of small
// messages costs the reader no allocation per message and EVENT no free per
// message (which, across threads, would contend on the allocator).
//
// Flow control: each body keeps the receive charge it was pushed with until
// it was delivered; a batch gives a charge back as soon as the last body that
// carried it is done, and a chunk as soon as its last body is done.
//
// Threads: Push on any thread (IO), TakeAll on another (EVENT); a leaf lock
// guards the queue. A taken batch belongs to its taker.
#ifndef ZUVO_IPC_CHANNEL_IPC_DELIVERYQUEUE_H_
#define ZUVO_IPC_CHANNEL_IPC_DELIVERYQUEUE_H_

#include <cstddef>
#include <deque>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/synchronization/lock.h"
#include "ipc/ipc_byte_budget.h"

class IPC_DeliveryBatch {
 public:
  // Bodies up to this size share chunks of this size; a larger one gets a
  // chunk of its own, so that it is copied once.
  static constexpr size_t kChunkSize = 32 * 1024;

  IPC_DeliveryBatch();
  ~IPC_DeliveryBatch();
  IPC_DeliveryBatch(IPC_DeliveryBatch&&) noexcept;
  IPC_DeliveryBatch& operator=(IPC_DeliveryBatch&&) noexcept;

  bool empty() const { return items_.empty(); }

  // Copies `size` bytes in, holding `charge` (null allowed) until delivered.
  void Add(int sender, const char* data, size_t size, int tag, IPC::ByteCharge* charge);
  // The same for a body already copied into a chunk of its own.
  void AddOwn(int sender, std::vector<char>&& body, int tag, IPC::ByteCharge* charge);

  // Calls deliver(sender, data, size, tag) for each body in order; `data` is
  // writable and valid during the call only. What was delivered is given
  // back as the walk goes on. `deliver` returns false to stop early (the
  // rest is dropped with the batch).
  template <typename Fn>
  void Deliver(Fn deliver) {
    size_t charge = 0;
    size_t chunk = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
      const Item& item = items_[i];
      while (chunk < item.chunk) std::vector<char>().swap(chunks_[chunk++]);
      const bool go_on =
          deliver(item.sender, chunks_[item.chunk].data() + item.offset, item.size, item.tag);
      while (charge < charges_.size() && charges_[charge].end <= i + 1)
        charges_[charge++].charge = nullptr;
      if (!go_on) return;
    }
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

  void Hold(IPC::ByteCharge* charge);

  std::vector<Item> items_;
  std::deque<std::vector<char>> chunks_;
  std::vector<Held> charges_;
};

class IPC_DeliveryQueue {
 public:
  IPC_DeliveryQueue() = default;
  IPC_DeliveryQueue(const IPC_DeliveryQueue&) = delete;
  IPC_DeliveryQueue& operator=(const IPC_DeliveryQueue&) = delete;

  // True when the caller has to post the task that calls TakeAll.
  bool Push(int sender, const char* data, size_t size, int tag, IPC::ByteCharge* charge);

  // Everything pushed so far; the next Push posts again.
  IPC_DeliveryBatch TakeAll();

 private:
  base::Lock lock_;
  IPC_DeliveryBatch batch_;    // guarded by lock_
  bool drain_posted_ = false;  // guarded by lock_
};

#endif  // ZUVO_IPC_CHANNEL_IPC_DELIVERYQUEUE_H_
