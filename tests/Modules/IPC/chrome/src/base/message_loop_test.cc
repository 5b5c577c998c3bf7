// MessageLoop: task order, nesting, quitting, destruction and the proxy.
#include "base/message_loop.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/message_loop_proxy.h"
#include "base/message_loop_proxy_impl.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "runtime_test_support.h"

namespace {

using runtime_test::Counter;
using runtime_test::RecordingPump;
using runtime_test::Tracked;

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

TaskLocation Here() { return TASK_LOCATION("MessageLoopTest", __LINE__); }

// Every test ends with this: the loop is gone from the thread and nothing it
// held is alive any more.
void ExpectCleanShutdown(const Counter& live) {
  EXPECT_EQ(MessageLoop::current(), nullptr);
  EXPECT_EQ(base::MessageLoopProxy::current().get(), nullptr);
  EXPECT_EQ(live.value(), 0) << "bound objects left alive";
}

TEST(MessageLoopTest, CurrentAndProxyFollowTheLoop) {
  EXPECT_EQ(MessageLoop::current(), nullptr);
  {
    MessageLoop loop;
    EXPECT_EQ(MessageLoop::current(), &loop);
    scoped_refptr<base::MessageLoopProxy> proxy = base::MessageLoopProxy::current();
    ASSERT_TRUE(proxy.get());
    EXPECT_EQ(proxy.get(), loop.message_loop_proxy().get());
    EXPECT_TRUE(proxy->IsOnTargetThread());
    EXPECT_EQ(loop.type(), MessageLoop::Default);
  }
  ExpectCleanShutdown(Counter());
}

// Delayed tasks with one run time run in the order in which they entered the
// delayed queue, whatever the sequence counter does meanwhile.
TEST(MessageLoopTest, EqualRunTimesKeepPostingOrderAcrossSequenceWrap) {
  const struct {
    const char* name;
    int32_t first_sequence_number;
  } kCases[] = {
      {"from zero", 0},
      {"wrap to negative", kInt32Max - 1},
      {"at the top", kInt32Max},
      {"from the bottom", kInt32Min},
      {"crossing zero", -2},
  };
  constexpr int kTasks = 5;

  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<int> order;
    bool equal_run_times = false;
    // The run time is taken from the clock at each post; retry until one
    // batch was posted within a single clock reading, so that the order
    // really comes from the sequence numbers.
    for (int attempt = 0; attempt < 200 && !equal_run_times; ++attempt) {
      order.clear();
      MessageLoop loop;
      loop.SetNextSequenceNumberForTesting(c.first_sequence_number);
      MonotonicTime before = MonotonicTime::Now();
      for (int i = 0; i < kTasks; ++i)
        loop.PostDelayedTask(Here(), base::Bind(&runtime_test::RecordInt, &order, i),
                             static_cast<int64_t>(5));
      loop.PostDelayedTask(Here(), base::Bind(&runtime_test::QuitCurrentLoop),
                           static_cast<int64_t>(5));
      equal_run_times = MonotonicTime::Now() == before;
      if (equal_run_times) loop.Run();
    }
    ASSERT_TRUE(equal_run_times) << "could not post within one clock reading";
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  }
  ExpectCleanShutdown(Counter());
}

