// The module's control messages: building requests, replies and routing
// messages, and reading routing messages back.
#include "Channel/IPC_ChannelMessages.h"

#include <memory>

namespace {

constexpr uint32_t kPriority = IPC::Message::PRIORITY_NORMAL;

}  // namespace

ChannelMsg_ClientHostRequestService::ChannelMsg_ClientHostRequestService(
    std::string* worker_channel_id)
    : IPC::SyncMessage(IPC::MSG_ROUTING_CONTROL, ID, kPriority,
                       std::unique_ptr<IPC::MessageReplyDeserializer>(
                           new IPC::ParamDeserializer<std::string>(*worker_channel_id))) {}

IPC::Message* ChannelMsg_ClientHostRequestService::MakeReply(
    const IPC::Message& request, const std::string& worker_channel_id) {
  IPC::Message* reply = IPC::SyncMessage::GenerateReply(&request);
  reply->WriteString(worker_channel_id);
  return reply;
}

ChannelMsg_ClientQueryId::ChannelMsg_ClientQueryId(int* id)
    : IPC::SyncMessage(IPC::MSG_ROUTING_CONTROL, ID, kPriority,
                       std::unique_ptr<IPC::MessageReplyDeserializer>(
                           new IPC::ParamDeserializer<int>(*id))) {}

IPC::Message* ChannelMsg_ClientQueryId::MakeReply(const IPC::Message& request, int32_t id) {
  IPC::Message* reply = IPC::SyncMessage::GenerateReply(&request);
  reply->WriteInt(id);
  return reply;
}

ChannelMsg_RoutingMessage::ChannelMsg_RoutingMessage(int32_t endpoint_id,
                                                     const IPC_RoutingPayload& payload)
    : ChannelMsg_RoutingMessage(endpoint_id, payload.data.data(),
                                static_cast<int>(payload.data.size()), payload.flag,
                                payload.tag) {}

ChannelMsg_RoutingMessage::ChannelMsg_RoutingMessage(int32_t endpoint_id, const void* data,
                                                     int size, bool flag, int32_t tag)
    : IPC::Message(IPC::MSG_ROUTING_CONTROL, ID, kPriority) {
  // Endpoint id, data length, the data padded to 4, flag, tag.
  ReservePayload(16 + ((size > 0 ? static_cast<size_t>(size) : 0) + 3) / 4 * 4);
  WriteInt(endpoint_id);
  WriteData(size > 0 ? static_cast<const char*>(data) : nullptr, size > 0 ? size : 0);
  WriteBool(flag);
  WriteInt(tag);
}

bool ChannelMsg_RoutingMessage::Read(const IPC::Message& message, int32_t* endpoint_id,
                                     IPC_RoutingPayload* payload) {
  IPC_RoutingView body;
  if (!ReadView(message, endpoint_id, &body)) return false;
  payload->data.assign(body.data, body.data + body.size);
  payload->flag = body.flag;
  payload->tag = body.tag;
  return true;
}

bool ChannelMsg_RoutingMessage::ReadView(const IPC::Message& message, int32_t* endpoint_id,
                                         IPC_RoutingView* body) {
  PickleIterator iter(message);
  int endpoint = 0;
  const char* data = nullptr;
  int length = 0;
  bool flag = false;
  int tag = 0;
  if (!iter.ReadInt(&endpoint) || !iter.ReadData(&data, &length) || !iter.ReadBool(&flag) ||
      !iter.ReadInt(&tag)) {
    return false;
  }
  if (length < 0) return false;
  *endpoint_id = endpoint;
  body->data = data;
  body->size = static_cast<size_t>(length);
  body->flag = flag;
  body->tag = tag;
  return true;
}
