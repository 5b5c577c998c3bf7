// The sending half of a channel (see ipc_output_queue.h).
#include "ipc/ipc_output_queue.h"

#include <algorithm>
#include <utility>

namespace IPC {
namespace internal {

// Turns queued messages into write calls: NextWrite offers bytes without dequeuing them, and
// Consume then drops as many as the write took, so a short write resumes mid-message. Both measure
// from front_written_, an offset into the front message alone.
OutputQueue::OutputQueue() = default;

OutputQueue::~OutputQueue() = default;

void OutputQueue::PushBack(std::unique_ptr<Message> message) {
  messages_.push_back(std::move(message));
}

void OutputQueue::PushFront(std::unique_ptr<Message> message) {
  messages_.push_front(std::move(message));
}

void OutputQueue::NextWrite(const char** data, size_t* size) {
  const Message& front = *messages_.front();
  const size_t rest = front.wire_size() - front_written_;
  // A shared message (a broadcast's) is written from its one buffer, and
  // nothing is gathered in front of it: a copy per target is what sharing
  // saves.
  if (messages_.size() == 1 || rest >= kMaxWriteSize || front.shared() ||
      messages_[1]->shared()) {
    *data = static_cast<const char*>(front.data()) + front_written_;
    *size = rest;
    return;
  }
  gather_.clear();
  gather_.reserve(kMaxWriteSize);
  size_t skip = front_written_;
  for (const std::unique_ptr<Message>& message : messages_) {
    const size_t room = kMaxWriteSize - gather_.size();
    if (room == 0 || message->shared()) break;
    const char* bytes = static_cast<const char*>(message->data()) + skip;
    const size_t take = std::min(message->wire_size() - skip, room);
    gather_.insert(gather_.end(), bytes, bytes + take);
    skip = 0;
  }
  *data = gather_.data();
  *size = gather_.size();
}

void OutputQueue::Consume(size_t bytes) {
  // The senders' owned charges of the messages written, given back once per
  // run of one budget rather than once per message.
  scoped_refptr<ByteBudget> budget;
  size_t refund = 0;
  while (bytes > 0 && !messages_.empty()) {
    Message* front = messages_.front().get();
    const size_t rest = front->wire_size() - front_written_;
    // Strictly less: an exact fit falls through and pops the message.
    if (bytes < rest) {
      front_written_ += bytes;
      break;
    }
    bytes -= rest;
    if (ByteBudget* owner = front->owned_budget()) {
      if (owner != budget.get()) {
        if (budget) budget->Refund(refund);
        budget = owner;
        refund = 0;
      }
      // Must precede pop_front, which destroys the message.
      refund += front->TakeOwnedCharge();
    }
    messages_.pop_front();
    front_written_ = 0;
  }
  if (budget) budget->Refund(refund);
}

void OutputQueue::Clear() {
  messages_.clear();
  front_written_ = 0;
  // Swapping releases the capacity, which clear() would keep.
  std::vector<char>().swap(gather_);
}

}  // namespace internal
}  // namespace IPC
