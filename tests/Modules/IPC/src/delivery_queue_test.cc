// The batches that carry message bodies from IO to EVENT: bodies come out
// whole and in order across chunk boundaries and beside a large body, only a
// push into an empty queue asks for a drain, and each read's charge goes back
// as soon as its last body was delivered, not with the batch. Staged reads
// flushed into a queue that EVENT has not taken yet join it in order, and
// batches given back for reuse carry nothing over into the next ones.
#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Channel/IPC_DeliveryQueue.h"

namespace {

struct Body {
  int sender;
  std::string bytes;
  int tag;
};

TEST(DeliveryQueueTest, ADeliveryThatStopsEarlyGoesOnInOrderWithOneTaskWaiting) {
  IPC_DeliveryQueue queue;
  int next = 0;
  auto push = [&queue, &next] {
    const std::string bytes = std::to_string(next++);
    return queue.Push(0, bytes.data(), bytes.size(), -1, nullptr);
  };
  std::vector<std::string> got;
  auto deliver_up_to = [&](size_t count) {
    size_t budget = count;
    return queue.DeliverFlushed([&budget] { return budget > 0 && budget-- > 0; },
                                [&got](int, char* data, unsigned int size, int) {
                                  got.emplace_back(data, size);
                                  return true;
                                });
  };
  EXPECT_TRUE(push());
  EXPECT_FALSE(push());
  EXPECT_FALSE(push());
  // Two of three: the rest waits, and one task is to go on with it.
  EXPECT_FALSE(deliver_up_to(2));
  EXPECT_TRUE(queue.ClaimDrain());
  EXPECT_FALSE(push()) << "a task is waiting already";
  // The task that goes on stops early again, and again one goes on.
  EXPECT_FALSE(deliver_up_to(0));
  EXPECT_TRUE(queue.ClaimDrain());
  EXPECT_FALSE(deliver_up_to(0));
  // A read flushed meanwhile posted the task: none more.
  EXPECT_TRUE(push());
  EXPECT_FALSE(queue.ClaimDrain());
  EXPECT_TRUE(deliver_up_to(100));
  EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "3", "4"}), got);
  EXPECT_TRUE(push()) << "drained: the next read posts again";
}

TEST(DeliveryQueueTest, BodiesArriveWholeAndInOrderAcrossChunks) {
  const size_t chunk = IPC_DeliveryBatch::kChunkSize;
  struct Case {
    const char* what;
    std::vector<size_t> sizes;
  } cases[] = {
      {"small ones filling several chunks", std::vector<size_t>(3000, 61)},
      {"a body that does not fit the rest of a chunk", {chunk - 10, 20, 5}},
      {"exactly a chunk, then more", {chunk, 1, chunk, 2}},
      {"a large body between small ones", {7, 3 * chunk + 5, 9, 11}},
  };
  for (const Case& c : cases) {
    IPC_DeliveryQueue queue;
    std::vector<Body> sent;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      std::string bytes(c.sizes[i], static_cast<char>('a' + i % 26));
      bytes[0] = static_cast<char>(i);
      sent.push_back({static_cast<int>(i % 5), bytes, static_cast<int>(i % 3) - 1});
      EXPECT_EQ(queue.Push(sent.back().sender, bytes.data(), bytes.size(), sent.back().tag,
                           nullptr),
                i == 0)
          << c.what;
    }
    std::vector<Body> got;
    queue.TakeAll().Deliver([&](int sender, char* data, unsigned int size, int tag) {
      got.push_back({sender, std::string(data, size), tag});
      return true;
    });
    ASSERT_EQ(got.size(), sent.size()) << c.what;
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(got[i].sender, sent[i].sender) << c.what << " #" << i;
      EXPECT_EQ(got[i].tag, sent[i].tag) << c.what << " #" << i;
      EXPECT_TRUE(got[i].bytes == sent[i].bytes) << c.what << " #" << i;
    }
    // Taken: the next push asks for a drain again, the queue is empty.
    EXPECT_TRUE(queue.Push(1, "x", 1, -1, nullptr)) << c.what;
  }
}

TEST(DeliveryQueueTest, EachChargeGoesBackOnceItsLastBodyWasDelivered) {
  scoped_refptr<IPC::ByteBudget> budget(new IPC::ByteBudget(1 << 20));
  IPC_DeliveryQueue queue;
  // Two reads of three bodies each, one charge per read.
  for (int read = 0; read < 2; ++read) {
    scoped_refptr<IPC::ByteCharge> charge(new IPC::ByteCharge(budget.get(), 100));
    for (int i = 0; i < 3; ++i) queue.Push(read, "abc", 3, -1, charge.get());
  }
  EXPECT_EQ(budget->used(), 200u);
  std::vector<size_t> used_after;
  IPC_DeliveryBatch batch = queue.TakeAll();
  batch.Deliver([&](int, char*, unsigned int, int) {
    used_after.push_back(budget->used());
    return true;
  });
  // Seen during each call: the first read's charge is back once its third
  // body has been delivered, before the second read's bodies.
  EXPECT_EQ(used_after, (std::vector<size_t>{200, 200, 200, 100, 100, 100}));
  EXPECT_EQ(budget->used(), 0u);

  // Stopped early: the rest goes with the batch.
  scoped_refptr<IPC::ByteCharge> charge(new IPC::ByteCharge(budget.get(), 50));
  for (int i = 0; i < 3; ++i) queue.Push(0, "abc", 3, -1, charge.get());
  charge = nullptr;
  int calls = 0;
  {
    IPC_DeliveryBatch stopped = queue.TakeAll();
    stopped.Deliver([&](int, char*, unsigned int, int) { return ++calls < 2; });
    EXPECT_EQ(budget->used(), 50u);
  }
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(budget->used(), 0u);
}

