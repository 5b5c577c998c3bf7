// IPC::Message is the unit that channels carry: a Pickle whose 16-byte
// header also holds a routing id, a message type and flag bits. On the pipe a
// message is exactly its header followed by its payload, and the next message
// starts at the very next byte; there is no other framing.
//
//   offset 0   uint32 payload_size
//   offset 4   int32  routing id
//   offset 8   uint32 type
//   offset 12  uint32 flags: priority (bits 0-1) and the *_BIT flags below
//
// All fields are little-endian (see base/pickle.h). A synchronous request
// (SYNC_BIT) or reply (REPLY_BIT) starts its payload with an int32 message
// id; ipc_sync_message.h assigns and matches them.
//
// Ownership: whoever receives a Message* through Sender::Send or a posted
// task owns it, also when the send fails. A received message handed to a
// listener is a read-only view over the channel's receive buffer, valid only
// during the call; copy it to keep it.
//
// A message may carry flow-control charges (ipc_byte_budget.h), which are
// not part of its bytes: a shared one (a ByteCharge), which copies share and
// which is given back when the message and all its copies are gone, and an
// owned one (bytes charged to a budget by the sender), which copies do not
// take and which the message gives back when it goes, unless its writer took
// it over to give back many at once.
//
// A message sent to many peers (a broadcast) may share its bytes: Share
// moves them into a reference-counted buffer, and each SharedCopy is a
// read-only message over that buffer, so that the bytes exist once however
// many output queues hold the message.
//
// Thread rules: no locks; one thread uses a message at a time (the shared
// buffer's count is atomic, so copies may live on different threads).
#ifndef ZUVO_IPC_IPC_MESSAGE_H_
#define ZUVO_IPC_IPC_MESSAGE_H_

#include <cstddef>
#include <cstdint>

#include "base/memory/ref_counted.h"
#include "base/pickle.h"
#include "ipc/ipc_byte_budget.h"

namespace IPC {

// Routing id of every control message, hence of every reply to one.
constexpr int32_t MSG_ROUTING_CONTROL = 0x7FFFFFFF;
// Routing id of the hello message only.
constexpr int32_t MSG_ROUTING_NONE = -2;
// Type of the hello message that each side of a channel sends first.
constexpr uint32_t HELLO_MESSAGE_TYPE = 0x0000FFFF;
// Type of every synchronous reply.
constexpr uint32_t IPC_REPLY_ID = 0xFFFFFFF0;

class Message : public Pickle {
 public:
  // The sending interface of channels, channel proxies, filters and senders.
  class Sender {
   public:
    virtual ~Sender() {}
    // Takes ownership of `message` whatever the result: it is either sent
    // and destroyed later, or destroyed at once.
    virtual bool Send(Message* message) = 0;
  };

  enum PriorityValue : uint32_t {
    PRIORITY_LOW = 1,
    PRIORITY_NORMAL = 2,  // Every message this system builds.
    PRIORITY_HIGH = 3,
  };

  enum : uint32_t {
    PRIORITY_MASK = 0x03,
    SYNC_BIT = 0x04,         // Synchronous request; payload starts with its id.
    REPLY_BIT = 0x08,        // Reply; payload starts with the request's id.
    REPLY_ERROR_BIT = 0x10,  // The reply carries no valid out-parameters.
    UNBLOCK_BIT = 0x20,      // May be handled while the receiver is blocked in a
                             // synchronous send; set on every sync request.
  };

  static constexpr size_t kHeaderSize = 16;

  // An empty message: routing 0, type 0, PRIORITY_NORMAL.
  Message();
  // An empty message; flags start as `priority`.
  Message(int32_t routing_id, uint32_t type, uint32_t priority);
  // The same with a buffer of at least `capacity` bytes, header included.
  Message(int32_t routing_id, uint32_t type, uint32_t priority, size_t capacity);
  // A read-only view of a received message of `data_len` bytes, which must
  // outlive it. Bytes that do not hold a whole 16-byte header give a message
  // without a buffer (every accessor returns 0, every read fails).
  Message(const char* data, int data_len);
  // A writable deep copy (also of a received view).
  Message(const Message& other);
  Message& operator=(const Message& other);
  ~Message() override;

  int32_t routing_id() const { return static_cast<int32_t>(header_field(kRoutingOffset)); }
  uint32_t type() const { return header_field(kTypeOffset); }
  uint32_t flags() const { return header_field(kFlagsOffset); }
  uint32_t priority() const { return flags() & PRIORITY_MASK; }

