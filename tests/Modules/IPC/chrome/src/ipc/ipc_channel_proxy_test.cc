// IPC::ChannelProxy: filters on the IO thread (added before and after the
// connection, consuming messages, removed), the listener on its own thread,
// and what Close guarantees.
#include "ipc/ipc_channel_proxy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/process.h"
#include "base/bind.h"
#include "base/message_loop.h"
#include "base/message_loop_proxy.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "ipc_test_support.h"

namespace {

using ipc_test::LoopRunner;
using ipc_test::RecordingListener;
using ipc_test::Wire;

// Records its calls (on the IO thread) as text, consumes one message type,
// and wakes the listener thread's RunUntil on each call.
class RecordingFilter : public IPC::ChannelProxy::MessageFilter {
 public:
  // Must be constructed on the listener thread, because current() captures the loop that Record
  // later wakes. With the default of 0 the filter consumes nothing in these tests, since no test
  // sends type 0.
  explicit RecordingFilter(uint32_t consumed_type = 0)
      : consumed_type_(consumed_type),
        listener_runner_(base::MessageLoopProxy::current()),
        changed_(false, false) {}

  void OnFilterAdded(IPC::Channel* channel) override {
    // A null channel is recorded as different text, so an exact comparison with "added" also
    // checks that the channel was there.
    Record(channel ? "added" : "added without channel");
  }
  void OnFilterRemoved() override { Record("removed"); }
  void OnChannelConnected(int32_t peer_pid) override {
    Record("connected " + std::to_string(peer_pid));
  }
  void OnChannelError() override { Record("error"); }
  void OnChannelClosing() override { Record("closing"); }
  bool OnMessageReceived(const IPC::Message& message) override {
    const bool consume = message.type() == consumed_type_;
    Record((consume ? "took " : "saw ") + std::to_string(message.type()));
    return consume;
  }

  // Returns a copy taken under the lock, so a test can inspect it while the IO thread keeps
  // appending.
  std::vector<std::string> events() const {
    base::AutoLock lock(lock_);
    return events_;
  }

  // Any thread but the IO thread: waits until `done` holds on the events.
  bool WaitUntil(const std::function<bool(const std::vector<std::string>&)>& done) {
    // The deadline is fixed once, so a run of events that don't satisfy `done` cannot stretch the
    // total wait.
    const MonotonicTime deadline =
        MonotonicTime::Now() + TimeSpan::FromMilliseconds(ipc_test::kGenerousMs);
    for (;;) {
      // Tested before waiting, so events already recorded count. One recorded between this test
      // and the wait leaves changed_ signalled, and TimedWait then returns at once.
      if (done(events())) return true;
      TimeSpan left = deadline - MonotonicTime::Now();
      // On a timeout the events are tested once more, in case the last one came in just as the
      // wait ended.
      if (left <= TimeSpan() || !changed_.TimedWait(left)) return done(events());
    }
  }

 private:
  // Private, because the filter is reference counted: it goes with its last reference, not by a
  // direct delete or as a stack object.
  ~RecordingFilter() override {}

  void Record(const std::string& event) {
    {
      base::AutoLock lock(lock_);
      events_.push_back(event);
    }
    // There are two ways to wait, so two wake-ups: the event releases a thread blocked in
    // WaitUntil, and the posted task makes RunUntil test its condition again. The signal comes
    // after the lock is released, so the woken thread does not run straight into it.
    changed_.Signal();
    listener_runner_->PostTask(TASK_LOCATION("RecordingFilter::Record", __LINE__),
                               base::Bind(&LoopRunner::Wake));
  }

