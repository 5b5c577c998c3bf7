// The IPC module's own control messages: the wire contract between a client
// and a server (and the launcher at the far end of the pipes), kept in one
// place. All three are control messages (routing MSG_ROUTING_CONTROL,
// PRIORITY_NORMAL).
//
//   ChannelMsg_ClientHostRequestService  type 24, sync request, flags 0x26
//     request payload: int32 message id
//     reply payload:   int32 message id, string worker channel id ("" = none)
//   ChannelMsg_ClientQueryId             type 29, sync request, flags 0x26
//     request payload: int32 message id
//     reply payload:   int32 message id, int32 id of the answering channel
//   ChannelMsg_RoutingMessage            type 35, one-way, flags 0x02
//     payload: int32 endpoint id, int32 length n >= 0, n data bytes padded
//              to 4, int32 flag (bool), int32 tag
//
// Endpoint id of a routing message: sent by a client it is the destination
// (HOST_ROUTING_ID, BROADCAST_ROUTING_ID or a channel id); sent by a server
// it is the source.
//
// Thread rules: none of their own; a message is used by one thread at a time.
#ifndef ZUVO_IPC_CHANNEL_IPC_CHANNELMESSAGES_H_
#define ZUVO_IPC_CHANNEL_IPC_CHANNELMESSAGES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/memory/ref_counted.h"
#include "ipc/ipc_byte_budget.h"
#include "ipc/ipc_message.h"
#include "ipc/ipc_sync_message.h"

// The body of a routing message: the application's bytes, a flag that every
// sender writes as false and no receiver acts on, and a tag (-1 = a plain
// message, the only kind the service delivers to user callbacks). A body
// read from a channel carries that channel's receive charge for its bytes
// (ipc/ipc_byte_budget.h), which whatever keeps the body takes over; it is
// not part of the wire bytes.
struct IPC_RoutingPayload {
  IPC_RoutingPayload() = default;
  IPC_RoutingPayload(const void* bytes, size_t size, bool flag_value, int32_t tag_value)
      : data(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + size),
        flag(flag_value),
        tag(tag_value) {}

  std::vector<char> data;
  bool flag = false;
  int32_t tag = -1;
  scoped_refptr<IPC::ByteCharge> charge;
};

// A routing message's body read in place: `data` points into the message
// and is valid while it is. `charge` is the receive charge that whoever
// keeps the bytes takes over (null when not counted).
struct IPC_RoutingView {
  const char* data = nullptr;
  size_t size = 0;
  bool flag = false;
  int32_t tag = -1;
  scoped_refptr<IPC::ByteCharge> charge;
};

// Asks the server host channel for the id of a worker channel to move to.
class ChannelMsg_ClientHostRequestService : public IPC::SyncMessage {
 public:
  enum : uint32_t { ID = 24 };

  // The reply's string is written to *worker_channel_id when it arrives.
  // REQUIRES: worker_channel_id outlives the send.
  explicit ChannelMsg_ClientHostRequestService(std::string* worker_channel_id);

  // The reply to `request` carrying `worker_channel_id`; owned by the caller.
  static IPC::Message* MakeReply(const IPC::Message& request,
                                 const std::string& worker_channel_id);
};

// Asks a server channel for the id under which the server knows it.
class ChannelMsg_ClientQueryId : public IPC::SyncMessage {
 public:
  enum : uint32_t { ID = 29 };

  // The reply's int is written to *id when it arrives.
  // REQUIRES: id outlives the send.
  explicit ChannelMsg_ClientQueryId(int* id);

  // The reply to `request` carrying `id`; owned by the caller.
  static IPC::Message* MakeReply(const IPC::Message& request, int32_t id);
};

// Application data between endpoints.
class ChannelMsg_RoutingMessage : public IPC::Message {
 public:
  enum : uint32_t { ID = 35 };

  // Writes the endpoint id, the data, the flag and the tag, in that order.
  ChannelMsg_RoutingMessage(int32_t endpoint_id, const IPC_RoutingPayload& payload);
  // The same without building a payload first; the buffer holds at least
  // `capacity` bytes (room for a run packed behind it).
  ChannelMsg_RoutingMessage(int32_t endpoint_id, const void* data, int size, bool flag,
                            int32_t tag, size_t capacity = 0);

  // Reads both parameters of a received routing message. False when a field
  // is missing or the data length is negative; the outputs are then
  // unspecified. Does not look at the message type.
  static bool Read(const IPC::Message& message, int32_t* endpoint_id,
                   IPC_RoutingPayload* payload);
  // The same without copying the data.
  static bool ReadView(const IPC::Message& message, int32_t* endpoint_id, IPC_RoutingView* body);
};

// A routing message described, for senders that pack it in place
// (IPC::PackableMessage): the bytes that ChannelMsg_RoutingMessage builds
// from the same arguments. Refers to `data`, which must outlive it.
class ChannelMsg_RoutingWire : public IPC::PackableMessage {
 public:
  ChannelMsg_RoutingWire(int32_t endpoint_id, const void* data, int size, bool flag,
                         int32_t tag);

  size_t wire_size() const override;
  void WriteTo(char* out) const override;
  IPC::Message* Build(size_t capacity) const override;

 private:
  const int32_t endpoint_id_;
  const char* const data_;
  const int size_;  // negative sizes are written as 0, as the message does
  const bool flag_;
  const int32_t tag_;
};

#endif  // ZUVO_IPC_CHANNEL_IPC_CHANNELMESSAGES_H_
