// Wire layouts of the module's control messages and the reading of routing
// messages.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Channel/IPC_ChannelMessages.h"
#include "ipc/ipc_message.h"
#include "ipc/ipc_sync_message.h"

namespace {

// Assembles the word byte by byte, lowest byte first, so the expected layout is little-endian
// whatever the host's byte order, and `offset` needs no alignment. Bytes 04 00 00 00 give 4.
uint32_t Word(const IPC::Message& message, size_t offset) {
  EXPECT_LE(offset + 4, message.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(message.data()) + offset;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Header words: payload size, routing, type, flags.
void ExpectHeader(const IPC::Message& message, uint32_t payload_size, uint32_t type,
                  uint32_t flags) {
  // The length word is checked against the real buffer size as well as the expected number, so the
  // header cannot disagree with the bytes that follow it.
  EXPECT_EQ(message.size(), IPC::Message::kHeaderSize + payload_size);
  EXPECT_EQ(Word(message, 0), payload_size);
  EXPECT_EQ(Word(message, 4), 0x7FFFFFFFu);
  EXPECT_EQ(Word(message, 8), type);
  EXPECT_EQ(Word(message, 12), flags);
}

TEST(ChannelMessagesTest, QueryIdRequestAndReplyLayouts) {
  int id = -1;
  // The request is given the address of `id` and the answer is later stored through it, so `id`
  // has to outlive the request's deserializer.
  ChannelMsg_ClientQueryId request(&id);
  ExpectHeader(request, 4, 29, 0x26);
  EXPECT_EQ(request.size(), 20u);
  // The first payload word, right after the 16 header bytes. The reply must carry the same value
  // at the same offset, which is how an answer is matched to its request.
  const uint32_t message_id = Word(request, 16);

  std::unique_ptr<IPC::Message> reply(ChannelMsg_ClientQueryId::MakeReply(request, 14660));
  // Eight payload bytes: the echoed message id, then the int answer.
  ExpectHeader(*reply, 8, 0xFFFFFFF0u, 0x0A);
  EXPECT_EQ(reply->size(), 24u);
  EXPECT_EQ(Word(*reply, 16), message_id);
  EXPECT_EQ(Word(*reply, 20), 14660u);
  EXPECT_TRUE(IPC::SyncMessage::IsMessageReplyTo(*reply, static_cast<int>(message_id)));

  // The request's own deserializer writes the answer into the caller's int.
  std::unique_ptr<IPC::MessageReplyDeserializer> reader = request.GetReplyDeserializer();
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->SerializeOutputParameters(*reply));
  EXPECT_EQ(id, 14660);
}

TEST(ChannelMessagesTest, RequestServiceRequestAndReplyLayouts) {
  const struct {
    const char* name;
    std::string worker;
  } kCases[] = {
      {"30-byte id", std::string("4660.0.12345678901234567\\12345", 30)},
      {"no worker channel", std::string()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starts non-empty so that the "no worker channel" case proves something: an empty answer has
    // to overwrite the string, not leave it alone.
    std::string worker = "untouched";
    ChannelMsg_ClientHostRequestService request(&worker);
    ExpectHeader(request, 4, 24, 0x26);
    const uint32_t message_id = Word(request, 16);

    std::unique_ptr<IPC::Message> reply(
        ChannelMsg_ClientHostRequestService::MakeReply(request, c.worker));
    // Message id, length word, then the bare bytes. The trailing string is not padded in the
    // count: 30 bytes give a payload of 38 and a message of 54, and an empty string gives 8 and
    // 24.
    EXPECT_EQ(reply->payload_size(), 4 + 4 + c.worker.size());
    EXPECT_EQ(Word(*reply, 0), 8 + c.worker.size());
    EXPECT_EQ(reply->size(), IPC::Message::kHeaderSize + 8 + c.worker.size());
    EXPECT_EQ(Word(*reply, 8), 0xFFFFFFF0u);
    EXPECT_EQ(Word(*reply, 12), 0x0Au);
    EXPECT_EQ(Word(*reply, 16), message_id);
    EXPECT_EQ(Word(*reply, 20), c.worker.size());

    std::unique_ptr<IPC::MessageReplyDeserializer> reader = request.GetReplyDeserializer();
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->SerializeOutputParameters(*reply));
    EXPECT_EQ(worker, c.worker);
  }
}

TEST(ChannelMessagesTest, RoutingMessageLayoutAndReadBack) {
  const struct {
    const char* name;
    std::string data;
    bool flag;
    int32_t tag;
    int32_t endpoint;
    // Data starts at payload offset 8 and is padded to a multiple of 4 before the flag. Five bytes
    // take up 8, so the flag is at 16; the flag and tag words then end the payload at 24.
    uint32_t flag_offset;
    uint32_t payload_size;
  } kCases[] = {
      {"empty data", "", false, -1, 10000, 8, 16},
      {"five bytes", "hello", false, 7, -1, 16, 24},
      {"four bytes", "abcd", true, 0, 14662, 12, 20},
      {"binary", std::string("\0\xff\x01", 3), false, -5, 1, 12, 20},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ChannelMsg_RoutingMessage message(
        c.endpoint, IPC_RoutingPayload(c.data.data(), c.data.size(), c.flag, c.tag));
    ExpectHeader(message, c.payload_size, 35, 0x02);
    const size_t payload = IPC::Message::kHeaderSize;
    EXPECT_EQ(Word(message, payload + 0), static_cast<uint32_t>(c.endpoint));
    EXPECT_EQ(Word(message, payload + 4), c.data.size());
    // Compared by length because the binary case holds a zero byte, where a C string comparison
    // would stop.
    EXPECT_EQ(std::memcmp(message.data() + payload + 8, c.data.data(), c.data.size()), 0);
    EXPECT_EQ(Word(message, payload + c.flag_offset), c.flag ? 1u : 0u);
    EXPECT_EQ(Word(message, payload + c.flag_offset + 4), static_cast<uint32_t>(c.tag));

    // Read back, also from a received view of the bytes.
    IPC::Message view(message.data(), static_cast<int>(message.size()));
    // No case uses endpoint 0, so a read that leaves this unset fails the comparison below.
    int32_t endpoint = 0;
    IPC_RoutingPayload read;
    ASSERT_TRUE(ChannelMsg_RoutingMessage::Read(view, &endpoint, &read));
    EXPECT_EQ(endpoint, c.endpoint);
    EXPECT_EQ(std::string(read.data.begin(), read.data.end()), c.data);
    EXPECT_EQ(read.flag, c.flag);
    EXPECT_EQ(read.tag, c.tag);
  }
}

// Sizes 0, 1, 3, 4 and 5 cover both sides of the 4-byte padding boundary; 8100 adds a long body.
TEST(ChannelMessagesTest, ADescribedRoutingMessageWritesTheBytesOfTheBuiltOne) {
  const struct {
    int32_t endpoint;
    std::string data;
    bool flag;
    int32_t tag;
  } kCases[] = {
      {10000, "", false, -1},
      {-1, "a", true, 0},
      {14662, "abc", false, 7},
      {1, "abcd", false, -1},
      {2, std::string("\0\xff\x01\x7f\x80", 5), true, -5},
      {3, std::string(8100, 'x'), false, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.data.size());
    const int size = static_cast<int>(c.data.size());
    const ChannelMsg_RoutingMessage built(c.endpoint, c.data.data(), size, c.flag, c.tag);
    const ChannelMsg_RoutingWire wire(c.endpoint, c.data.data(), size, c.flag, c.tag);
    // Fatal on mismatch, since the buffer below is sized from `wire_size()` but compared over
    // `built.size()` bytes.
    ASSERT_EQ(wire.wire_size(), built.size());
    // Written over bytes that are not zero, so that padding left out shows.
    std::string written(wire.wire_size() + 4, '\xAA');
    // The buffer has four bytes more than the message needs; they must still be 0xAA afterwards,
    // which shows up an overrun.
    wire.WriteTo(&written[0]);
    EXPECT_TRUE(written.compare(0, built.size(), built.data(), built.size()) == 0);
    EXPECT_EQ(written.substr(built.size()), std::string(4, '\xAA')) << "nothing beyond";

    // Asking for a larger capacity may change only the room reserved, not the size or the bytes of
    // the message.
    std::unique_ptr<IPC::Message> run(wire.Build(IPC::Message::kMaxPackedRun));
    EXPECT_GE(run->capacity(), IPC::Message::kMaxPackedRun);
    EXPECT_TRUE(std::string(run->data(), run->size()) == std::string(built.data(), built.size()));
  }
}

TEST(ChannelMessagesTest, MalformedRoutingMessagesAreRejected) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*build)(IPC::Message*);
  };
  const Case kCases[] = {
      {"negative data length",
       [](IPC::Message* m) {
         // Endpoint, flag and tag are well formed here, so the negative length alone has to cause
         // the rejection.
         m->WriteInt(10000);
         m->WriteInt(-1);
         m->WriteBool(false);
         m->WriteInt(-1);
       }},
      {"length beyond the payload",
       [](IPC::Message* m) {
         m->WriteInt(10000);
         // Claims 64 bytes of data while only one more word follows.
         m->WriteInt(64);
         m->WriteInt(0);
       }},
      {"tag missing",
       [](IPC::Message* m) {
         m->WriteInt(10000);
         // Valid up to and including the flag, so the read has to fail at the very last field.
         m->WriteData("abc", 3);
         m->WriteBool(false);
       }},
      {"empty payload", [](IPC::Message*) {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Carries the right type for a routing message, so what is being refused is the payload and
    // not the header.
    IPC::Message message(IPC::MSG_ROUTING_CONTROL, ChannelMsg_RoutingMessage::ID,
                         IPC::Message::PRIORITY_NORMAL);
    c.build(&message);
    int32_t endpoint = 0;
    IPC_RoutingPayload payload;
    EXPECT_FALSE(ChannelMsg_RoutingMessage::Read(message, &endpoint, &payload));
  }
}

// The routing message's fields read one by one, as any other message's are:
// what the fixed-place read of ReadView must agree with.
bool ReadFieldByField(const IPC::Message& message, int32_t* endpoint, IPC_RoutingView* body) {
  PickleIterator iter(message);
  int id = 0;
  const char* data = nullptr;
  int length = 0;
  bool flag = false;
  int tag = 0;
  if (!iter.ReadInt(&id) || !iter.ReadData(&data, &length) || !iter.ReadBool(&flag) ||
      !iter.ReadInt(&tag))
    return false;
  *endpoint = id;
  *body = IPC_RoutingView();
  body->data = data;
  body->size = static_cast<size_t>(length);
  body->flag = flag;
  body->tag = tag;
  return true;
}

// Every cut of well-formed routing messages (the payload size naming fewer
// bytes), with flag words of other values and data lengths that lie, reads
// as the field-by-field reading does: the same verdict, the same fields.
TEST(ChannelMessagesTest, RoutingViewsReadAsFieldByField) {
  const struct {
    std::string data;
    uint32_t flag_word;
    int32_t length_word;  // what the length field says; -2: the data's own
  } kCases[] = {
      {"", 1, -2},           {"a", 0, -2},          {"abcd", 0x100, -2},
      {"hello", 2, -2},      {"abcdefgh", 1, 3},    {"abc", 0, 9},
      {"abc", 0, -1},        {"x", 0, 0x7FFFFFFF},
  };
  for (const auto& c : kCases) {
    ChannelMsg_RoutingMessage built(14662, c.data.data(), static_cast<int>(c.data.size()),
                                    false, -7);
    std::string bytes(built.data(), built.size());
    const size_t payload = IPC::Message::kHeaderSize;
    const size_t flag_at = payload + 8 + (c.data.size() + 3) / 4 * 4;
    for (int i = 0; i < 4; ++i) bytes[flag_at + i] = static_cast<char>(c.flag_word >> (8 * i));
    if (c.length_word != -2) {
      for (int i = 0; i < 4; ++i)
        bytes[payload + 4 + i] = static_cast<char>(static_cast<uint32_t>(c.length_word) >> (8 * i));
    }
    for (size_t cut = 0; cut <= bytes.size() - payload; ++cut) {
      SCOPED_TRACE(testing::Message() << "data \"" << c.data << "\", payload cut to " << cut);
      std::string view_bytes = bytes.substr(0, payload + cut);
      for (int i = 0; i < 4; ++i) view_bytes[i] = static_cast<char>(cut >> (8 * i));
      const IPC::Message view(view_bytes.data(), static_cast<int>(view_bytes.size()));
      int32_t endpoint = 0, expected_endpoint = 0;
      IPC_RoutingView body, expected;
      const bool ok = ChannelMsg_RoutingMessage::ReadView(view, &endpoint, &body);
      ASSERT_EQ(ok, ReadFieldByField(view, &expected_endpoint, &expected));
      if (!ok) continue;
      EXPECT_EQ(endpoint, expected_endpoint);
      EXPECT_EQ(body.data, expected.data);
      EXPECT_EQ(body.size, expected.size);
      EXPECT_EQ(body.flag, expected.flag);
      EXPECT_EQ(body.tag, expected.tag);
    }
  }
}

}  // namespace
