// The pumps: sleep computation, one wake-up in flight, the window-message
// pump's native-loop behaviour, the completion pump's filtered waits, and
// idle pumps that stay asleep.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/completion_port.h"
#include "Platform/message_window.h"
#include "base/bind.h"
#include "base/message_loop.h"
#include "base/message_pump_default.h"
#include "base/message_pump_io.h"
#include "base/message_pump_ui.h"
#include "base/message_pump_win.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "runtime_test_support.h"

namespace {

using base::MessagePumpForIO;
using base::MessagePumpForUI;
using base::MessagePumpWin;
using runtime_test::Counter;

TaskLocation Here() { return TASK_LOCATION("MessagePumpTest", __LINE__); }

MessagePumpWin* NativePump(MessageLoop* loop) {
  return static_cast<MessagePumpWin*>(loop->pump_for_testing());
}

int64_t PumpWakeups(MessageLoop* loop) {
  if (loop->type() == MessageLoop::Default)
    return static_cast<base::MessagePumpDefault*>(loop->pump_for_testing())
        ->wakeups_for_testing();
  return NativePump(loop)->wakeups_for_testing();
}

void ExpectCleanShutdown() { EXPECT_EQ(MessageLoop::current(), nullptr); }

TEST(MessagePumpTest, DelayUntilRoundsUpAndNeverGoesNegative) {
  const MonotonicTime now = MonotonicTime::FromInternalValue(1000000000);
  const struct {
    const char* name;
    MonotonicTime delayed_work_time;
    int32_t expected_ms;
  } kCases[] = {
      {"no delayed work", MonotonicTime(), MessagePumpWin::kNoDelay},
      {"2.5 ms ahead", now + TimeSpan::FromMicroseconds(2500), 3},
      {"exactly 3 ms", now + TimeSpan::FromMilliseconds(3), 3},
      {"1 us ahead", now + TimeSpan::FromMicroseconds(1), 1},
      {"now", now, 0},
      {"1 us past", now - TimeSpan::FromMicroseconds(1), 0},
      {"long past", now - TimeSpan::FromSeconds(100), 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MessagePumpWin::DelayUntil(c.delayed_work_time, now), c.expected_ms);
  }
}

// Drives a default pump directly: the first DoWork schedules more work, as a
// post made during a task does. The pump must not sleep on it: the signal
// already on the event ends the wait at once, well before the 60 s of
// delayed work that would otherwise wake it.
class ScheduleDuringWorkDelegate : public base::MessagePump::Delegate {
 public:
  explicit ScheduleDuringWorkDelegate(base::MessagePumpDefault* pump)
      : pump_(pump), far_future_(MonotonicTime::Now() + TimeSpan::FromSeconds(60)) {}

  bool DoWork() override {
    ++work_calls_;
    if (work_calls_ == 1) {
      pump_->ScheduleWork();
      return true;
    }
    if (saw_idle_) pump_->Quit();
    return false;
  }
  bool DoDelayedWork(MonotonicTime* next) override {
    *next = far_future_;
    return false;
  }
  bool DoIdleWork() override {
    saw_idle_ = true;
    return false;
  }

  int work_calls_ = 0;

