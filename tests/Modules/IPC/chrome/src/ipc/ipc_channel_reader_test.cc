// IPC::internal::ChannelReader: cutting a byte stream into messages however
// it is split into reads, the hello path, the overflow cap and the failure
// paths of the read and dispatch hooks.
#include "ipc/ipc_channel_reader.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using IPC::internal::ChannelReader;

std::string LE32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

// One message's wire bytes.
std::string Wire(int32_t routing, uint32_t type, const std::string& payload,
                 uint32_t flags = 2) {
  return LE32(static_cast<uint32_t>(payload.size())) + LE32(static_cast<uint32_t>(routing)) +
         LE32(type) + LE32(flags) + payload;
}

std::string Hello(const std::string& payload) {
  return Wire(IPC::MSG_ROUTING_NONE, IPC::HELLO_MESSAGE_TYPE, payload);
}

struct Received {
  bool hello;
  std::string bytes;
  bool operator==(const Received& o) const { return hello == o.hello && bytes == o.bytes; }
};

void PrintTo(const Received& r, std::ostream* os) {
  *os << (r.hello ? "hello" : "message") << " of " << r.bytes.size() << " bytes";
}

// A channel over a scripted byte source. A read either completes at once
// with the next scripted chunk (sync mode) or is left pending and completed
// by Complete() (overlapped mode, as the pipe channel works).
class FakeChannel : public IPC::ChannelListener, public ChannelReader {
 public:
  FakeChannel() : ChannelReader(this) {}

  // Sync mode: ProcessIncomingMessages takes the chunks until they run out,
  // then the read is pending.
  std::deque<std::string> chunks;
  // When `chunks` is empty: fills the read buffer in place and returns the
  // byte count, 0 when done (the read is then pending).
  std::function<int(char* buffer)> generator;
  bool fail_read = false;
  bool reject_non_hello = false;
  // Messages on this routing id are rejected.
  int32_t reject_routing = INT32_MIN;
  bool empty_buffers_result = true;
  // received.size() at each OnMessagesDispatched.
  std::vector<size_t> pass_ends;

  std::vector<Received> received;
  std::vector<int> hello_pids;
  int empty_buffer_calls = 0;
  char* read_buffer = nullptr;
  std::vector<bool> dispatched_in_place;

  // Overlapped mode: what the last ReadData was asked to fill.
  bool Complete(const std::string& bytes) {
    EXPECT_LE(bytes.size(), static_cast<size_t>(kReadBufferSize));
    std::memcpy(read_buffer, bytes.data(), bytes.size());
    return AsyncReadComplete(static_cast<int>(bytes.size()));
  }

 protected:
  ReadState ReadData(char* buffer, int buffer_len, int* bytes_read) override {
    EXPECT_EQ(buffer_len, kReadBufferSize);
    read_buffer = buffer;
    if (fail_read) return READ_FAILED;
    if (chunks.empty()) {
      int n = generator ? generator(buffer) : 0;
      if (n == 0) return READ_PENDING;
      *bytes_read = n;
      return READ_SUCCEEDED;
    }
    std::string chunk = chunks.front();
    chunks.pop_front();
    EXPECT_LE(chunk.size(), static_cast<size_t>(buffer_len));
    std::memcpy(buffer, chunk.data(), chunk.size());
    *bytes_read = static_cast<int>(chunk.size());
    return READ_SUCCEEDED;
  }

  bool WillDispatchInputMessage(IPC::Message* message) override {
    if (message->routing_id() == reject_routing) return false;
    return !reject_non_hello || IsHelloMessage(*message);
  }

  bool DidEmptyInputBuffers() override {
    ++empty_buffer_calls;
    return empty_buffers_result;
  }

  // As the pipe channel does: the pid, -1 when it cannot be read.
  void HandleHelloMessage(const IPC::Message& message) override {
    Record(message, true);
    PickleIterator iter(message);
    int pid = -1;
    if (!iter.ReadInt(&pid)) pid = -1;
    hello_pids.push_back(pid);
  }

  bool OnMessageReceived(const IPC::Message& message) override {
    Record(message, false);
    return true;
  }

  void OnMessagesDispatched() override { pass_ends.push_back(received.size()); }

