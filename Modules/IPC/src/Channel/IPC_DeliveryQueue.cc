// Batched deliveries from IO to EVENT (see IPC_DeliveryQueue.h).
#include "Channel/IPC_DeliveryQueue.h"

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

size_t IPC_DeliveryBatch::ChunkFor(size_t size) {
  if (used_chunks_ > 0) {
    const std::vector<char>& last = chunks_[used_chunks_ - 1];
    // A chunk of its own (larger) is full by construction.
    if (last.capacity() == kChunkSize && kChunkSize - last.size() >= size)
      return used_chunks_ - 1;
  }
  if (used_chunks_ == chunks_.size()) {
    chunks_.emplace_back();
    chunks_.back().reserve(kChunkSize);
  }
  return used_chunks_++;
}

void IPC_DeliveryBatch::Add(int sender, const char* data, size_t size, int tag,
                            IPC::ByteCharge* charge) {
  size_t index;
  size_t offset = 0;
  if (size > kChunkSize) {
    // A chunk of its own, in the place of the first spare (which moves to
    // the back), so that the chunks in use stay in front.
    std::vector<char> body(data, data + size);
    index = used_chunks_++;
    if (index < chunks_.size()) {
      std::vector<char> spare = std::move(chunks_[index]);
      chunks_[index] = std::move(body);
      chunks_.push_back(std::move(spare));
    } else {
      chunks_.push_back(std::move(body));
    }
  } else {
    index = ChunkFor(size);
    std::vector<char>& chunk = chunks_[index];
    offset = chunk.size();
    // Within the reserved capacity: earlier bodies never move.
    chunk.insert(chunk.end(), data, data + size);
  }
  items_.push_back({sender, tag, index, offset, static_cast<unsigned int>(size)});
  Hold(charge);
}

void IPC_DeliveryBatch::Append(IPC_DeliveryBatch* other) {
  const size_t chunk_base = used_chunks_;
  for (size_t k = 0; k < other->used_chunks_; ++k) {
    // Ours to take; a spare of ours goes into its place.
    if (used_chunks_ < chunks_.size())
      std::swap(chunks_[used_chunks_], other->chunks_[k]);
    else
      chunks_.push_back(std::move(other->chunks_[k]));
    ++used_chunks_;
  }
  const size_t item_base = items_.size();
  items_.reserve(item_base + other->items_.size());
  for (const Item& item : other->items_) {
    items_.push_back(item);
    items_.back().chunk += chunk_base;
  }
  for (Held& held : other->charges_) {
    if (!charges_.empty() && charges_.back().charge == held.charge)
      charges_.back().end = item_base + held.end;
    else
      charges_.push_back({item_base + held.end, std::move(held.charge)});
  }
  other->Clear();
}

void IPC_DeliveryBatch::Clear() {
  items_.clear();
  next_ = 0;
  if (items_.capacity() > kKeptItems) std::vector<Item>().swap(items_);
  charges_.clear();
  // Only empty shared-size chunks are kept, in front, up to kKeptChunks.
  size_t kept = 0;
  for (size_t i = 0; i < chunks_.size(); ++i) {
    if (chunks_[i].capacity() != kChunkSize || kept == kKeptChunks) continue;
    chunks_[i].clear();
    if (kept != i) std::swap(chunks_[kept], chunks_[i]);
    ++kept;
  }
  chunks_.resize(kept);
  used_chunks_ = 0;
}

void IPC_DeliveryQueue::Stage(int sender, const char* data, size_t size, int tag,
                              IPC::ByteCharge* charge) {
  staged_.Add(sender, data, size, tag, charge);
}

bool IPC_DeliveryQueue::Flush() {
  if (staged_.empty()) return false;
  base::AutoLock hold(lock_);
  if (queued_.empty()) {
    // The emptied storage that was waiting in the queue is staged into next.
    std::swap(queued_, staged_);
  } else {
    queued_.Append(&staged_);
  }
  return !std::exchange(drain_posted_, true);
}

bool IPC_DeliveryQueue::Push(int sender, const char* data, size_t size, int tag,
                             IPC::ByteCharge* charge) {
  Stage(sender, data, size, tag, charge);
  return Flush();
}

void IPC_DeliveryQueue::RearmDrain() {
  base::AutoLock hold(lock_);
  drain_posted_ = false;
}

bool IPC_DeliveryQueue::ClaimDrain() {
  base::AutoLock hold(lock_);
  return !std::exchange(drain_posted_, true);
}

IPC_DeliveryBatch IPC_DeliveryQueue::TakeAll() {
  IPC_DeliveryBatch batch;
  base::AutoLock hold(lock_);
  std::swap(batch, queued_);
  std::swap(queued_, spare_);
  drain_posted_ = false;
  return batch;
}

void IPC_DeliveryQueue::Recycle(IPC_DeliveryBatch&& batch) {
  IPC_DeliveryBatch done(std::move(batch));
  // What the walk left (a delivery stopped early) goes here, outside the
  // lock, and so does storage that the queue does not need.
  done.Clear();
  base::AutoLock hold(lock_);
  // TakeAll took the last spare; what it leaves goes with `done`, after the
  // lock was released.
  std::swap(spare_, done);
}
