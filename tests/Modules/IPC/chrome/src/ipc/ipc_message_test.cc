// IPC::Message: the 16-byte header byte for byte, flag bits, received views
// and their copies.
#include "ipc/ipc_message.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes AllBytes(const Pickle& pickle) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(pickle.data());
  return Bytes(p, p + pickle.size());
}

void PutLE32(Bytes* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes Header(uint32_t payload_size, uint32_t routing, uint32_t type, uint32_t flags) {
  Bytes out;
  PutLE32(&out, payload_size);
  PutLE32(&out, routing);
  PutLE32(&out, type);
  PutLE32(&out, flags);
  return out;
}

TEST(MessageTest, NewMessageHeader) {
  IPC::Message empty;
  EXPECT_EQ(empty.payload_size(), 0u);
  EXPECT_EQ(empty.size(), 16u);
  EXPECT_EQ(empty.capacity(), 64u);
  EXPECT_EQ(AllBytes(empty), Header(0, 0, 0, IPC::Message::PRIORITY_NORMAL));

  const struct {
    int32_t routing;
    uint32_t type;
    uint32_t priority;
  } cases[] = {
      {IPC::MSG_ROUTING_CONTROL, 35, IPC::Message::PRIORITY_NORMAL},
      {IPC::MSG_ROUTING_NONE, IPC::HELLO_MESSAGE_TYPE, IPC::Message::PRIORITY_NORMAL},
      {0x01020304, 0xA0B0C0D0, IPC::Message::PRIORITY_LOW},
      {-1, IPC::IPC_REPLY_ID, IPC::Message::PRIORITY_HIGH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.routing);
    IPC::Message message(c.routing, c.type, c.priority);
    EXPECT_EQ(AllBytes(message),
              Header(0, static_cast<uint32_t>(c.routing), c.type, c.priority));
    EXPECT_EQ(message.routing_id(), c.routing);
    EXPECT_EQ(message.type(), c.type);
    EXPECT_EQ(message.priority(), c.priority);
    EXPECT_FALSE(message.is_sync() || message.is_reply() || message.is_reply_error() ||
                 message.should_unblock());
  }
}

TEST(MessageTest, FlagBits) {
  IPC::Message message(IPC::MSG_ROUTING_CONTROL, 29, IPC::Message::PRIORITY_NORMAL);
  message.set_sync();
  message.set_unblock(true);
  EXPECT_EQ(message.flags(), 0x26u);
  EXPECT_TRUE(message.is_sync());
  EXPECT_TRUE(message.should_unblock());
  message.set_reply();
  message.set_reply_error();
  EXPECT_EQ(message.flags(), 0x3Eu);
  message.set_unblock(false);
  EXPECT_EQ(message.flags(), 0x1Eu);
  EXPECT_TRUE(message.is_reply());
  EXPECT_TRUE(message.is_reply_error());
  EXPECT_FALSE(message.should_unblock());
  EXPECT_EQ(message.priority(), 2u);
  // Flags sit at offset 12, little-endian; the payload is unaffected.
  ASSERT_TRUE(message.WriteInt(7));
  EXPECT_EQ(AllBytes(message), ([] {
              Bytes b = Header(4, 0x7FFFFFFF, 29, 0x1E);
              PutLE32(&b, 7);
              return b;
            })());
}

TEST(MessageTest, ReceivedViewReadsTheHeaderInPlace) {
  Bytes raw = Header(8, 0xFFFFFFFE, 0xFFFF, 0x2E);
  PutLE32(&raw, 4660);
  PutLE32(&raw, 0xDEADBEEF);
  raw.push_back(0x55);  // The next message's first byte: not part of this one.
  IPC::Message view(reinterpret_cast<const char*>(raw.data()), 24);
  EXPECT_EQ(view.data(), reinterpret_cast<const char*>(raw.data()));
  EXPECT_EQ(view.size(), 24u);
  EXPECT_EQ(view.routing_id(), IPC::MSG_ROUTING_NONE);
  EXPECT_EQ(view.type(), IPC::HELLO_MESSAGE_TYPE);
  EXPECT_EQ(view.priority(), 2u);
  EXPECT_TRUE(view.is_sync());
  EXPECT_TRUE(view.is_reply());
  EXPECT_FALSE(view.is_reply_error());
  EXPECT_TRUE(view.should_unblock());
  PickleIterator iter(view);
  int pid = 0, secret = 0, more = 0;
  EXPECT_TRUE(iter.ReadInt(&pid));
  EXPECT_TRUE(iter.ReadInt(&secret));
  EXPECT_FALSE(iter.ReadInt(&more));
  EXPECT_EQ(pid, 4660);
  EXPECT_EQ(static_cast<uint32_t>(secret), 0xDEADBEEFu);

  // Setters leave the viewed bytes alone.
  view.set_reply_error();
  view.set_unblock(false);
  EXPECT_EQ(view.flags(), 0x2Eu);
  EXPECT_EQ(raw[12], 0x2E);

  // A copy is writable and holds the same 16 + payload_size bytes.
  IPC::Message copy(view);
  EXPECT_NE(copy.data(), view.data());
  EXPECT_EQ(AllBytes(copy), Bytes(raw.begin(), raw.begin() + 24));
  copy.set_reply_error();
  EXPECT_TRUE(copy.is_reply_error());
  ASSERT_TRUE(copy.WriteInt(1));
  EXPECT_EQ(copy.payload_size(), 12u);
  IPC::Message assigned;
  assigned = view;
  EXPECT_EQ(AllBytes(assigned), AllBytes(view));
}

TEST(MessageTest, BytesWithoutAWholeHeaderGiveNoMessage) {
  struct Case {
    const char* name;
    Bytes raw;
  };
  const Case cases[] = {
      {"header of 4", {0, 0, 0, 0}},
      {"header of 8", {4, 0, 0, 0, 1, 1, 1, 1, 9, 9, 9, 9}},
      {"header of 12", {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}},
      {"payload beyond the bytes", {40, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 9, 9, 9, 9}},
      {"too short", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IPC::Message view(reinterpret_cast<const char*>(c.raw.data()),
                      static_cast<int>(c.raw.size()));
    EXPECT_EQ(view.data(), nullptr);
    EXPECT_EQ(view.size(), 0u);
    EXPECT_EQ(view.routing_id(), 0);
    EXPECT_EQ(view.type(), 0u);
    EXPECT_EQ(view.flags(), 0u);
    PickleIterator iter(view);
    int value;
    EXPECT_FALSE(iter.ReadInt(&value));
    IPC::Message copy(view);
    EXPECT_EQ(copy.data(), nullptr);
  }
}

TEST(MessageTest, FindNextUsesTheSixteenByteHeader) {
  Bytes stream = Header(3, 1, 2, 2);
  stream.insert(stream.end(), {'a', 'b', 'c'});
  Bytes second = Header(0, 1, 3, 2);
  stream.insert(stream.end(), second.begin(), second.end());
  const char* begin = reinterpret_cast<const char*>(stream.data());
  const char* end = begin + stream.size();
  // No alignment between messages: the second starts right after byte 19.
  const char* next = IPC::Message::FindNext(begin, end);
  ASSERT_EQ(next, begin + 19);
  EXPECT_EQ(IPC::Message::FindNext(next, end), end);
  EXPECT_EQ(IPC::Message::FindNext(next, end - 1), nullptr);
  EXPECT_EQ(IPC::Message::FindNext(begin, begin + 18), nullptr);
}

}  // namespace
