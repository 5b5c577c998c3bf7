// IPC::Message: the 16-byte header byte for byte, flag bits, received views
// and their copies.
#include "ipc/ipc_message.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the message's own bytes, header first, so tests can compare them as a vector. The length
// comes from size(), so bytes packed behind the message are not included.
Bytes AllBytes(const Pickle& pickle) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(pickle.data());
  return Bytes(p, p + pickle.size());
}

// Shifting rather than copying memory fixes the byte order whatever the host's: 0x01020304 is
// appended as 04 03 02 01.
void PutLE32(Bytes* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Builds the expected header by hand, independently of IPC::Message: payload size at offset 0,
// routing at 4, type at 8, flags at 12. The payload size does not count these 16 bytes.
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
    // The signed routing id is compared by its bit pattern, so -1 must appear as FF FF FF FF. The
    // payload size stays 0 because nothing was written.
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
  // Normal priority contributes 0x02, the sync bit 0x04 and the unblock bit 0x20, which add up to
  // 0x26.
  EXPECT_EQ(message.flags(), 0x26u);
  EXPECT_TRUE(message.is_sync());
  EXPECT_TRUE(message.should_unblock());
  message.set_reply();
  message.set_reply_error();
  // The reply bit 0x08 and the reply error bit 0x10 join those already set: 0x26 + 0x18 = 0x3E.
  EXPECT_EQ(message.flags(), 0x3Eu);
  message.set_unblock(false);
  // Clearing must remove 0x20 alone. 0x3E becomes 0x1E, with the priority in the low bits and the
  // three other flags kept.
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
  // The routing value 0xFFFFFFFE reads back as the signed MSG_ROUTING_NONE. Flags 0x2E are
  // priority 2 plus sync 0x04, reply 0x08 and unblock 0x20, without reply error 0x10.
  Bytes raw = Header(8, 0xFFFFFFFE, 0xFFFF, 0x2E);
  PutLE32(&raw, 4660);
  PutLE32(&raw, 0xDEADBEEF);
  raw.push_back(0x55);  // The next message's first byte: not part of this one.
  // The length given is 24, the 16-byte header plus 8 payload bytes, although the vector holds 25.
  // The view borrows these bytes, so raw must outlive it and must not reallocate.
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
  // The two ints use up the 8 payload bytes, so a third read has to fail instead of running on
  // into the 0x55.
  EXPECT_FALSE(iter.ReadInt(&more));
  EXPECT_EQ(pid, 4660);
  EXPECT_EQ(static_cast<uint32_t>(secret), 0xDEADBEEFu);

  // Setters leave the viewed bytes alone.
  view.set_reply_error();
  view.set_unblock(false);
  // On a writable message the two setters would have turned 0x2E into 0x1E. An unchanged value
  // shows that both were ignored.
  EXPECT_EQ(view.flags(), 0x2Eu);
  EXPECT_EQ(raw[12], 0x2E);

  // A copy is writable and holds the same 16 + payload_size bytes.
  IPC::Message copy(view);
  EXPECT_NE(copy.data(), view.data());
  EXPECT_EQ(AllBytes(copy), Bytes(raw.begin(), raw.begin() + 24));
  copy.set_reply_error();
  EXPECT_TRUE(copy.is_reply_error());
  ASSERT_TRUE(copy.WriteInt(1));
  // The copied payload of 8 bytes grows by one 4-byte int, which also shows that appending starts
  // after the copied data.
  EXPECT_EQ(copy.payload_size(), 12u);
  // Assignment replaces a message that already has a header and buffer of its own, a different
  // path from the copy constructor above.
  IPC::Message assigned;
  assigned = view;
  EXPECT_EQ(AllBytes(assigned), AllBytes(view));
}

TEST(MessageTest, BytesWithoutAWholeHeaderGiveNoMessage) {
  struct Case {
    const char* name;
    Bytes raw;
  };
  // The first three cases and the last have fewer than 16 bytes, even where a shorter header would
  // look complete. The "payload beyond the bytes" case has a whole header, but it announces 40
  // payload bytes, so 56 are needed and only 20 are there.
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
    // With no header behind the view, the accessors must answer zero rather than read through the
    // null pointer.
    EXPECT_EQ(view.routing_id(), 0);
    EXPECT_EQ(view.type(), 0u);
    EXPECT_EQ(view.flags(), 0u);
    PickleIterator iter(view);
    int value;
    EXPECT_FALSE(iter.ReadInt(&value));
    // Copying such a view keeps it without data. It does not become an empty message with a
    // 16-byte header, as default construction would give.
    IPC::Message copy(view);
    EXPECT_EQ(copy.data(), nullptr);
  }
}