  const uint32_t consumed_type_;
  const scoped_refptr<base::SingleThreadTaskRunner> listener_runner_;
  // Mutable so that the const events() can take it.
  mutable base::Lock lock_;
  std::vector<std::string> events_;  // guarded by lock_
  base::WaitableEvent changed_;      // auto-reset
};

bool Contains(const std::vector<std::string>& events, const std::string& event) {
  for (const std::string& e : events) {
    if (e == event) return true;
  }
  return false;
}

void SignalEvent(base::WaitableEvent* event) { event->Signal(); }

// Server and client proxies share one process and one IO thread, so both ends report this
// process's pid. The test thread is the listener thread for both. Proxies are locals of the test
// bodies and so are gone before TearDown runs.
class ChannelProxyTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime_dir_.valid());
    base::Thread::StartOptions options;
    options.message_loop_type = MessageLoop::IO;
    ASSERT_TRUE(io_thread_.StartWithOptions(options));
    io_runner_ = io_thread_.message_loop()->message_loop_proxy();
    id_ = ipc_test::TestChannelId();
    pid_text_ = std::to_string(platform::CurrentProcessId());
  }

  void TearDown() override {
    // Lets the IO thread finish closing before the loops go.
    FlushIO();
    // Joins the IO thread while the listeners and loop_ still exist, since members are destroyed
    // only after TearDown.
    io_thread_.Stop();
  }

  // Waits until the IO thread has run everything posted to it so far.
  void FlushIO() {
    base::WaitableEvent done(true, false);
    // A refused post means the task will never run, so the wait is skipped instead of timing out.
    if (io_runner_->PostTask(TASK_LOCATION("ChannelProxyTest::FlushIO", __LINE__),
                             base::Bind(&SignalEvent, &done))) {
      EXPECT_TRUE(done.TimedWait(TimeSpan::FromMilliseconds(ipc_test::kGenerousMs)));
    }
  }

  std::unique_ptr<IPC::ChannelProxy> Server(IPC::Channel::Listener* listener) {
    return std::unique_ptr<IPC::ChannelProxy>(new IPC::ChannelProxy(
        id_, IPC::Channel::MODE_SERVER, listener, io_runner_.get()));
  }
  std::unique_ptr<IPC::ChannelProxy> Client(IPC::Channel::Listener* listener) {
    return std::unique_ptr<IPC::ChannelProxy>(new IPC::ChannelProxy(
        id_, IPC::Channel::MODE_CLIENT, listener, io_runner_.get()));
  }

  ipc_test::ScopedRuntimeDir runtime_dir_;
  // Has to exist before a test creates a RecordingFilter, whose constructor asks for the current
  // loop.
  MessageLoop loop_;
  LoopRunner runner_;
  base::Thread io_thread_{"IO"};
  scoped_refptr<base::SingleThreadTaskRunner> io_runner_;
  std::string id_;
  std::string pid_text_;
  RecordingListener server_listener_;
  RecordingListener client_listener_;
};

TEST_F(ChannelProxyTest, FiltersAddedBeforeAndAfterTheConnectionSeeBoth) {
  std::unique_ptr<IPC::ChannelProxy> server = Server(&server_listener_);
  scoped_refptr<RecordingFilter> early(new RecordingFilter());
  server->AddFilter(early.get());

  std::unique_ptr<IPC::ChannelProxy> client = Client(&client_listener_);
  ASSERT_TRUE(runner_.RunUntil([&] { return !server_listener_.connected().empty(); }));
  ASSERT_TRUE(
      early->WaitUntil([&](const std::vector<std::string>& e) { return e.size() >= 2; }));
  // The exact comparison also fixes the order: a filter hears that it was added before it hears of
  // the connection.
  EXPECT_EQ(early->events(),
            (std::vector<std::string>{"added", "connected " + pid_text_}));

  scoped_refptr<RecordingFilter> late(new RecordingFilter());
  server->AddFilter(late.get());
  // The connection is already up, so the second event has to be told to the late filter as part of
  // adding it.
  ASSERT_TRUE(
      late->WaitUntil([&](const std::vector<std::string>& e) { return e.size() >= 2; }));
  EXPECT_EQ(late->events(),
            (std::vector<std::string>{"added", "connected " + pid_text_}));

  // Both see messages in the order they were added, then the listener.
  client->Send(new IPC::Message(4, 40, IPC::Message::PRIORITY_NORMAL));
  ASSERT_TRUE(runner_.RunUntil([&] { return !server_listener_.messages().empty(); }));
  // No wait is needed: filters run ahead of the listener, so once the listener has message 40 both
  // have recorded it.
  EXPECT_EQ(early->events().back(), "saw 40");
  EXPECT_EQ(late->events().back(), "saw 40");
  // One entry shows that telling the late filter of the connection did not tell the listener
  // again.
  EXPECT_EQ(server_listener_.connected(),
            std::vector<int32_t>{static_cast<int32_t>(platform::CurrentProcessId())});

  server->RemoveFilter(late.get());
  // Removal happens on the IO thread, so message 41 is held back until it is done.
  ASSERT_TRUE(late->WaitUntil(
      [&](const std::vector<std::string>& e) { return Contains(e, "removed"); }));
  client->Send(new IPC::Message(4, 41, IPC::Message::PRIORITY_NORMAL));
  ASSERT_TRUE(runner_.RunUntil([&] { return server_listener_.messages().size() == 2; }));
  // "removed" still being last proves that 41 passed the late filter by.
  EXPECT_EQ(late->events().back(), "removed");
  EXPECT_EQ(early->events().back(), "saw 41");
}

