// IPC::SyncMessage at the message level: the control requests and replies
// byte for byte, GenerateReply, reply matching, the deserializers and the
// process-wide message ids.
#include "ipc/ipc_sync_message.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/threading/platform_thread.h"
#include "support/child.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Message types used by the requests below; each shows up as the third header word, so 29 is the
// literal expected there on the wire.
constexpr uint32_t kClientHostRequestService = 24;
constexpr uint32_t kClientQueryId = 29;

// Copies header and payload together, since size() counts both: a request holding only its id
// gives 16 + 4 = 20 bytes.
Bytes AllBytes(const Pickle& pickle) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(pickle.data());
  return Bytes(p, p + pickle.size());
}

// Shifts the low byte out first, whatever the host's byte order: 0x7FFFFFFF becomes FF FF FF 7F.
void PutLE32(Bytes* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Spells a message as 32-bit words. The first four are the header: payload size in bytes, routing
// id, type and flags. In a request or reply the next word is the message id, and the parameters
// follow it.
Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) PutLE32(&out, w);
  return out;
}

// The deserializer writes through a reference to *out, so the variable must outlive it.
template <class T>
std::unique_ptr<IPC::MessageReplyDeserializer> Out(T* out) {
  return std::make_unique<IPC::ParamDeserializer<T>>(*out);
}

// The bytes as the peer would receive them: a read-only view.
struct Received {
  explicit Received(const Bytes& bytes) : raw(bytes.begin(), bytes.end()) {}
  // The returned message points into raw, so this object has to stay alive while the message is in
  // use.
  IPC::Message message() const { return IPC::Message(raw.data(), static_cast<int>(raw.size())); }
  std::string raw;
};

TEST(SyncMessageTest, QueryIdRequestAndReplyOnTheWire) {
  int channel_id = -1;
  IPC::SyncMessage request(IPC::MSG_ROUTING_CONTROL, kClientQueryId,
                           IPC::Message::PRIORITY_NORMAL, Out(&channel_id));
  // The id is read back rather than assumed, because the counter is shared by the whole process
  // and other tests may already have moved it.
  const int id = IPC::SyncMessage::GetMessageId(request);
  EXPECT_EQ(request.size(), 20u);
  // Flags 0x26 combine normal priority (0x02), the sync bit (0x04) and the unblock bit (0x20). The
  // payload size is 4 because only the id follows the header.
  EXPECT_EQ(AllBytes(request),
            Words({4, 0x7FFFFFFF, 29, 0x26, static_cast<uint32_t>(id)}));

  // The server reads the request off the wire and answers with its id.
  Received wire_request(AllBytes(request));
  IPC::Message received = wire_request.message();
  ASSERT_TRUE(received.is_sync());
  std::unique_ptr<IPC::Message> reply(IPC::SyncMessage::GenerateReply(&received));
  ASSERT_TRUE(reply->WriteInt(10042));
  EXPECT_EQ(reply->size(), 24u);
  // The payload grew to 8 bytes, the id and then the int. Flags 0x0A are the request's priority
  // 0x02 with the reply bit 0x08; sync and unblock are not carried over.
  EXPECT_EQ(AllBytes(*reply),
            Words({8, 0x7FFFFFFF, 0xFFFFFFF0, 0x0A, static_cast<uint32_t>(id), 10042}));

  // The client matches it and reads the out-parameter into its variable.
  Received wire_reply(AllBytes(*reply));
  IPC::Message reply_view = wire_reply.message();
  EXPECT_TRUE(IPC::SyncMessage::IsMessageReplyTo(reply_view, id));
  EXPECT_FALSE(IPC::SyncMessage::IsMessageReplyTo(reply_view, id + 1));
  // The request hands its deserializer over to the caller, so a second call returns null. The
  // variable changes only once SerializeOutputParameters runs.
  std::unique_ptr<IPC::MessageReplyDeserializer> deserializer =
      request.GetReplyDeserializer();
  ASSERT_NE(deserializer, nullptr);
  EXPECT_EQ(request.GetReplyDeserializer(), nullptr);
  EXPECT_TRUE(deserializer->SerializeOutputParameters(reply_view));
  EXPECT_EQ(channel_id, 10042);
}

TEST(SyncMessageTest, RequestServiceReplyCarriesTheChannelName) {
  std::string name = "unchanged";
  IPC::SyncMessage request(IPC::MSG_ROUTING_CONTROL, kClientHostRequestService,
                           IPC::Message::PRIORITY_NORMAL, Out(&name));
  EXPECT_EQ(request.flags(), 0x26u);
  EXPECT_EQ(request.type(), 24u);
  std::unique_ptr<IPC::Message> reply(IPC::SyncMessage::GenerateReply(&request));
  const std::string channel = "4660.17.1234567890\\123456789";
  ASSERT_EQ(channel.size(), 28u);
  const std::string thirty = channel + "00";
  ASSERT_TRUE(reply->WriteString(thirty));
  // 4 bytes of id, 4 of string length and 30 characters make 38; the size is not rounded up to a
  // multiple of four.
  EXPECT_EQ(reply->payload_size(), 38u);
  Received wire(AllBytes(*reply));
  EXPECT_TRUE(request.GetReplyDeserializer()->SerializeOutputParameters(wire.message()));
  EXPECT_EQ(name, thirty);
}