TEST(MessageTest, FindNextUsesTheSixteenByteHeader) {
  // The first message takes 16 + 3 = 19 bytes and the second is a bare header, so the stream is 35
  // bytes long.
  Bytes stream = Header(3, 1, 2, 2);
  stream.insert(stream.end(), {'a', 'b', 'c'});
  Bytes second = Header(0, 1, 3, 2);
  stream.insert(stream.end(), second.begin(), second.end());
  const char* begin = reinterpret_cast<const char*>(stream.data());
  const char* end = begin + stream.size();
  // No alignment between messages: the second starts right after byte 19.
  const char* next = IPC::Message::FindNext(begin, end);
  ASSERT_EQ(next, begin + 19);
  // A last message that is complete yields the end pointer, while null is reserved for an
  // incomplete one.
  EXPECT_EQ(IPC::Message::FindNext(next, end), end);
  // Only 15 bytes remain here, one short of a header.
  EXPECT_EQ(IPC::Message::FindNext(next, end - 1), nullptr);
  // Here the header is whole, but one of the three payload bytes is missing.
  EXPECT_EQ(IPC::Message::FindNext(begin, begin + 18), nullptr);
}

}  // namespace

namespace {

// A plain message whose payload is `payload` bytes of `fill`.
std::unique_ptr<IPC::Message> Filled(size_t payload, char fill, size_t capacity = 0) {
  std::unique_ptr<IPC::Message> message(
      new IPC::Message(1, 5, IPC::Message::PRIORITY_NORMAL, capacity));
  const std::string bytes(payload, fill);
  message->WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
  return message;
}

}  // namespace

TEST(MessageTest, AppendPackedWritesInPlaceWithinTheRoomTheRunWasBuiltWith) {
  scoped_refptr<IPC::ByteBudget> budget(new IPC::ByteBudget(1 << 20));
  std::unique_ptr<IPC::Message> run = Filled(16, 'r', 1024);
  // The budget is charged first, then set_owned_charge hands that amount to the run, which gives
  // it back when destroyed.
  ASSERT_TRUE(budget->TryCharge(run->size()));
  run->set_owned_charge(budget.get(), run->size());
  const size_t capacity = run->capacity();
  EXPECT_GE(capacity, 1024u);
  std::string expected(run->data(), run->size());
  // 48-byte messages until the buffer is full: never grown, bytes in order.
  int appended = 0;
  // The loop has no bound of its own and ends only when AppendPacked refuses. Each message is 16 +
  // 32 = 48 bytes with a different fill, so a misplaced or swapped one would show.
  for (char fill = 'a';; ++fill) {
    std::unique_ptr<IPC::Message> next = Filled(32, fill);
    ASSERT_TRUE(budget->TryCharge(next->size()));
    // On success the run takes over the charge passed as the last argument. On null the caller
    // still holds it and must refund it, as the branch below does.
    char* room = run->AppendPacked(next->size(), budget.get(), next->size());
    if (!room) {
      EXPECT_GT(run->wire_size() + next->size(), capacity);
      budget->Refund(next->size());
      break;
    }
    std::memcpy(room, next->data(), next->size());
    expected.append(next->data(), next->size());
    ++appended;
  }
  // The run's own message takes 32 bytes. With a capacity of exactly 1024 this gives (1024 - 32) /
  // 48 = 20 messages, the remainder being too small for another. The real capacity is used because
  // it may be larger than requested.
  EXPECT_EQ(appended, static_cast<int>((capacity - 32) / 48));
  EXPECT_EQ(run->capacity(), capacity);
  EXPECT_EQ(run->size(), 32u) << "its own message is unchanged";
  ASSERT_EQ(run->wire_size(), expected.size());
  EXPECT_TRUE(std::string(run->data(), run->wire_size()) == expected);
  EXPECT_EQ(budget->used(), expected.size());
  run.reset();
  EXPECT_EQ(budget->used(), 0u) << "the run gives every packed charge back";
}

