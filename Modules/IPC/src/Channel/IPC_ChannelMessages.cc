// The module's control messages: building requests, replies and routing
// messages, and reading routing messages back.
#include "Channel/IPC_ChannelMessages.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Encodes the module's control messages and decodes routing messages. Each synchronous request
// ties a reply deserializer to the caller's variable, and its MakeReply appends the one value that
// deserializer expects. A routing message can be built as a message object or written straight
// into a buffer by ChannelMsg_RoutingWire. Both forms and ReadView depend on the same field order
// and padding, so a layout change has to reach all three.
constexpr uint32_t kPriority = IPC::Message::PRIORITY_NORMAL;

// A routing message's payload: endpoint id, data length, the data padded to
// 4, flag, tag.
size_t RoutingPayloadSize(int size) {
  // The 16 covers the four 4-byte fields. Size 5 pads to 8 and gives 24; zero or negative sizes
  // give 16. Widening to size_t before adding 3 keeps sizes near INT_MAX from overflowing int.
  return 16 + (static_cast<size_t>(size > 0 ? size : 0) + 3) / 4 * 4;
}

// Shifting byte by byte needs no alignment of out and gives the same bytes on any host: 35 becomes
// 35, 0, 0, 0. Returns the position after them, so that calls chain.
char* StoreLE32(char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i));
  return out + 4;
}

}  // namespace

// The pointer is dereferenced during construction, so it must not be null even if no reply ever
// arrives.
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

// capacity is only a lower bound: 0 still reserves the header plus the padded payload.
ChannelMsg_RoutingMessage::ChannelMsg_RoutingMessage(int32_t endpoint_id, const void* data,
                                                     int size, bool flag, int32_t tag,
                                                     size_t capacity)
    : IPC::Message(IPC::MSG_ROUTING_CONTROL, ID, kPriority,
                   std::max(capacity, kHeaderSize + RoutingPayloadSize(size))) {
  WriteInt(endpoint_id);
  WriteData(size > 0 ? static_cast<const char*>(data) : nullptr, size > 0 ? size : 0);
  WriteBool(flag);
  WriteInt(tag);
}

bool ChannelMsg_RoutingMessage::Read(const IPC::Message& message, int32_t* endpoint_id,
                                     IPC_RoutingPayload* payload) {
  IPC_RoutingView body;
  // The view's charge is not carried over; payload->charge stays as the caller left it.
  if (!ReadView(message, endpoint_id, &body)) return false;
  payload->data.assign(body.data, body.data + body.size);
  payload->flag = body.flag;
  payload->tag = body.tag;
  return true;
}

bool ChannelMsg_RoutingMessage::ReadView(const IPC::Message& message, int32_t* endpoint_id,
                                         IPC_RoutingView* body) {
  // The fields sit at fixed places once the data length is known, so one
  // bounds check does for all of them; what it accepts is exactly what
  // reading them one by one with a PickleIterator would.
  const char* payload = message.payload();
  const size_t available = payload ? message.payload_size() : 0;
  // Endpoint id and length take 8 bytes, which must be present before the length is loaded.
  if (available < 8) return false;
  const int32_t length = static_cast<int32_t>(pickle_internal::LoadLE32(payload + 4));
  // RoutingPayloadSize counts a negative length as 0, so the sign needs its own test. Extra
  // trailing bytes are accepted.
  if (length < 0 || available < RoutingPayloadSize(length)) return false;
  // For length 5 this is 8, which puts the flag at offset 16 and the tag at 20.
  const size_t padded = RoutingPayloadSize(length) - 16;
  *endpoint_id = static_cast<int32_t>(pickle_internal::LoadLE32(payload));
  body->data = payload + 8;
  body->size = static_cast<size_t>(length);
  body->flag = payload[8 + padded] != 0;
  body->tag = static_cast<int32_t>(pickle_internal::LoadLE32(payload + 12 + padded));
  return true;
}

ChannelMsg_RoutingWire::ChannelMsg_RoutingWire(int32_t endpoint_id, const void* data, int size,
                                               bool flag, int32_t tag)
    : endpoint_id_(endpoint_id),
      data_(static_cast<const char*>(data)),
      size_(size > 0 ? size : 0),
      flag_(flag),
      tag_(tag) {}

size_t ChannelMsg_RoutingWire::wire_size() const {
  return IPC::Message::kHeaderSize + RoutingPayloadSize(size_);
}

// out must have room for wire_size() bytes. Four header words come first, then the payload they
// describe.
void ChannelMsg_RoutingWire::WriteTo(char* out) const {
  const size_t payload = RoutingPayloadSize(size_);
  out = StoreLE32(out, static_cast<uint32_t>(payload));
  out = StoreLE32(out, static_cast<uint32_t>(IPC::MSG_ROUTING_CONTROL));
  out = StoreLE32(out, ChannelMsg_RoutingMessage::ID);
  out = StoreLE32(out, kPriority);
  out = StoreLE32(out, static_cast<uint32_t>(endpoint_id_));
  out = StoreLE32(out, static_cast<uint32_t>(size_));
  // data_ may be null when the size is 0, and memcpy must not be given a null pointer even for no
  // bytes.
  if (size_ > 0) std::memcpy(out, data_, static_cast<size_t>(size_));
  const size_t padded = payload - 16;
  // out still points at the start of the data here. Size 5 clears 3 bytes, so stale buffer
  // contents don't reach the wire.
  std::memset(out + size_, 0, padded - static_cast<size_t>(size_));
  out += padded;
  out = StoreLE32(out, flag_ ? 1u : 0u);
  StoreLE32(out, static_cast<uint32_t>(tag_));
}

IPC::Message* ChannelMsg_RoutingWire::Build(size_t capacity) const {
  return new ChannelMsg_RoutingMessage(endpoint_id_, data_, size_, flag_, tag_, capacity);
}