 private:
  void Record(const IPC::Message& message, bool hello) {
    received.push_back({hello, std::string(message.data(), message.size())});
    dispatched_in_place.push_back(read_buffer && message.data() >= read_buffer &&
                                  message.data() < read_buffer + kReadBufferSize);
  }
};

// A stream of varied messages: a hello, payloads of every length mod 4,
// empty payloads, a reply-flagged one.
struct Stream {
  Stream() {
    Add(true, Hello(LE32(4660)));
    Add(false, Wire(IPC::MSG_ROUTING_CONTROL, 35, ""));
    Add(false, Wire(7, 1, "a"));
    Add(false, Wire(7, 2, "bc\0d"));
    Add(true, Hello(""));
    Add(false, Wire(-1, 3, std::string(13, 'e')));
    Add(false, Wire(IPC::MSG_ROUTING_CONTROL, IPC::IPC_REPLY_ID, LE32(5) + LE32(99), 0x0A));
    Add(false, Wire(IPC::MSG_ROUTING_NONE, 1, "not a hello"));
    Add(false, Wire(IPC::MSG_ROUTING_CONTROL, IPC::HELLO_MESSAGE_TYPE, "nor this"));
  }
  void Add(bool hello, const std::string& bytes) {
    expected.push_back({hello, bytes});
    bytes_ += bytes;
  }
  const std::string& bytes() const { return bytes_; }
  std::vector<Received> expected;

 private:
  std::string bytes_;
};

TEST(ChannelReaderTest, TwoMessagesInOneReadAreBothDispatchedFromIt) {
  FakeChannel channel;
  const std::string a = Wire(1, 10, "first");
  const std::string b = Wire(2, 20, "second!");
  channel.chunks = {a + b};
  EXPECT_TRUE(channel.ProcessIncomingMessages());
  EXPECT_EQ(channel.received, (std::vector<Received>{{false, a}, {false, b}}));
  // Straight from the read buffer, no copy.
  EXPECT_EQ(channel.dispatched_in_place, (std::vector<bool>{true, true}));
  EXPECT_EQ(channel.empty_buffer_calls, 1);
}

// The listener hears once per read, after the read's last whole message,
// that the pass is over; a read without a whole message for it is no pass.
TEST(ChannelReaderTest, EachReadThatDispatchedEndsItsPassOnce) {
  const std::string a = Wire(1, 10, "first");
  const std::string b = Wire(2, 20, std::string(40, 'b'));
  const std::string c = Wire(3, 30, "third");
  const std::string hello = Hello(LE32(7));
  const struct {
    const char* name;
    std::vector<std::string> reads;
    int32_t reject_routing;
    bool ok;
    size_t received;
    std::vector<size_t> pass_ends;
  } cases[] = {
      {"two reads of whole messages", {a + b, c}, INT32_MIN, true, 3, {2, 3}},
      {"a message split between reads belongs to the read that completes it",
       {a + b.substr(0, 9), b.substr(9, 20), b.substr(29) + c},
       INT32_MIN,
       true,
       3,
       {1, 3}},
      {"a hello alone is no pass", {hello, a}, INT32_MIN, true, 2, {2}},
      {"a rejected message ends the pass of those before it",
       {a + c + b + a},
       2,
       false,
       2,
       {2}},
      {"rejected first: no pass", {b + a}, 2, false, 0, {}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    FakeChannel channel;
    channel.reject_routing = t.reject_routing;
    ASSERT_TRUE(channel.ProcessIncomingMessages());  // pending, overlapped mode
    bool ok = true;
    for (const std::string& read : t.reads) ok = ok && channel.Complete(read);
    EXPECT_EQ(ok, t.ok);
    EXPECT_EQ(channel.received.size(), t.received);
    EXPECT_EQ(channel.pass_ends, t.pass_ends);
  }
}

TEST(ChannelReaderTest, MessageSplitOverThreeReads) {
  FakeChannel channel;
  const std::string message = Wire(3, 30, std::string(50, 'x'));
  ASSERT_TRUE(channel.ProcessIncomingMessages());  // Pending read, nothing yet.
  EXPECT_TRUE(channel.Complete(message.substr(0, 10)));
  EXPECT_TRUE(channel.Complete(message.substr(10, 30)));
  EXPECT_TRUE(channel.received.empty());
  EXPECT_EQ(channel.empty_buffer_calls, 0);  // Bytes are held over.
  EXPECT_TRUE(channel.Complete(message.substr(40)));
  EXPECT_EQ(channel.received, (std::vector<Received>{{false, message}}));
  EXPECT_EQ(channel.dispatched_in_place, (std::vector<bool>{false}));  // From the overflow.
  EXPECT_EQ(channel.empty_buffer_calls, 1);
}

TEST(ChannelReaderTest, StreamSplitAtEveryByteBoundary) {
  const Stream stream;
  const std::string& bytes = stream.bytes();
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    FakeChannel channel;
    channel.chunks = {bytes.substr(0, cut), bytes.substr(cut)};
    if (cut == 0 || cut == bytes.size()) channel.chunks = {bytes};
    ASSERT_TRUE(channel.ProcessIncomingMessages());
    ASSERT_EQ(channel.received, stream.expected);
    EXPECT_EQ(channel.hello_pids, (std::vector<int>{4660, -1}));
  }
  // And one byte at a time.
  FakeChannel channel;
  for (char c : bytes) channel.chunks.push_back(std::string(1, c));
  ASSERT_TRUE(channel.ProcessIncomingMessages());
  EXPECT_EQ(channel.received, stream.expected);
}

