// Flow control: the byte budget's limit and hysteresis, charges riding on
// messages, and a channel that stops reading while what it read is still
// held by its consumer and goes on once enough was given back.
#include "ipc/ipc_byte_budget.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/bind.h"
#include "base/location.h"
#include "base/message_loop.h"
#include "base/threading/thread.h"
#include "base/time.h"
#include "ipc/ipc_channel.h"
#include "ipc/ipc_channel_reader.h"
#include "ipc_test_support.h"
#include "support/child.h"

namespace {

using ipc_test::LoopRunner;
using ipc_test::PipeOf;
using ipc_test::RawPipe;
using ipc_test::Wire;

void Count(int* runs) { ++*runs; }

TEST(ByteBudgetTest, FullAtTheLimitUntilBelowHalf) {
  scoped_refptr<IPC::ByteBudget> budget(new IPC::ByteBudget(100));
  int runs = 0;
  EXPECT_FALSE(budget->WaitForRoom(base::Bind(&Count, &runs)));  // not full: dropped
  EXPECT_TRUE(budget->TryCharge(60));
  EXPECT_TRUE(budget->TryCharge(300));  // not full yet: any amount passes
  EXPECT_TRUE(budget->full());
  EXPECT_FALSE(budget->TryCharge(1));
  EXPECT_TRUE(budget->WaitForRoom(base::Bind(&Count, &runs)));

  // Each step: bytes given back, then whether it is still full and how often
  // the room closure has run.
  const struct {
    size_t refund;
    bool full;
    int runs;
  } steps[] = {{300, true, 0}, {10, true, 0}, {1, false, 1}, {49, false, 1}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.refund);
    budget->Refund(s.refund);
    EXPECT_EQ(budget->full(), s.full);
    EXPECT_EQ(runs, s.runs);
  }
  EXPECT_EQ(budget->used(), 0u);
  EXPECT_TRUE(budget->TryCharge(1));
}

TEST(ByteBudgetTest, AChargeGoesWithTheLastMessageThatHoldsIt) {
  scoped_refptr<IPC::ByteBudget> budget(new IPC::ByteBudget(1000));
  std::unique_ptr<IPC::Message> message(new IPC::Message(1, 2, IPC::Message::PRIORITY_NORMAL));
  message->set_charge(new IPC::ByteCharge(budget.get(), 64));
  EXPECT_EQ(budget->used(), 64u);
  std::unique_ptr<IPC::Message> copy(new IPC::Message(*message));
  message.reset();
  EXPECT_EQ(budget->used(), 64u);
  copy.reset();
  EXPECT_EQ(budget->used(), 0u);
}

TEST(ByteBudgetTest, AnOwnedChargeStaysWithItsMessageUnlessTakenOver) {
  scoped_refptr<IPC::ByteBudget> budget(new IPC::ByteBudget(1000));
  ASSERT_TRUE(budget->TryCharge(100));
  std::unique_ptr<IPC::Message> message(new IPC::Message(1, 2, IPC::Message::PRIORITY_NORMAL));
  message->set_owned_charge(budget.get(), 100);
  std::unique_ptr<IPC::Message> copy(new IPC::Message(*message));
  EXPECT_EQ(copy->owned_budget(), nullptr);
  copy.reset();
  EXPECT_EQ(budget->used(), 100u);
  message.reset();
  EXPECT_EQ(budget->used(), 0u);

  ASSERT_TRUE(budget->TryCharge(40));
  message.reset(new IPC::Message(1, 2, IPC::Message::PRIORITY_NORMAL));
  message->set_owned_charge(budget.get(), 40);
  EXPECT_EQ(message->TakeOwnedCharge(), 40u);
  message.reset();
  EXPECT_EQ(budget->used(), 40u);  // the taker gives it back
}

TEST(ByteBudgetTest, CountsTheMessagesWhoseBytesItHolds) {
  scoped_refptr<IPC::ByteBudget> budget(new IPC::ByteBudget(1000));
  ASSERT_TRUE(budget->TryChargeMessage(30));
  budget->ChargeMessage(20);
  ASSERT_TRUE(budget->TryChargeMessage(50));
  ASSERT_TRUE(budget->TryCharge(5));  // not a message: bytes only
  // Bytes given back in the order they were charged, as a channel writes
  // them, partly and across message ends; then the messages and bytes left.
  const struct {
    size_t refund;
    size_t messages;
    size_t bytes;
  } steps[] = {{0, 3, 105}, {10, 3, 95}, {20, 2, 75}, {35, 1, 40}, {35, 0, 5}, {5, 0, 0}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.refund);
    budget->Refund(s.refund);
    size_t messages = 99, bytes = 99;
    budget->Unsent(&messages, &bytes);
    EXPECT_EQ(s.messages, messages);
    EXPECT_EQ(s.bytes, bytes);
  }
  // A refund out of order (a failed send) counts early, never below zero,
  // and an empty budget counts afresh.
  budget->ChargeMessage(10);
  budget->ChargeMessage(10);
  budget->Refund(10);
  budget->Refund(10);
  budget->Refund(10);
  budget->ChargeMessage(7);
  size_t messages = 0, bytes = 0;
  budget->Unsent(&messages, &bytes);
  EXPECT_EQ(1u, messages);
  EXPECT_EQ(7u, bytes);
}

