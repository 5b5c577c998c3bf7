// One outstanding synchronous send, as the sync channel and the sync message
// filter track it: the request's id, the reader of its reply's
// out-parameters and the event its sender waits on.
//
// Ownership: the record owns the deserializer and the event. Who owns the
// record and which lock guards it is said by its user (ipc_sync_channel.h,
// ipc_sync_message_filter.h).
#ifndef ZUVO_IPC_IPC_PENDING_SYNC_MSG_H_
#define ZUVO_IPC_IPC_PENDING_SYNC_MSG_H_

#include <memory>
#include <utility>

#include "base/synchronization/waitable_event.h"
#include "ipc/ipc_sync_message.h"

namespace IPC {

struct PendingSyncMsg {
  PendingSyncMsg(int id, std::unique_ptr<MessageReplyDeserializer> deserializer)
      : id(id),
        deserializer(std::move(deserializer)),
        done_event(new base::WaitableEvent(true, false)) {}

  // Completes the send with the reply's out-parameters (none for a reply
  // error) and wakes the sender. A send that gave up already keeps its
  // result: the late reply is dropped.
  void Complete(const Message& reply) {
    if (!timed_out && !reply.is_reply_error())
      send_result = deserializer ? deserializer->SerializeOutputParameters(reply) : true;
    done_event->Signal();
  }

  int id;
  std::unique_ptr<MessageReplyDeserializer> deserializer;
  // Manual reset; signalled by the reply, an error, a close or the time-out.
  std::unique_ptr<base::WaitableEvent> done_event;
  bool send_result = false;
  // Set when the send's time-out ended it before any reply.
  bool timed_out = false;
};

}  // namespace IPC

#endif  // ZUVO_IPC_IPC_PENDING_SYNC_MSG_H_