TEST(DeliveryQueueTest, ReadsFlushedIntoABusyQueueJoinItInOrderWithTheirCharges) {
  scoped_refptr<IPC::ByteBudget> budget(new IPC::ByteBudget(1 << 20));
  IPC_DeliveryQueue queue;
  const size_t big = IPC_DeliveryBatch::kChunkSize + 3;
  // Three reads, flushed one by one before EVENT takes any: one drain.
  const std::vector<std::vector<size_t>> reads = {{5, big, 6}, {7, 8}, {big, 9}};
  std::vector<Body> sent;
  for (size_t r = 0; r < reads.size(); ++r) {
    scoped_refptr<IPC::ByteCharge> charge(new IPC::ByteCharge(budget.get(), 10 * (r + 1)));
    for (size_t size : reads[r]) {
      std::string bytes(size, static_cast<char>('k' + sent.size()));
      sent.push_back({static_cast<int>(r), bytes, -1});
      queue.Stage(static_cast<int>(r), bytes.data(), bytes.size(), -1, charge.get());
    }
    EXPECT_EQ(queue.Flush(), r == 0) << "read " << r;
  }
  EXPECT_FALSE(queue.Flush());  // Nothing staged.
  EXPECT_EQ(budget->used(), 60u);

  std::vector<Body> got;
  std::vector<size_t> used_after;
  IPC_DeliveryBatch batch = queue.TakeAll();
  batch.Deliver([&](int sender, char* data, unsigned int size, int tag) {
    got.push_back({sender, std::string(data, size), tag});
    used_after.push_back(budget->used());
    return true;
  });
  queue.Recycle(std::move(batch));
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(got[i].sender, sent[i].sender) << i;
    EXPECT_TRUE(got[i].bytes == sent[i].bytes) << i;
  }
  // Seen during each call: a read's charge is back once its last body was
  // delivered.
  EXPECT_EQ(used_after, (std::vector<size_t>{60, 60, 60, 50, 50, 30, 30}));
  EXPECT_EQ(budget->used(), 0u);
}

// Any sequence of stages, flushes, drains (some stopped early) and recycles
// against a plain model: every flushed body comes out once, whole and in
// order, unless its drain stopped before it; a drain is asked for exactly
// when a flush finds the queue undrained and not yet asked; and all charges
// are back whenever nothing is staged or queued.
TEST(DeliveryQueueTest, AnyInterleavingDeliversWhatTheModelDoes) {
  const size_t chunk = IPC_DeliveryBatch::kChunkSize;
  std::mt19937 random(20261225);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  // Never full, on 32-bit builds too.
  scoped_refptr<IPC::ByteBudget> budget(
      new IPC::ByteBudget(std::numeric_limits<size_t>::max() / 2));
  IPC_DeliveryQueue queue;
  std::deque<Body> queued;  // flushed, not yet taken
  std::vector<Body> staged;
  bool drain_asked = false;
  uint64_t serial = 0;
  size_t delivered = 0;

  for (int step = 0; step < 4000; ++step) {
    switch (below(4)) {
      case 0: {  // one read: a few bodies sharing a charge (or none)
        scoped_refptr<IPC::ByteCharge> charge;
        if (below(4) != 0) charge = new IPC::ByteCharge(budget.get(), 1 + below(1000));
        for (uint32_t n = below(40); n > 0; --n) {
          const size_t sizes[] = {1 + below(100), 1 + below(100), chunk - below(3),
                                  chunk + 1 + below(2 * chunk)};
          const size_t size = sizes[below(20) == 0 ? 2 + below(2) : below(2)];
          std::string bytes(size, static_cast<char>(serial));
          for (size_t k = 0; k < 8 && k < size; ++k)
            bytes[k] = static_cast<char>(serial >> (8 * k));
          const int sender = static_cast<int>(serial % 7);
          const int tag = static_cast<int>(serial % 3) - 1;
          ++serial;
          staged.push_back({sender, bytes, tag});
          queue.Stage(sender, bytes.data(), bytes.size(), tag, charge.get());
        }
        break;
      }
      case 1: {
        const bool expected = !staged.empty() && !drain_asked;
        ASSERT_EQ(queue.Flush(), expected) << "step " << step;
        if (!staged.empty()) drain_asked = true;
        queued.insert(queued.end(), staged.begin(), staged.end());
        staged.clear();
        break;
      }
      case 2:
      case 3: {
        IPC_DeliveryBatch batch = queue.TakeAll();
        drain_asked = false;
        // Mostly whole; now and then stopped after `stop` bodies.
        const size_t stop = below(8) == 0 ? below(static_cast<uint32_t>(queued.size() + 1))
                                          : queued.size();
        size_t calls = 0;
        batch.Deliver([&](int sender, char* data, unsigned int size, int tag) {
          EXPECT_LT(calls, queued.size());
          if (calls >= queued.size()) return false;
          const Body& want = queued[calls];
          EXPECT_EQ(sender, want.sender);
          EXPECT_EQ(tag, want.tag);
          EXPECT_TRUE(std::string(data, size) == want.bytes) << "body " << delivered;
          ++calls;
          ++delivered;
          return calls < stop;
        });
        EXPECT_EQ(calls, stop == 0 ? std::min<size_t>(1, queued.size()) : stop);
        queued.clear();
        if (below(4) != 0) queue.Recycle(std::move(batch));
        break;
      }
    }
    if (staged.empty() && queued.empty()) {
      ASSERT_EQ(budget->used(), 0u) << "step " << step;
    }
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_GT(delivered, 10000u);
}

}  // namespace