 private:
  base::MessagePumpDefault* pump_;
  MonotonicTime far_future_;
  bool saw_idle_ = false;
};

TEST(MessagePumpTest, DefaultPumpWokenDuringWorkDoesNotSleep) {
  scoped_refptr<base::MessagePumpDefault> pump = new base::MessagePumpDefault();
  ScheduleDuringWorkDelegate delegate(pump.get());
  MonotonicTime start = MonotonicTime::Now();
  pump->Run(&delegate);
  EXPECT_LT((MonotonicTime::Now() - start).InMilliseconds(), 30000);
  EXPECT_EQ(pump->wakeups_for_testing(), 1);
  EXPECT_GE(delegate.work_calls_, 3);
}

// Four threads post bursts to one default loop and each waits for its burst
// to have run before the next, so that the loop falls asleep again and
// again while others post: the pump signals only a sleeping loop, and a
// post that races with its falling asleep must still wake it. A lost
// wake-up leaves a burst unrun and the wait fails.
struct BurstRound {
  base::WaitableEvent ran{false, false};
  void Ran() { ran.Signal(); }
};

void PostBurstsAndWait(MessageLoop* target, int poster, Counter* ran, int* failures,
                       base::WaitableEvent* done) {
  BurstRound round;
  for (int burst = 0; burst < 400; ++burst) {
    for (int i = 0; i < (burst + poster) % 7; ++i)
      target->PostTask(Here(), base::Bind(&runtime_test::Bump, ran));
    target->PostTask(Here(), base::Bind(&BurstRound::Ran, base::Unretained(&round)));
    if (!round.ran.TimedWait(TimeSpan::FromSeconds(30))) {
      ++*failures;
      break;
    }
  }
  done->Signal();
}

TEST(MessagePumpTest, DefaultPumpLosesNoWakeUpToPostsThatRaceItsSleep) {
  base::Thread loop_thread("pump");
  ASSERT_TRUE(loop_thread.StartWithOptions(base::Thread::StartOptions()));
  MessageLoop* loop = loop_thread.message_loop();
  constexpr int kPosters = 4;
  Counter ran;
  int failures[kPosters] = {};
  std::vector<std::unique_ptr<base::Thread>> posters;
  std::vector<std::unique_ptr<base::WaitableEvent>> done;
  int expected = 0;
  for (int p = 0; p < kPosters; ++p) {
    for (int burst = 0; burst < 400; ++burst) expected += (burst + p) % 7;
    posters.emplace_back(new base::Thread("poster"));
    done.emplace_back(new base::WaitableEvent(true, false));
    ASSERT_TRUE(posters.back()->StartWithOptions(base::Thread::StartOptions()));
    posters.back()->message_loop()->PostTask(
        Here(), base::Bind(&PostBurstsAndWait, loop, p, &ran, &failures[p], done.back().get()));
  }
  for (int p = 0; p < kPosters; ++p) {
    ASSERT_TRUE(done[p]->TimedWait(TimeSpan::FromSeconds(120)));
    EXPECT_EQ(failures[p], 0) << "poster " << p;
    posters[p]->Stop();
  }
  EXPECT_EQ(ran.value(), expected);
  loop_thread.Stop();
}

void PostBurst(MessageLoop* target, Counter* ran, base::WaitableEvent* done) {
  for (int i = 0; i < 500; ++i)
    target->PostTask(Here(), base::Bind(&runtime_test::Bump, ran));
  done->Signal();
}

// However many tasks are posted and however often ScheduleWork is called,
// one private message or completion packet is in flight until consumed.
TEST(MessagePumpTest, NativePumpsKeepOneWakeUpInFlight) {
  const struct {
    const char* name;
    MessageLoop::Type type;
  } kCases[] = {{"UI", MessageLoop::UI}, {"IO", MessageLoop::IO}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Counter ran;
    {
      MessageLoop loop(c.type);
      MessagePumpWin* pump = NativePump(&loop);
      base::Thread poster("poster");
      ASSERT_TRUE(poster.StartWithOptions(base::Thread::StartOptions()));
      base::WaitableEvent posted(true, false);
      poster.message_loop()->PostTask(Here(),
                                      base::Bind(&PostBurst, &loop, &ran, &posted));
      posted.Wait();
      poster.Stop();
      for (int i = 0; i < 100; ++i) pump->ScheduleWork();
      EXPECT_EQ(pump->WakeUpsPostedForTesting(), 1);

      runtime_test::RunUntilIdle(&loop);
      EXPECT_EQ(ran.value(), 500);
      // Consumed: the next post sends a new one.
      loop.PostTask(Here(), base::Bind(&runtime_test::Bump, &ran));
      EXPECT_EQ(pump->WakeUpsPostedForTesting(), 2);
      runtime_test::RunUntilIdle(&loop);
      EXPECT_EQ(ran.value(), 501);
      for (int p = 0; p < MessagePumpWin::kMessageLoopProblemMax; ++p)
        EXPECT_EQ(pump->ProblemCountForTesting(
                      static_cast<MessagePumpWin::MessageLoopProblem>(p)),
                  0);
    }
    ExpectCleanShutdown();
  }
}

// --- The window-message pump -------------------------------------------

// A window of the test thread that counts what reaches its procedure.
class TestWindow {
 public:
  static constexpr uint32_t kMsgPing = platform::kWmUser + 7;

  TestWindow() {
    platform::WindowClass window_class;
    window_class.name = "TestWindow";
    window_class.proc = &TestWindow::Proc;
    platform::RegisterWindowClass(window_class);
    window_ = platform::CreateMessageWindow(window_class, this);
  }
  ~TestWindow() { platform::DestroyMessageWindow(window_); }

