// Synchronous request and reply messages (see ipc_sync_message.h).
#include "ipc/ipc_sync_message.h"

#include <utility>

#include "base/lazy_singleton.h"
#include "base/synchronization/lock.h"

namespace IPC {

namespace {

// The process-wide sequence of synchronous message ids; the first is 0.
struct SyncMessageIds {
  base::Lock lock;
  uint32_t next GUARDED_BY(lock) = 0;  // wraps rather than overflows

  int Take() {
    base::AutoLock hold(lock);
    return static_cast<int>(next++);
  }
};

base::LazySingleton<SyncMessageIds> g_sync_message_ids;

// An iterator past the 4-byte message id, or one with nothing to read.
PickleIterator IteratorAfterId(const Message& message) {
  PickleIterator iter(message);
  // A default-built iterator makes later reads fail, so a message cut short inside its id is never
  // parsed from a wrong offset.
  if (!iter.SkipBytes(sizeof(int32_t))) return PickleIterator();
  return iter;
}

}  // namespace

bool MessageReplyDeserializer::SerializeOutputParameters(const Message& reply) {
  return SerializeOutputParameters(reply, IteratorAfterId(reply));
}

SyncMessage::SyncMessage(int32_t routing_id, uint32_t type, uint32_t priority,
                         std::unique_ptr<MessageReplyDeserializer> deserializer)
    : Message(routing_id, type, priority), deserializer_(std::move(deserializer)) {
  set_sync();
  // Lets the receiver dispatch this request even while its own listener thread waits in a
  // synchronous send. Without the bit, two processes calling each other would both wait.
  set_unblock(true);
  // Must stay the first write: GetMessageId and IteratorAfterId both count on the id standing at
  // the start of the payload.
  WriteInt(g_sync_message_ids.Get()->Take());
}

SyncMessage::~SyncMessage() {}

std::unique_ptr<MessageReplyDeserializer> SyncMessage::GetReplyDeserializer() {
  return std::move(deserializer_);
}

int SyncMessage::GetMessageId(const Message& message) {
  if (!message.is_sync() && !message.is_reply()) return 0;
  PickleIterator iter(message);
  int id = 0;
  if (!iter.ReadInt(&id)) return 0;
  return id;
}

bool SyncMessage::IsMessageReplyTo(const Message& message, int request_id) {
  // The reply bit is tested first because GetMessageId gives 0 for an ordinary message, which is
  // also the id of the process's first request.
  return message.is_reply() && GetMessageId(message) == request_id;
}

Message* SyncMessage::GenerateReply(const Message* request) {
  Message* reply = new Message(request->routing_id(), IPC_REPLY_ID, request->priority());
  reply->set_reply();
  // Copies the id unchanged: a request with id 7 gets a reply that starts with 7, which the
  // waiting sender compares with its own.
  reply->WriteInt(GetMessageId(*request));
  return reply;
}

PickleIterator SyncMessage::GetDataIterator(const Message* message) {
  return IteratorAfterId(*message);
}

}  // namespace IPC