TEST_F(ChannelProxyTest, AConsumedMessageNeverReachesTheListener) {
  std::unique_ptr<IPC::ChannelProxy> server = Server(&server_listener_);
  scoped_refptr<RecordingFilter> first(new RecordingFilter(50));
  scoped_refptr<RecordingFilter> second(new RecordingFilter());
  server->AddFilter(first.get());
  server->AddFilter(second.get());
  std::unique_ptr<IPC::ChannelProxy> client = Client(&client_listener_);

  client->Send(new IPC::Message(5, 50, IPC::Message::PRIORITY_NORMAL));
  client->Send(new IPC::Message(5, 51, IPC::Message::PRIORITY_NORMAL));
  // 50 was sent first on the same pipe, so the arrival of 51 means 50 has been dealt with. The
  // idle run then brings out any stray delivery.
  ASSERT_TRUE(runner_.RunUntil([&] { return !server_listener_.messages().empty(); }));
  runner_.RunUntilIdle();

  EXPECT_EQ(server_listener_.messages(), std::vector<std::string>{Wire(5, 51, "")});
  EXPECT_TRUE(Contains(first->events(), "took 50"));
  EXPECT_TRUE(Contains(first->events(), "saw 51"));
  // A filter after the one that took it does not see it.
  EXPECT_FALSE(Contains(second->events(), "saw 50"));
  EXPECT_TRUE(Contains(second->events(), "saw 51"));
}

// Messages and events already on their way to the listener thread are
// dropped there once the proxy is closed.
TEST_F(ChannelProxyTest, AfterCloseNothingReachesTheListener) {
  std::unique_ptr<IPC::ChannelProxy> server = Server(&server_listener_);
  scoped_refptr<RecordingFilter> filter(new RecordingFilter());
  server->AddFilter(filter.get());
  std::unique_ptr<IPC::ChannelProxy> client = Client(&client_listener_);
  for (uint32_t type = 60; type < 63; ++type)
    client->Send(new IPC::Message(6, type, IPC::Message::PRIORITY_NORMAL));

  // The listener thread is busy here: its dispatch tasks are queued, not run.
  ASSERT_TRUE(filter->WaitUntil(
      [&](const std::vector<std::string>& e) { return Contains(e, "saw 62"); }));
  // Closes while the connect and message tasks still sit in this thread's loop. The wait below
  // blocks without running them, and RunUntilIdle then gives them their chance to reach the
  // listener.
  server->Close();
  ASSERT_TRUE(filter->WaitUntil(
      [&](const std::vector<std::string>& e) { return Contains(e, "removed"); }));
  runner_.RunUntilIdle();

  EXPECT_TRUE(server_listener_.messages().empty());
  EXPECT_TRUE(server_listener_.connected().empty());
  EXPECT_EQ(server_listener_.errors(), 0);
  // The filters were told on the IO thread, in order.
  const std::vector<std::string> events = filter->events();
  // Stops the test here if there are fewer than two events, as end() - 2 would then point before
  // the start.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
            (std::vector<std::string>{"closing", "removed"}));

  // The peer sees the pipe go.
  ASSERT_TRUE(runner_.RunUntil([&] { return client_listener_.errors() > 0; }));
  // A send on the closed proxy is dropped quietly.
  EXPECT_TRUE(server->Send(new IPC::Message(6, 63, IPC::Message::PRIORITY_NORMAL)));
  // The send is handled on the IO thread, so that is flushed first, then this loop, where an error
  // report would arrive.
  FlushIO();
  runner_.RunUntilIdle();
  EXPECT_EQ(server_listener_.errors(), 0);
}

TEST_F(ChannelProxyTest, ClosingTwiceClosesOnce) {
  std::unique_ptr<IPC::ChannelProxy> server = Server(&server_listener_);
  scoped_refptr<RecordingFilter> filter(new RecordingFilter());
  server->AddFilter(filter.get());
  std::unique_ptr<IPC::ChannelProxy> client = Client(&client_listener_);
  ASSERT_TRUE(runner_.RunUntil([&] { return !server_listener_.connected().empty(); }));

  server->Close();
  server->Close();
  server.reset();  // closes a third time
  // Flushing, unlike waiting for the first "removed", also lets the later closes run, so a
  // duplicate would be counted.
  FlushIO();

  int closing = 0;
  int removed = 0;
  for (const std::string& e : filter->events()) {
    // The comparison adds 1 for a match and 0 otherwise.
    closing += e == "closing";
    removed += e == "removed";
  }
  EXPECT_EQ(closing, 1);
  EXPECT_EQ(removed, 1);
}

// No server is created for this id, so the client has no pipe to open.
TEST_F(ChannelProxyTest, APipeThatCannotBeOpenedIsAChannelError) {
  scoped_refptr<RecordingFilter> filter(new RecordingFilter());
  std::unique_ptr<IPC::ChannelProxy> client = Client(&client_listener_);
  // Added after Init: still pending when the error is reported.
  client->AddFilter(filter.get());
  ASSERT_TRUE(runner_.RunUntil([&] { return client_listener_.errors() > 0; }));
  FlushIO();
  EXPECT_EQ(client_listener_.errors(), 1);
  EXPECT_TRUE(client_listener_.connected().empty());
  // The filter gets no "error": it had not yet been added when the failure was reported, and the
  // failure is not repeated to it.
  EXPECT_EQ(filter->events(), std::vector<std::string>{"added"});
}

}  // namespace