  platform::WindowHandle handle() const { return window_; }
  int pings() const { return pings_; }
  bool Post(uint32_t message = kMsgPing) {
    return platform::PostWindowMessage(window_, message, 0, 0);
  }

 private:
  static platform::LResult Proc(platform::WindowHandle window, uint32_t message,
                                platform::WParam wparam, platform::LParam lparam) {
    auto* self = static_cast<TestWindow*>(platform::GetWindowUserData(window));
    if (message == kMsgPing) ++self->pings_;
    return platform::DefaultWindowProc(window, message, wparam, lparam);
  }

  platform::WindowHandle window_;
  int pings_ = 0;
};

// A task that reposts itself and notes when the window saw its message.
struct TaskStream {
  MessageLoop* loop;
  TestWindow* window;
  int remaining;
  int ran = 0;
  int ran_when_window_saw_message = -1;

  static void Step(TaskStream* s) {
    ++s->ran;
    if (s->ran == 1) s->window->Post();
    if (s->window->pings() == 1 && s->ran_when_window_saw_message < 0)
      s->ran_when_window_saw_message = s->ran;
    if (--s->remaining > 0)
      s->loop->PostTask(Here(), base::Bind(&TaskStream::Step, s));
    else
      s->loop->Quit();
  }
};

TEST(MessagePumpTest, UiWindowMessagesAreNotStarvedByTasks) {
  {
    MessageLoop loop(MessageLoop::UI);
    TestWindow window;
    TaskStream stream{&loop, &window, 1000};
    loop.PostTask(Here(), base::Bind(&TaskStream::Step, &stream));
    loop.Run();
    EXPECT_EQ(stream.ran, 1000);
    EXPECT_EQ(window.pings(), 1);
    // Handled within a few tasks of being posted, not after the stream.
    EXPECT_GT(stream.ran_when_window_saw_message, 0);
    EXPECT_LT(stream.ran_when_window_saw_message, 10);
  }
  ExpectCleanShutdown();
}

struct DelayedProbe {
  MessagePumpForUI* pump;
  int64_t wakeups_at_post = -1;
  int64_t sleeps_before_run = -1;
  int32_t sleep_timeout_before_run = -2;
  int32_t timer_delay = -2;

  static void PostShortDelay(DelayedProbe* p) {
    p->wakeups_at_post = p->pump->wakeups_for_testing();
    MessageLoop::current()->PostDelayedTask(Here(), base::Bind(&DelayedProbe::Due, p),
                                            static_cast<int64_t>(3));
  }
  static void Due(DelayedProbe* p) {
    p->sleeps_before_run = p->pump->wakeups_for_testing() - p->wakeups_at_post;
    p->sleep_timeout_before_run = p->pump->last_sleep_timeout_for_testing();
    p->timer_delay = p->pump->last_timer_delay_for_testing();
    MessageLoop::current()->Quit();
  }
};

// The timer that covers native loops is at least 10 ms, but the pump's own
// sleep is computed from the delayed task, so a 3 ms task does not wait for
// the timer.
TEST(MessagePumpTest, UiShortDelayedTaskDoesNotWaitForTheTimer) {
  {
    MessageLoop loop(MessageLoop::UI);
    DelayedProbe probe{static_cast<MessagePumpForUI*>(loop.pump_for_testing())};
    loop.PostTask(Here(), base::Bind(&DelayedProbe::PostShortDelay, &probe));
    loop.Run();
    EXPECT_EQ(probe.timer_delay, MessagePumpForUI::kMinTimerDelayMs);
    // A loaded machine may reach the due time without sleeping at all.
    if (probe.sleeps_before_run > 0) {
      EXPECT_GE(probe.sleep_timeout_before_run, 0);
      EXPECT_LE(probe.sleep_timeout_before_run, 3);
    }
  }
  ExpectCleanShutdown();
}

// A full thread queue refuses the private message: the failure is counted
// and have-work cleared, so that the next ScheduleWork tries again; tasks
// still run once the pump gets a slice.
TEST(MessagePumpTest, UiFullQueueClearsHaveWorkAndIsCounted) {
  Counter ran;
  {
    MessageLoop loop(MessageLoop::UI);
    MessagePumpForUI* pump = static_cast<MessagePumpForUI*>(loop.pump_for_testing());
    TestWindow window;
    int filled = 0;
    while (window.Post()) ++filled;
    ASSERT_EQ(filled, static_cast<int>(platform::kMaxPostedMessages));

    loop.PostTask(Here(), base::Bind(&runtime_test::Bump, &ran));
    EXPECT_EQ(pump->ProblemCountForTesting(MessagePumpWin::kMessagePostError), 1);
    pump->ScheduleWork();
    EXPECT_EQ(pump->ProblemCountForTesting(MessagePumpWin::kMessagePostError), 2);
    EXPECT_EQ(pump->WakeUpsPostedForTesting(), 0);

    runtime_test::RunUntilIdle(&loop);
    EXPECT_EQ(ran.value(), 1);
    EXPECT_EQ(window.pings(), filled);
  }
  ExpectCleanShutdown();
}

struct QuitMessageScript {
  int nested_returned = 0;
  static void Outer(QuitMessageScript* s) {
    MessageLoop* loop = MessageLoop::current();
    loop->SetNestableTasksAllowed(true);
    platform::PostQuitMessageToThread(7);
    loop->Run();
    ++s->nested_returned;
  }
};

// WM_QUIT ends the nested Run that sees it and is posted again, so that the
// enclosing loop (here the outer Run) ends as well.
TEST(MessagePumpTest, UiQuitMessageEndsNestedRunAndIsReposted) {
  {
    MessageLoop loop(MessageLoop::UI);
    QuitMessageScript script;
    loop.PostTask(Here(), base::Bind(&QuitMessageScript::Outer, &script));
    loop.Run();  // No Quit: only the quit message ends it.
    EXPECT_EQ(script.nested_returned, 1);
    // The outer Run posted it again for whatever encloses it; it comes after
    // any posted message (a work message may be ahead of it).
    platform::WindowMessage message;
    bool found_quit = false;
    for (int i = 0; i < 10 && !found_quit &&
                    platform::PeekWindowMessage(&message, nullptr, 0, 0,
                                                platform::kPeekRemove);
         ++i) {
      found_quit = message.message == platform::kWmQuit;
    }
    ASSERT_TRUE(found_quit);
    EXPECT_EQ(message.wparam, 7u);
  }
  ExpectCleanShutdown();
}

// A task that spins its own message loop, as a modal dialog would: the
// pump's window procedure keeps immediate and delayed tasks running.
struct NativeLoopScript {
  bool immediate_ran = false;
  bool delayed_ran = false;

