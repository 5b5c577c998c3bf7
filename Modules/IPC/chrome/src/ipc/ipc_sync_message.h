// Synchronous request/reply messages at the message level: building a
// request with its process-wide message id, building the reply to a request,
// matching a reply to a request, and reading a reply's out-parameters into
// the sender's variables. The blocking send itself lives in ipc_sync_channel.h
// and ipc_sync_message_filter.h.
//
// Wire form: a request has SYNC_BIT and UNBLOCK_BIT and an int32 message id
// as its first payload field, its parameters after it. Its reply has type
// IPC_REPLY_ID, the request's routing id and priority, REPLY_BIT (plus
// REPLY_ERROR_BIT when it carries no valid out-parameters), the same id first
// and the out-parameters after it.
//
// Ownership: a SyncMessage owns its reply deserializer until the sending
// machinery takes it with GetReplyDeserializer. A deserializer writes into
// variables that it holds by reference and does not own; they must outlive
// it.
//
// Thread rules: message ids come from one process-wide counter that any
// thread may advance (guarded by its own lock). Everything else has no locks:
// one thread uses a message or deserializer at a time.
#ifndef ZUVO_IPC_IPC_SYNC_MESSAGE_H_
#define ZUVO_IPC_IPC_SYNC_MESSAGE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/pickle.h"
#include "ipc/ipc_message.h"

namespace IPC {

// Reads a reply's out-parameters into the sender's variables.
class MessageReplyDeserializer {
 public:
  virtual ~MessageReplyDeserializer() {}

  // Positions an iterator after the reply's 4-byte message id (one with
  // nothing to read when the reply is shorter) and reads the out-parameters.
  // False when they cannot be read; variables not yet read stay unchanged.
  bool SerializeOutputParameters(const Message& reply);

 protected:
  // Reads the out-parameters from `iter`, which stands after the message id.
  virtual bool SerializeOutputParameters(const Message& reply, PickleIterator iter) = 0;
};

namespace internal {
inline bool ReadReplyParam(PickleIterator* iter, int* out) { return iter->ReadInt(out); }
inline bool ReadReplyParam(PickleIterator* iter, std::string* out) {
  return iter->ReadString(out);
}
}  // namespace internal

// The deserializer of a reply with one out-parameter, an int or a byte
// string, written into the variable given here when the read succeeds.
template <class T>
class ParamDeserializer : public MessageReplyDeserializer {
 public:
  // REQUIRES: `out` outlives the deserializer.
  explicit ParamDeserializer(T& out) : out_(out) {}

  using MessageReplyDeserializer::SerializeOutputParameters;

 protected:
  bool SerializeOutputParameters(const Message& /*reply*/, PickleIterator iter) override {
    return internal::ReadReplyParam(&iter, &out_);
  }

 private:
  T& out_;
};

class SyncMessage : public Message {
 public:
  // A request: sets SYNC_BIT and UNBLOCK_BIT, takes the next message id
  // (0 for the first one in the process) and writes it as the first field;
  // the caller writes the request's parameters after it.
  SyncMessage(int32_t routing_id, uint32_t type, uint32_t priority,
              std::unique_ptr<MessageReplyDeserializer> deserializer);
  SyncMessage(const SyncMessage&) = delete;
  SyncMessage& operator=(const SyncMessage&) = delete;
  ~SyncMessage() override;

  // Hands over the deserializer; the message no longer owns it (a second
  // call returns null).
  std::unique_ptr<MessageReplyDeserializer> GetReplyDeserializer();

  // The message id of a request or reply: its first int32, or 0 when it is
  // neither or the id cannot be read.
  static int GetMessageId(const Message& message);

  // True when `message` has REPLY_BIT and carries `request_id`.
  static bool IsMessageReplyTo(const Message& message, int request_id);

  // A new reply to `request`, owned by the caller: type IPC_REPLY_ID, the
  // request's routing id and priority, REPLY_BIT, then the request's id. The
  // caller appends the out-parameters, or calls set_reply_error() instead.
  static Message* GenerateReply(const Message* request);

  // An iterator that stands after the message id of a request or reply (one
  // with nothing to read when the message is shorter than the id).
  static PickleIterator GetDataIterator(const Message* message);

 private:
  std::unique_ptr<MessageReplyDeserializer> deserializer_;
};

}  // namespace IPC

#endif  // ZUVO_IPC_IPC_SYNC_MESSAGE_H_
