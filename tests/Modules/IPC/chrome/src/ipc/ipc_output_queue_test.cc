// Coalesced writes: how IPC::internal::OutputQueue cuts queued messages into
// write calls (several per write up to the bound, a message cut between two
// writes, big ones straight from the message), and the byte stream a channel
// writes that way through a real pipe.
#include "ipc/ipc_output_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/message_loop.h"
#include "ipc/ipc_channel.h"
#include "ipc_test_support.h"
#include "support/child.h"

namespace {

using IPC::internal::OutputQueue;
using ipc_test::LoopRunner;
using ipc_test::PipeOf;
using ipc_test::RawPipe;
using ipc_test::RecordingListener;
using ipc_test::Wire;

constexpr size_t kMax = OutputQueue::kMaxWriteSize;
constexpr size_t kHeader = IPC::Message::kHeaderSize;
constexpr size_t kBig = 128u * 1024 * 1024;

// A message of `size` bytes in all (header included), its payload a pattern.
std::unique_ptr<IPC::Message> Sized(size_t size, int seed) {
  std::unique_ptr<IPC::Message> message(
      new IPC::Message(seed, 1, IPC::Message::PRIORITY_NORMAL));
  std::string payload(size - kHeader, '\0');
  for (size_t i = 0; i < payload.size(); i += 4096) payload[i] = static_cast<char>(seed + i);
  payload.back() = static_cast<char>(seed);
  message->WriteBytes(payload.data(), static_cast<int>(payload.size()));
  return message;
}

// The queue's writes against the concatenation of its messages: each write
// must continue the stream exactly where the last one ended.
class StreamCheck {
 public:
  void Add(const IPC::Message& message) {
    pieces_.push_back(std::string(static_cast<const char*>(message.data()), message.size()));
  }
  bool Matches(const char* data, size_t size) {
    while (size > 0) {
      if (piece_ >= pieces_.size()) return false;
      const std::string& piece = pieces_[piece_];
      const size_t n = std::min(size, piece.size() - offset_);
      if (std::memcmp(data, piece.data() + offset_, n) != 0) return false;
      data += n;
      size -= n;
      offset_ += n;
      if (offset_ == piece.size()) {
        ++piece_;
        offset_ = 0;
      }
    }
    return true;
  }
  bool AtEnd() const { return piece_ == pieces_.size(); }

