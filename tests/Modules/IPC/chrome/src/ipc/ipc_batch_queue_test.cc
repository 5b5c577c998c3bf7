// IPC::BatchQueue's hand-off rules and IPC::internal::DirectWriter: when a
// sender may write a channel's pipe itself.
#include "ipc/ipc_batch_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Modules/Platform/named_pipe_test_support.h"
#include "Platform/completion_port.h"
#include "Platform/named_pipe.h"
#include "ipc/ipc_direct_writer.h"

namespace {

// Push answers whether the caller has to post a drain: true for the first item, false while one is
// already due.
TEST(BatchQueueTest, OnlyAQueueWithNothingQueuedOrBeingDrainedIsIdle) {
  IPC::BatchQueue<int> queue;
  // IfIdle passes on its callback's answer when the queue is idle and gives false otherwise, so a
  // callback returning true turns it into a plain idle test.
  auto idle = [&queue] { return queue.IfIdle([] { return true; }); };
  EXPECT_TRUE(idle());
  EXPECT_TRUE(queue.Push(1)) << "the first push posts the drain";
  EXPECT_FALSE(queue.Push(2));
  EXPECT_FALSE(idle()) << "items queued";
  std::vector<int> drained;
  // Items come out in the order pushed. The queue is not idle during the callbacks, so a sender
  // that checks IfIdle cannot overtake items already taken.
  queue.Drain([&](int& item) {
    drained.push_back(item);
    EXPECT_FALSE(idle()) << "what the drain took is not handed on yet";
  });
  EXPECT_EQ(drained, (std::vector<int>{1, 2}));
  EXPECT_TRUE(idle());
  // A push during a drain is taken by the drain that it posts.
  EXPECT_TRUE(queue.Push(3));
  // Item 4 must wait for the next drain: if this one took it, the callback would push another each
  // time and never finish.
  queue.Drain([&](int&) { EXPECT_TRUE(queue.Push(4)) << "posts the next drain"; });
  EXPECT_FALSE(idle());
  drained.clear();
  queue.Drain([&](int& item) { drained.push_back(item); });
  EXPECT_EQ(drained, (std::vector<int>{4}));
  EXPECT_TRUE(idle());
  EXPECT_FALSE(queue.IfIdle([] { return false; })) << "the callback's answer";
}

class DirectWriterTest : public platform::pipe_test::NamedPipeTest {};

// Walks the writer through its states: unattached, attached but busy, quiet, busy again, detached.
// Only the quiet one accepts a write.
TEST_F(DirectWriterTest, WritesOnlyIntoAnAttachedQuietChannel) {
  if (!platform::NamedPipe::SupportsWriteNow()) GTEST_SKIP() << "no writes without a packet here";
  std::unique_ptr<platform::NamedPipe> server;
  std::unique_ptr<platform::NamedPipe> client;
  ConnectedPair(&server, &client);
  scoped_refptr<IPC::internal::DirectWriter> writer(new IPC::internal::DirectWriter);
  const std::string hello = "hello";
  EXPECT_FALSE(writer->TryWrite(hello.data(), hello.size())) << "not attached";
  writer->Attach(client.get());
  EXPECT_FALSE(writer->TryWrite(hello.data(), hello.size())) << "busy until told otherwise";
  writer->SetBusy(false);
  // Quiet once kQuietTime has passed since the channel last wrote.
  const auto quiet = std::chrono::steady_clock::now() + 2 * IPC::internal::DirectWriter::kQuietTime;
  // Spins on the clock for twice the quiet time, which leaves a margin over the minimum.
  while (std::chrono::steady_clock::now() < quiet) {
  }
  ASSERT_TRUE(writer->TryWrite(hello.data(), hello.size()));
  // Counts only writes that went through; the two refusals above left it at zero.
  EXPECT_EQ(writer->writes(), 1u);
  std::vector<char> got;
  ASSERT_TRUE(platform::pipe_test::ReadExactly(port_, *server, hello.size(), &got));
  EXPECT_EQ(std::string(got.begin(), got.end()), hello);
  // The data has arrived, yet the write left no completion packet on the port.
  EXPECT_TRUE(Quiet()) << "no packet for it";

  writer->SetBusy(true);
  EXPECT_FALSE(writer->TryWrite(hello.data(), hello.size())) << "busy";
  writer->SetBusy(false);
  writer->Detach();
  EXPECT_FALSE(writer->TryWrite(hello.data(), hello.size())) << "detached";
  EXPECT_EQ(writer->writes(), 1u);
}

}  // namespace