TEST(SyncMessageTest, GenerateReplyCopiesRoutingPriorityAndId) {
  struct Case {
    const char* name;
    Bytes request;
    bool error;
    Bytes reply;
  };
  // The reply takes over the routing id, the priority bits and the id, while type and remaining
  // flags are replaced: 0x25 is priority 1 with sync and unblock, so its reply has 0x01 | 0x08 =
  // 0x09. The last request lacks the sync bit, so its payload word 9 is not taken as an id and the
  // reply carries 0.
  const Case cases[] = {
      // Routing 0x7FFFFFFF, priority 2, id 5, as a peer would send it.
      {"control request", Words({4, 0x7FFFFFFF, 29, 0x26, 5}), false,
       Words({4, 0x7FFFFFFF, 0xFFFFFFF0, 0x0A, 5})},
      {"error reply", Words({4, 0x7FFFFFFF, 29, 0x26, 5}), true,
       Words({4, 0x7FFFFFFF, 0xFFFFFFF0, 0x1A, 5})},
      {"other routing and priority", Words({4, 77, 3, 0x25, 9}), false,
       Words({4, 77, 0xFFFFFFF0, 0x09, 9})},
      {"not a request: id 0", Words({4, 3, 4, 0x02, 9}), false,
       Words({4, 3, 0xFFFFFFF0, 0x0A, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Received wire(c.request);
    IPC::Message request = wire.message();
    std::unique_ptr<IPC::Message> reply(IPC::SyncMessage::GenerateReply(&request));
    // Adds 0x10 to the flags, turning 0x0A into 0x1A, and leaves the payload as it was.
    if (c.error) reply->set_reply_error();
    EXPECT_EQ(AllBytes(*reply), c.reply);
  }
}

TEST(SyncMessageTest, MessageIdsAndReplyMatching) {
  struct Case {
    const char* name;
    Bytes raw;
    // Expected result of asking whether the message answers the id in the field above.
    int id;
    bool reply_to_id;
  };
  // An id counts only if the sync or reply flag is set and four payload bytes are there; otherwise
  // it reads as 0. The last row has just two bytes, 17 and 0, and so gives 0. A reply with no
  // payload therefore matches id 0.
  const Case cases[] = {
      {"request", Words({4, 1, 2, 0x26, 17}), 17, false},
      {"reply", Words({4, 1, 0xFFFFFFF0, 0x0A, 17}), 17, true},
      {"error reply", Words({4, 1, 0xFFFFFFF0, 0x1A, 17}), 17, true},
      {"negative id", Words({4, 1, 0xFFFFFFF0, 0x0A, 0xFFFFFFFF}), -1, true},
      {"plain message with a payload", Words({4, 1, 2, 0x02, 17}), 0, false},
      {"reply without an id", Words({0, 1, 0xFFFFFFF0, 0x0A}), 0, true},
      {"request with a short id", Bytes{2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0x26, 0, 0, 0, 17, 0},
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Received wire(c.raw);
    IPC::Message message = wire.message();
    ASSERT_NE(message.data(), nullptr);
    EXPECT_EQ(IPC::SyncMessage::GetMessageId(message), c.id);
    EXPECT_EQ(IPC::SyncMessage::IsMessageReplyTo(message, c.id), c.reply_to_id);
  }
}

TEST(SyncMessageTest, DeserializersLeaveTheVariableOnBadReplies) {
  struct Case {
    const char* name;
    Bytes raw;
    bool int_reads;  // The bytes after the id do hold an int.
  };
  // The last two rows fail only as strings. As ints they read -1 and 5, but as lengths those are
  // negative, or ask for five characters where four are left.
  const Case cases[] = {
      {"error reply without out-parameters", Words({4, 1, 0xFFFFFFF0, 0x1A, 3}), false},
      {"shorter than the id",
       Bytes{2, 0, 0, 0, 1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 0x0A, 0, 0, 0, 3, 0}, false},
      {"no payload", Words({0, 1, 0xFFFFFFF0, 0x0A}), false},
      {"truncated parameter",
       Bytes{6, 0, 0, 0, 1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 0x0A, 0, 0, 0, 3, 0, 0, 0, 9, 0},
       false},
      {"negative string length", Words({8, 1, 0xFFFFFFF0, 0x0A, 3, 0xFFFFFFFF}), true},
      {"string longer than the reply", Words({12, 1, 0xFFFFFFF0, 0x0A, 3, 5, 0x61616161}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Received wire(c.raw);
    IPC::Message reply = wire.message();
    ASSERT_NE(reply.data(), nullptr);
    int number = 1234;
    std::string text = "unchanged";
    IPC::ParamDeserializer<int> int_reader(number);
    IPC::ParamDeserializer<std::string> string_reader(text);
    EXPECT_EQ(int_reader.SerializeOutputParameters(reply), c.int_reads);
    // A successful read overwrites the number, so it is compared only after a failure.
    if (!c.int_reads) {
      EXPECT_EQ(number, 1234);
    }
    EXPECT_FALSE(string_reader.SerializeOutputParameters(reply));
    EXPECT_EQ(text, "unchanged");
  }
}

TEST(SyncMessageTest, DataIteratorStandsAfterTheId) {
  int unused = 0;
  IPC::SyncMessage request(5, 6, IPC::Message::PRIORITY_NORMAL, Out(&unused));
  ASSERT_TRUE(request.WriteString("param"));
  ASSERT_TRUE(request.WriteInt(-9));
  // Were the id not skipped, ReadString would take it for the string's length.
  PickleIterator iter = IPC::SyncMessage::GetDataIterator(&request);
  std::string s;
  int i = 0;
  EXPECT_TRUE(iter.ReadString(&s));
  EXPECT_TRUE(iter.ReadInt(&i));
  EXPECT_EQ(s, "param");
  EXPECT_EQ(i, -9);

  // Sync flags with an empty payload: there is no id to skip, and the iterator must refuse even a
  // read of zero bytes.
  Received empty(Words({0, 1, 2, 0x26}));
  IPC::Message view = empty.message();
  PickleIterator nothing = IPC::SyncMessage::GetDataIterator(&view);
  bool b = false;
  const char* data = nullptr;
  EXPECT_FALSE(nothing.ReadBool(&b));
  EXPECT_FALSE(nothing.ReadBytes(&data, 0));
}

// Message ids are process-wide, from 0, whatever the message goes to.
ZUVO_TEST_CHILD(FirstSyncMessageIds) {
  int a = 0;
  std::string b;
  IPC::SyncMessage first(IPC::MSG_ROUTING_CONTROL, kClientQueryId,
                         IPC::Message::PRIORITY_NORMAL, Out(&a));
  IPC::SyncMessage second(12, kClientHostRequestService, IPC::Message::PRIORITY_NORMAL,
                          Out(&b));
  // Separate exit codes tell which id was wrong. The second message has another routing id and
  // type, yet draws from the same counter.
  if (IPC::SyncMessage::GetMessageId(first) != 0) return 1;
  if (IPC::SyncMessage::GetMessageId(second) != 1) return 2;
  return 0;
}

TEST(SyncMessageTest, FirstIdsOfAProcessAreZeroAndOne) {
  platform::ChildProcess child = zuvo_test::StartChild("FirstSyncMessageIds");
  ASSERT_TRUE(child.running());
  EXPECT_EQ(zuvo_test::WaitChild(child), 0);
}

// Creates messages on its own thread and keeps just their ids. The vector has no lock, so others
// may read it only after the thread is joined.
class IdTaker : public base::PlatformThread::Delegate {
 public:
  void ThreadMain() override {
    int unused = 0;
    for (int i = 0; i < kCount; ++i) {
      IPC::SyncMessage message(1, 2, IPC::Message::PRIORITY_NORMAL, Out(&unused));
      ids.push_back(IPC::SyncMessage::GetMessageId(message));
    }
  }
  static constexpr int kCount = 2000;
  std::vector<int> ids;
};

TEST(SyncMessageTest, IdsAreUniqueAcrossThreads) {
  IdTaker takers[4];
  base::PlatformThreadHandle handles[4];
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(base::PlatformThread::Create(0, &takers[i], &handles[i]));
  // Joining first makes the unlocked id vectors complete and readable here.
  for (auto& handle : handles) base::PlatformThread::Join(handle);
  std::set<int> all;
  for (const IdTaker& taker : takers) {
    ASSERT_EQ(taker.ids.size(), static_cast<size_t>(IdTaker::kCount));
    // Each thread sees its own ids rising.
    for (size_t i = 1; i < taker.ids.size(); ++i) EXPECT_LT(taker.ids[i - 1], taker.ids[i]);
    all.insert(taker.ids.begin(), taker.ids.end());
  }
  // The set drops duplicates, so one id handed out twice would leave fewer than 4 * 2000 = 8000
  // entries.
  EXPECT_EQ(all.size(), 4u * IdTaker::kCount);
}

}  // namespace