// Delays far apart, so that a posting thread paused between two posts on a
// loaded machine does not change which run time is earlier.
TEST(MessageLoopTest, EarlierRunTimeRunsFirst) {
  std::vector<int> order;
  {
    MessageLoop loop;
    loop.PostDelayedTask(Here(), base::Bind(&runtime_test::RecordInt, &order, 3),
                         static_cast<int64_t>(300));
    loop.PostDelayedTask(Here(), base::Bind(&runtime_test::RecordInt, &order, 1),
                         static_cast<int64_t>(1));
    loop.PostDelayedTask(Here(), base::Bind(&runtime_test::RecordInt, &order, 2),
                         TimeSpan::FromMilliseconds(150));
    loop.PostDelayedTask(Here(), base::Bind(&runtime_test::QuitCurrentLoop),
                         static_cast<int64_t>(400));
    loop.Run();
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  ExpectCleanShutdown(Counter());
}

void RecordTime(MonotonicTime* when) { *when = MonotonicTime::Now(); }

// A zero or negative delay is an immediate task in FIFO order with the other
// immediate tasks; a positive sub-millisecond span rounds up to a real delay.
TEST(MessageLoopTest, NonPositiveDelaysAreImmediate) {
  std::vector<int> order;
  MonotonicTime posted, ran_rounded_up;
  {
    MessageLoop loop;
    posted = MonotonicTime::Now();
    loop.PostDelayedTask(Here(), base::Bind(&RecordTime, &ran_rounded_up),
                         TimeSpan::FromMicroseconds(1));
    loop.PostTask(Here(), base::Bind(&runtime_test::RecordInt, &order, 1));
    loop.PostDelayedTask(Here(), base::Bind(&runtime_test::RecordInt, &order, 2),
                         static_cast<int64_t>(0));
    loop.PostDelayedTask(Here(), base::Bind(&runtime_test::RecordInt, &order, 3),
                         static_cast<int64_t>(-5));
    loop.PostNonNestableDelayedTask(
        Here(), base::Bind(&runtime_test::RecordInt, &order, 4),
        TimeSpan::FromMicroseconds(-999));
    loop.PostNonNestableTask(Here(), base::Bind(&runtime_test::RecordInt, &order, 5));
    loop.PostDelayedTask(Here(), base::Bind(&runtime_test::QuitCurrentLoop),
                         static_cast<int64_t>(20));
    loop.Run();
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
  ASSERT_FALSE(ran_rounded_up.is_null());
  EXPECT_GE((ran_rounded_up - posted).InMicroseconds(), 1000);
  ExpectCleanShutdown(Counter());
}

// Only a delayed task that becomes the next one due moves the pump's wake-up.
TEST(MessageLoopTest, ScheduleDelayedWorkOnlyForANewEarliestTask) {
  scoped_refptr<RecordingPump> pump = new RecordingPump();
  {
    MessageLoop loop(MessageLoop::Default, pump);
    loop.PostDelayedTask(Here(), base::Bind(&runtime_test::QuitCurrentLoop),
                         static_cast<int64_t>(100000));
    loop.PostDelayedTask(Here(), base::Bind(&runtime_test::QuitCurrentLoop),
                         static_cast<int64_t>(200000));
    loop.PostDelayedTask(Here(), base::Bind(&runtime_test::QuitCurrentLoop),
                         static_cast<int64_t>(50000));
    runtime_test::RunUntilIdle(&loop);
  }
  ASSERT_EQ(pump->delayed_requests().size(), 2u);
  EXPECT_LT(pump->delayed_requests()[1], pump->delayed_requests()[0]);
  ExpectCleanShutdown(Counter());
}

// Posts made while the incoming queue is non-empty rely on the wake-up that
// is already on its way.
TEST(MessageLoopTest, BurstOfPostsSchedulesOneWakeUp) {
  scoped_refptr<RecordingPump> pump = new RecordingPump();
  Counter ran;
  {
    MessageLoop loop(MessageLoop::Default, pump);
    base::Thread poster("poster");
    ASSERT_TRUE(poster.StartWithOptions(base::Thread::StartOptions()));
    base::WaitableEvent posted(true, false);
    // A task on the other thread posts the burst, then signals.
    struct Burst {
      static void Post(MessageLoop* target, Counter* ran, base::WaitableEvent* done) {
        for (int i = 0; i < 1000; ++i)
          target->PostTask(TASK_LOCATION("Burst::Post", __LINE__),
                           base::Bind(&runtime_test::Bump, ran));
        done->Signal();
      }
    };
    poster.message_loop()->PostTask(Here(),
                                    base::Bind(&Burst::Post, &loop, &ran, &posted));
    posted.Wait();
    EXPECT_EQ(pump->schedule_work_calls(), 1);
    runtime_test::RunUntilIdle(&loop);
    EXPECT_EQ(ran.value(), 1000);
    // Drained: the next post wakes the pump again.
    int before = pump->schedule_work_calls();
    loop.PostTask(Here(), base::Bind(&runtime_test::Bump, &ran));
    EXPECT_EQ(pump->schedule_work_calls(), before + 1);
    runtime_test::RunUntilIdle(&loop);
    poster.Stop();
  }
  ExpectCleanShutdown(Counter());
}

// Quit lets every runnable task run first; QuitNow returns after the current
// step and leaves them queued (they are released, not run, with the loop).
// Both do nothing when the loop is not running. The same on every pump.
TEST(MessageLoopTest, QuitRunsRunnableTasksQuitNowLeavesThem) {
  struct Case {
    const char* name;
    MessageLoop::Type type;
    bool quit_now;
    int expected_ran;
  };
  const Case kCases[] = {
      {"default Quit", MessageLoop::Default, false, 3},
      {"default QuitNow", MessageLoop::Default, true, 0},
      {"UI Quit", MessageLoop::UI, false, 3},
      {"UI QuitNow", MessageLoop::UI, true, 0},
      {"IO Quit", MessageLoop::IO, false, 3},
      {"IO QuitNow", MessageLoop::IO, true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Counter ran, live;
    {
      MessageLoop loop(c.type);
      // Not running: no effect.
      loop.Quit();
      loop.QuitNow();
      loop.PostTask(Here(), base::Bind(c.quit_now ? &runtime_test::QuitNowCurrentLoop
                                                  : &runtime_test::QuitCurrentLoop));
      for (int i = 0; i < 3; ++i)
        loop.PostTask(Here(), base::Bind(&runtime_test::TouchTracked, &ran,
                                         Tracked(&live)));
      loop.Run();
      EXPECT_EQ(ran.value(), c.expected_ran);
    }
    EXPECT_EQ(ran.value(), c.expected_ran);
    ExpectCleanShutdown(live);
  }
}

// The body of the outer task of the nesting test.
struct NestingScript {
  MessageLoop* loop;
  std::vector<std::string>* log;

  static void Outer(NestingScript* s) {
    s->log->push_back("outer");
    s->loop->PostNonNestableTask(
        Here(), base::Bind(&runtime_test::Record, s->log, std::string("non-nestable")));
    s->loop->PostTask(Here(),
                      base::Bind(&runtime_test::Record, s->log, std::string("nested")));
    s->loop->PostTask(Here(), base::Bind(&NestingScript::QuitInner, s));
    s->loop->SetNestableTasksAllowed(true);
    s->loop->Run();
    s->log->push_back("inner returned");
    // Pending for the outer Run: the deferred task still runs before it.
    s->loop->Quit();
  }
  static void QuitInner(NestingScript* s) {
    s->log->push_back("quit inner");
    s->loop->Quit();
  }
};

TEST(MessageLoopTest, NonNestableTaskDeferredUntilOuterLoopIdle) {
  std::vector<std::string> log;
  {
    MessageLoop loop;
    NestingScript script{&loop, &log};
    loop.PostTask(Here(), base::Bind(&NestingScript::Outer, &script));
    loop.Run();
    EXPECT_EQ(log, (std::vector<std::string>{"outer", "nested", "quit inner",
                                             "inner returned", "non-nestable"}));
    EXPECT_TRUE(loop.NestableTasksAllowed());
  }
  ExpectCleanShutdown(Counter());
}

// A task runs with nested tasks disallowed; once it allows them, a nested
// Run runs tasks (and QuitNow ends it).
struct AllowNestingScript {
  MessageLoop* loop = nullptr;
  bool allowed_inside = true;
  int ran_nested = -1;
  Counter ran;

  static void Outer(AllowNestingScript* s) {
    s->allowed_inside = s->loop->NestableTasksAllowed();
    s->loop->PostTask(Here(), base::Bind(&runtime_test::Bump, &s->ran));
    s->loop->PostTask(Here(), base::Bind(&runtime_test::QuitNowCurrentLoop));
    s->loop->SetNestableTasksAllowed(true);
    s->loop->Run();
    s->ran_nested = s->ran.value();
    s->loop->Quit();
  }
};

TEST(MessageLoopTest, NestedRunRunsTasksOnlyOnceAllowed) {
  {
    MessageLoop loop;
    AllowNestingScript script;
    script.loop = &loop;
    EXPECT_TRUE(loop.NestableTasksAllowed());
    loop.PostTask(Here(), base::Bind(&AllowNestingScript::Outer, &script));
    loop.Run();
    EXPECT_FALSE(script.allowed_inside);
    EXPECT_EQ(script.ran_nested, 1);
    EXPECT_TRUE(loop.NestableTasksAllowed());
  }
  ExpectCleanShutdown(Counter());
}

// An object whose destruction posts a task to a loop.
class PostsOnRelease {
 public:
  PostsOnRelease(MessageLoop* loop, Counter* released, Counter* live,
                 int remaining)
      : loop_(loop), released_(released), live_(live), remaining_(remaining) {}
  PostsOnRelease(const PostsOnRelease& other)
      : loop_(other.loop_),
        released_(other.released_),
        live_(other.live_),
        remaining_(other.remaining_) {
    other.loop_ = nullptr;  // Only the last copy posts.
  }
  ~PostsOnRelease() {
    if (!loop_) return;
    released_->Add(1);
    if (remaining_ > 0)
      loop_->PostTask(Here(), base::Bind(&PostsOnRelease::Never,
                                         PostsOnRelease(loop_, released_, live_,
                                                        remaining_ - 1),
                                         Tracked(live_)));
  }
  static void Never(const PostsOnRelease&, const Tracked&) {
    ADD_FAILURE() << "a discarded task ran";
  }

 private:
  mutable MessageLoop* loop_;
  Counter* released_;
  Counter* live_;
  int remaining_;
};

// Records, when the loop tells its observers, how many links were released.
class ReleaseCountObserver : public MessageLoop::DestructionObserver {
 public:
  explicit ReleaseCountObserver(const Counter* released) : released_(released) {}
  void OnLoopDestroying() override { seen_ = released_->value(); }
  int seen() const { return seen_; }

 private:
  const Counter* released_;
  int seen_ = -1;
};

TEST(MessageLoopTest, DestructionReleasesTasksPostedByReleasedTasks) {
  const struct {
    const char* name;
    int chain_length;        // tasks posted after the first one
    int released_by_passes;  // links released before the observers are told
  } kCases[] = {
      {"one follow-up", 1, 2},
      {"short chain", 10, 11},
      // The passes stop after 100; the rest is refused as the loop closes,
      // and released at once by its posters.
      {"endless chain", 300, 100},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Counter released, live;
    ReleaseCountObserver observer(&released);
    {
      MessageLoop loop;
      loop.AddDestructionObserver(&observer);
      loop.PostTask(Here(), base::Bind(&PostsOnRelease::Never,
                                       PostsOnRelease(&loop, &released, &live,
                                                      c.chain_length),
                                       Tracked(&live)));
      EXPECT_EQ(released.value(), 0);
    }
    EXPECT_EQ(observer.seen(), c.released_by_passes);
    EXPECT_EQ(released.value(), c.chain_length + 1);
    ExpectCleanShutdown(live);
  }
}

TEST(MessageLoopTest, DestructionReleasesDelayedAndDeferredTasksWithoutRunning) {
  Counter ran, live;
  {
    MessageLoop loop;
    loop.PostDelayedTask(Here(),
                         base::Bind(&runtime_test::TouchTracked, &ran, Tracked(&live)),
                         static_cast<int64_t>(60000));
    loop.PostNonNestableTask(
        Here(), base::Bind(&runtime_test::TouchTracked, &ran, Tracked(&live)));
    loop.PostTask(Here(), base::Bind(&runtime_test::TouchTracked, &ran, Tracked(&live)));
    EXPECT_EQ(live.value(), 3);
  }
  EXPECT_EQ(ran.value(), 0);
  ExpectCleanShutdown(live);
}

// Destruction observers: removal during the notification (of itself or of
// one not yet told), additions during it, and duplicates.
class ScriptedObserver : public MessageLoop::DestructionObserver {
 public:
  ScriptedObserver(const char* name, std::vector<std::string>* log)
      : name_(name), log_(log) {}
  void OnLoopDestroying() override {
    log_->push_back(name_);
    MessageLoop* loop = MessageLoop::current();
    if (remove_self_) loop->RemoveDestructionObserver(this);
    if (remove_other_) loop->RemoveDestructionObserver(remove_other_);
    if (add_other_) loop->AddDestructionObserver(add_other_);
  }

  bool remove_self_ = false;
  MessageLoop::DestructionObserver* remove_other_ = nullptr;
  MessageLoop::DestructionObserver* add_other_ = nullptr;

 private:
  const char* name_;
  std::vector<std::string>* log_;
};

TEST(MessageLoopTest, DestructionObserversFollowTheListRules) {
  std::vector<std::string> log;
  ScriptedObserver a("a", &log), b("b", &log), c("c", &log), d("d", &log),
      e("e", &log), late("late", &log);
  a.remove_self_ = true;
  b.remove_other_ = &d;  // not yet told: skipped
  c.add_other_ = &late;  // added during the walk: told in the same pass
  {
    MessageLoop loop;
    loop.AddDestructionObserver(&a);
    loop.AddDestructionObserver(&b);
    loop.AddDestructionObserver(&b);  // duplicate: ignored
    loop.AddDestructionObserver(&c);
    loop.AddDestructionObserver(&d);
    loop.AddDestructionObserver(&e);
    loop.AddDestructionObserver(&late);
    loop.RemoveDestructionObserver(&late);  // removed before: not told
  }
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c", "e", "late"}));
  ExpectCleanShutdown(Counter());
}

TEST(MessageLoopTest, ProxyPostFailsOnceTheLoopIsGone) {
  Counter ran, live;
  scoped_refptr<base::MessageLoopProxy> proxy;
  {
    MessageLoop loop;
    proxy = base::MessageLoopProxy::current();
    EXPECT_TRUE(proxy->PostTask(Here(), base::Bind(&runtime_test::TouchTracked, &ran,
                                                   Tracked(&live))));
    EXPECT_TRUE(proxy->PostNonNestableTask(
        Here(), base::Bind(&runtime_test::TouchTracked, &ran, Tracked(&live))));
    runtime_test::RunUntilIdle(&loop);
    EXPECT_EQ(ran.value(), 2);
  }
  EXPECT_FALSE(proxy->IsOnTargetThread());
  EXPECT_FALSE(proxy->PostTask(Here(), base::Bind(&runtime_test::TouchTracked, &ran,
                                                  Tracked(&live))));
  EXPECT_FALSE(proxy->PostDelayedTask(
      Here(), base::Bind(&runtime_test::TouchTracked, &ran, Tracked(&live)),
      static_cast<int64_t>(5)));
  EXPECT_FALSE(proxy->PostNonNestableDelayedTask(
      Here(), base::Bind(&runtime_test::TouchTracked, &ran, Tracked(&live)),
      TimeSpan::FromMilliseconds(5)));
  EXPECT_EQ(ran.value(), 2);
  proxy = nullptr;
  ExpectCleanShutdown(live);
}

// A proxy that records where it dies. Made besides the loop's own, it
// detaches itself when the loop goes away, as the loop does with its own.
class RecordingProxy : public base::MessageLoopProxyImpl,
                       public MessageLoop::DestructionObserver {
 public:
  struct Death {
    bool dead = false;
    MessageLoop* loop_at_death = nullptr;
  };
  explicit RecordingProxy(Death* death)
      : death_(death), loop_(MessageLoop::current()) {
    loop_->AddDestructionObserver(this);
  }

  // Both bases' OnLoopDestroying.
  void OnLoopDestroying() override {
    loop_->RemoveDestructionObserver(this);
    loop_ = nullptr;
    base::MessageLoopProxyImpl::OnLoopDestroying();
  }

 protected:
  ~RecordingProxy() override {
    if (loop_) loop_->RemoveDestructionObserver(this);
    death_->dead = true;
    death_->loop_at_death = MessageLoop::current();
  }

 private:
  Death* death_;
  MessageLoop* loop_;
};

struct ProxyHolder {
  scoped_refptr<base::MessageLoopProxy> proxy;
  static void Release(ProxyHolder* holder, base::WaitableEvent* done) {
    holder->proxy = nullptr;
    done->Signal();
  }
};

TEST(MessageLoopTest, ProxyReleasedElsewhereDiesOnItsLoopThread) {
  RecordingProxy::Death death;
  {
    MessageLoop loop;
    base::Thread other("other");
    ASSERT_TRUE(other.StartWithOptions(base::Thread::StartOptions()));

    ProxyHolder holder;
    holder.proxy = new RecordingProxy(&death);
    EXPECT_TRUE(holder.proxy->IsOnTargetThread());
    base::WaitableEvent released(true, false);
    other.message_loop()->PostTask(
        Here(), base::Bind(&ProxyHolder::Release, &holder, &released));
    released.Wait();
    other.Stop();

    // Its deletion waits for this loop.
    EXPECT_FALSE(death.dead);
    runtime_test::RunUntilIdle(&loop);
    EXPECT_TRUE(death.dead);
    EXPECT_EQ(death.loop_at_death, &loop);
  }
  ExpectCleanShutdown(Counter());
}

TEST(MessageLoopTest, ProxyReleasedAfterItsLoopDiesAtOnce) {
  const struct {
    const char* name;
    bool release_on_other_thread;
  } kCases[] = {{"same thread", false}, {"other thread", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingProxy::Death death;
    ProxyHolder holder;
    {
      MessageLoop loop;
      holder.proxy = new RecordingProxy(&death);
    }
    EXPECT_FALSE(death.dead);
    if (c.release_on_other_thread) {
      base::Thread other("other");
      ASSERT_TRUE(other.StartWithOptions(base::Thread::StartOptions()));
      base::WaitableEvent released(true, false);
      other.message_loop()->PostTask(
          Here(), base::Bind(&ProxyHolder::Release, &holder, &released));
      released.Wait();
      EXPECT_TRUE(death.dead);
      EXPECT_EQ(death.loop_at_death, other.message_loop());
      other.Stop();
    } else {
      holder.proxy = nullptr;
      EXPECT_TRUE(death.dead);
      EXPECT_EQ(death.loop_at_death, nullptr);
    }
    ExpectCleanShutdown(Counter());
  }
}

// An object with a private destructor, deleted through DeleteSoon.
class DeletedSoon {
 public:
  explicit DeletedSoon(MessageLoop** deleted_on) : deleted_on_(deleted_on) {}

 private:
  friend class base::DeleteHelper<DeletedSoon>;
  ~DeletedSoon() { *deleted_on_ = MessageLoop::current(); }
  MessageLoop** deleted_on_;
};

TEST(MessageLoopTest, DeleteSoonDeletesOnTheLoopAndNotNested) {
  MessageLoop* deleted_on = nullptr;
  {
    MessageLoop loop;
    loop.DeleteSoon(Here(), new DeletedSoon(&deleted_on));
    EXPECT_EQ(deleted_on, nullptr);
    runtime_test::RunUntilIdle(&loop);
    EXPECT_EQ(deleted_on, &loop);
  }
  ExpectCleanShutdown(Counter());
}

}  // namespace
