// IPC::Message: the 16-byte message header over Pickle (see ipc_message.h).
#include "ipc/ipc_message.h"

#include <cstdlib>

namespace IPC {

// Keeps a message's routing id, type and flags in header fields of its Pickle buffer, and tracks
// what travels with it: shared bytes, charges and a packed run. Share and packing exclude each
// other, since each refuses a message the other has changed. An owned charge leaves either through
// TakeOwnedCharge or through the destructor.
class Message::SharedBytes : public base::RefCountedThreadSafe<SharedBytes> {
 public:
  explicit SharedBytes(char* bytes) : bytes_(bytes) {}
  SharedBytes(const SharedBytes&) = delete;
  SharedBytes& operator=(const SharedBytes&) = delete;

 private:
  friend class base::RefCountedThreadSafe<SharedBytes>;
  ~SharedBytes() { std::free(bytes_); }

  char* const bytes_;
};

Message::Message() : Message(0, 0, PRIORITY_NORMAL) {}

Message::Message(int32_t routing_id, uint32_t type, uint32_t priority)
    : Message(routing_id, type, priority, 0) {}

Message::Message(int32_t routing_id, uint32_t type, uint32_t priority, size_t capacity)
    : Pickle(static_cast<int>(kHeaderSize), capacity) {
  set_header_field(kRoutingOffset, static_cast<uint32_t>(routing_id));
  set_header_field(kTypeOffset, type);
  set_header_field(kFlagsOffset, priority);
}

Message::Message(const char* data, int data_len) : Pickle(data, data_len, kHeaderSize) {}

// A copy is writable: it never shares the other's bytes.
Message::Message(const Message& other) : Pickle(other), charge_(other.charge_) {}

Message& Message::operator=(const Message& other) {
  Pickle::operator=(other);
  charge_ = other.charge_;
  return *this;
}

Message::~Message() {
  // TakeOwnedCharge clears the budget pointer, so bytes already handed over are not refunded again
  // here.
  if (owned_budget_) owned_budget_->Refund(owned_bytes_);
}

void Message::set_owned_charge(ByteBudget* budget, size_t bytes) {
  owned_budget_ = budget;
  owned_bytes_ = bytes;
}

size_t Message::TakeOwnedCharge() {
  const size_t bytes = owned_bytes_;
  owned_budget_ = nullptr;
  owned_bytes_ = 0;
  return bytes;
}

void Message::Share() {
  // Packed bytes lie beyond size(), which is all that SharedCopy passes on, so copies would lose
  // them.
  if (shared_ || packed_bytes_ != 0) return;
  char* bytes = DetachBuffer();
  if (bytes) shared_ = new SharedBytes(bytes);
}

Message* Message::SharedCopy() const {
  // A view over the shared buffer; the reference taken next keeps those bytes alive.
  Message* copy = new Message(data(), static_cast<int>(size()));
  copy->shared_ = shared_;
  copy->charge_ = charge_;
  return copy;
}

bool Message::CanPack(size_t bytes, const ByteBudget* budget) const {
  // Both limits are inclusive: a run of 32760 bytes still takes 8 more, but not 9.
  return !shared_ && !is_sync() && !charge_ && bytes != 0 && bytes <= kMaxPackedMessage &&
         wire_size() + bytes <= kMaxPackedRun && owned_budget_.get() == budget;
}

char* Message::AppendPacked(size_t bytes, ByteBudget* budget, size_t charge) {
  if (!CanPack(bytes, budget)) return nullptr;
  char* room = RoomBeyondEnd(packed_bytes_, bytes);
  if (!room) return nullptr;
  packed_bytes_ += bytes;
  owned_bytes_ += charge;
  return room;
}

bool Message::Pack(Message* next) {
  const size_t bytes = next->size();
  // A run behind next is refused because only next->size() bytes are copied.
  if (next->is_sync() || next->charge_ || next->packed_bytes_ != 0 ||
      !CanPack(bytes, next->owned_budget_.get())) {
    return false;
  }
  // The first packing makes room for a whole run at once.
  if (!WriteBeyondEnd(packed_bytes_, next->data(), bytes, kMaxPackedRun)) return false;
  packed_bytes_ += bytes;
  // Emptying next's charge keeps its destruction from refunding bytes this run now carries.
  owned_bytes_ += next->TakeOwnedCharge();
  return true;
}

void Message::SetFlag(uint32_t bit, bool on) {
  uint32_t value = flags();
  // Other bits survive: flags 2 with SYNC_BIT set become 6, and clearing it gives 2 again.
  set_header_field(kFlagsOffset, on ? (value | bit) : (value & ~bit));
}

}  // namespace IPC