  static void Immediate(NativeLoopScript* s) { s->immediate_ran = true; }
  static void Delayed(NativeLoopScript* s) { s->delayed_ran = true; }
  static void Outer(NativeLoopScript* s) {
    MessageLoop* loop = MessageLoop::current();
    loop->SetNestableTasksAllowed(true);
    loop->PostDelayedTask(Here(), base::Bind(&NativeLoopScript::Delayed, s),
                          static_cast<int64_t>(20));
    loop->PostTask(Here(), base::Bind(&NativeLoopScript::Immediate, s));
    platform::WindowMessage message;
    while (!(s->immediate_ran && s->delayed_ran) &&
           platform::GetWindowMessage(&message, nullptr, 0, 0) > 0) {
      platform::TranslateWindowMessage(message);
      platform::DispatchWindowMessage(message);
    }
    loop->Quit();
  }
};

TEST(MessagePumpTest, UiTasksRunInsideANativeLoop) {
  {
    MessageLoop loop(MessageLoop::UI);
    NativeLoopScript script;
    loop.PostTask(Here(), base::Bind(&NativeLoopScript::Outer, &script));
    loop.Run();
    EXPECT_TRUE(script.immediate_ran);
    EXPECT_TRUE(script.delayed_ran);
  }
  ExpectCleanShutdown();
}

TEST(MessagePumpTest, UiMessageFilterHookMayConsumeMessages) {
  {
    MessageLoop loop(MessageLoop::UI);
    TestWindow window;
    constexpr uint32_t kMsgSwallowed = platform::kWmUser + 9;
    int hooked = 0;
    int hook_code = 0;
    platform::MessageFilterHookId hook = platform::InstallMessageFilterHook(
        [&](int code, const platform::WindowMessage& message) {
          if (message.message != kMsgSwallowed) return false;
          ++hooked;
          hook_code = code;
          return true;
        });
    ASSERT_NE(hook, 0u);
    ASSERT_TRUE(window.Post(kMsgSwallowed));
    ASSERT_TRUE(window.Post());
    runtime_test::RunUntilIdle(&loop);
    platform::RemoveMessageFilterHook(hook);
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(hook_code, MessagePumpForUI::kMessageFilterCode);
    EXPECT_EQ(window.pings(), 1);
  }
  ExpectCleanShutdown();
}

// --- The completion pump -------------------------------------------------

// A handle whose operations the test completes by hand.
class FakeIoHandle : public platform::IoHandle {
 public:
  bool Start(MessagePumpForIO::IOContext* context) {
    uint32_t error = 0;
    return BeginOperation(&context->overlapped, &error);
  }
  bool Finish(MessagePumpForIO::IOContext* context, uint32_t bytes,
              uint32_t error = 0) {
    return CompleteOperation(&context->overlapped, bytes, error);
  }
};

struct Completion {
  std::string handler;
  MessagePumpForIO::IOContext* context;
  uint32_t bytes;
  uint32_t error;
  bool operator==(const Completion& o) const {
    return handler == o.handler && context == o.context && bytes == o.bytes &&
           error == o.error;
  }
};

std::ostream& operator<<(std::ostream& os, const Completion& c) {
  return os << c.handler << "(" << c.bytes << " bytes, error " << c.error << ")";
}

class RecordingHandler : public MessagePumpForIO::IOHandler {
 public:
  RecordingHandler(const char* name, std::vector<Completion>* log)
      : name_(name), log_(log) {}
  void OnIOCompleted(MessagePumpForIO::IOContext* context, uint32_t bytes,
                     uint32_t error) override {
    log_->push_back(Completion{name_, context, bytes, error});
    if (quit_on_completion_) MessageLoop::current()->QuitNow();
  }
  bool quit_on_completion_ = false;