TEST(MessageTest, AppendPackedKeepsTheRulesOfPacking) {
  scoped_refptr<IPC::ByteBudget> one(new IPC::ByteBudget(1 << 20));
  scoped_refptr<IPC::ByteBudget> other(new IPC::ByteBudget(1 << 20));
  scoped_refptr<IPC::ByteCharge> shared(new IPC::ByteCharge(one.get(), 10));
  const struct {
    const char* what;
    // A plain function pointer accepts only lambdas without captures, so the budget and the shared
    // charge are passed in as arguments.
    void (*prepare)(IPC::Message* run, IPC::ByteBudget* one, IPC::ByteCharge* shared);
    size_t bytes;
    bool other_budget;
    bool packed;
  } kCases[] = {
      {"plain", [](IPC::Message*, IPC::ByteBudget*, IPC::ByteCharge*) {}, 48, false,
       true},
      {"largest", [](IPC::Message*, IPC::ByteBudget*, IPC::ByteCharge*) {},
       IPC::Message::kMaxPackedMessage, false, true},
      {"too large", [](IPC::Message*, IPC::ByteBudget*, IPC::ByteCharge*) {},
       IPC::Message::kMaxPackedMessage + 4, false, false},
      {"nothing", [](IPC::Message*, IPC::ByteBudget*, IPC::ByteCharge*) {}, 0, false,
       false},
      {"behind a sync request",
       [](IPC::Message* run, IPC::ByteBudget*, IPC::ByteCharge*) { run->set_sync(); }, 48,
       false, false},
      {"behind a shared charge",
       [](IPC::Message* run, IPC::ByteBudget*, IPC::ByteCharge* charge) {
         run->set_charge(charge);
       },
       48, false, false},
      {"behind a shared message",
       [](IPC::Message* run, IPC::ByteBudget*, IPC::ByteCharge*) { run->Share(); }, 48,
       false, false},
      {"same budget",
       [](IPC::Message* run, IPC::ByteBudget* budget, IPC::ByteCharge*) {
         // A charge of zero bytes still ties the run to a budget, so this case and the next differ
         // only in which budget AppendPacked is given.
         run->set_owned_charge(budget, 0);
       },
       48, false, true},
      {"other budget",
       [](IPC::Message* run, IPC::ByteBudget* budget, IPC::ByteCharge*) {
         run->set_owned_charge(budget, 0);
       },
       48, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Room for a full run is reserved up front, so a refusal below comes from the rule under test
    // and not from a lack of space.
    std::unique_ptr<IPC::Message> run = Filled(16, 'r', IPC::Message::kMaxPackedRun);
    c.prepare(run.get(), one.get(), shared.get());
    // A run without an owned budget is offered a null one, so the two sides agree in every case
    // except "other budget".
    IPC::ByteBudget* budget = run->owned_budget() ? (c.other_budget ? other.get() : one.get())
                                                  : nullptr;
    const size_t before = run->wire_size();
    char* room = run->AppendPacked(c.bytes, budget, 0);
    EXPECT_EQ(room != nullptr, c.packed);
    if (room) std::memset(room, 0, c.bytes);
    EXPECT_EQ(run->wire_size(), before + (c.packed ? c.bytes : 0));
  }
}

// A broadcast's copies hold one buffer: the same bytes at the same address,
// the same shared charge, which goes back once the last of them is gone.
TEST(MessageTest, SharedCopiesHoldOneBufferAndTheChargeUntilTheLastGoes) {
  scoped_refptr<IPC::ByteBudget> budget(new IPC::ByteBudget(1 << 20));
  std::unique_ptr<IPC::Message> message = Filled(60 * 1024, 'b');
  // No TryCharge is needed here: creating the ByteCharge itself counts the bytes against the
  // budget, as the used() checks below show.
  message->set_charge(new IPC::ByteCharge(budget.get(), message->size()));
  const std::string bytes(message->data(), message->size());
  const char* const buffer = message->data();
  message->Share();
  ASSERT_TRUE(message->shared());
  EXPECT_EQ(message->data(), buffer) << "sharing moves the buffer, it does not copy it";
  std::vector<std::unique_ptr<IPC::Message>> copies;
  for (int i = 0; i < 30; ++i) copies.emplace_back(message->SharedCopy());
  message.reset();
  for (const auto& copy : copies) {
    EXPECT_EQ(copy->data(), buffer);
    EXPECT_TRUE(std::string(copy->data(), copy->wire_size()) == bytes);
    EXPECT_EQ(copy->type(), 5u);
    EXPECT_EQ(copy->owned_budget(), nullptr);
  }
  // Thirty copies count once, since they hold the same charge. The original is already gone, so
  // the copies alone keep the buffer and the charge alive.
  EXPECT_EQ(budget->used(), bytes.size());
  copies.resize(1);
  EXPECT_EQ(budget->used(), bytes.size());
  copies.clear();
  EXPECT_EQ(budget->used(), 0u);
}

TEST(MessageTest, ShareLeavesViewsAndRunsAsTheyAre) {
  std::unique_ptr<IPC::Message> built = Filled(8, 'v');
  // The view points into the buffer of built, which therefore has to stay alive while the view is
  // used.
  IPC::Message view(built->data(), static_cast<int>(built->size()));
  view.Share();
  EXPECT_FALSE(view.shared());
  std::unique_ptr<IPC::Message> run = Filled(8, 'r');
  std::unique_ptr<IPC::Message> next = Filled(8, 'n');
  // Packing a second message turns this one into a run, which Share() must then leave unshared.
  ASSERT_TRUE(run->Pack(next.get()));
  run->Share();
  EXPECT_FALSE(run->shared());
  // A writable copy of a shared message is a copy of its own.
  built->Share();
  // The copy constructor, unlike SharedCopy(), gives a separate buffer, and that is why the write
  // below can succeed.
  IPC::Message copy(*built);
  EXPECT_FALSE(copy.shared());
  EXPECT_NE(copy.data(), built->data());
  EXPECT_TRUE(copy.WriteInt(1));
}