TEST(ChannelReaderTest, HelloDetection) {
  const struct {
    const char* name;
    std::string bytes;
    bool hello;
    int pid;
  } cases[] = {
      {"hello without payload", Hello(""), true, -1},
      {"hello with a short payload", Hello("ab"), true, -1},
      {"hello with pid", Hello(LE32(321)), true, 321},
      {"hello with pid and secret", Hello(LE32(321) + LE32(77)), true, 321},
      {"hello type on another routing", Wire(0, IPC::HELLO_MESSAGE_TYPE, ""), false, 0},
      {"routing none, other type", Wire(IPC::MSG_ROUTING_NONE, 0xFFFE, ""), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannel channel;
    channel.chunks = {c.bytes};
    ASSERT_TRUE(channel.ProcessIncomingMessages());
    EXPECT_EQ(channel.received, (std::vector<Received>{{c.hello, c.bytes}}));
    if (c.hello) {
      EXPECT_EQ(channel.hello_pids, std::vector<int>{c.pid});
    }
  }
}

TEST(ChannelReaderTest, FloodOfSmallMessagesInFullReads) {
  constexpr int kCount = 20000;
  std::string stream;
  for (int i = 0; i < kCount; ++i)
    stream += Wire(i, 1, std::string(static_cast<size_t>(i % 9), static_cast<char>(i)));
  FakeChannel channel;
  size_t offset = 0;
  channel.generator = [&](char* buffer) {
    size_t n = std::min(stream.size() - offset, size_t{ChannelReader::kReadBufferSize});
    std::memcpy(buffer, stream.data() + offset, n);
    offset += n;
    return static_cast<int>(n);
  };
  ASSERT_TRUE(channel.ProcessIncomingMessages());
  ASSERT_EQ(channel.received.size(), static_cast<size_t>(kCount));
  std::string joined;
  for (int i = 0; i < kCount; ++i) {
    IPC::Message message(channel.received[i].bytes.data(),
                         static_cast<int>(channel.received[i].bytes.size()));
    ASSERT_EQ(message.routing_id(), i);
    joined += channel.received[i].bytes;
  }
  EXPECT_EQ(joined, stream);
}

TEST(ChannelReaderTest, HugeDeclaredSizeNeverCompletes) {
  FakeChannel channel;
  std::string header = LE32(0xFFFFFFF8) + LE32(1) + LE32(2) + LE32(2);
  channel.chunks = {header, std::string(4096, 'z'), std::string(4096, 'z')};
  EXPECT_TRUE(channel.ProcessIncomingMessages());
  EXPECT_TRUE(channel.received.empty());
  EXPECT_EQ(channel.empty_buffer_calls, 0);
}

// Holds `held` bytes of one incomplete message (its header declares more
// than the cap), streamed in full reads, then completes a read of
// `last_read` bytes.
class OverflowCapTest : public testing::Test {
 protected:
  static bool Run(FakeChannel* channel, size_t held, size_t last_read) {
    const std::string header = LE32(0xFFFFFFF8) + LE32(1) + LE32(2) + LE32(2);
    size_t streamed = 0;
    // Only the header matters; the rest of each read is whatever the buffer
    // holds, which keeps streaming 128 MiB cheap.
    channel->generator = [&](char* buffer) {
      size_t n = std::min(held - streamed, size_t{ChannelReader::kReadBufferSize});
      if (streamed == 0) std::memcpy(buffer, header.data(), header.size());
      streamed += n;
      return static_cast<int>(n);
    };
    EXPECT_TRUE(channel->ProcessIncomingMessages());
    EXPECT_EQ(streamed, held);
    channel->generator = nullptr;
    return channel->Complete(std::string(last_read, 'f'));
  }
};

TEST_F(OverflowCapTest, HeldBytesMayReachTheCapButNotPassIt) {
  const struct {
    size_t last_read;
    bool ok;
  } cases[] = {{100, true}, {101, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_read);
    FakeChannel channel;
    testing::internal::CaptureStderr();
    bool ok = Run(&channel, ChannelReader::kMaximumMessageSize - 100, c.last_read);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(log.find("ERROR:ipc_channel_reader.cc(56)] IPC message is too big\n") !=
                  std::string::npos,
              !c.ok)
        << log;
    EXPECT_TRUE(channel.received.empty());
    if (!c.ok) {
      // The held bytes were dropped: a whole message now parses on its own.
      const std::string message = Wire(5, 6, "after");
      EXPECT_TRUE(channel.Complete(message));
      EXPECT_EQ(channel.received, (std::vector<Received>{{false, message}}));
    }
  }
}

TEST(ChannelReaderTest, RejectedMessageFailsTheDispatch) {
  // A validating channel takes only hellos: the first other message fails
  // the dispatch and nothing after it is delivered.
  FakeChannel channel;
  channel.reject_non_hello = true;
  const std::string hello = Hello(LE32(1));
  channel.chunks = {hello + Wire(1, 1, "x") + Wire(1, 2, "y")};
  EXPECT_FALSE(channel.ProcessIncomingMessages());
  EXPECT_EQ(channel.received, (std::vector<Received>{{true, hello}}));
  EXPECT_EQ(channel.empty_buffer_calls, 0);
}

TEST(ChannelReaderTest, ReadAndBufferFailures) {
  const struct {
    const char* name;
    std::function<void(FakeChannel*)> setup;
    bool ok;
  } cases[] = {
      {"read fails", [](FakeChannel* c) { c->fail_read = true; }, false},
      {"immediate read of no bytes ends the stream",
       [](FakeChannel* c) { c->chunks = {""}; }, false},
      {"buffers emptied but the hook refuses",
       [](FakeChannel* c) {
         c->empty_buffers_result = false;
         c->chunks = {Wire(1, 1, "")};
       },
       false},
      {"partial message leaves buffers in use, hook not asked",
       [](FakeChannel* c) {
         c->empty_buffers_result = false;
         c->chunks = {Wire(1, 1, "abc").substr(0, 17)};
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannel channel;
    c.setup(&channel);
    EXPECT_EQ(channel.ProcessIncomingMessages(), c.ok);
  }

  FakeChannel channel;
  ASSERT_TRUE(channel.ProcessIncomingMessages());
  EXPECT_FALSE(channel.AsyncReadComplete(-1));
  EXPECT_FALSE(channel.AsyncReadComplete(ChannelReader::kReadBufferSize + 1));
  EXPECT_TRUE(channel.AsyncReadComplete(0));
  EXPECT_TRUE(channel.received.empty());
}

TEST(ChannelReaderTest, MessagesWithoutAListenerAreDropped) {
  FakeChannel channel;
  channel.set_listener(nullptr);
  channel.chunks = {Wire(1, 1, "x") + Hello("")};
  EXPECT_TRUE(channel.ProcessIncomingMessages());
  // Only the hello, which is the channel's own, was handled.
  EXPECT_EQ(channel.received, (std::vector<Received>{{true, Hello("")}}));
}

}  // namespace