 private:
  std::string name_;
  std::vector<Completion>* log_;
};

MessagePumpForIO::IOContext MakeContext(MessagePumpForIO::IOHandler* handler) {
  MessagePumpForIO::IOContext context = {};
  context.handler = handler;
  return context;
}

TEST(MessagePumpTest, IoFilteredWaitSetsAsideOtherCompletions) {
  std::vector<Completion> log;
  {
    MessageLoop loop(MessageLoop::IO);
    auto* pump = static_cast<MessagePumpForIO*>(loop.pump_for_testing());
    RecordingHandler closing("closing", &log), other("other", &log);
    FakeIoHandle closing_file, other_file;
    loop.RegisterIOHandler(&closing_file, &closing);
    loop.RegisterIOHandler(&other_file, &other);

    MessagePumpForIO::IOContext mine = MakeContext(&closing);
    MessagePumpForIO::IOContext theirs = MakeContext(&other);
    MessagePumpForIO::IOContext later = MakeContext(&other);
    ASSERT_TRUE(closing_file.Start(&mine));
    ASSERT_TRUE(other_file.Start(&theirs));
    ASSERT_TRUE(other_file.Start(&later));
    ASSERT_TRUE(other_file.Finish(&theirs, 11));
    ASSERT_TRUE(closing_file.Finish(&mine, 0, 995));

    // Waiting for its own operation, the closing handler skips the other's.
    EXPECT_TRUE(loop.WaitForIOCompletion(5000, &closing));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(pump->set_aside_count_for_testing(), 1u);
    EXPECT_TRUE(loop.WaitForIOCompletion(5000, &closing));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], (Completion{"closing", &mine, 0, 995}));

    // Something new arrives; the set-aside completion still comes first.
    ASSERT_TRUE(other_file.Finish(&later, 22));
    EXPECT_TRUE(loop.WaitForIOCompletion(5000, nullptr));
    EXPECT_TRUE(loop.WaitForIOCompletion(5000, nullptr));
    EXPECT_EQ(pump->set_aside_count_for_testing(), 0u);
    EXPECT_EQ(log, (std::vector<Completion>{{"closing", &mine, 0, 995},
                                            {"other", &theirs, 11, 0},
                                            {"other", &later, 22, 0}}));
    // Nothing left: a zero wait reports nothing.
    EXPECT_FALSE(loop.WaitForIOCompletion(0, nullptr));
  }
  ExpectCleanShutdown();
}

