// The batches that carry message bodies from IO to EVENT: bodies come out
// whole and in order across chunk boundaries and beside a large body, only a
// push into an empty queue asks for a drain, and each read's charge goes back
// as soon as its last body was delivered, not with the batch.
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

}  // namespace