 private:
  std::vector<std::string> pieces_;
  size_t piece_ = 0;
  size_t offset_ = 0;
};

TEST(OutputQueueTest, QueuedMessagesShareWritesUpToTheBound) {
  const struct {
    const char* name;
    std::vector<size_t> sizes;   // whole messages, header included
    std::vector<size_t> writes;  // the sizes of the writes, in order
    std::vector<bool> direct;    // whether each write is the message itself
  } cases[] = {
      {"a lone message goes as it is", {100}, {100}, {true}},
      {"small ones share one write", {30, 40, 1000}, {1070}, {false}},
      {"one cut between two writes", {200 * 1024, 100 * 1024}, {kMax, 44 * 1024}, {false, true}},
      {"many small ones", std::vector<size_t>(300, 1024), {kMax, 44 * 1024}, {false, false}},
      {"a big one beside small ones",
       {1000, kBig, 1000},
       {kMax, kBig + 1000 - kMax, 1000},
       {false, true, true}},
      {"a front that fills a write alone", {kMax, 50}, {kMax, 50}, {true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputQueue queue;
    StreamCheck check;
    // Where each message's bytes live: a write from there is no copy.
    std::vector<std::pair<const char*, size_t>> homes;
    int seed = 0;
    for (size_t size : c.sizes) {
      std::unique_ptr<IPC::Message> message = Sized(size, ++seed);
      check.Add(*message);
      homes.emplace_back(static_cast<const char*>(message->data()), message->size());
      queue.PushBack(std::move(message));
    }
    std::vector<size_t> writes;
    std::vector<bool> direct;
    while (!queue.empty()) {
      const char* data = nullptr;
      size_t size = 0;
      queue.NextWrite(&data, &size);
      ASSERT_TRUE(check.Matches(data, size)) << "write " << writes.size();
      writes.push_back(size);
      bool in_message = false;
      for (const auto& home : homes)
        in_message |= data >= home.first && data + size <= home.first + home.second;
      direct.push_back(in_message);
      queue.Consume(size);
    }
    EXPECT_TRUE(check.AtEnd());
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(direct, c.direct);
  }
}

// A broadcast's shared bytes are written from their one buffer, never
// gathered (which would copy them once per target); plain messages around
// them are gathered as ever.
TEST(OutputQueueTest, SharedMessagesAreWrittenFromTheirOneBuffer) {
  const struct {
    size_t size;
    bool shared;
  } queued[] = {{100, false},      {200, false}, {60 * 1024, true},
                {60 * 1024, true}, {300, false}, {400, false}};
  OutputQueue queue;
  StreamCheck check;
  std::vector<const char*> shared_homes;
  int seed = 0;
  for (const auto& q : queued) {
    std::unique_ptr<IPC::Message> message = Sized(q.size, ++seed);
    check.Add(*message);
    if (q.shared) {
      message->Share();
      shared_homes.push_back(message->data());
      std::unique_ptr<IPC::Message> copy(message->SharedCopy());
      message = std::move(copy);  // what a target's queue holds
    }
    queue.PushBack(std::move(message));
  }
  std::vector<size_t> writes;
  std::vector<const char*> starts;
  while (!queue.empty()) {
    const char* data = nullptr;
    size_t size = 0;
    queue.NextWrite(&data, &size);
    ASSERT_TRUE(check.Matches(data, size)) << "write " << writes.size();
    writes.push_back(size);
    starts.push_back(data);
    queue.Consume(size);
  }
  EXPECT_TRUE(check.AtEnd());
  EXPECT_EQ(writes, (std::vector<size_t>{300, 60 * 1024, 60 * 1024, 700}));
  ASSERT_EQ(starts.size(), 4u);
  EXPECT_EQ(starts[1], shared_homes[0]);
  EXPECT_EQ(starts[2], shared_homes[1]);
}

TEST(OutputQueueTest, WrittenMessagesGiveTheirSendersChargesBack) {
  scoped_refptr<IPC::ByteBudget> budget(new IPC::ByteBudget(1 << 20));
  OutputQueue queue;
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<IPC::Message> message = Sized(1000, i);
    ASSERT_TRUE(budget->TryCharge(message->size()));
    message->set_owned_charge(budget.get(), message->size());
    queue.PushBack(std::move(message));
  }
  queue.Consume(1500);  // the first whole, half of the second
  EXPECT_EQ(budget->used(), 2000u);
  queue.Consume(1500);
  EXPECT_EQ(budget->used(), 0u);
  EXPECT_TRUE(queue.empty());
}

TEST(OutputQueueTest, PackedMessagesGoOutAsOneRunWithTheirCharges) {
  scoped_refptr<IPC::ByteBudget> budget(new IPC::ByteBudget(1 << 20));
  auto charged = [&](size_t size, int seed) {
    std::unique_ptr<IPC::Message> message = Sized(size, seed);
    EXPECT_TRUE(budget->TryCharge(message->size()));
    message->set_owned_charge(budget.get(), message->size());
    return message;
  };
  // A run packed until it is full, then the message it refused: what the
  // senders built, every message's bytes in order.
  std::string expected;
  OutputQueue queue;
  std::unique_ptr<IPC::Message> run = charged(kHeader + 48, 1);
  expected.append(run->data(), run->size());
  int packed = 1;
  for (int seed = 2;; ++seed) {
    std::unique_ptr<IPC::Message> next = charged(kHeader + 48 + 4 * (seed % 7), seed);
    const std::string bytes(next->data(), next->size());
    if (!run->Pack(next.get())) {
      EXPECT_GT(run->wire_size() + bytes.size(), IPC::Message::kMaxPackedRun);
      queue.PushBack(std::move(run));
      queue.PushBack(std::move(next));  // keeps its bytes and its charge
      expected += bytes;
      break;
    }
    ++packed;
    expected += bytes;
  }
  ASSERT_GT(packed, 100);
  EXPECT_EQ(budget->used(), expected.size());

  const char* data = nullptr;
  size_t size = 0;
  queue.NextWrite(&data, &size);
  ASSERT_EQ(size, expected.size());  // the run and the refused one, one write
  EXPECT_TRUE(std::string(data, size) == expected);
  // The run's charge goes back with its last byte, the other's with its own.
  const size_t last = expected.size() - (kHeader + 48 + 4 * ((packed + 1) % 7));
  queue.Consume(last - 1);
  EXPECT_EQ(budget->used(), expected.size());
  queue.Consume(1);
  EXPECT_EQ(budget->used(), expected.size() - last);
  queue.Consume(expected.size() - last);
  EXPECT_EQ(budget->used(), 0u);
  EXPECT_TRUE(queue.empty());
}

TEST(OutputQueueTest, OnlyPlainSmallMessagesArePacked) {
  scoped_refptr<IPC::ByteBudget> one(new IPC::ByteBudget(1 << 20));
  scoped_refptr<IPC::ByteBudget> other(new IPC::ByteBudget(1 << 20));
  scoped_refptr<IPC::ByteCharge> shared(new IPC::ByteCharge(one.get(), 10));
  const struct {
    const char* what;
    std::function<void(IPC::Message*, IPC::Message*)> prepare;
    size_t next_size;
    bool packed;
  } cases[] = {
      {"plain", [](IPC::Message*, IPC::Message*) {}, kHeader + 8, true},
      {"same owned budget",
       [&](IPC::Message* a, IPC::Message* b) {
         a->set_owned_charge(one.get(), 0);
         b->set_owned_charge(one.get(), 0);
       },
       kHeader + 8, true},
      {"largest packed", [](IPC::Message*, IPC::Message*) {}, IPC::Message::kMaxPackedMessage,
       true},
      {"too large", [](IPC::Message*, IPC::Message*) {}, IPC::Message::kMaxPackedMessage + 4,
       false},
      {"sync request", [](IPC::Message*, IPC::Message* b) { b->set_sync(); }, kHeader + 8, false},
      {"after a sync request", [](IPC::Message* a, IPC::Message*) { a->set_sync(); },
       kHeader + 8, false},
      {"shared charge", [&](IPC::Message*, IPC::Message* b) { b->set_charge(shared.get()); },
       kHeader + 8, false},
      {"other owned budget",
       [&](IPC::Message* a, IPC::Message* b) {
         a->set_owned_charge(one.get(), 0);
         b->set_owned_charge(other.get(), 0);
       },
       kHeader + 8, false},
      {"owned beside none",
       [&](IPC::Message*, IPC::Message* b) { b->set_owned_charge(one.get(), 0); }, kHeader + 8,
       false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<IPC::Message> first = Sized(kHeader + 8, 1);
    std::unique_ptr<IPC::Message> next = Sized(c.next_size, 2);
    c.prepare(first.get(), next.get());
    const size_t before = first->wire_size();
    EXPECT_EQ(first->Pack(next.get()), c.packed) << c.what;
    EXPECT_EQ(first->wire_size(), before + (c.packed ? next->size() : 0)) << c.what;
    EXPECT_EQ(first->size(), before) << c.what;  // its own message is unchanged
  }
}

TEST(OutputQueueTest, AShortWriteIsContinuedWhereItStopped) {
  OutputQueue queue;
  StreamCheck check;
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<IPC::Message> message = Sized(5000, i);
    check.Add(*message);
    queue.PushBack(std::move(message));
  }
  // Reported byte counts smaller than the write, ending mid-header too.
  const size_t reported[] = {7, 4993, 3, 10, 9987};
  for (size_t n : reported) {
    const char* data = nullptr;
    size_t size = 0;
    queue.NextWrite(&data, &size);
    ASSERT_GE(size, n);
    ASSERT_TRUE(check.Matches(data, n));
    queue.Consume(n);
  }
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(check.AtEnd());
}

// The layout of the pipe test: sizes of the messages a server queues, in
// order; one is cut between two writes and a 128 MiB one sits among small.
std::vector<size_t> PipeLayout() {
  std::vector<size_t> sizes = {200 * 1024, 100 * 1024};
  for (int i = 0; i < 50; ++i) sizes.push_back(kHeader + 1 + static_cast<size_t>(i) * 37);
  sizes.push_back(kBig);
  for (int i = 0; i < 5; ++i) sizes.push_back(kHeader + 3);
  return sizes;
}

// Says hello, reads the server's hello and every message of PipeLayout,
// byte for byte, then says "ok". args: pipe name.
ZUVO_TEST_CHILD(CoalescedReader) {
  std::unique_ptr<RawPipe> pipe = RawPipe::Client(args.at(0));
  if (!pipe || !pipe->Write(ipc_test::HelloFromThisProcess())) return 10;
  std::string message;
  if (!pipe->ReadMessage(&message)) return 11;
  int seed = 0;
  for (size_t size : PipeLayout()) {
    std::unique_ptr<IPC::Message> expected = Sized(size, ++seed);
    if (!pipe->ReadMessage(&message, 60000)) return 12;
    if (message.size() != expected->size() ||
        std::memcmp(message.data(), expected->data(), message.size()) != 0)
      return 20;
  }
  if (!pipe->Write(Wire(1, 100, "ok"))) return 13;
  return pipe->WaitForClose() ? 0 : 14;
}

TEST(CoalescedChannelTest, WhatAServerQueuedArrivesWholeAndInOrder) {
  ipc_test::ScopedRuntimeDir runtime_dir;
  ASSERT_TRUE(runtime_dir.valid());
  MessageLoop loop(MessageLoop::IO);
  LoopRunner runner;
  RecordingListener listener;
  const std::string id = ipc_test::TestChannelId();
  IPC::Channel channel(id, IPC::Channel::MODE_SERVER, &listener);
  ASSERT_TRUE(channel.Connect());
  // Queued before the client comes: the first writes gather them.
  int seed = 0;
  for (size_t size : PipeLayout()) ASSERT_TRUE(channel.Send(Sized(size, ++seed).release()));

  platform::ChildProcess child = zuvo_test::StartChild("CoalescedReader", {PipeOf(id)});
  ASSERT_TRUE(runner.RunUntil(
      [&] { return !listener.messages().empty() || listener.errors() > 0; }, 120000));
  EXPECT_EQ(listener.messages(), std::vector<std::string>{Wire(1, 100, "ok")});
  channel.Close();
  EXPECT_EQ(zuvo_test::WaitChild(child, 120000), 0);
}

}  // namespace
