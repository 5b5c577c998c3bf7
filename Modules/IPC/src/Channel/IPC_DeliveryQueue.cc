// Batched deliveries from IO to EVENT (see IPC_DeliveryQueue.h).
#include "Channel/IPC_DeliveryQueue.h"

#include <cstring>
#include <utility>

IPC_DeliveryBatch::IPC_DeliveryBatch() = default;

IPC_DeliveryBatch::~IPC_DeliveryBatch() = default;

IPC_DeliveryBatch::IPC_DeliveryBatch(IPC_DeliveryBatch&&) noexcept = default;

IPC_DeliveryBatch& IPC_DeliveryBatch::operator=(IPC_DeliveryBatch&&) noexcept = default;

void IPC_DeliveryBatch::Hold(IPC::ByteCharge* charge) {
  if (!charge) return;
  // The bodies of one read share one charge: one entry for the run.
  if (!charges_.empty() && charges_.back().charge.get() == charge) {
    charges_.back().end = items_.size();
    return;
  }
  charges_.push_back({items_.size(), charge});
}

void IPC_DeliveryBatch::Add(int sender, const char* data, size_t size, int tag,
                            IPC::ByteCharge* charge) {
  if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < size) {
    chunks_.emplace_back();
    chunks_.back().reserve(size > kChunkSize ? size : kChunkSize);
  }
  std::vector<char>& chunk = chunks_.back();
  const size_t offset = chunk.size();
  // Within the reserved capacity: earlier bodies never move.
  chunk.insert(chunk.end(), data, data + size);
  items_.push_back({sender, tag, chunks_.size() - 1, offset, static_cast<unsigned int>(size)});
  Hold(charge);
}

void IPC_DeliveryBatch::AddOwn(int sender, std::vector<char>&& body, int tag,
                               IPC::ByteCharge* charge) {
  const size_t size = body.size();
  // Its own chunk, full, so that the next small body starts a new one.
  body.shrink_to_fit();
  chunks_.push_back(std::move(body));
  items_.push_back({sender, tag, chunks_.size() - 1, 0, static_cast<unsigned int>(size)});
  Hold(charge);
}

bool IPC_DeliveryQueue::Push(int sender, const char* data, size_t size, int tag,
                             IPC::ByteCharge* charge) {
  if (size > IPC_DeliveryBatch::kChunkSize) {
    // A large body is copied outside the lock, so that EVENT never waits
    // for the copy.
    std::vector<char> body(data, data + size);
    base::AutoLock hold(lock_);
    batch_.AddOwn(sender, std::move(body), tag, charge);
    return !std::exchange(drain_posted_, true);
  }
  base::AutoLock hold(lock_);
  batch_.Add(sender, data, size, tag, charge);
  return !std::exchange(drain_posted_, true);
}

IPC_DeliveryBatch IPC_DeliveryQueue::TakeAll() {
  IPC_DeliveryBatch batch;
  base::AutoLock hold(lock_);
  std::swap(batch, batch_);
  drain_posted_ = false;
  return batch;
}