TEST(MessagePumpTest, IoAbandonedContextIsDeletedAndOwnWakeUpConsumed) {
  std::vector<Completion> log;
  {
    MessageLoop loop(MessageLoop::IO);
    MessagePumpWin* pump = NativePump(&loop);
    RecordingHandler handler("handler", &log);
    FakeIoHandle file;
    loop.RegisterIOHandler(&file, &handler);

    // The owner went away and cleared the handler: the pump deletes it
    // (the leak checker would report it otherwise) and tells nobody.
    auto* abandoned = new MessagePumpForIO::IOContext(MakeContext(&handler));
    ASSERT_TRUE(file.Start(abandoned));
    abandoned->handler = nullptr;
    ASSERT_TRUE(file.Finish(abandoned, 5));
    EXPECT_TRUE(loop.WaitForIOCompletion(5000, nullptr));
    EXPECT_TRUE(log.empty());

    // The pump's own wake-up is consumed by a wait, which clears have-work.
    pump->ScheduleWork();
    EXPECT_TRUE(loop.WaitForIOCompletion(5000, nullptr));
    EXPECT_TRUE(log.empty());
    pump->ScheduleWork();
    EXPECT_EQ(pump->WakeUpsPostedForTesting(), 2);
    runtime_test::RunUntilIdle(&loop);
  }
  ExpectCleanShutdown();
}

struct IoThreadSetup {
  RecordingHandler* handler;
  FakeIoHandle* file;
  base::WaitableEvent* registered;
  static void Register(IoThreadSetup* s) {
    MessageLoop::current()->RegisterIOHandler(s->file, s->handler);
    s->registered->Signal();
  }
};

// A completion that arrives from another thread wakes the sleeping IO loop
// and runs its handler on the loop's thread.
TEST(MessagePumpTest, IoCompletionWakesASleepingLoop) {
  std::vector<Completion> log;
  RecordingHandler handler("handler", &log);
  handler.quit_on_completion_ = true;
  FakeIoHandle file;
  MessagePumpForIO::IOContext context = MakeContext(&handler);
  {
    base::Thread io("io");
    base::Thread::StartOptions options;
    options.message_loop_type = MessageLoop::IO;
    ASSERT_TRUE(io.StartWithOptions(options));
    base::WaitableEvent registered(true, false);
    IoThreadSetup setup{&handler, &file, &registered};
    io.message_loop()->PostTask(Here(), base::Bind(&IoThreadSetup::Register, &setup));
    registered.Wait();
    ASSERT_TRUE(file.Start(&context));
    ASSERT_TRUE(file.Finish(&context, 42));
    io.Stop();  // Joins after QuitNow from the handler, or after StopSoon.
  }
  EXPECT_EQ(log, (std::vector<Completion>{{"handler", &context, 42, 0}}));
  ExpectCleanShutdown();
}

// --- Idle pumps ------------------------------------------------------------

struct IdleProbe {
  base::WaitableEvent done{true, false};
  int64_t wakeups_at_start = -1;
  int64_t wakeups_while_idle = -1;

  static void Start(IdleProbe* p) {
    MessageLoop* loop = MessageLoop::current();
    p->wakeups_at_start = PumpWakeups(loop);
    loop->PostDelayedTask(Here(), base::Bind(&IdleProbe::End, p),
                          static_cast<int64_t>(2000));
  }
  static void End(IdleProbe* p) {
    p->wakeups_while_idle = PumpWakeups(MessageLoop::current()) - p->wakeups_at_start;
    p->done.Signal();
  }
};

// A loop thread with nothing to do but one delayed task 2 s away sleeps
// through: a wake-up for the post that scheduled it and one when it is due
// (plus one for clock rounding), where a ticking pump would count hundreds.
TEST(MessagePumpTest, IdleLoopThreadsDoNotWakeUp) {
  const struct {
    const char* name;
    MessageLoop::Type type;
  } kCases[] = {{"default", MessageLoop::Default},
                {"UI", MessageLoop::UI},
                {"IO", MessageLoop::IO}};
  constexpr int kCount = sizeof(kCases) / sizeof(kCases[0]);
  // All at once, so that the test takes the idle period once.
  base::Thread* threads[kCount];
  IdleProbe probes[kCount];
  for (int i = 0; i < kCount; ++i) {
    threads[i] = new base::Thread(kCases[i].name);
    base::Thread::StartOptions options;
    options.message_loop_type = kCases[i].type;
    ASSERT_TRUE(threads[i]->StartWithOptions(options));
    threads[i]->message_loop()->PostTask(Here(),
                                         base::Bind(&IdleProbe::Start, &probes[i]));
  }
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(kCases[i].name);
    EXPECT_TRUE(probes[i].done.TimedWait(TimeSpan::FromSeconds(60)));
    EXPECT_GE(probes[i].wakeups_while_idle, 0);
    EXPECT_LE(probes[i].wakeups_while_idle, 4);
    threads[i]->Stop();
    EXPECT_EQ(threads[i]->message_loop(), nullptr);
    delete threads[i];
  }
}

}  // namespace