  bool is_sync() const { return (flags() & SYNC_BIT) != 0; }
  bool is_reply() const { return (flags() & REPLY_BIT) != 0; }
  bool is_reply_error() const { return (flags() & REPLY_ERROR_BIT) != 0; }
  bool should_unblock() const { return (flags() & UNBLOCK_BIT) != 0; }

  // Flag setters change writable messages only; on a received view they have
  // no effect.
  void set_sync() { SetFlag(SYNC_BIT, true); }
  void set_reply() { SetFlag(REPLY_BIT, true); }
  void set_reply_error() { SetFlag(REPLY_ERROR_BIT, true); }
  void set_unblock(bool unblock) { SetFlag(UNBLOCK_BIT, unblock); }

  // The shared flow-control charge this message holds, if any.
  ByteCharge* charge() const { return charge_.get(); }
  void set_charge(ByteCharge* charge) { charge_ = charge; }

  // Takes over `bytes` that the caller charged to `budget`.
  // REQUIRES: no owned charge yet.
  void set_owned_charge(ByteBudget* budget, size_t bytes);
  ByteBudget* owned_budget() const { return owned_budget_.get(); }
  // Hands the owned charge's bytes to the caller, who gives them back; 0
  // without one.
  size_t TakeOwnedCharge();

  // Packing: whole small messages carried right after this one's bytes, so
  // that a writer takes them as one run of wire_size() bytes from data().
  // Pack appends `next` (which the caller then destroys) and takes its owned
  // charge over; false, and nothing changes, unless both are plain one-way
  // messages (no sync request, no shared charge, the same owned budget or
  // none), `next` is at most kMaxPackedMessage bytes and the run stays
  // within kMaxPackedRun. Only for messages on their way to a channel: a
  // copy takes this message alone, and nothing may be written after.
  static constexpr size_t kMaxPackedMessage = 8 * 1024;
  static constexpr size_t kMaxPackedRun = 32 * 1024;
  bool Pack(Message* next);
  size_t wire_size() const { return size() + packed_bytes_; }
  // Packing in place: room for a plain one-way message of `bytes` wire bytes
  // right behind the run, which the caller fills at once, carrying `charge`
  // bytes already charged to `budget` (null: none). Null, and nothing
  // changes, under the rules of Pack or when the buffer has no room left:
  // it never grows here, so that this may run under a lock (a run gets its
  // room when it is built, see PackableMessage).
  char* AppendPacked(size_t bytes, ByteBudget* budget, size_t charge);

  // Sharing: from now on the message's bytes live in a reference-counted
  // buffer, without a copy, and the message is read-only (its flag setters
  // and writes no longer change it). Nothing changes for a received view, a
  // message without a buffer, one already shared or one with packed runs.
  void Share();
  bool shared() const { return shared_ != nullptr; }
  // A read-only message over the same shared bytes, with the same shared
  // charge and no owned one. Owned by the caller. REQUIRES: shared().
  Message* SharedCopy() const;

  // The end of the message starting at `range_start` if it lies wholly
  // before `range_end`, else null (see Pickle::FindNext).
  static const char* FindNext(const char* range_start, const char* range_end) {
    return Pickle::FindNext(kHeaderSize, range_start, range_end);
  }

 private:
  static constexpr size_t kRoutingOffset = 4;
  static constexpr size_t kTypeOffset = 8;
  static constexpr size_t kFlagsOffset = 12;

  void SetFlag(uint32_t bit, bool on);
  // Whether a plain message of `bytes` with owned budget `budget` may join
  // this run (the rules of Pack, room aside).
  bool CanPack(size_t bytes, const ByteBudget* budget) const;

  // The buffer of a shared message, freed when its last message goes.
  class SharedBytes;

  scoped_refptr<SharedBytes> shared_;
  scoped_refptr<ByteCharge> charge_;
  scoped_refptr<ByteBudget> owned_budget_;
  size_t owned_bytes_ = 0;
  size_t packed_bytes_ = 0;
};

// A small one-way message described instead of built, so that a sender can
// write its bytes straight behind the run it joins, without allocating
// (IPC::SyncMessageFilter::SendPacked).
class PackableMessage {
 public:
  virtual size_t wire_size() const = 0;
  // Writes exactly wire_size() bytes: those of the built message.
  virtual void WriteTo(char* out) const = 0;
  // The message built, with a buffer of at least `capacity` bytes, so that
  // later ones can be packed in place behind it. Owned by the caller.
  virtual Message* Build(size_t capacity) const = 0;

 protected:
  ~PackableMessage() = default;
};

}  // namespace IPC

#endif  // ZUVO_IPC_IPC_MESSAGE_H_