void RefundFrom(IPC::ByteBudget* budget, size_t bytes) { budget->Refund(bytes); }

TEST(ByteBudgetTest, WaitUntilEmptyReturnsWhenTheLastBytesGoOrAtItsTime) {
  scoped_refptr<IPC::ByteBudget> budget(new IPC::ByteBudget(1000));
  EXPECT_TRUE(budget->WaitUntilEmpty(TimeSpan::FromMilliseconds(0)));
  budget->ChargeMessage(64);
  EXPECT_FALSE(budget->WaitUntilEmpty(TimeSpan::FromMilliseconds(20)));
  // Given back on another thread while this one waits without a limit.
  base::Thread releaser("BudgetRelease");
  ASSERT_TRUE(releaser.StartWithOptions(base::Thread::StartOptions()));
  releaser.message_loop()->PostTask(TASK_LOCATION("RefundFrom", __LINE__),
                                    base::Bind(&RefundFrom, budget.get(), size_t{64}));
  EXPECT_TRUE(budget->WaitUntilEmpty(TimeSpan::FromMilliseconds(-1)));
  releaser.Stop();
}

constexpr int kFloodCount = 16000;
constexpr size_t kFloodPayload = 1000;

// Says hello and writes the whole flood in one write, which cannot finish
// before the server has read nearly all of it. args: pipe name.
ZUVO_TEST_CHILD(FloodWriter) {
  std::unique_ptr<RawPipe> pipe = RawPipe::Client(args.at(0));
  if (!pipe) return 10;
  std::string hello;
  if (!pipe->ReadMessage(&hello)) return 11;
  std::string flood = ipc_test::HelloFromThisProcess();
  for (int i = 0; i < kFloodCount; ++i) flood += Wire(i, 7, std::string(kFloodPayload, 'f'));
  if (!pipe->Write(flood, 120000)) return 12;
  return pipe->WaitForClose(120000) ? 0 : 13;
}

// Keeps every message's charge until told to let go; then consumes at once.
class HoldingListener : public IPC::Channel::Listener {
 public:
  void set_budget(IPC::ByteBudget* budget) { budget_ = budget; }

  bool OnMessageReceived(const IPC::Message& message) override {
    routings_.push_back(message.routing_id());
    if (holding_) held_.push_back(new IPC::ByteCharge(budget_, message.size()));
    LoopRunner::Wake();
    return true;
  }
  void OnChannelError() override {
    ++errors_;
    LoopRunner::Wake();
  }

  // Gives the held charges back, oldest first, and holds no more.
  void LetGo() {
    holding_ = false;
    while (!held_.empty()) held_.pop_front();
  }

  const std::vector<int>& routings() const { return routings_; }
  int errors() const { return errors_; }

 private:
  IPC::ByteBudget* budget_ = nullptr;
  bool holding_ = true;
  std::deque<scoped_refptr<IPC::ByteCharge>> held_;
  std::vector<int> routings_;
  int errors_ = 0;
};

TEST(ChannelReceiveBudgetTest, AChannelStopsReadingWhileItsConsumerHoldsTooMuch) {
  ipc_test::ScopedRuntimeDir runtime_dir;
  ASSERT_TRUE(runtime_dir.valid());
  MessageLoop loop(MessageLoop::IO);
  LoopRunner runner;
  HoldingListener listener;
  const std::string id = ipc_test::TestChannelId();
  IPC::Channel channel(id, IPC::Channel::MODE_SERVER, &listener);
  IPC::ByteBudget* budget = channel.receive_budget();
  listener.set_budget(budget);
  ASSERT_TRUE(channel.Connect());
  platform::ChildProcess child = zuvo_test::StartChild("FloodWriter", {PipeOf(id)});

  ASSERT_TRUE(runner.RunUntil([&] { return budget->full() || listener.errors() > 0; }));
  runner.RunUntilIdle();
  const size_t held = listener.routings().size();
  // The read that filled it is dispatched whole (with the message that it
  // completed, begun by the read before); nothing is read after it.
  EXPECT_LE(budget->used(), IPC::Channel::kReceiveLimit +
                                IPC::internal::ChannelReader::kReadBufferSize +
                                IPC::Message::kHeaderSize + kFloodPayload);
  EXPECT_LT(held, static_cast<size_t>(kFloodCount));
  runner.RunUntilIdle();
  EXPECT_EQ(listener.routings().size(), held);

  listener.LetGo();
  ASSERT_TRUE(runner.RunUntil([&] {
    return listener.routings().size() == static_cast<size_t>(kFloodCount) ||
           listener.errors() > 0;
  }, 120000));
  EXPECT_EQ(listener.errors(), 0);
  for (int i = 0; i < kFloodCount; ++i) ASSERT_EQ(listener.routings()[i], i);
  EXPECT_EQ(budget->used(), 0u);
  channel.Close();
  EXPECT_EQ(zuvo_test::WaitChild(child, 120000), 0);
}

}  // namespace
